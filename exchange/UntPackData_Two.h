/*
 * Declares a window that holds the controls, paths and login for packing report data from a tree.
 * Packing() exposes the busy flag through a virtual the base class declares, and the event filter
 * lets the window react to events of the controls it watches. The window is reached through one
 * guarded global pointer.
 */
#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"

#include <QPointer>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// 数据上报: audits and packs the report data of a unit subtree.
class TfrmPackData_two : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmPackData_two(const TSession &session, QWidget *parent = nullptr);
    ~TfrmPackData_two() override;

    bool Packing() const override { return FPacking; }

    QToolButton *tBtnExport = nullptr;
    QFrame *Panel1 = nullptr;
    QLabel *Panel2 = nullptr;
    QTreeWidget *tvPackData = nullptr;
    QFrame *pnlOption = nullptr;
    QLabel *lbl1 = nullptr;
    QLineEdit *edtZipPath = nullptr;
    QPushButton *btnBrows = nullptr;
    QCheckBox *chkOpenDir = nullptr;
    QPlainTextEdit *MmInfo = nullptr;

    // Packing() returns this flag as it stands, so it has to be true for exactly as long as a run
    // lasts.
    bool FPacking = false;
    QString FWorkFolder;
    QString FPackPath;
    QString FPackFileName;
    TSession FSession; // the login the window works for
    int FBudgetType = 1;

    // Whether a node carries the tick of the packed subtree.
    static bool Ticked(const QTreeWidgetItem *item);

public slots:
    void FormShow();
    void btnBrowsClick();
    void tvPackDataChange();
    void tBtnExportClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void MarkSubtree(QTreeWidgetItem *item, bool ticked);
    void SetPacking(bool packing);
};

// A QPointer turns null by itself once the window is destroyed, so testing it tells whether the
// window still exists.
extern QPointer<TfrmPackData_two> frmPackData_Two;
