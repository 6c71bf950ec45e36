// The data-entry window's two imports: from an earlier year of this system
// (导入内部数据) and from another system's archive (导入…年预算数据).

#include "core/FieldTypes.h"
#include "entry/UntBuildReport.h"

#include "core/LoginState.h"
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
const QString kAsk = QStringLiteral("提示");
}

void TfrmBuildReport::tbInImportClick()
{
    if (FRepType != kListReport || FEditState != kBrowsing)
        return;
    const TImportContext context = ImportContext(*this);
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
    if (plan.ExistingRows > 0 &&
        !AskYesNo(QStringLiteral("该单位本报表中已有数据,是否删除数据后继续导入?"), kAsk))
        return;

    setEnabled(false);
    TEarlierImportResult result;
    QString failure;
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
            FEditState = kBrowsing;
            LoadUnitData();
            RefreshQuotedCells();
            Cell.SetCalcManaually(true);
            ShowRejectedRows(result, plan.Pairs);
            Cell.SetCalcManaually(false);
        }
    }
    setEnabled(true);
    if (!imported) {
        ShowError(QStringLiteral("导入失败！"), failure);
        return;
    }
    if (!result.Listing.isEmpty())
        openListing(result.Listing);
    ShowInfo(QStringLiteral("导入结束！"));
}

int TfrmBuildReport::appendRejectedRows(int count)
{
    const int at = FStartRow + FRowCount;
    if (FRowCount == 0) {
        InsertFormattedRows(at, 1, false);
        InsertFormattedRows(at, count - 1, false);
    } else {
        InsertFormattedRows(at, count, false);
    }
    return FEditFirst;
}

void TfrmBuildReport::openRejectedRowsForEdit()
{
    if (FTotalType == QStringLiteral("1"))
        RecalcTotalRow();
    Cell.SetCurrentCell(2, FEditFirst);
    Cell.SetWorkbookReadonly(false);
    Cell.SetSheetEditMode(-1, 1);
    Cell.SetCurCellMoveDir(2);
    OpenCellsForEdit();
    for (QToolButton *b : {tbSave, tbCancel, tbCheck, tbDelete, tbCopy, tbPaste})
        b->setEnabled(true);
    for (QToolButton *b : {tbInImport, tbInImportConfig, tbOutImport, tbEdit, tbAppend, tbInsert, tbRefresh,
                           tbClear, tbExpExcel})
        b->setEnabled(false);
}

void TfrmBuildReport::ShowRejectedRows(const TEarlierImportResult &result, const QList<TImportPair> &pairs)
{
    SetButtonState();
    if (result.Rejected.isEmpty())
        return;
    const int first = appendRejectedRows(int(result.Rejected.size()));
    const int autoCol = FirstAutoNumberColumn();
    for (int j = 0; j < result.Rejected.size(); ++j) {
        const int row = first + j;
        const TRejectedRow &rejected = result.Rejected[j];
        for (const TImportPair &pair : pairs) {
            if (pair.ColNum <= 0)
                continue;
            const QVariant value = rejected.Values.value(pair.FName);
            // A refused number stays the text it was, for the user to mend.
            const bool refusedNumber = value.typeId() == QMetaType::QString &&
                                       (pair.FieldType == kFieldInteger || pair.FieldType == kFieldSingle ||
                                        pair.FieldType == kFieldDouble);
            switch (refusedNumber ? kFieldText : pair.FieldType) {
            case kFieldInteger:
                Cell.SetCellDouble(pair.ColNum, row, -1, double(value.toLongLong()));
                break;
            case kFieldSingle:
            case kFieldDouble:
                Cell.SetCellDouble(pair.ColNum, row, -1, FormatFloat(RoundFloat(value.toDouble(), 4)));
                break;
            case kFieldYesNo:
                Cell.SetCellString(pair.ColNum, row, -1,
                                   value.toInt() != 0 ? QStringLiteral("是") : QStringLiteral("否"));
                break;
            default:
                Cell.SetCellString(pair.ColNum, row, -1, value.toString());
                break;
            }
        }
        // The rows continue the numbering of the stored ones.
        if (autoCol > 0) {
            const qint64 number = FRowCount + j + 1;
            Cell.SetCellDouble(autoCol, row, -1, double(number));
            Cell.SetCellTag(autoCol, row, -1, QString::number(number));
        }
    }
    openRejectedRowsForEdit();
}

void TfrmBuildReport::tbOutImportClick()
{
    if (FRepType != kListReport || FEditState != kBrowsing)
        return;
    const std::unique_ptr<TFrmImport> dialog(new TFrmImport(this));
    FrmImport = dialog.get();
    dialog->FDataType = FDataType;
    dialog->FContext = ImportContext(*this);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const TXmlImportResult result = dialog->FResult;
    setEnabled(false);
    {
        TProgressGuard progress(QStringLiteral("正在初始化报表......"));
        FEditState = kBrowsing;
        LoadUnitData();
        RefreshQuotedCells();
        Cell.SetCalcManaually(true);
        SetButtonState();
        if (!result.Rejected.isEmpty())
            ListRejectedEmployees(result);
    }
    if (!result.Listing.isEmpty())
        openListing(result.Listing);
    ShowInfo(QStringLiteral("导入结束！"));
    Cell.SetCalcManaually(false);
    setEnabled(true);
}

void TfrmBuildReport::ListRejectedEmployees(const TXmlImportResult &result)
{
    const int first = appendRejectedRows(int(result.Rejected.size()));
    const int columns = int(FColumns.size());
    const int autoCol = FirstAutoNumberColumn();
    auto text = [&](int col, int row, const QString &value) {
        if (col <= columns)
            Cell.SetCellString(col, row, -1, value);
    };
    auto number = [&](int col, int row, double value) {
        if (col <= columns)
            Cell.SetCellDouble(col, row, -1, value);
    };
    for (int i = 0; i < result.Rejected.size(); ++i) {
        const TRejectedEmployee &e = result.Rejected[i];
        const int row = first + i;
        text(2, row, e.Name);
        text(3, row, e.IDCard);
        text(4, row, e.Duty);
        text(5, row, e.StandardDuty);
        text(6, row,
             e.IsUpgrade.trimmed() == QStringLiteral("是") ? QStringLiteral("是") : QStringLiteral("否"));
        text(7, row, e.StartWorkTime);
        number(8, row, e.CurUseArea);
        number(9, row, e.LengthOfService);
        number(10, row, e.MonthWageIn98);
        if (autoCol > 0) {
            const qint64 serial = FRowCount + i + 1;
            Cell.SetCellDouble(autoCol, row, -1, double(serial));
            Cell.SetCellTag(autoCol, row, -1, QString::number(serial));
        }
    }
    openRejectedRowsForEdit();
}
