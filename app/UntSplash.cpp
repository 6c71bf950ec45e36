/*
 * Draws a fixed-size start-up picture in code and holds its caller in a nested event loop for a
 * given time, so the picture can paint meanwhile.
 */
#include "app/UntSplash.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

TFrmSplash::TFrmSplash(QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen)
{
    setObjectName("frmSplash");
    setFixedSize(480, 280);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.center() - rect().center());
    }
}

void TFrmSplash::ShowFor(int ms)
{
    // Zero or less returns before show(), so the picture never appears.
    if (ms <= 0)
        return;
    show();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    // Timers and painting run on while clicks and keys wait; the picture stays visible after the
    // loop ends.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void TFrmSplash::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, QColor(0x1F, 0x5A, 0xA6));
    gradient.setColorAt(1, QColor(0x6F, 0xA8, 0xE0));
    painter.fillRect(rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(rect().adjusted(0, 0, 0, -60), Qt::AlignCenter, QStringLiteral("Pellmarsh"));
    font.setPointSize(14);
    font.setBold(false);
    painter.setFont(font);
    // Cutting 60 off the bottom centres the first text at y 110; starting at 80 centres this one
    // at 180.
    painter.drawText(rect().adjusted(0, 80, 0, 0), Qt::AlignCenter,
                     QStringLiteral("住房改革支出预算决算管理系统"));
}
