#pragma once

#include "platform/OverwriteAnswer.h"

#include <QList>
#include <QString>

// The program's message boxes. Only windows call these functions (the build
// refuses this header in logic files: logic returns what to say and the
// window says it); the program installs the Qt boxes (UntMessageBoxes) in
// main(), tests install a ScriptedAnswerer. Without any handler installed,
// messages go to the debug log and questions get their default answer, so
// headless tools never block.

// Captions of the program-wide boxes.
inline const QString kInfoCaption = QStringLiteral("提示信息");
inline const QString kErrorCaption = QStringLiteral("错误信息");

enum class MessageKind { Info, Error, Question, Overwrite };

class MessageHandler
{
public:
    virtual ~MessageHandler() = default;
    virtual void information(const QString &caption, const QString &text) = 0;
    virtual void error(const QString &caption, const QString &text) = 0;
    // An error with its reason (the failed statement, the system's own
    // words); a handler that has nowhere to put the reason shows the error.
    virtual void errorWithReason(const QString &caption, const QString &text, const QString &reason)
    {
        Q_UNUSED(reason);
        error(caption, text);
    }
    virtual bool question(const QString &caption, const QString &text) = 0;
    virtual int overwrite(const QString &caption, const QString &text) = 0;
};

// Installs handler (not owned; nullptr removes it) and returns the previous one.
MessageHandler *SetMessageHandler(MessageHandler *handler);
MessageHandler *CurrentMessageHandler();

// Information box captioned "提示信息".
void ShowInfo(const QString &msg);
// Warning box captioned "错误信息"; the box shows a line break and then msg,
// and detail, the reason, as its detailed text. Every error is also appended
// with its reason to the program folder's log (kErrorLogName).
void ShowError(const QString &msg, const QString &detail = QString());

// The error log in the program folder. It is bounded: once it passes
// kErrorLogLimit bytes it becomes kErrorLogName + ".1" (replacing the older
// one) and a new log starts. Passwords and keys never reach it.
inline const QString kErrorLogName = QStringLiteral("Pellmarsh.log");
inline constexpr qint64 kErrorLogLimit = 256 * 1024;
// Appends one dated line to the log; without a program folder (a folder with
// the program's ini) it does nothing.
void AppendErrorLog(const QString &msg, const QString &detail);
// text with what could be a secret masked: the password of a URL, the value
// after a password or key name, and the values of the ini's [Security] keys.
QString MaskSecrets(const QString &text);
// Yes/No question; true unless the answer is No.
bool AskYesNo(const QString &text, const QString &caption = kInfoCaption);
// Four-button overwrite question; returns an OverwriteAnswer value.
int ShowOverwriteDialog(const QString &text, const QString &caption = kInfoCaption);

// Test answerer: records every message and answers questions from queues.
// Installs itself on construction and restores the previous handler on
// destruction. With an empty queue a yes/no question is answered Yes and an
// overwrite question OverwriteYes; unscripted questions are counted.
class ScriptedAnswerer : public MessageHandler
{
public:
    struct Message {
        MessageKind kind;
        QString caption;
        QString text;   // as passed by the caller (ShowError: without the leading line break)
        QString reason; // ShowError's detail
    };

    ScriptedAnswerer();
    ~ScriptedAnswerer() override;
    ScriptedAnswerer(const ScriptedAnswerer &) = delete;
    ScriptedAnswerer &operator=(const ScriptedAnswerer &) = delete;

    void queueYesNo(bool answer) { yesNoAnswers.append(answer); }
    void queueOverwrite(int answer) { overwriteAnswers.append(answer); }

    const QList<Message> &messages() const { return recorded; }
    // Texts of all messages of one kind, in order.
    QStringList texts(MessageKind kind) const;
    QStringList texts() const; // every kind
    bool contains(const QString &text) const;
    QString lastText() const;
    void clear();
    int unscriptedQuestions() const { return unscripted; }
    int pendingAnswers() const { return yesNoAnswers.size() + overwriteAnswers.size(); }

    void information(const QString &caption, const QString &text) override;
    void error(const QString &caption, const QString &text) override;
    void errorWithReason(const QString &caption, const QString &text, const QString &reason) override;
    bool question(const QString &caption, const QString &text) override;
    int overwrite(const QString &caption, const QString &text) override;

private:
    MessageHandler *previous = nullptr;
    QList<Message> recorded;
    QList<bool> yesNoAnswers;
    QList<int> overwriteAnswers;
    int unscripted = 0;
};
