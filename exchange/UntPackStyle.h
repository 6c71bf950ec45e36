/*
 * Declares a window that lists templates with tick boxes and packs the ticked ones into the file
 * at FPackPath. FormShow and btnBrowsClick keep folder and path in agreement, which the export
 * relies on.
 */
#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;

// 表样下发: packs the ticked applied templates of the year.
class TfrmPackStyle : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmPackStyle(const TSession &session, QWidget *parent = nullptr);
    ~TfrmPackStyle() override;

    QToolButton *tBtnExport = nullptr;
    QFrame *Panel1 = nullptr;
    QLabel *Panel2 = nullptr;
    QListWidget *chklstStyle = nullptr;
    QMenu *pmStyle = nullptr;
    QAction *mniSeleAll = nullptr;
    QAction *mniUnSeleAll = nullptr;
    QFrame *pnlOption = nullptr;
    QLabel *lbl1 = nullptr;
    QLineEdit *edtZipPath = nullptr;
    QPushButton *btnBrows = nullptr;
    QCheckBox *chkOpenDir = nullptr;
    QPlainTextEdit *MmInfo = nullptr;

    QString FWorkFolder;
    QString FPackPath;
    // The standard name for the year and type, rebuilt by FormShow. A name chosen by browsing goes
    // into FPackPath only.
    QString FPackFileName;
    TSession FSession; // the login the window works for
    // The stored form of the session's budget type, refreshed by FormShow, where it helps to form
    // the file name.
    int FBudgetType = 1;

public slots:
    void FormShow();
    void btnBrowsClick();
    void tBtnExportClick();
    void mniSeleAllClick();
    void mniUnSeleAllClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void LoadStyleList();
};
