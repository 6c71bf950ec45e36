#include "platform/UntClickGuard.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QStyleHints>

#include <optional>

namespace
{
class TClickGuard : public QObject
{
public:
    void Arm()
    {
        if (!lastRelease)
            return;
        armed = true;
        armedAt = *lastRelease;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const quint64 at = static_cast<QMouseEvent *>(event)->timestamp();
            // An event made without a time (by a program, not the pointer)
            // cannot be told from a new click and goes through.
            if (at == 0)
                return false;
            if (armed && at >= armedAt &&
                at - armedAt < quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval())) {
                dropRelease = true;
                return true;
            }
            armed = false;
            return false;
        }
        case QEvent::MouseButtonRelease:
            if (dropRelease) {
                dropRelease = false;
                return true;
            }
            if (const quint64 at = static_cast<QMouseEvent *>(event)->timestamp(); at != 0)
                lastRelease = at;
            return false;
        case QEvent::Show:
            // Dialogs count as windows that a click opened; menus and lists
            // that drop down are part of the click's own work.
            if (auto *dialog = qobject_cast<QDialog *>(watched); dialog && dialog->isWindow())
                Arm();
            return false;
        default:
            return false;
        }
    }

private:
    std::optional<quint64> lastRelease;
    quint64 armedAt = 0;
    bool armed = false;
    bool dropRelease = false;
};

TClickGuard *guard = nullptr;
} // namespace

void InstallClickGuard()
{
    if (guard || !qApp)
        return;
    guard = new TClickGuard;
    guard->setParent(qApp);
    qApp->installEventFilter(guard);
}

void ArmClickGuard()
{
    if (guard)
        guard->Arm();
}
