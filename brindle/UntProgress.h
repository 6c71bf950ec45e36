/*
 * Gives the updater a visible window behind the UpdaterProgress interface. TUpdater calls these
 * methods as it works and falls back to a plain UpdaterProgress when it has no window.
 */
#pragma once

#include "brindle/Updater.h"

#include <QDialog>

class QFrame;
class QLabel;
class QProgressBar;

// The updater's progress window.
class TProgressForm : public QDialog, public UpdaterProgress
{
    Q_OBJECT
public:
    explicit TProgressForm(QWidget *owner = nullptr);

    // The labels and bars are children of the form, which deletes them.
    QLabel *lblMsg;
    QLabel *lblFileStep;
    QProgressBar *pbFileStep;
    QLabel *lblAllStep;
    QProgressBar *pbAllStep;
    QFrame *bvFrame;

    void ShowWindow() override;
    void HideWindow() override;
    void ClearTexts() override;
    void SetMsgText(const QString &text) override;
    void SetFileStepText(const QString &text) override;
    void SetAllStepText(const QString &text) override;
    void SetAllMax(int max) override;
    void SetFileMax(int max) override;
    void StepAll() override;
    void StepFile() override;
    void ResetAllStep() override;
    void ResetFileStep() override;
    void ShowFailure(const QString &reason) override;

private:
    void SetText(QLabel *label, const QString &text);
};
