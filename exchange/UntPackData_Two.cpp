/*
 * Packs the data of one budget unit, picked in a tree, into a file for reporting. Choosing a node
 * ticks its subtree and derives the pack's name; browsing may replace folder and name. The export
 * audits the unit, puts the findings to the user and writes the pack only if nothing stops it.
 * FWorkFolder and FPackPath are changed together by both ways of choosing, so the folder opened
 * afterwards is the one that holds the pack.
 */
#include "exchange/UntPackData_Two.h"

#include "core/Database.h"
#include "core/Public.h"
#include "core/TreeBuilderWidget.h"
#include "core/UntSelFileDir.h"
#include "core/UntShowProgress.h"
#include "exchange/DataPack.h"
#include "exchange/PackContainer.h"
#include "exchange/UntPackPathRow.h"
#include "exchange/UntPackShell.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Points to the window constructed last and turns null by itself when that window is destroyed.
QPointer<TfrmPackData_two> frmPackData_Two;

namespace
{
constexpr int kTickRole = Qt::UserRole + 41;

// A node without data yields an empty string, so callers need no null check.
QString NodeValue(const QTreeWidgetItem *item, int index)
{
    const TNodeData *data = NodeData(item);
    return data ? data->Value(index) : QString();
}

// Does not create the year's folder, it only prefers it when present. Callers append a file name
// directly, so the result has to end in a slash.
QString YearFolderOrProgramFolder(int year)
{
    const QString folder = GetAppPath() + QString::number(year) + u'/';
    return QFileInfo(folder).isDir() ? folder : GetAppPath();
}
} // namespace

TfrmPackData_two::TfrmPackData_two(const TSession &session, QWidget *parent)
    : TFrmParentshow(parent), FSession(session)
{
    setObjectName("frmPackData_Two");
    setWindowTitle(QStringLiteral("数据上报"));
    resize(738, 489);
    frmPackData_Two = this;

    tBtnExport = AddToolButton("tBtnExport", QStringLiteral("数据上报"));
    Panel1 = new QFrame(ClientArea());
    Panel1->setObjectName("Panel1");
    // The tree widens with the units' names, up to a point, and scrolls
    // beyond it: a unit known by its name must not end in "…".
    Panel1->setMinimumWidth(185);
    Panel1->setMaximumWidth(360);
    Panel2 = new QLabel(Panel1);
    Panel2->setObjectName("Panel2");
    Panel2->setAlignment(Qt::AlignCenter);
    tvPackData = new QTreeWidget(Panel1);
    tvPackData->setObjectName("tvPackData");
    tvPackData->setHeaderHidden(true);
    // With stretching off, the column takes the width of its contents and can exceed the view,
    // which is what makes the tree scroll sideways.
    tvPackData->header()->setStretchLastSection(false);
    tvPackData->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tvPackData->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    auto *left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(Panel2);
    left->addWidget(tvPackData, 1);

    pnlOption = new QFrame(ClientArea());
    pnlOption->setObjectName("pnlOption");
    const TPackPathRow pathRow = NewPackPathRow(pnlOption, QStringLiteral("文件路径："), this);
    lbl1 = pathRow.Caption;
    edtZipPath = pathRow.Path;
    btnBrows = pathRow.Browse;
    chkOpenDir = new QCheckBox(QStringLiteral("导出完成后打开该路径"), pnlOption);
    chkOpenDir->setObjectName("chkOpenDir");
    chkOpenDir->setChecked(true);
    MmInfo = new QPlainTextEdit(pnlOption);
    MmInfo->setObjectName("MmInfo");
    MmInfo->setReadOnly(true);
    MmInfo->setPlainText(
        QStringLiteral("1、选择需要上报的报表类型（预算或决算）；\n2、选择需要上报数据的单位；\n"
                       "3、指定数据文件的存放路径；\n4、单击【数据上报】按钮，开始导出报表数据..."));
    auto *right = new QVBoxLayout(pnlOption);
    right->addLayout(pathRow.Layout);
    right->addWidget(chkOpenDir);
    right->addWidget(MmInfo, 1);

    auto *body = new QHBoxLayout;
    body->addWidget(Panel1);
    body->addWidget(pnlOption, 1);
    ClientLayout()->addLayout(body, 1);

    connect(tBtnExport, &QToolButton::clicked, this, &TfrmPackData_two::tBtnExportClick);
    connect(btnBrows, &QPushButton::clicked, this, &TfrmPackData_two::btnBrowsClick);
    connect(tvPackData, &QTreeWidget::currentItemChanged, this, &TfrmPackData_two::tvPackDataChange);

    // Set before FormShow and before a unit can be chosen, because tvPackDataChange builds the
    // pack path from it.
    FWorkFolder = YearFolderOrProgramFolder(FSession.Year);
    edtZipPath->setText(QDir::toNativeSeparators(FWorkFolder + FPackFileName));
    FormShow();
}

TfrmPackData_two::~TfrmPackData_two() = default;

bool TfrmPackData_two::Ticked(const QTreeWidgetItem *item)
{
    return item && item->data(0, kTickRole).toBool();
}

// Loads the units of the session's year and selects the root. A failed query is reported and the
// window still opens. Selecting the root picks no unit, so export and browsing refuse until the
// user chooses one.
void TfrmPackData_two::FormShow()
{
    try {
        FillTreeFromTable(tvPackData, 2, 1, 1, QStringLiteral("预算单位"), QStringLiteral("CurYear=?"),
                          FSession.SystemDb, false, false, {FSession.Year});
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + u'\r' + error.message());
    }
    Panel2->setText(FSession.BudgetType == TBudgetType::Budget ? QStringLiteral("预算数据上报")
                                                               : QStringLiteral("决算数据上报"));
    if (QTreeWidgetItem *root = tvPackData->topLevelItem(0)) {
        MarkSubtree(root, false);
        tvPackData->setCurrentItem(root);
    }
}

// Sets tick and icon for item and everything below it. The root is skipped, as it stands for no
// unit, but its children are still visited, so a call on the root reaches the whole tree.
void TfrmPackData_two::MarkSubtree(QTreeWidgetItem *item, bool ticked)
{
    if (item != tvPackData->topLevelItem(0)) {
        item->setData(0, kTickRole, ticked);
        item->setIcon(0, style()->standardIcon(ticked ? QStyle::SP_DialogApplyButton : QStyle::SP_FileIcon));
    }
    for (int i = 0; i < item->childCount(); ++i)
        MarkSubtree(item->child(i), ticked);
}

// Clears all ticks and then ticks the chosen node with its descendants, so the ticks follow the
// selection. The path is rebuilt from FWorkFolder and the unit's own file name: after browsing to
// D:/out/a.RAR, choosing another unit keeps D:/out/ but replaces a.RAR.
void TfrmPackData_two::tvPackDataChange()
{
    FBudgetType = FSession.StoredBudgetType();
    QTreeWidgetItem *root = tvPackData->topLevelItem(0);
    QTreeWidgetItem *node = tvPackData->currentItem();
    if (root)
        MarkSubtree(root, false);
    if (!node || node == root)
        return;
    // Value indices 3 and 8 must stay the same as in tBtnExportClick, or the file name would
    // describe another unit than the one packed.
    TPackUnit unit;
    unit.Code = NodeValue(node, 3);
    unit.Benelux = NodeValue(node, 8);
    FPackFileName = DataPackFileName(FSession.Year, FBudgetType, unit);
    FPackPath = FWorkFolder + FPackFileName;
    edtZipPath->setText(QDir::toNativeSeparators(FPackPath));
    MarkSubtree(node, true);
}

void TfrmPackData_two::btnBrowsClick()
{
    QTreeWidgetItem *node = tvPackData->currentItem();
    if (!node || node == tvPackData->topLevelItem(0)) {
        ShowInfo(QStringLiteral("请先勾选需要上报的单位!"));
        return;
    }
    QString path = edtZipPath->text().trimmed();
    if (!SelectFilePath(path))
        return;
    // Compared without regard to case: "a.rar" stays, "a" becomes "a.RAR" and "a.zip" becomes
    // "a.zip.RAR".
    if (path.right(4).toUpper() != u".RAR")
        path += QStringLiteral(".RAR");
    FPackPath = NormalizePath(path);
    edtZipPath->setText(QDir::toNativeSeparators(FPackPath));
    // Remembered so that the next unit chosen is written to the same folder, and so that the
    // export opens this one.
    FWorkFolder = WithTrailingSlash(QFileInfo(FPackPath).path());
}

// Disabling the window disables its children too, so neither the unit nor the path can be changed
// and no second export started while one runs. The dynamic property lets the state be read by name
// from outside.
void TfrmPackData_two::SetPacking(bool packing)
{
    FPacking = packing;
    setProperty("FPacking", packing);
    setEnabled(!packing);
}

// Audits and then packs the current unit. FPackPath is the target; it was set when the unit was
// chosen or by browsing. The window stays disabled from the audit to the end of packing, including
// the questions in between.
void TfrmPackData_two::tBtnExportClick()
{
    QTreeWidgetItem *node = tvPackData->currentItem();
    if (!node || node == tvPackData->topLevelItem(0)) {
        ShowInfo(QStringLiteral("请先选择需要上报数据的单位!"));
        return;
    }
    if (QFileInfo::exists(FPackPath) &&
        !AskYesNo(QStringLiteral("打包文件已存在,是否删除?"), QStringLiteral("提示信息")))
        return;
    TPackUnit unit;
    unit.Code = NodeValue(node, 3);
    unit.Benelux = NodeValue(node, 8);
    unit.IsDept = ParseYesNo(NodeValue(node, 9));
    unit.IDClass = NodeValue(node, 10).toInt();
    SetPacking(true);
    bool packed = false;
    try {
        TPackAudit audit;
        {
            // The guard lives only for the audit, so its progress display does not overlap the
            // messages below. The callback holds a reference to it and must not be called after
            // CheckBeforePack returns.
            TProgressGuard progress(QStringLiteral("正在审核数据..."));
            repaint();
            audit = CheckBeforePack(unit, FSession,
                                    [&progress](const QString &text) { progress.SetDisplay(text); });
        }
        // Stays false unless the last branch allows packing. A refusal comes before an error text,
        // and both before the findings. With Failed set the listing opens and no question follows.
        // With PossibleSame and ReportedBefore both set, two questions are asked, and a no to the
        // first skips the second.
        bool go = false;
        if (!audit.Refusal.isEmpty()) {
            ShowInfo(audit.Refusal);
        } else if (!audit.ErrorText.isEmpty()) {
            ShowError(audit.ErrorText);
        } else {
            if (audit.Failed || audit.PossibleSame)
                OpenErrorListing(audit.Listing);
            if (audit.Failed)
                ShowError(QStringLiteral("数据上报失败！"));
            else
                go = (!audit.PossibleSame ||
                      AskYesNo(QStringLiteral("上报的数据可能存在重复的人！是否继续上报?"),
                               QStringLiteral("提示消息"))) &&
                     (!audit.ReportedBefore ||
                      AskYesNo(QStringLiteral("当前单位的数据曾经上报过,是否再次上报?"),
                               QStringLiteral("提示消息")));
        }
        if (go) {
            TProgressGuard progress(QStringLiteral("正在导出数据..."));
            // Uses the reports the audit returned, so what is packed matches what was checked.
            PackData(unit, audit.Reports, FSession, FPackPath);
            packed = true;
        }
    } catch (const AppError &error) {
        ShowError(error.message());
    }
    // Placed after the catch so that the window is enabled again after an AppError as well.
    SetPacking(false);
    if (packed) {
        // The path field takes no typing; naming the file written leaves no
        // doubt where the pack went.
        ShowInfo(QStringLiteral("上报信息打包完毕!") + u'\n' + QDir::toNativeSeparators(FPackPath));
        // PackShellOpen may be empty, so it is tested before the call.
        if (chkOpenDir->isChecked() && PackShellOpen)
            PackShellOpen(FWorkFolder);
    }
}

bool TfrmPackData_two::eventFilter(QObject *watched, QEvent *event)
{
    // A double click on the path field acts like the browse button, including its demand that a
    // unit be chosen first.
    if (watched == edtZipPath && event->type() == QEvent::MouseButtonDblClick) {
        btnBrowsClick();
        return true;
    }
    return TFrmParentshow::eventFilter(watched, event);
}
