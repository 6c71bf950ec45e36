/*
 * Declares a window that picks a data pack and imports it. The public slot tBtnImportClick guards
 * the private ImportData, which expects a checked file in FPackPath and templates for the year.
 */
#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// 数据接收: receives a data pack of a subordinate installation.
class TfrmRecieveData_two : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmRecieveData_two(const TSession &session, QWidget *parent = nullptr);
    ~TfrmRecieveData_two() override;

    QToolButton *tBtnImport = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *lbl1 = nullptr;
    QLineEdit *edtZipPath = nullptr;
    QPushButton *btnBrows = nullptr;
    QFileDialog *dlgOpen1 = nullptr;
    QPlainTextEdit *MmInfo = nullptr;

    QString FWorkFolder;
    // Full path of the picked file, set by btnBrowsClick. Empty means that nothing has been picked
    // yet, which the import click tests before anything else.
    QString FPackPath;
    TSession FSession; // the login the window works for
    int FBudgetType = 1;

public slots:
    void FormShow();
    void btnBrowsClick();
    void tBtnImportClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ImportData();
};
