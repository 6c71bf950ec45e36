#pragma once

// The sender, the address book and the input checks of the e-mail window,
// kept in the [SMTP SETUP] section of the program's ini file.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct TAddressEntry {
    QString Name;
    QString Address;
};

struct TSmtpSettings {
    QString Smtp;     // the server derived from the sender's address
    QString UserName; // the sender's address
    QList<TAddressEntry> Book;
};

// An address holds one "@" after its first character and, after it, a "."
// with at least one character in between that is not the last character.
// Blanks, control characters (line breaks among them), "<", ">", "," and ";"
// are refused: they would break the envelope or the header the address goes
// into. Leading and trailing blanks are ignored.
bool CheckEmail(const QString &address);

// "smtp." followed by the part after the first "@"; empty without an "@".
QString SmtpServerFor(const QString &sender);

// The settings as stored; the password never is.
TSmtpSettings ReadSmtpSettings();
// Writes the section in one go, so a crash leaves the old book or the new
// one. Throws AppError when the file cannot be written.
void WriteSmtpSettings(const TSmtpSettings &settings);

// The recipient field after the book changed: the typed items that are not
// the address of a book entry, then the addresses of the ticked entries.
QString MergeRecipients(const QString &field, const QList<TAddressEntry> &book, const QList<bool> &ticked);
// The recipients of a field, each trimmed, in their order.
QStringList SplitRecipients(const QString &field);

// Line breaks cannot reach the mail header through the subject.
QString CleanSubject(const QString &subject);

// A refused send command: the message and the field that gets the focus.
struct TSendProblem {
    enum Focus { None, Sender, Password, Subject };
    QString Message;
    Focus FocusOn = None;
};
std::optional<TSendProblem> CheckSendInput(const QString &sender, const QString &password,
                                           const QString &recipients, const QString &subject,
                                           const QString &body, int attachmentCount);
