#pragma once

#include "platform/sheet/SheetTypes.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <vector>

// The report spreadsheet: a workbook of sheets with the operations the program
// calls on its report sheets. Logic only (QtCore): the Qt view (SheetWidget)
// shows and edits it, printing and Excel export live beside it.
//
// Conventions of every call:
// - cell arguments run (col, row, sheet, value); ranges (col1, row1, col2, row2);
// - a sheet argument of -1 means the current sheet;
// - indexes outside the sheet are harmless: getters give defaults (empty text
//   and tag, 0, the cell itself as merge range), setters do nothing and never
//   grow the sheet;
// - row 0 and column 0 are real cells; row and column counts include them.
class TCell5 : public QObject
{
    Q_OBJECT

public:
    explicit TCell5(QObject *parent = nullptr);
    ~TCell5() override;

    // ---- workbook and sheets ----
    void ResetWorkbook(); // one empty sheet of the default size
    int GetSheetCount() const;
    void AppendSheet(int count = 1);
    void InsertSheet(int sheet, int count = 1);
    void DeleteSheet(int sheet, int count = 1); // the last sheet stays
    int GetCurrentSheet() const;
    void SetCurrentSheet(int sheet);
    void SetSheetLabel(int sheet, const QString &label);
    QString GetSheetLabel(int sheet) const;

    // ---- size ----
    void SetColCount(int count, int sheet = -1);
    int GetColCount(int sheet = -1) const;
    void SetRowCount(int count, int sheet = -1);
    int GetRowCount(int sheet = -1) const;
    // New rows take the format (CellFormat: fonts, alignment, input mode, data
    // type, decimals, date format, colour, borders, drop-down) and the height
    // of the row above, or of the row below when inserting at row 0 or 1; texts,
    // numbers, tags, formulas and merges are not copied. Formulas, merges,
    // selection and frozen/print header rows follow the moved cells.
    void InsertRow(int row, int count, int sheet = -1);
    void DeleteRow(int row, int count, int sheet = -1);
    void InsertCol(int col, int count, int sheet = -1); // new columns take the column to the left
    void DeleteCol(int col, int count, int sheet = -1);

    // ---- values ----
    void SetCellString(int col, int row, int sheet, const QString &text);
    void SetCellDouble(int col, int row, int sheet, double value);
    void SetCellNumber(int col, int row, int sheet, double value) { SetCellDouble(col, row, sheet, value); }
    // The text shown: numbers with the cell's decimals (or shortest form),
    // formula errors as "#REF!" / "#CIRC!" unless HideFormulaErrorInfo.
    QString GetCellString(int col, int row, int sheet = -1) const;
    // A number cell's value; a text cell's text read as a number (0 if not one).
    double GetCellDouble(int col, int row, int sheet = -1) const;
    double GetCellNumber(int col, int row, int sheet = -1) const { return GetCellDouble(col, row, sheet); }
    bool IsCellNumber(int col, int row, int sheet = -1) const;
    void ClearCell(int col, int row, int sheet = -1); // value only, format and tag stay
    // What the user typed: a number for number cells (data type 1 or input
    // mode 2/3) when the text reads as one, else text; a formula of the cell
    // goes. Used by the view and by pasting.
    void SetCellInput(int col, int row, int sheet, const QString &text);

    void SetCellDataType(int col, int row, int sheet, int type);
    int GetCellDataType(int col, int row, int sheet = -1) const;
    void SetCellDecimals(int col, int row, int sheet, int decimals);
    int GetCellDecimals(int col, int row, int sheet = -1) const;
    void SetCellDateFormat(int col, int row, int sheet, int code);
    int GetCellDateFormat(int col, int row, int sheet = -1) const;
    void SetCellInputMode(int col, int row, int sheet, int mode);
    int GetCellInputMode(int col, int row, int sheet = -1) const;
    bool IsCellLocked(int col, int row, int sheet = -1) const
    {
        return GetCellInputMode(col, row, sheet) == sheet::InputLocked;
    }

    // ---- tags ----
    void SetCellTag(int col, int row, int sheet, QString tag);
    QString GetCellTag(int col, int row, int sheet = -1) const;

    // ---- formulas ----
    // Texts like "B5+C5-D5", "0+B50", "sum(B6:B9)"; a leading "=" is allowed.
    // Returns false (and leaves the cell unchanged) for a text that does not
    // parse; an empty text removes the formula.
    bool SetCellFormula(int col, int row, int sheet, const QString &formula);
    QString GetCellFormula(int col, int row, int sheet = -1) const;
    bool HasCellFormula(int col, int row, int sheet = -1) const;
    // Evaluates a formula text in the context of a cell without storing it;
    // unparsable or circular formulas give 0.
    double CalcFormula(const QString &formula, int col, int row, int sheet = -1);
    void CalculateAll(int sheet = -1);           // every formula of the sheet, in dependency order
    QString GetCellName(int col, int row) const; // "A1", "AA10"; empty outside 1..
    // Parses "B5" into (col, row); false when it is not a cell name.
    static bool ParseCellName(const QString &name, int &col, int &row);

    // ---- format ----
    void SetCellFont(int col, int row, int sheet, int fontIndex);
    int GetCellFont(int col, int row, int sheet = -1) const;
    void SetCellFontSize(int col, int row, int sheet, int size);
    int GetCellFontSize(int col, int row, int sheet = -1) const;
    void SetCellFontStyle(int col, int row, int sheet, int style);
    int GetCellFontStyle(int col, int row, int sheet = -1) const;
    void SetCellAlign(int col, int row, int sheet, int align);
    int GetCellAlign(int col, int row, int sheet = -1) const;
    void SetRangeAlign(int col1, int row1, int col2, int row2, int sheet, int align);
    // Font, font style, size and alignment of one cell in one call (one
    // change for the views): drawing a report sets them on many thousand.
    void SetCellFontFormat(int col, int row, int sheet, int fontIndex, int style, int size, int align);
    void SetRangeInputMode(int col1, int row1, int col2, int row2, int sheet, int mode);
    void SetCellTextStyle(int col, int row, int sheet, int style);
    int GetCellTextStyle(int col, int row, int sheet = -1) const;
    void SetCellBackColor(int col, int row, int sheet, int colorIndex);
    int GetCellBackColor(int col, int row, int sheet = -1) const;
    // A side is one line shared with the neighbour: setting the right side of
    // a cell sets the left side of the cell to its right too.
    void SetCellBorder(int col, int row, int sheet, int side, int style);
    int GetCellBorder(int col, int row, int sheet, int side) const;
    // Kinds of RangeBorderKind; width is the line style (2..8); colour -1 is the default.
    void DrawRangeBorder(int col1, int row1, int col2, int row2, int kind, int width, int color,
                         int sheet = -1);
    void ClearRangeBorder(int col1, int row1, int col2, int row2, int kind, int sheet = -1);
    // Returns the whole format; SetCellFormat replaces it.
    sheet::CellFormat GetCellFormat(int col, int row, int sheet = -1) const;
    void SetCellFormat(int col, int row, int sheet, const sheet::CellFormat &format);

    // Font table shared by every workbook of the program; its first entries are
    // fixed so that indexes stored in templates mean the same font everywhere.
    static int FindFontIndex(const QString &faceName, int add); // -1 when missing and add is 0
    static QString GetFontName(int fontIndex);
    // Colour palette shared the same way; index 0 is "no colour".
    static int FindColorIndex(int rgb, int add);
    static int GetColor(int colorIndex); // -1 for index 0 or unknown

    // ---- merges ----
    void MergeCells(int col1, int row1, int col2, int row2, int sheet = -1);
    void UnmergeCells(int col1, int row1, int col2, int row2, int sheet = -1);
    // The merged range holding the cell, or the cell itself.
    sheet::CellRange GetMergeRange(int col, int row, int sheet = -1) const;
    void GetMergeRange(int col, int row, int &col1, int &row1, int &col2, int &row2, int sheet = -1) const;

    // ---- rows and columns ----
    // mode 1: logical pixels; mode 0: tenths of a millimetre (96 dpi).
    void SetRowHeight(int mode, int height, int row, int sheet = -1);
    int GetRowHeight(int row, int sheet = -1) const;
    void SetColWidth(int mode, int width, int col, int sheet = -1);
    int GetColWidth(int col, int sheet = -1) const;
    // Pixels that fit the widest text of the column (merged cells left out).
    int GetBestColWidth(int col, int sheet = -1) const;
    void ShowGridLines(int show, int sheet = -1);
    bool GetGridLines(int sheet = -1) const;
    void SetScreenScale(int sheet, double scale);
    double GetScreenScale(int sheet = -1) const;
    void RedrawAll(); // asks views to repaint

    // ---- drop-downs ----
    void SetCellChoiceList(int col, int row, int sheet, const QString &items, int style = 4);
    QString GetCellChoiceList(int col, int row, int sheet = -1) const;
    QStringList GetCellChoiceItems(int col, int row, int sheet = -1) const;

    // ---- input, selection, current cell ----
    void SetSheetEditMode(int sheet, int mode); // 1 editing, 2 browsing
    int GetSheetEditMode(int sheet = -1) const;
    int GetCurrentCol() const;
    int GetCurrentRow() const;
    void SetCurrentCell(int col, int row);
    void SelectRange(int col1, int row1, int col2, int row2); // all zeros: no selection
    void GetSelectRange(int &col1, int &row1, int &col2, int &row2) const;
    sheet::CellRange GetSelectRange() const;
    // True when the user may type into the cell now (workbook not read-only,
    // sheet editing, cell not locked).
    bool CanEditCell(int col, int row, int sheet = -1) const;

    // ---- clipboard, undo, find ----
    // The copied block goes to an internal clip and, as tab-separated text, to
    // the clipboard hook (the view installs the system clipboard).
    void CopyRange(int col1, int row1, int col2, int row2);
    void CutRange(int col1, int row1, int col2, int row2);
    // Pastes at (col, row) of the current sheet. option3 2 pastes values only
    // (replacing formulas) and skips locked cells; other values paste values,
    // formats, tags and formulas (references shifted with the block). Text from elsewhere (not our own copy)
    // pastes as values. Nothing grows the sheet. Returns the number of cells written.
    int PasteAt(int col, int row, int option1, int option2, int option3);
    void ClearRange(int col1, int row1, int col2, int row2, bool skipLocked); // values, as Delete does
    bool CanUndo() const;
    bool CanRedo() const;
    void Undo();
    void Redo();
    // Remembers the current sheet for Undo before a user change (the view
    // calls it before committing a typed value).
    void RecordUndoStep();
    // Searches after the current cell. matchCase 1: case matters; wholeCell 1:
    // the whole text must match; scope 2: within the selection, else the whole
    // sheet; order 2: column by column, else row by row. A hit becomes the
    // current cell. Returns 1 found, 0 not.
    int FindText(const QString &text, int matchCase, int wholeCell, int scope, int order);
    void ShowFindDialog(int mode);

    // ---- editing in the view ----
    void StartEdit();
    void EndEdit();

    // ---- modified flag ----
    int IsModified() const;
    void SetModified(int modified);

    // ---- workbook properties ----
    void SetAllowDragdrop(bool v);
    bool AllowDragdrop() const { return allowDragdrop; }
    void SetAllowExtend(bool v);
    bool AllowExtend() const { return allowExtend; }
    void SetWorkbookReadonly(bool v);
    bool WorkbookReadonly() const { return workbookReadonly; }
    // Text colours of number, text and formula cells; background of locked cells.
    void SetNumCellColor(int rgb);
    int NumCellColor() const { return numCellColor; }
    void SetStrCellColor(int rgb);
    int StrCellColor() const { return strCellColor; }
    void SetFormulaCellColor(int rgb);
    int FormulaCellColor() const { return formulaCellColor; }
    void SetRdonlyCellColor(int rgb);
    int RdonlyCellColor() const { return rdonlyCellColor; }
    // Manual calculation: formulas are computed only by CalcFormula and
    // CalculateAll; values written into formula cells stay. Switching back to
    // automatic recalculates.
    void SetCalcManaually(bool v);
    bool CalcManaually() const { return calcManually; }
    void SetProtectFormula(bool v);
    bool ProtectFormula() const { return protectFormula; }
    void SetCurCellMoveDir(int v);
    int CurCellMoveDir() const { return curCellMoveDir; }
    void SetExtendPaste(int v);
    int ExtendPaste() const { return extendPaste; }
    void SetHideFormulaErrorInfo(bool v);
    bool HideFormulaErrorInfo() const { return hideFormulaErrorInfo; }

    // ---- page setup and printing ----
    void SetPaperSize(int code, int sheet = -1); // 8 A3, 9 A4, 11 A5; others ignored
    int GetPaperSize(int sheet = -1) const;
    void SetPaperOrient(int orient, int sheet = -1); // 0 portrait, 1 landscape
    int GetPaperOrient(int sheet = -1) const;
    void SetPrintMargins(int top, int left, int bottom, int right, int sheet = -1); // 0.1 mm
    int GetPrintMargin(int side, int sheet = -1) const; // side 0 left, 1 top, 2 right, 3 bottom
    // Texts may hold &D (date), &P (page), &S (page count).
    void SetPageFooter(const QString &left, const QString &centre, const QString &right, int sheet = -1);
    QString GetPageFooter(int part, int sheet = -1) const; // 0 left, 1 centre, 2 right
    static QString FormatFooterText(const QString &text, int page, int pageCount, const QString &date);
    // Rows first..last printed at the top of every page; last < first: none.
    void SetPrintHeaderRows(int first, int last, int sheet = -1);
    // Rows/columns first..last kept in view while scrolling; last < first: none.
    void FreezeHeaderRows(int first, int last, int sheet = -1);
    void FreezeLeadingCols(int first, int last, int sheet = -1);
    // Whether the sheet is marked for a workbook export.
    void SetSheetExportSwitch(int sheet, int on);
    int GetSheetExportSwitch(int sheet) const;
    int PrintSheet(int mode, int sheet = -1);   // through the print handler
    int PrintPreview(int mode, int sheet = -1); // through the print handler
    // Writes the workbook (sheet -1) or one sheet as .xlsx through the export
    // handler; result above 0 on success.
    int ExportExcel(const QString &fileName, int sheet = -1);

    // Operations of the original control known by dispatch number.
    void CellMethod148(int first, int last) { SetPrintHeaderRows(first, last); }
    void CellMethod257(int first, int last) { FreezeHeaderRows(first, last); }
    void CellMethod255(int first, int last) { FreezeLeadingCols(first, last); }
    void CellMethod232(int on, int sheet) { SetSheetExportSwitch(sheet, on); }

    // ---- sheet files ----
    // Saves one sheet (everything: values, tags, formulas, formats, fonts by
    // name, colours by value, sizes, merges, page setup). The file is replaced
    // at once (readers see the old or the new one) but not forced to disk: a
    // power cut can leave it damaged, which OpenFile detects, so it suits
    // files that can be drawn again (cached sheets). 1 on success.
    int SaveFile(const QString &fileName, int sheet, int flags = 0);
    // Loads a saved sheet into the given sheet; a file that is not a complete,
    // valid sheet file changes nothing. 1 on success.
    int OpenFile(const QString &fileName, int flags, int sheet);
    QString LastFileError() const { return lastFileError; }

    // ---- direct access for the view, printer and exporter ----
    const sheet::SheetData &Sheet(int sheet = -1) const;
    int ResolveSheet(int sheet) const; // -1 -> current; -1 when out of range

    // ---- hooks installed by the windows layer ----
    struct Host {
        virtual ~Host() = default;
        virtual void StartEdit() {}
        virtual void EndEdit() {}
        virtual void ShowFindDialog(int) {}
    };
    void SetHost(Host *host) { viewHost = host; }
    Host *GetHost() const { return viewHost; }

    using PrintHandler = std::function<int(TCell5 &, int mode, int sheet, bool preview)>;
    using ExportHandler = std::function<int(TCell5 &, const QString &fileName, int sheet)>;
    using ClipboardPut = std::function<void(const QString &)>;
    using ClipboardGet = std::function<QString()>;
    using TextMeasure = std::function<int(const QString &face, int sizePt, int style, const QString &text)>;
    static void SetPrintHandler(PrintHandler handler);
    static void SetExportHandler(ExportHandler handler);
    static void SetClipboardHooks(ClipboardPut put, ClipboardGet get);
    static void SetTextMeasure(TextMeasure measure);

signals:
    void cellsChanged(int sheet, int col1, int row1, int col2, int row2);
    void layoutChanged(int sheet); // counts, sizes, merges, freezes
    void sheetsChanged();          // sheet count, labels, current sheet
    void currentCellChanged(int sheet, int col, int row);
    void selectionChanged(int sheet);
    void propertiesChanged(); // colours, grid lines, zoom, modes
    void redrawRequested();

private:
    friend class SheetFileIo;
    struct Private;

    sheet::SheetData *sheetPtr(int sheet);
    sheet::SheetCell *cellPtr(int col, int row, int sheet);
    const sheet::SheetCell *cellPtr(int col, int row, int sheet) const;
    void changed(int sheet, int col1, int row1, int col2, int row2);
    void layout(int sheet);
    void valueChanged(int sheet);
    void formulasChanged(int sheet);
    void ensureCalculated(int sheet) const;
    void sheetReplaced(int sheet);
    void setBorderSide(sheet::SheetData &s, int col, int row, int side, int style);
    void insertLines(bool rows, int at, int count, int sheet);
    void deleteLines(bool rows, int at, int count, int sheet);

    std::vector<std::unique_ptr<sheet::SheetData>> sheets;
    int currentSheet = 0;
    bool modified = false;
    bool allowDragdrop = true;
    bool allowExtend = true;
    bool workbookReadonly = false;
    int numCellColor = 0;
    int strCellColor = 0;
    int formulaCellColor = 0x0000FF;
    int rdonlyCellColor = 0xE0E0E0;
    bool calcManually = false;
    bool protectFormula = true;
    int curCellMoveDir = 0;
    int extendPaste = 0;
    bool hideFormulaErrorInfo = false;
    QString lastFileError;
    Host *viewHost = nullptr;
    std::unique_ptr<Private> d;
};

// Removes from folder the new sheet files ("<name>.rep.XXXXXX") of writes that
// were cut short between naming the new file and putting it in place. Only
// where no writer is at work in folder: at start-up, under the instance lock.
void RemoveInterruptedSheetFiles(const QString &folder);
