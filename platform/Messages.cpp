#include "platform/Messages.h"
#include "platform/HomeFolder.h"
#include "platform/IniFile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{
MessageHandler *currentHandler = nullptr;
}

MessageHandler *SetMessageHandler(MessageHandler *handler)
{
    MessageHandler *previous = currentHandler;
    currentHandler = handler;
    return previous;
}

MessageHandler *CurrentMessageHandler()
{
    return currentHandler;
}

void ShowInfo(const QString &msg)
{
    if (currentHandler)
        currentHandler->information(kInfoCaption, msg);
    else
        qInfo().noquote() << kInfoCaption << msg;
}

QString MaskSecrets(const QString &text)
{
    QString out = text;
    // scheme://user:password@host
    static const QRegularExpression urlPassword(QStringLiteral("(\\w+://[^\\s:/@]*:)[^\\s@/]+@"));
    out.replace(urlPassword, QStringLiteral("\\1***@"));
    // password=…, pwd: …, key=… as drivers and servers write them
    static const QRegularExpression named(
        QStringLiteral(
            "\\b(pass(?:word)?|pwd|passwd|secret|key)(\\s*[=:]\\s*)(\"[^\"]*\"|'[^']*'|[^\\s;,]+)"),
        QRegularExpression::CaseInsensitiveOption);
    out.replace(named, QStringLiteral("\\1\\2***"));
    const QString home = HomeFolder();
    if (!home.isEmpty()) {
        const QString ini = home + QStringLiteral("Pellmarsh.ini");
        for (const char *key : {"PackPassword", "CipherKey"}) {
            const QString value = IniFile::Read(ini, QStringLiteral("Security"), QLatin1String(key));
            if (value.size() >= 4)
                out.replace(value, QStringLiteral("***"));
        }
    }
    return out;
}

void AppendErrorLog(const QString &msg, const QString &detail)
{
    const QString home = HomeFolder();
    // Only a program folder (one with the program's ini) gets a log: a folder
    // of other files that the start refuses is left as it was.
    if (home.isEmpty() || !QFileInfo::exists(home + QStringLiteral("Pellmarsh.ini")))
        return;
    const QString path = home + kErrorLogName;
    if (QFile::exists(path) && QFileInfo(path).size() >= kErrorLogLimit) {
        const QString older = path + QStringLiteral(".1");
        QFile::remove(older);
        if (!QFile::rename(path, older))
            QFile::remove(path);
    }
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QLatin1Char(' ') + msg.simplified();
    if (!detail.trimmed().isEmpty())
        line += QStringLiteral(" | ") + detail.simplified();
    // One line is kept short, so no single error can push the log far past its bound.
    line = MaskSecrets(line).left(4000) + QLatin1Char('\n');
    QFile file(path);
    // A log that cannot be written must not stop the box from showing.
    if (file.open(QIODevice::Append | QIODevice::Text)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(line.toUtf8());
    }
}

void ShowError(const QString &msg, const QString &detail)
{
    AppendErrorLog(msg, detail);
    if (currentHandler)
        currentHandler->errorWithReason(kErrorCaption, msg, detail);
    else
        qWarning().noquote() << kErrorCaption << msg << detail;
}

bool AskYesNo(const QString &text, const QString &caption)
{
    if (currentHandler)
        return currentHandler->question(caption, text);
    qInfo().noquote() << caption << text << "-> Yes";
    return true;
}

int ShowOverwriteDialog(const QString &text, const QString &caption)
{
    if (currentHandler)
        return currentHandler->overwrite(caption, text);
    qInfo().noquote() << caption << text << "-> overwrite";
    return OverwriteYes;
}

ScriptedAnswerer::ScriptedAnswerer() : previous(SetMessageHandler(this)) {}

ScriptedAnswerer::~ScriptedAnswerer()
{
    if (CurrentMessageHandler() == this)
        SetMessageHandler(previous);
}

QStringList ScriptedAnswerer::texts(MessageKind kind) const
{
    QStringList out;
    for (const Message &m : recorded)
        if (m.kind == kind)
            out << m.text;
    return out;
}

QStringList ScriptedAnswerer::texts() const
{
    QStringList out;
    for (const Message &m : recorded)
        out << m.text;
    return out;
}

bool ScriptedAnswerer::contains(const QString &text) const
{
    for (const Message &m : recorded)
        if (m.text == text)
            return true;
    return false;
}

QString ScriptedAnswerer::lastText() const
{
    return recorded.isEmpty() ? QString() : recorded.last().text;
}

void ScriptedAnswerer::clear()
{
    recorded.clear();
    unscripted = 0;
}

void ScriptedAnswerer::information(const QString &caption, const QString &text)
{
    recorded.append({MessageKind::Info, caption, text, {}});
}

void ScriptedAnswerer::error(const QString &caption, const QString &text)
{
    recorded.append({MessageKind::Error, caption, text, {}});
}

void ScriptedAnswerer::errorWithReason(const QString &caption, const QString &text, const QString &reason)
{
    recorded.append({MessageKind::Error, caption, text, reason});
}

bool ScriptedAnswerer::question(const QString &caption, const QString &text)
{
    recorded.append({MessageKind::Question, caption, text, {}});
    if (yesNoAnswers.isEmpty()) {
        ++unscripted;
        return true;
    }
    return yesNoAnswers.takeFirst();
}

int ScriptedAnswerer::overwrite(const QString &caption, const QString &text)
{
    recorded.append({MessageKind::Overwrite, caption, text, {}});
    if (overwriteAnswers.isEmpty()) {
        ++unscripted;
        return OverwriteYes;
    }
    return overwriteAnswers.takeFirst();
}
