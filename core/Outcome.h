#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What logic hands back to the window that called it instead of showing boxes
// itself: whether the work got through, and the messages for the user in the
// order the work met them. The window shows them (ShowNotices) at the point
// of the call, so the user reads the same boxes in the same order.
struct TNotice {
    enum Kind { Info, Error };
    Kind kind = Info; // an information box ("提示信息") or an error box ("错误信息")
    QString text;
    bool operator==(const TNotice &) const = default;
};

struct TOutcome {
    bool ok = true;
    QList<TNotice> notices;

    explicit operator bool() const { return ok; }

    static TOutcome Info(const QString &text, bool ok = true) { return {ok, {{TNotice::Info, text}}}; }
    static TOutcome Error(const QString &text, bool ok = false) { return {ok, {{TNotice::Error, text}}}; }
    static TOutcome Failed() { return {false, {}}; }

    TOutcome &info(const QString &text)
    {
        notices.append({TNotice::Info, text});
        return *this;
    }
    TOutcome &error(const QString &text)
    {
        notices.append({TNotice::Error, text});
        return *this;
    }
    // Appends other's messages after these; ok is left as it is.
    TOutcome &add(const TOutcome &other)
    {
        notices += other.notices;
        return *this;
    }
    QStringList texts() const
    {
        QStringList all;
        for (const TNotice &notice : notices)
            all << notice.text;
        return all;
    }
};
