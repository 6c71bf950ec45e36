#pragma once

// Drawing a report template into a sheet of the report spreadsheet, in the
// designer's form (design tags, edit colours, column list) or as a data sheet
// (column and cell tags, every cell locked). Data sheets are cached as sheet
// files per year, budget type and report; a cached file carries a stamp of
// the template rows it was drawn from and is drawn again when they changed.

#include "core/Reference.h"
#include "core/Session.h"
#include "templates/Tags.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <optional>

class TCell5;

// Everything drawing needs of one template, read in one go.
struct ReportTemplate {
    int Id = 0;
    int RepType = 0;
    int RowNum = 0;
    int ColNum = 0;
    int StartRow = 0;
    int TailRow = 0;
    int MoneyUnit = -1;
    QString Caption;
    QString ShowStr;
    QString TableName;
    int SheetSize = 9;
    int PaperOrient = 0;
    int BorderTop = 0, BorderLeft = 0, BorderBottom = 0, BorderRight = 0;

    struct Size {
        int RowOrCol, Seq, HeiOrWid;
    };
    struct HeadTail {
        int Id = 0;
        bool HeadOrTail = true;
        int Col = 0, Row = 0, StartCol = 0, StartRow = 0, EndCol = 0, EndRow = 0;
        bool IsTitle = false;
        int ShowType = 1;
        QString AssociateField, ShowStr;
        int Font = 0, FontStyle = 0, Align = 0, CellTextStyle = 0;
        double FontSize = 0;
        QString LineType;
        int LineSize = 2;
    };
    struct FixedRow {
        int RowId, ColId, RowNum, ColNum;
        QString ShowStr;
    };
    struct FormCell {
        int ColNum, RowNum;
        FormCellSettings Settings;
        // Read for a data sheet only: the cell's tag (MakeCellTag) and its
        // key; Settings then holds the numbers and flags but no texts.
        QString DataTag;
        int FormId = 0;
    };
    struct FormulaTerm {
        int FormId;
        QString SingleMethod, FName, Caption, Row, ReportCaption, Method;
        int RefColNum = 0, RefRowNum = 0; // referenced cell of a term within the report
    };

    QVector<Size> Sizes;
    QVector<HeadTail> HeadTails;
    QVector<ReportColumn> Columns;              // ordered by ColNum
    QHash<int, QString> ColumnFormulas;         // by ReportCol.Id, column formula text
    QVector<FixedRow> FixedRows;                // ordered by RowNum
    QVector<FormCell> FormCells;                // ordered by RowNum
    QHash<int, QList<FormulaTerm>> WithinTerms; // by ReportForm.Id
    QHash<int, QList<FormulaTerm>> CrossTerms;  // by ReportForm.Id
    QByteArray Stamp;                           // digest of every row read
};

// Reads the template from db, the yearly database of its budget type;
// nullopt when there is no such ReportM row. A read that fails throws
// AppError with SQLite's text.
std::optional<ReportTemplate> LoadReportTemplate(int reportId, TConnection db);

// Digest of every template row a data sheet is drawn from; throws AppError
// when the rows cannot be read.
QByteArray ReportTemplateStamp(int reportId, TConnection db);

// Cached sheet file of a report: <program folder>/<year>/Cell/<year>_<budget
// type>_<report id>.rep, resolved through the path helper so every caller
// means the same file whatever the case on disk.
QString ReportSheetFileName(int year, TBudgetType budgetType, int reportId);
// The folder of the cached sheet files of a year (start-up empties it).
QString ReportSheetFolder(int year);
// Removes what cached-sheet writes cut short by a kill left in the years'
// sheet folders of programFolder. At start-up only, when nothing else writes.
void RemoveInterruptedSheetWrites(const QString &programFolder);
// Empties the sheet folders of the years from..to at once: each folder is
// renamed away and an empty one takes its place, so no stale sheet can be
// read after this returns. The renamed folders (and any a start cut short
// left behind) are deleted by a background thread; sub-folders go back into
// the new folder. Start-up only.
void DropCachedSheets(int fromYear, int toYear);
// Waits for the background deletion of DropCachedSheets (run at exit too).
void FinishDroppingCachedSheets();

// Draws the report into `sheet`. Returns false (sheet left empty) when the
// report does not exist; a template that cannot be read throws AppError
// ("读取表样失败！" and the reason) with the sheet left empty, so a broken
// template never passes for an empty one. first is always 1; startRow and
// tailRow are the report's. fieldList receives the columns in design mode.
// A data sheet is cached as the sheet file of the given business year and
// budget type; db is that type's yearly database.
bool LoadReportToCell(TCell5 &cell, int reportId, bool designMode, int &first, int &startRow, int &tailRow,
                      FieldList *fieldList, int year, TBudgetType budgetType, TConnection db, int sheet);

// The same with the cached sheet file named by the caller.
bool LoadReportToCellFile(TCell5 &cell, int reportId, bool designMode, int &first, int &startRow,
                          int &tailRow, FieldList *fieldList, TConnection db, int sheet,
                          const QString &fileName);

// Paper, orientation and margins (millimetres in the table, tenths on the
// sheet) of the report. Reads that fail throw AppError.
void SetSheetPageSetup(TCell5 &cell, int reportId, TConnection db, int sheet);
void SetSheetPageSetup(TCell5 &cell, const ReportTemplate &report, int sheet);
void MarkHeadTailRows(TCell5 &cell, int headRow, int startRow, int tailRow, int sheet);
// Empties column 0 of every row, where only the designer labels the areas.
void ClearAreaLabels(TCell5 &cell, int sheet);
// Numbers rows firstRow..lastRow 1, 2, 3 ... in the report's first text
// column that is not its caption column.
void FillSerialNumbers(int reportId, int firstRow, int lastRow, TCell5 &cell, TConnection db, int sheet);
// Flags every listed column whose FName occurs in the column formula of the
// design column tag `tag`.
void MarkListedFields(FieldList &fieldList, const QString &tag);
// Background of a designer cell by its tag.
void PaintDesignCell(TCell5 &cell, int col, int row, int sheet, const QString &tag);

// Legend colours of the designer (RGB).
namespace DesignColors
{
constexpr int NotSet = 0xFFFFFF;
constexpr int NotEditable = 0x808000;
constexpr int Conditional = 0xA6CAF0;
constexpr int Formula = 0xC0DCC0;
constexpr int Editable = 0xFFFF00;
constexpr int FixedColumn = 0x00FF00;
} // namespace DesignColors
