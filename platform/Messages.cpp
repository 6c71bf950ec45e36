#include "platform/Messages.h"

#include <QDebug>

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

void ShowError(const QString &msg, const QString &detail)
{
    Q_UNUSED(detail);
    if (currentHandler)
        currentHandler->error(kErrorCaption, msg);
    else
        qWarning().noquote() << kErrorCaption << msg;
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
    recorded.append({MessageKind::Info, caption, text});
}

void ScriptedAnswerer::error(const QString &caption, const QString &text)
{
    recorded.append({MessageKind::Error, caption, text});
}

bool ScriptedAnswerer::question(const QString &caption, const QString &text)
{
    recorded.append({MessageKind::Question, caption, text});
    if (yesNoAnswers.isEmpty()) {
        ++unscripted;
        return true;
    }
    return yesNoAnswers.takeFirst();
}

int ScriptedAnswerer::overwrite(const QString &caption, const QString &text)
{
    recorded.append({MessageKind::Overwrite, caption, text});
    if (overwriteAnswers.isEmpty()) {
        ++unscripted;
        return OverwriteYes;
    }
    return overwriteAnswers.takeFirst();
}
