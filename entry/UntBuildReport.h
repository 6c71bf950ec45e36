#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"
#include "entry/DataSheet.h"
#include "units/UntSelUnit.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QGroupBox;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class SheetWidget;
struct TEarlierImportResult;
struct TImportPair;
struct TXmlImportResult;

class TfrmBuildReport;

// The window's sheet logic: the report nodes whose quoted cells it refreshes
// are the window's report tree.
class TBuildReportSheet final : public TEntrySheet
{
public:
    TBuildReportSheet(TCell5 &cell, const TSession &session, const TfrmBuildReport &window);
    // Report of tree node index (from 1), none when it has no node.
    int ReportNodeCount() const;
    const TNodeData *ReportNode(int index) const;

private:
    const TfrmBuildReport &FWindow;
};

// 报表录入: a unit's users enter the data of the year's applied reports (entry
// mode), or the level above looks at summary sheets (summary mode, fixed for
// the life of the window). One sheet per report of the tree; the sheet logic
// is the window's TEntrySheet (Sheet()), the window reads its controls and
// shows results.
class TfrmBuildReport : public TFrmParentshow
{
    Q_OBJECT
public:
    // session: the login the window enters or sums data for.
    explicit TfrmBuildReport(const TSession &session, QWidget *owner = nullptr, int sumMode = 0);
    ~TfrmBuildReport() override;

    // The unit picked in the registry; without it FormShow takes the first
    // unit of FChosenUnits.
    std::optional<TEntryUnit> FPickedUnit;
    // The units chosen in the unit picker before the window opened: all of
    // them are summed in summary mode.
    TUnitChoices FChosenUnits;
    // Chooses another unit for 预算单位 "..."; the default runs the unit
    // picker. Tests replace it.
    static std::function<std::optional<TEntryUnit>(const TSession &)> ChooseUnit;

    // Controls (names of the form).
    QToolButton *tbEdit = nullptr, *tbInsert = nullptr, *tbAppend = nullptr, *tbDelete = nullptr;
    QToolButton *tbCopy = nullptr, *tbPaste = nullptr, *tbSave = nullptr, *tbCancel = nullptr;
    QToolButton *tbCheck = nullptr, *tbRefresh = nullptr, *tbClear = nullptr, *tbInImport = nullptr;
    QToolButton *tbInImportConfig = nullptr, *tbOutImport = nullptr, *tbExpExcel = nullptr, *tbFind = nullptr;
    QToolButton *tbAutoCol = nullptr, *tbPriview = nullptr, *tbPrint = nullptr;
    QAction *ToolButton6 = nullptr, *ToolButton9 = nullptr, *ToolButton11 = nullptr, *ToolButton13 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLineEdit *edtUnit = nullptr;
    QToolButton *BitBtn1 = nullptr;
    QTreeWidget *tvReport = nullptr;
    QTabWidget *PageControl1 = nullptr;
    SheetWidget *CllReport = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *NCopy = nullptr, *NPaste = nullptr;

    int EditState() const override { return FSheet.FEditState; }

    // The sheet logic of the report on screen.
    TEntrySheet &Sheet() { return FSheet; }
    const TEntrySheet &Sheet() const { return FSheet; }

    void FormShow();
    void SetButtonState();
    void LoadReportTree();
    // Loads the current unit's data of the report on screen; errors are shown.
    bool LoadUnitData(const QString &sql = QString(), const QVariantList &params = {});
    // Builds and fills the summary sheet of the report on screen (summary
    // mode); errors are shown and leave the sheet unloaded.
    void ShowReport();
    void UndoEdit();
    void CopySelection();
    void PasteIntoListRows();
    void PasteIntoFixedSheet();
    bool CheckData();
    bool CheckFloatData(bool allRows);

    // The report node selected, nullptr for the root or none.
    const TNodeData *SelectedReport() const;
    // Report of tree node index (from 1), none when it has no node.
    int ReportNodeCount() const;
    const TNodeData *ReportNode(int index) const;

public slots:
    void tbEditClick();
    void tbSaveClick();
    void tbCancelClick();
    void tbRefreshClick();
    void tbCheckClick();
    void tbCopyClick();
    void tbPasteClick();
    void tbClearClick();
    void tbAutoColClick();
    void tbFindClick();
    void edtUnitDblClick();
    void tBtnCloseClick();
    // Row editing, printing, export and imports keep their work in files of
    // their own; these are only the buttons' entry points.
    void tbInsertClick();
    void tbAppendClick();
    void tbDeleteClick();
    void tbPriviewClick();
    void tbPrintClick();
    void tbExpExcelClick();
    void tbInImportClick();
    void tbInImportConfigClick();
    void tbOutImportClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Caption of the window's questions.
    static inline const QString kAsk = QStringLiteral("提示");

    TSession FSession;
    // Made first: the sheet logic works on the view's workbook; the window
    // adopts the view as a child at once.
    SheetWidget *FSheetView;
    TBuildReportSheet FSheet;

    void tvReportChange(QTreeWidgetItem *item);
    bool tvReportChanging();
    void onCurrentItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void CllReportEditFinish(QString &text, int &approve);
    void CllReportKeyDown(int &key, Qt::KeyboardModifiers shift);
    void CllReportSelChanged(int col, int row);
    void CllReportMouseRClick(int col, int row);
    void attachEditFinish(bool attach);
    // Closes a pending cell editor: with its check (false when refused and
    // the editor stays open), or, when checked is false, without.
    bool finishPendingEdit(bool checked);
    bool runAudit(bool list, bool allRows);
    void setWorking(bool working);
    void setUnitText();
    void selectNode(QTreeWidgetItem *item);
    int currentSheetIndex() const;
    void removeAddedRows(int first, int last);
    void removeEmptyAddedRows();
    void openListing(const QString &file);
    // Buttons of a sheet with added rows (appended: 追加行 stays enabled).
    void rowsAdded(bool appended);
    void chooseSummaryUnits();

    bool FShown = false;
    bool FSwitching = false;

    // The two imports (UntBuildReportImport.cpp): rows that were not stored
    // go below the stored rows as added rows, open for correction.
    void ShowRejectedRows(const TEarlierImportResult &result, const QList<TImportPair> &pairs);
    void ListRejectedEmployees(const TXmlImportResult &result);
    int appendRejectedRows(int count);
    void openRejectedRowsForEdit();
};
