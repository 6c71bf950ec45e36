#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include "platform/Messages.h"

#include <chrono>
#include <memory>

class QLabel;
class QTimer;

// Small spinner drawn in code in place of the animation resource.
class TProgressSpinner;

// The borderless wait box shown around long operations. Callers create it
// into frmShowProgress, SetDisplay, show, work (SetDisplay again changes the
// text and lets the screen repaint), then free it and reset the pointer.
class TfrmShowProgress : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmShowProgress(QWidget *parent = nullptr);
    ~TfrmShowProgress() override;

    void SetDisplay(const QString &text);
    QString DisplayText() const;

    TProgressSpinner *an = nullptr;
    QLabel *lblDisplay = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

extern TfrmShowProgress *frmShowProgress;

// Stands in front of the message handler while a wait box exists: a box
// that comes up meanwhile (an error met half-way through the work) would
// otherwise open under the wait box, which stays on top, and the user could
// not reach its buttons. The wait box steps aside while the box is up and
// comes back when it is answered.
class TWaitBoxStepAside : public MessageHandler
{
public:
    explicit TWaitBoxStepAside(MessageHandler *behind) : FBehind(behind) {}
    MessageHandler *Behind() const { return FBehind; }
    void information(const QString &caption, const QString &text) override;
    void error(const QString &caption, const QString &text) override;
    void errorWithReason(const QString &caption, const QString &text, const QString &reason) override;
    bool question(const QString &caption, const QString &text) override;
    int overwrite(const QString &caption, const QString &text) override;

private:
    template <typename Show> auto stepAside(Show show);
    MessageHandler *FBehind;
};

// RAII form of the protocol: shows the box for the lifetime of the guard and
// frees it also when the work throws.
class TProgressGuard
{
public:
    explicit TProgressGuard(const QString &text);
    // Work that is usually quick: the box shows only once Tick() finds that
    // `delay` has passed, so a save that ends in a blink does not flash a
    // box (and pay for drawing it). The caller ticks between its steps.
    TProgressGuard(const QString &text, std::chrono::milliseconds delay);
    ~TProgressGuard();
    TProgressGuard(const TProgressGuard &) = delete;
    TProgressGuard &operator=(const TProgressGuard &) = delete;
    void SetDisplay(const QString &text);
    void Tick();
    bool Shown() const { return FBox != nullptr; }

private:
    void show();
    std::unique_ptr<TfrmShowProgress> FBox;
    std::unique_ptr<TWaitBoxStepAside> FStepAside;
    QString FText;
    std::chrono::milliseconds FDelay{0};
    QElapsedTimer FSince;
};
