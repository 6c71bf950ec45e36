#pragma once

// The data sheet of the data-entry window without the window: what a unit's
// sheet holds, how it is filled from the report data table, how its
// formulas, total row and edit conditions behave and how typed values are
// checked. The window (TfrmBuildReport) holds one TEntrySheet on its sheet
// view's workbook; tests, the audit and the benchmarks drive the same code
// on a bare TCell5.

#include "core/BudgetType.h"
#include "core/Database.h"
#include "core/ReportKind.h"
#include "entry/ColumnInfo.h"
#include "templates/Tags.h" // CellTagItem

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <optional>

class TCell5;
struct TSession;
class TNodeData;

// Values of a report tree node (TNodeData of tree kind 1), by index.
enum ReportNodeValue : int {
    kRepNodeId = 0,
    kRepNodeYearId = 1,
    kRepNodeCurYear = 2,
    kRepNodeRepNum = 3,
    kRepNodeShowStr = 4,
    kRepNodeRepType = 5,
    kRepNodeCaption = 6,
    kRepNodeStartRow = 11,
    kRepNodeMoneyUnit = 12,
    kRepNodeTotalType = 13,
    kRepNodeTotalShowCol = 14,
    kRepNodeTableName = 15,
    kRepNodeTailRow = 16,
};

// Edit states of the window (FEditState).
enum EntryEditState : int { kBrowsing = 0, kEditingRows = 1, kRowsAdded = 2 };

// The window's saved state of one report sheet.
struct TSheetState {
    bool Loaded = false;
    QString TableName;
    QString NumberFormat;
    int RowCount = 0;
    int FirstDataRow = 0, LastDataRow = 0;
    int EditFirst = 0, EditLast = 0;
    int FirstCol = 0;
    int StartRow = 0, TailRow = 0;
    int PaperOrient = 0, PaperSize = 0;
    int Margin1 = 0, Margin0 = 0, Margin3 = 0, Margin2 = 0;
    TColumnInfos Columns;
};

// The current unit as the window shows it.
struct TEntryUnit {
    QString Id, Code, Name, TypeCode, AtBJ; // AtBJ "True"/"False"
};

// Read-only cell colour of fixed and list sheets.
constexpr int kReadOnlyCellColor = 0xE8EDF3;

// The yes and no items of a cell's tag.
inline const QString kTrue = QStringLiteral("True");
inline const QString kFalse = QStringLiteral("False");

class TEntrySheet
{
public:
    // year, yearId: the login's business year and its Years.id, which every
    // read and check of the sheet works on.
    TEntrySheet(TCell5 &cell, int year, int yearId);
    // The same for the session's year, budget type and databases.
    TEntrySheet(TCell5 &cell, const TSession &session);
    virtual ~TEntrySheet();

    TCell5 &Cell;

    // ---- window state (names of the window) ----
    QString FHeadTailText;
    // The units the sheet shows: the current unit when entering data, the
    // chosen ones (in the order ticked) when summing.
    QList<qint64> FUnitIds;
    QStringList FUnitCodes;
    QString FUnitName, FUnitType, FUnitAtBJ;
    QString FRepCaption, FRepYear, FTableName, FErrorText;
    int FSumMode = 0;
    int FEditState = kBrowsing;
    int FSaving = 0;
    int FTemplateRows = 0, FTemplateCols = 0;
    int FSelCol1 = 0, FSelRow1 = 0, FSelCol2 = 0, FSelRow2 = 0;
    int FFirstDataRow = 0, FLastDataRow = 0;
    int FEditFirst = 0, FEditLast = 0;
    int FRowCount = 0;
    int FFirstCol = 1;
    int FStartRow = 0, FTailRow = 0;
    int FReportId = 0;
    int FRepType = 0;
    int FDecimals = 2;
    // Number format of the report on screen ("0.00"), from its decimals;
    // empty (whole numbers) until a report is selected.
    QString FFloatFormat;
    TColumnInfos FColumns;
    QVector<TSheetState> FSheets;
    // Of the report on screen, from its tree node.
    int FMoneyUnit = 0;
    QString FTotalType;
    int FTotalShowCol = 0;
    // The login's budget type (which reports, rules and texts apply) and the
    // year's database of that type, which the sheet reads and writes.
    TBudgetType FBudgetType = TBudgetType::Budget;
    TConnection FDb;
    // The system database (units).
    TConnection FSystemDb;
    int FYear = 0;
    int FYearId = 0;
    // The current unit's record (table Unit), yes/no fields as "True"/"False":
    // what edit conditions and unit-bound head and tail cells read.
    QVariantMap FUnitRecord;

    // ---- the report on screen ----
    // Takes the report's values from its tree node (no database read).
    void SelectReport(const TNodeData &node);
    void SelectUnit(const TEntryUnit &unit);
    // Reads the current unit's record (UnitId()) into FUnitRecord.
    void ReadUnitRecord();

    // Draws the report on the current sheet from the cached sheet and fills
    // it with the unit's rows. Throws AppError; the sheet then stays
    // unloaded. Marks the sheet's state Loaded. A list summary passes its
    // own statement (one row per unit in the order shown; the rows are
    // numbered as they are read, and a total row follows).
    void LoadUnitData(const QString &sql = QString(), const QVariantList &params = {});
    // The loaded sheet as it is browsed: locked, page marks, head rows and
    // leading columns frozen, read-only colour.
    void SetBrowseLayout();

    // Rows of every applied fixed report of the year that the unit lacks, in
    // one transaction on the year's database db. Throws AppError (nothing
    // written).
    static void CreateMissingFixedRows(TConnection db, int yearId, qint64 unitId, const QString &unitCode);

    // ---- filling ----
    void FillUnitFields();
    // Writes the rows of query into the list sheet from fromRow on, letting
    // each row's values go once written (the record count stays).
    void FillListRows(int fromRow, TAdoQuery &query, bool givenSql, bool hasStdDuty);
    // Reads the stored rows shown in the given sheet rows again (by the ids
    // in their column-0 tags) and writes them into the same rows.
    void RefillListRows(const QList<int> &rows);
    void FillFixedRows(int fromRow, bool reloading);
    void InsertFormattedRows(int row, int count, bool loading);
    // Each row's `field` of `table` ordered by its first column, each followed by CR LF.
    static QString LoadChoiceList(TConnection db, const QString &table, const QString &field);
    void ReloadSheetData();
    // Gives the cells of list rows first..last the kinds of their columns
    // again, as new rows get them (after a paste brought values of other
    // kinds): number kinds, input modes and decimals, date formats, drop-down
    // lists, the calculated columns' formulas and values; the serial number
    // kept in its tag; cells nobody types into locked.
    void ApplyListRowKinds(int first, int last);
    // Reads table Duty again into the Duty columns' lists and their cells.
    void ReloadDutyLists();
    void ReloadEditedRows();
    // The unit's list rows in display order (standard-duty code, then serial
    // number); only the ids given when ids is not empty.
    void OpenListRows(TAdoQuery &query, const QStringList &ids = {}) const;
    int StdDutyColumn() const;    // sheet column quoting StandardDuty, 0 when none
    int AutoNumberColumn() const; // the last auto-number column, 0 when none
    int FirstAutoNumberColumn() const;

    // ---- formulas, totals, edit conditions ----
    QString GetColumnFormula(int colId, int row) const;
    void AddTotalRow(int count);
    void ApplyEditCondition(int col, int row);
    void SetSheetFormulas();
    void OpenCellsForEdit();
    void RecalcDependents(const QString &names);
    // The sheet RecalcDependents and EvalSumFormula work on; -1 the current one.
    int FCalcSheet = -1;
    double EvalSumFormula(const QString &formula) const;
    void RecalcTotalRow();
    void LockRows(int firstRow, int lastRow);
    // Reloads cross-report formula cells of the open fixed sheets.
    void RefreshQuotedCells();

    // ---- sheet state ----
    void SaveSheetState(int sheet);
    void RestoreSheetState(int sheet);
    void SavePrintSetup(int sheet);
    void RestorePrintSetup(int sheet);
    // Report of tree node i (from 1) for RefreshQuotedCells; the window
    // answers with its tree, tests with their own list.
    virtual int ReportNodeCount() const { return 0; }
    virtual const TNodeData *ReportNode(int) const { return nullptr; }

    // ---- typing checks ----
    // The check of a value typed into (col, row) of the current sheet as the
    // editor closes; text may be rewritten (blanks of list sheets). Returns
    // the message of a refusal, nothing when the value is accepted.
    std::optional<QString> CheckCellInput(int col, int row, QString &text) const;

    // ---- helpers ----
    bool IsBudgetLogin() const { return FBudgetType == TBudgetType::Budget; }
    // The stored BudgetType of the reports of FBudgetType.
    int StoredType() const { return StoredBudgetType(FBudgetType); }
    // Id and code of the one unit a sheet shows; 0 and empty when it shows
    // none or several.
    qint64 UnitId() const { return FUnitIds.size() == 1 ? FUnitIds.constFirst() : 0; }
    QString UnitCode() const { return FUnitCodes.size() == 1 ? FUnitCodes.constFirst() : QString(); }
    // A summary sheet shows sums over many units and belongs to none: every
    // write of unit data through a sheet calls this first. Throws AppError
    // in summary mode.
    void RefuseSummaryWrite() const;
    const TColumnInfo *Column(int col) const
    {
        return col >= 1 && col <= FColumns.size() ? &FColumns[col - 1] : nullptr;
    }
    QString UnitFieldText(const QString &field) const;
    // The value formatted with FFloatFormat and read back.
    double FormatFloat(double value) const;
    // Whether formula (terms joined by + and -) names cell `name` as a whole term.
    static bool FormulaRefersTo(const QString &formula, const QString &name);
    // formula with every whole reference to `name` replaced by "0".
    static QString ZeroReference(const QString &formula, const QString &name);

protected:
    void readColumns();
    // The query's current record into list row `row`, the n-th of the fill.
    void fillListRow(int row, int n, TAdoQuery &query, bool givenSql, bool hasStdDuty);
    // One record into list row `row`: id is its Id, value(col, info) the
    // value of sheet column col (invalid when the record has no such field).
    void fillListRow(int row, int n, const QString &id,
                     const std::function<QVariant(int, const TColumnInfo &)> &value, bool givenSql,
                     bool hasStdDuty);
    // Reads a list summary's statement (Id, then the columns by name) into
    // data rows from FStartRow on, its records packed while it steps rather
    // than held as values; auto-number columns count the rows in the
    // statement's order. Returns the number of rows written.
    int streamListRows(const QString &sql, const QVariantList &params);
};

// Filter of the report tree (on the report tree kind's columns) for a unit:
// the where text with its parameters.
struct TReportTreeFilter {
    QString Where;
    QVariantList Params;
};
TReportTreeFilter ReportTreeFilter(int yearId, TBudgetType budgetType, int sumMode, const QString &unitType,
                                   const QString &unitAtBJ);
