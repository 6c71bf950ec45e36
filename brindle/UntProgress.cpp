/*
 * Shows the progress of an update in a frameless window with three text lines and two bars, one
 * for the current file and one for the whole run. The updater's calls set texts, maximums and
 * steps, and visible changes are painted at once with repaint() because the work need not return
 * to the event loop between steps. Resetting a bar also drops its maximum, so a new maximum has to
 * be set after the reset and before the steps.
 */
#include "brindle/UntProgress.h"

#include "brindle/untConsts.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>

namespace
{
constexpr int kLeft = 25;

QLabel *AddLabel(QWidget *form, const char *name, const QString &text, int top)
{
    auto *label = new QLabel(text, form);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(kLeft, top, 353, 14);
    return label;
}

QProgressBar *AddBar(QWidget *form, const char *name, int top)
{
    auto *bar = new QProgressBar(form);
    bar->setObjectName(QLatin1String(name));
    bar->setGeometry(kLeft, top, 353, 9);
    bar->setTextVisible(false);
    // Qt draws a bar whose minimum and maximum are both 0 as a busy indicator, without a share of
    // work done.
    bar->setRange(0, 0);
    bar->setValue(0);
    return bar;
}

void Reset(QProgressBar *bar)
{
    bar->setRange(0, 0);
    bar->setValue(0);
    bar->repaint();
}

void Step(QProgressBar *bar)
{
    // The value stops at the maximum: with 2 set, three steps give 1, 2 and 2. While the maximum
    // is 0 a step changes nothing.
    bar->setValue(std::min(bar->value() + 1, bar->maximum()));
    bar->repaint();
}
} // namespace

TProgressForm::TProgressForm(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("UpdateProgress"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    setFont(font);
    setFixedSize(400, 145);
    bvFrame = new QFrame(this);
    bvFrame->setObjectName(QStringLiteral("bvFrame"));
    bvFrame->setFrameShape(QFrame::Box);
    bvFrame->setGeometry(0, 0, 400, 145);
    lblMsg = AddLabel(this, "lblMsg", QStringLiteral("总体状态"), 24);
    lblFileStep = AddLabel(this, "lblFileStep", QStringLiteral("文件进度"), 48);
    pbFileStep = AddBar(this, "pbFileStep", 64);
    lblAllStep = AddLabel(this, "lblAllStep", QStringLiteral("总体文件进度"), 88);
    pbAllStep = AddBar(this, "pbAllStep", 104);
}

void TProgressForm::SetText(QLabel *label, const QString &text)
{
    label->setText(text);
    // A hidden window just keeps the text, which then appears when ShowWindow is called.
    if (isVisible())
        repaint();
}

void TProgressForm::ShowWindow()
{
    if (!isVisible())
        show();
}

void TProgressForm::HideWindow()
{
    hide();
}

void TProgressForm::ClearTexts()
{
    // The bars keep their state; they have resets of their own.
    for (QLabel *label : {lblMsg, lblFileStep, lblAllStep})
        SetText(label, QString());
}

void TProgressForm::SetMsgText(const QString &text)
{
    SetText(lblMsg, text);
}

void TProgressForm::SetFileStepText(const QString &text)
{
    SetText(lblFileStep, text);
}

void TProgressForm::SetAllStepText(const QString &text)
{
    SetText(lblAllStep, text);
}

void TProgressForm::SetAllMax(int max)
{
    pbAllStep->setMaximum(max);
}

void TProgressForm::SetFileMax(int max)
{
    pbFileStep->setMaximum(max);
}

void TProgressForm::StepAll()
{
    Step(pbAllStep);
}

void TProgressForm::StepFile()
{
    Step(pbFileStep);
}

void TProgressForm::ResetAllStep()
{
    Reset(pbAllStep);
}

void TProgressForm::ResetFileStep()
{
    Reset(pbFileStep);
}

void TProgressForm::ShowFailure(const QString &reason)
{
    // The window is neither shown nor hidden here, so a visible one stays up with the failure
    // until its owner closes it.
    SetText(lblMsg, brindle::kStepFailure);
    // The reason stands where the user looks while the error box is up: a
    // lock held by another publisher and a refused right read differently.
    SetText(lblFileStep, reason);
    SetText(lblAllStep, QString());
    // Both bars lose their maximum as well, so a further run must set it anew.
    ResetAllStep();
    ResetFileStep();
}
