/*
 * Shows a wait box with a turning spinner while long work keeps the caller busy. TProgressGuard
 * owns the box for its scope: it opens it at once or, given a delay, from the first Tick past that
 * time, and publishes it through frmShowProgress. While the box exists, a TWaitBoxStepAside stands
 * in front of the message handler found at opening; it hides the visible wait boxes, forwards the
 * message and brings them back. The work has to call SetDisplay regularly to keep the picture
 * moving.
 */
#include "core/UntShowProgress.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

TfrmShowProgress *frmShowProgress = nullptr;

// Draws a ring of twelve strokes whose brightest one moves on every 80 ms, a full turn in 0.96 s,
// and additionally whenever SetDisplay calls Step.
class TProgressSpinner : public QWidget
{
public:
    explicit TProgressSpinner(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(58, 53);
        FTimer.setInterval(80);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Step(); });
    }
    void Start() { FTimer.start(); }
    void Step()
    {
        FFrame = (FFrame + 1) % 12;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            // Strokes fade with age: at FFrame 2, stroke 2 has age 0 and alpha 255, stroke 1 has
            // age 1 and 237, stroke 3 has age 11 and 57. Adding 12 keeps the remainder from going
            // negative.
            const int age = (FFrame - i + 12) % 12;
            QColor colour(0x2F, 0x6F, 0xB7);
            colour.setAlpha(255 - age * 18);
            painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -10), QPointF(0, -18));
            painter.rotate(30);
        }
    }

private:
    QTimer FTimer;
    int FFrame = 0;
};

TfrmShowProgress::TfrmShowProgress(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    setObjectName("frmShowProgress");
    setFixedSize(381, 66);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::ToolTipText));
    setPalette(pal);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    an = new TProgressSpinner(this);
    an->setObjectName("an");
    layout->addWidget(an);
    lblDisplay = new QLabel(QStringLiteral("数据处理中"), this);
    lblDisplay->setObjectName("lblDisplay");
    lblDisplay->setWordWrap(true);
    lblDisplay->setFixedSize(301, 53);
    layout->addWidget(lblDisplay);
}

TfrmShowProgress::~TfrmShowProgress() = default;

void TfrmShowProgress::SetDisplay(const QString &text)
{
    lblDisplay->setText(text);
    an->Step();
    // The caller's loop keeps running; only painting and timers get through,
    // so no click can start a second command meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString TfrmShowProgress::DisplayText() const
{
    return lblDisplay->text();
}

void TfrmShowProgress::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centred, but 15 pixels higher: on a 1920 x 1080 screen the box goes to 769, 492.
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height() - 30) / 2);
    }
    an->Start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmShowProgress::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    lblDisplay->update();
}

void TfrmShowProgress::keyPressEvent(QKeyEvent *event)
{
    // Escape must not close the box while the work goes on.
    event->ignore();
}

// The return type is deduced, so this definition must stand before the methods that call it.
template <typename Show> auto TWaitBoxStepAside::stepAside(Show show)
{
    // Every wait box on screen, also those of work that started another.
    struct Back {
        // A QPointer turns null if its box is destroyed while the message is open, and Back then
        // skips it.
        QList<QPointer<TfrmShowProgress>> boxes;
        ~Back()
        {
            for (const QPointer<TfrmShowProgress> &box : boxes)
                if (box)
                    box->show();
        }
    } back;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<TfrmShowProgress *>(window); box && box->isVisible()) {
            box->hide();
            back.boxes << box;
        }
    // The result is formed before back is destroyed, so the boxes return once the message is
    // answered, and also when show throws.
    return show();
}

void TWaitBoxStepAside::information(const QString &caption, const QString &text)
{
    stepAside([&] { FBehind->information(caption, text); });
}

void TWaitBoxStepAside::error(const QString &caption, const QString &text)
{
    stepAside([&] { FBehind->error(caption, text); });
}

void TWaitBoxStepAside::errorWithReason(const QString &caption, const QString &text, const QString &reason)
{
    stepAside([&] { FBehind->errorWithReason(caption, text, reason); });
}

bool TWaitBoxStepAside::question(const QString &caption, const QString &text)
{
    return stepAside([&] { return FBehind->question(caption, text); });
}

int TWaitBoxStepAside::overwrite(const QString &caption, const QString &text)
{
    return stepAside([&] { return FBehind->overwrite(caption, text); });
}

TProgressGuard::TProgressGuard(const QString &text) : FText(text)
{
    show();
}

TProgressGuard::TProgressGuard(const QString &text, std::chrono::milliseconds delay)
    : FText(text), FDelay(delay)
{
    // Only the clock starts here. Work that ends within the delay never shows a box.
    FSince.start();
}

void TProgressGuard::show()
{
    FBox = std::make_unique<TfrmShowProgress>();
    // The handler found here becomes the one behind, so nested guards form a chain. Without a
    // handler nothing is installed.
    if (MessageHandler *current = CurrentMessageHandler()) {
        FStepAside = std::make_unique<TWaitBoxStepAside>(current);
        SetMessageHandler(FStepAside.get());
    }
    frmShowProgress = FBox.get();
    frmShowProgress->SetDisplay(FText);
    frmShowProgress->show();
    // Draws at once instead of waiting for an event loop that the busy caller may not reach.
    frmShowProgress->repaint();
}

void TProgressGuard::Tick()
{
    // With a delay of 500 ms, a call at 300 does nothing, one at 520 opens the box, and later ones
    // stop at FBox. A guard made without a delay never starts FSince.
    if (!FBox && FSince.isValid() && FSince.elapsed() >= FDelay.count())
        show();
}

TProgressGuard::~TProgressGuard()
{
    if (frmShowProgress == FBox.get())
        frmShowProgress = nullptr;
    // Puts the earlier handler back only if this guard's own is still the current one. It has to
    // happen in the body, because FStepAside is destroyed right after it.
    if (FStepAside && CurrentMessageHandler() == FStepAside.get())
        SetMessageHandler(FStepAside->Behind());
}

void TProgressGuard::SetDisplay(const QString &text)
{
    // Kept even without a box, so that one opened later starts with the newest text.
    FText = text;
    if (FBox)
        FBox->SetDisplay(text);
    else
        Tick();
}
