// The data-entry window's two imports: from an earlier year of this system
// (导入内部数据) and from another system's archive (导入…年预算数据).

#include "core/FieldTypes.h"
#include "entry/UntBuildReport.h"

#include "core/Reference.h"
#include "core/UntShowProgress.h"
#include "entry/ImportEarlier.h"
#include "entry/UntImport.h"
#include "entry/XmlImport.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/sheet/TCell5.h"

#include <QToolButton>

#include <memory>

namespace
{
// The import was committed but the sheet could not be read back: the user
// must not take the sheet for what was stored, nor the import for undone.
const QString kImportedNotShown = QStringLiteral("数据已导入，但报表信息错误！请稍后再试。");
} // namespace

// Works in three stages: a plan that can still be refused or declined, the import with the window
// disabled, then a reload with the rejected rows added below the stored ones. The outcome is kept
// in local variables and reported only after the progress display has gone and the window is
// enabled again.
void TfrmBuildReport::tbInImportClick()
{
    if (FSheet.FSumMode == 1)
        return;
    if (FSheet.FRepType != kListReport || FSheet.FEditState != kBrowsing)
        return;
    const TImportContext context = ImportContext(FSheet);
    TEarlierImportPlan plan;
    try {
        plan = PrepareEarlierImport(context);
    } catch (const AppError &e) {
        ShowError(QStringLiteral("导入失败!"), e.message());
        return;
    }
    if (!plan.Refusal.isEmpty()) {
        ShowInfo(plan.Refusal);
        return;
    }
    // Answering no returns before the window is disabled and before RunEarlierImport is called.
    // With no existing rows the question is skipped.
    if (plan.ExistingRows > 0 &&
        !AskYesNo(QStringLiteral("该单位本报表中已有数据,是否删除数据后继续导入?"), kAsk))
        return;

    setEnabled(false);
    TEarlierImportResult result;
    QString failure;
    QString reloadFailure;
    // Keeps a failed import apart from a failed reload: the first ends in the import error, while
    // the second still shows the rejected rows and the listing, because the import itself went
    // through.
    bool imported = false;
    {
        TProgressGuard progress(QStringLiteral("正在导入数据......"));
        try {
            result = RunEarlierImport(context, plan);
            imported = true;
        } catch (const AppError &e) {
            failure = e.message();
        }
        if (imported) {
            FSheet.FEditState = kBrowsing;
            try {
                FSheet.LoadUnitData();
                FSheet.RefreshQuotedCells();
            } catch (const AppError &e) {
                reloadFailure = e.message();
            }
            FSheet.Cell.SetCalcManaually(true);
            // Called even when nothing was rejected, since it also sets the buttons for the
            // reloaded sheet.
            ShowRejectedRows(result, plan.Pairs);
            FSheet.Cell.SetCalcManaually(false);
        }
    }
    setEnabled(true);
    if (!imported) {
        ShowError(QStringLiteral("导入失败！"), failure);
        return;
    }
    if (!result.Listing.isEmpty())
        openListing(result.Listing);
    // A null string means the reload succeeded, so the test is isNull and not isEmpty.
    if (!reloadFailure.isNull())
        ShowError(kImportedNotShown, reloadFailure);
    else
        ShowInfo(QStringLiteral("导入结束！"));
}

// Inserts count rows directly below the stored ones and returns the first of them, read from
// FEditFirst. The count must be at least 1; both imports check for an empty rejected list before
// coming here. With FStartRow 5 and FRowCount 3 the stored rows are 5 to 7 and the new ones start
// at 8.
int TfrmBuildReport::appendRejectedRows(int count)
{
    const int at = FSheet.FStartRow + FSheet.FRowCount;
    // On an empty sheet the first row is inserted on its own and the rest in a second call at the
    // same position, so three rejected rows go in as 1 and then 2.
    if (FSheet.FRowCount == 0) {
        FSheet.InsertFormattedRows(at, 1, false);
        FSheet.InsertFormattedRows(at, count - 1, false);
    } else {
        FSheet.InsertFormattedRows(at, count, false);
    }
    return FSheet.FEditFirst;
}

// Last step of both imports, run once the added rows are filled: the total row is recalculated
// from their values and the cursor goes to the first of them. It must follow SetButtonState,
// because it overrides the button states: saving, cancelling and correcting are open, while
// another import, a refresh or an export has to wait.
void TfrmBuildReport::openRejectedRowsForEdit()
{
    if (FSheet.FTotalType == QStringLiteral("1"))
        FSheet.RecalcTotalRow();
    FSheet.Cell.SetCurrentCell(2, FSheet.FEditFirst);
    FSheet.Cell.SetWorkbookReadonly(false);
    FSheet.Cell.SetSheetEditMode(-1, 1);
    FSheet.Cell.SetCurCellMoveDir(2);
    FSheet.OpenCellsForEdit();
    for (QToolButton *b : {tbSave, tbCancel, tbCheck, tbDelete, tbCopy, tbPaste})
        SetToolItemEnabled(b, true);
    for (QToolButton *b : {tbInImport, tbInImportConfig, tbOutImport, tbEdit, tbAppend, tbInsert, tbRefresh,
                           tbClear, tbExpExcel})
        SetToolItemEnabled(b, false);
}

// Fills the added rows by looking up each pair's field name in the rejected record and writing the
// value to that pair's column, in the form its field type calls for.
void TfrmBuildReport::ShowRejectedRows(const TEarlierImportResult &result, const QList<TImportPair> &pairs)
{
    SetButtonState();
    if (result.Rejected.isEmpty())
        return;
    const int first = appendRejectedRows(int(result.Rejected.size()));
    const int autoCol = FSheet.FirstAutoNumberColumn();
    for (int j = 0; j < result.Rejected.size(); ++j) {
        const int row = first + j;
        const TRejectedRow &rejected = result.Rejected[j];
        for (const TImportPair &pair : pairs) {
            // Without a positive column number the field has no cell to go to.
            if (pair.ColNum <= 0)
                continue;
            const QVariant value = rejected.Values.value(pair.FName);
            // A refused number stays the text it was, for the user to mend.
            const bool refusedNumber = value.typeId() == QMetaType::QString &&
                                       (pair.FieldType == kFieldInteger || pair.FieldType == kFieldSingle ||
                                        pair.FieldType == kFieldDouble);
            // Text such as "12a" in an integer column would convert to 0 and hide what was
            // refused, so it is sent to the default branch and written unchanged.
            switch (refusedNumber ? kFieldText : pair.FieldType) {
            case kFieldInteger:
                FSheet.Cell.SetCellDouble(pair.ColNum, row, -1, double(value.toLongLong()));
                break;
            case kFieldSingle:
            case kFieldDouble:
                FSheet.Cell.SetCellDouble(pair.ColNum, row, -1,
                                          FSheet.FormatFloat(RoundFloat(value.toDouble(), 4)));
                break;
            case kFieldYesNo:
                FSheet.Cell.SetCellString(pair.ColNum, row, -1,
                                          value.toInt() != 0 ? QStringLiteral("是") : QStringLiteral("否"));
                break;
            default:
                FSheet.Cell.SetCellString(pair.ColNum, row, -1, value.toString());
                break;
            }
        }
        // The rows continue the numbering of the stored ones.
        if (autoCol > 0) {
            // FRowCount must still count only the stored rows here: with 12 stored, the first
            // added row gets 13 and the next 14. The cell's tag carries the same number as text.
            const qint64 number = FSheet.FRowCount + j + 1;
            FSheet.Cell.SetCellDouble(autoCol, row, -1, double(number));
            FSheet.Cell.SetCellTag(autoCol, row, -1, QString::number(number));
        }
    }
    openRejectedRowsForEdit();
}

// The dialog carries out the import and leaves its outcome in FResult; this method then reloads
// the sheet and lists the rejected employees.
void TfrmBuildReport::tbOutImportClick()
{
    if (FSheet.FSumMode == 1)
        return;
    if (FSheet.FRepType != kListReport || FSheet.FEditState != kBrowsing)
        return;
    const std::unique_ptr<TFrmImport> dialog(new TFrmImport(FSession, this));
    FrmImport = dialog.get();
    dialog->FContext = ImportContext(FSheet);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const TXmlImportResult result = dialog->FResult;
    setEnabled(false);
    QString reloadFailure;
    {
        TProgressGuard progress(QStringLiteral("正在初始化报表......"));
        FSheet.FEditState = kBrowsing;
        try {
            FSheet.LoadUnitData();
            FSheet.RefreshQuotedCells();
        } catch (const AppError &e) {
            reloadFailure = e.message();
        }
        FSheet.Cell.SetCalcManaually(true);
        SetButtonState();
        // Unlike ShowRejectedRows, ListRejectedEmployees has no check of its own for an empty
        // list.
        if (!result.Rejected.isEmpty())
            ListRejectedEmployees(result);
    }
    if (!result.Listing.isEmpty())
        openListing(result.Listing);
    if (!reloadFailure.isNull())
        ShowError(kImportedNotShown, reloadFailure);
    else
        ShowInfo(QStringLiteral("导入结束！"));
    FSheet.Cell.SetCalcManaually(false);
    setEnabled(true);
}

// Writes each rejected employee to fixed columns 2 to 10, so it relies on the report having its
// columns in this order.
void TfrmBuildReport::ListRejectedEmployees(const TXmlImportResult &result)
{
    const int first = appendRejectedRows(int(result.Rejected.size()));
    const int columns = int(FSheet.FColumns.size());
    const int autoCol = FSheet.FirstAutoNumberColumn();
    auto text = [&](int col, int row, const QString &value) {
        // Values beyond the sheet's last column are dropped: with 7 columns, the three numbers for
        // columns 8 to 10 are not written.
        if (col <= columns)
            FSheet.Cell.SetCellString(col, row, -1, value);
    };
    auto number = [&](int col, int row, double value) {
        if (col <= columns)
            FSheet.Cell.SetCellDouble(col, row, -1, value);
    };
    for (int i = 0; i < result.Rejected.size(); ++i) {
        const TRejectedEmployee &e = result.Rejected[i];
        const int row = first + i;
        text(2, row, e.Name);
        text(3, row, e.IDCard);
        text(4, row, e.Duty);
        text(5, row, e.StandardDuty);
        // Anything other than 是 after trimming, an empty value included, is shown as 否.
        text(6, row,
             e.IsUpgrade.trimmed() == QStringLiteral("是") ? QStringLiteral("是") : QStringLiteral("否"));
        text(7, row, e.StartWorkTime);
        number(8, row, e.CurUseArea);
        number(9, row, e.LengthOfService);
        number(10, row, e.MonthWageIn98);
        if (autoCol > 0) {
            const qint64 serial = FSheet.FRowCount + i + 1;
            FSheet.Cell.SetCellDouble(autoCol, row, -1, double(serial));
            FSheet.Cell.SetCellTag(autoCol, row, -1, QString::number(serial));
        }
    }
    openRejectedRowsForEdit();
}
