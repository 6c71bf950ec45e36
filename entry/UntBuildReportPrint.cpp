// The data-entry window's printing, preview and Excel export.

#include "entry/UntBuildReport.h"

#include "core/TreeBuilderWidget.h"
#include "core/UntShowProgress.h"
#include "entry/ReportPrint.h"
#include "entry/UntExcelFile.h"
#include "platform/Messages.h"
#include "platform/sheet/SheetWidget.h"
#include "platform/sheet/SheetXlsx.h"
#include "platform/sheet/TCell5.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QTreeWidget>

namespace
{
constexpr int kWhite = 0xFFFFFF;

int ScreenReadOnlyColor(int repType)
{
    return repType == kCoverReport ? kWhite : kReadOnlyCellColor;
}

// The locked cells' screen colour never reaches paper or a file, so it is
// switched off around the work and restored afterwards, also when the work
// throws.
class PaperColours
{
public:
    PaperColours(TCell5 &cell, const int &repType) : FCell(cell), FRepType(repType)
    {
        FCell.SetRdonlyCellColor(kWhite);
    }
    ~PaperColours() { FCell.SetRdonlyCellColor(ScreenReadOnlyColor(FRepType)); }
    PaperColours(const PaperColours &) = delete;
    PaperColours &operator=(const PaperColours &) = delete;

private:
    TCell5 &FCell;
    const int &FRepType; // of the report on screen when the work ends
};
} // namespace

void TfrmBuildReport::tbPriviewClick()
{
    const PaperColours paper(FSheet.Cell, FSheet.FRepType);
    FSheet.Cell.PrintPreview(0, -1);
}

void TfrmBuildReport::tbPrintClick()
{
    const PaperColours paper(FSheet.Cell, FSheet.FRepType);
    FSheet.Cell.PrintSheet(1, -1);
}

void TfrmBuildReport::tbExpExcelClick()
{
    const bool editing = FSheet.FEditState != kBrowsing;
    QTreeWidgetItem *remembered = tvReport->currentItem();
    const QString proposed = ExcelExportBaseName(FSession.Year, FSheet.FBudgetType, FSheet.FSumMode, editing,
                                                 remembered ? remembered->text(0) : QString());

    const QString file = AskExcelExportFile(this, proposed);
    if (file.isEmpty())
        return;
    if (QFileInfo::exists(file) &&
        !AskYesNo(QStringLiteral("该文件已经存在是否覆盖？"), QStringLiteral("提示")))
        return;

    QTreeWidgetItem *root = tvReport->topLevelItem(0);
    const int reports = root ? root->childCount() : 0;
    if (!editing) {
        // The workbook holds one sheet per report; the ones never shown are
        // loaded first so that none goes out empty.
        for (int i = 0; i < reports; ++i)
            if (i >= FSheet.FSheets.size() || !FSheet.FSheets[i].Loaded)
                selectNode(root->child(i));
        for (int i = 0; i < reports; ++i) {
            FSheet.Cell.SetSheetExportSwitch(i, 1);
            if (const TNodeData *node = NodeData(root->child(i)))
                FSheet.Cell.SetSheetLabel(i, node->Value(kRepNodeShowStr).trimmed());
        }
    }
    setEnabled(false);
    int written = 0;
    QString failure;
    {
        TProgressGuard progress(QStringLiteral("正在导出数据......"));
        const PaperColours paper(FSheet.Cell, FSheet.FRepType);
        written = sheet::ExportSheetExcel(FSheet.Cell, file, editing ? FSheet.Cell.GetCurrentSheet() : -1,
                                          &failure);
    }
    if (!editing) {
        for (int i = 0; i < reports; ++i)
            FSheet.Cell.SetSheetExportSwitch(i, 0);
        selectNode(remembered);
    }
    setEnabled(true);
    if (written > 0)
        ShowInfo(QStringLiteral("Excel导出成功！"));
    else
        ShowError(QStringLiteral("Excel导出失败！") + u'\n' + failure);
}
