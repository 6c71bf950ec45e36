#include "templates/Render.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/Public.h"
#include "core/Schema.h"
#include "platform/AppError.h"
#include "platform/Paths.h"
#include "platform/sheet/TCell5.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace
{
// Bumped whenever drawing changes, so caches drawn by older code are redrawn.
const QByteArray kRendererVersion = QByteArrayLiteral("pm-render-2");
const QString kStampPrefix = QStringLiteral("PMSTAMP:");

// Opens the template queries one after another on the yearly connection.
class TemplateReader
{
public:
    explicit TemplateReader(int connIndex) : m_conn(connIndex) {}

    TAdoQuery &Open(const QString &sql, const QVariantList &params)
    {
        m_query = TAdoQuery(m_conn);
        m_query.Open(sql, params);
        return m_query;
    }

private:
    int m_conn;
    TAdoQuery m_query;
};

// Every table whose rows a data sheet is drawn from, with the column that
// ties a row to its template.
const struct {
    const char *table;
    const char *key;
} kStampTables[] = {
    {"ReportM", "Id"},          {"ReportRowCol", "ReportId"}, {"ReportHeadTail", "ReportId"},
    {"ReportCol", "ReportId"},  {"ReportQuate", "ReportId"},  {"ReportFiexedRow", "ReportId"},
    {"ReportForm", "ReportId"}, {"ColCanculate", "ReportId"}, {"FormCanculate", "CurReportId"}};

// One statement per table that folds all of a template's rows into one text,
// so the stamp costs one row per table however large the template is.
const QStringList &StampStatements()
{
    static const QStringList statements = [] {
        QStringList list;
        for (const auto &t : kStampTables) {
            const TableDef *def = YearlySchema().table(QString::fromLatin1(t.table));
            QStringList values;
            for (const ColumnDef &c : def->columns)
                values << QStringLiteral("quote(%1)").arg(QuoteIdentifier(c.name));
            list << QStringLiteral("SELECT count(*), group_concat(x, char(30)) FROM (SELECT %1 AS x FROM %2 "
                                   "WHERE %3=? ORDER BY %3, rowid)")
                        .arg(values.join(QStringLiteral("||char(31)||")), QString::fromLatin1(t.table),
                             QString::fromLatin1(t.key));
        }
        return list;
    }();
    return statements;
}

int Int(const TAdoQuery &q, const QString &name)
{
    return q.FieldByName(name).toInt();
}
QString Text(const TAdoQuery &q, const QString &name)
{
    return q.FieldByName(name).toString();
}
bool YesNo(const TAdoQuery &q, const QString &name)
{
    return ParseYesNo(q.FieldByName(name).toString());
}
// The text style columns that head/tail cells and report columns share.
template <typename Styled> void ReadTextStyle(const TAdoQuery &q, Styled &target)
{
    target.Font = Int(q, QStringLiteral("Font"));
    target.FontStyle = Int(q, QStringLiteral("FontStyle"));
    target.FontSize = q.FieldByName(QStringLiteral("FontSize")).toDouble();
    target.Align = Int(q, QStringLiteral("Align"));
}

void ResetSheet(TCell5 &cell, int sheet)
{
    cell.SetRowCount(0, sheet);
    cell.SetColCount(0, sheet);
}

void ApplyColumnFormat(TCell5 &cell, int col, int row, int sheet, const ReportColumn &c)
{
    cell.SetCellFont(col, row, sheet, c.Font);
    cell.SetCellFontStyle(col, row, sheet, c.FontStyle);
    cell.SetCellFontSize(col, row, sheet, int(c.FontSize));
    cell.SetCellAlign(col, row, sheet, c.Align);
}

void CopyFormat(TCell5 &cell, int fromCol, int fromRow, int col, int row, int sheet)
{
    cell.SetCellFont(col, row, sheet, cell.GetCellFont(fromCol, fromRow, sheet));
    cell.SetCellFontStyle(col, row, sheet, cell.GetCellFontStyle(fromCol, fromRow, sheet));
    cell.SetCellFontSize(col, row, sheet, cell.GetCellFontSize(fromCol, fromRow, sheet));
    cell.SetCellAlign(col, row, sheet, cell.GetCellAlign(fromCol, fromRow, sheet));
}

void DrawRowsAndColumns(TCell5 &cell, const ReportTemplate &t, int sheet)
{
    for (const ReportTemplate::Size &s : t.Sizes) {
        if (s.RowOrCol == 1)
            cell.SetRowHeight(1, s.HeiOrWid, s.Seq, sheet);
        else
            cell.SetColWidth(1, s.HeiOrWid, s.Seq, sheet);
    }
}

void DrawHeadTailCells(TCell5 &cell, const ReportTemplate &t, bool designMode, int sheet)
{
    for (const ReportTemplate::HeadTail &h : t.HeadTails) {
        cell.MergeCells(h.StartCol, h.StartRow, h.EndCol, h.EndRow, sheet);
        cell.SetCellFont(h.Col, h.Row, sheet, h.Font);
        cell.SetCellFontStyle(h.Col, h.Row, sheet, h.FontStyle);
        cell.SetCellFontSize(h.Col, h.Row, sheet, int(h.FontSize));
        cell.SetCellAlign(h.Col, h.Row, sheet, h.Align);
        cell.SetCellTextStyle(h.Col, h.Row, sheet, h.CellTextStyle);
        if (!h.LineType.isEmpty()) {
            const QStringList sides = h.LineType.split(u'|', Qt::SkipEmptyParts);
            for (int r = h.StartRow; r <= h.EndRow; ++r)
                for (int c = h.StartCol; c <= h.EndCol; ++c)
                    for (const QString &side : sides)
                        cell.SetCellBorder(c, r, sheet, side.toInt(), h.LineSize);
        }
        cell.SetCellString(h.Col, h.Row, sheet, h.HeadOrTail && h.IsTitle ? t.ShowStr : h.ShowStr);
        if (designMode) {
            cell.SetCellTag(h.Col, h.Row, sheet,
                            MakeHeadTailTag({QString::number(h.Id), h.HeadOrTail, h.IsTitle, h.ShowType,
                                             h.AssociateField, h.ShowStr}));
        } else {
            if (!h.AssociateField.isEmpty())
                cell.SetCellString(h.Col, h.Row, sheet, QString());
            cell.SetCellTag(h.Col, h.Row, sheet, h.AssociateField);
            cell.SetCellInputMode(h.Col, h.Row, sheet, 5);
        }
    }
}

void DrawColumns(TCell5 &cell, const ReportTemplate &t, bool designMode, FieldList *fieldList, int sheet)
{
    for (const ReportColumn &c : t.Columns) {
        if (designMode) {
            cell.SetCellTag(c.ColNum, t.StartRow, sheet,
                            MakeDesignColumnTag(c, t.RepType, t.ColumnFormulas.value(c.Id)));
            ApplyColumnFormat(cell, c.ColNum, t.StartRow, sheet, c);
            if (fieldList) {
                auto data = std::make_shared<TFieldData>();
                data->FName = c.FName;
                data->Caption = c.Caption;
                data->FieldType = c.FieldType;
                data->IsFiexedCol = c.IsFiexedCol;
                data->IsCanculate = c.IsCanculate;
                data->IsQuate = c.IsQuate;
                data->IsCheckOnce = c.IsCheckOnce;
                data->EditType = c.EditType;
                fieldList->append({c.FName + u'-' + c.Caption, data});
            }
        } else {
            cell.SetCellTag(c.ColNum, 0, sheet, MakeColumnTag(c));
        }
    }
    if (designMode && fieldList && !fieldList->isEmpty())
        for (int c = 1; c <= cell.GetColCount(sheet); ++c)
            MarkListedFields(*fieldList, cell.GetCellTag(c, t.StartRow, sheet));
}

void FillSerialNumbers(const ReportTemplate &t, int firstRow, int lastRow, TCell5 &cell, int sheet)
{
    // The lowest key stands for the order the table returns its rows in.
    const ReportColumn *target = nullptr;
    for (const ReportColumn &c : t.Columns)
        if (c.FieldType == 2 && !c.IsFiexedCol && (!target || c.Id < target->Id))
            target = &c;
    if (!target)
        return;
    for (int row = firstRow; row <= lastRow; ++row)
        cell.SetCellString(target->ColNum, row, sheet, QString::number(row - firstRow + 1));
}

// Data sheets format the caption and data cells of a column from its column
// tag; each tag is read once however many rows the column has.
class ColumnTagFormats
{
public:
    ColumnTagFormats(TCell5 &cell, int sheet) : m_cell(cell), m_sheet(sheet) {}
    const ReportColumn &operator()(int colNum)
    {
        auto it = m_columns.find(colNum);
        if (it == m_columns.end())
            it = m_columns.insert(colNum, ParseColumnTag(m_cell.GetCellTag(colNum, 0, m_sheet)));
        return *it;
    }

private:
    TCell5 &m_cell;
    int m_sheet;
    QHash<int, ReportColumn> m_columns;
};

void DrawFixedRows(TCell5 &cell, const ReportTemplate &t, bool designMode, int sheet)
{
    ColumnTagFormats columnTag(cell, sheet);
    for (const ReportTemplate::FixedRow &r : t.FixedRows) {
        if (designMode) {
            CopyFormat(cell, r.ColNum, t.StartRow, r.ColNum, r.RowNum, sheet);
        } else {
            ApplyColumnFormat(cell, r.ColNum, r.RowNum, sheet, columnTag(r.ColNum));
        }
        cell.SetCellString(r.ColNum, r.RowNum, sheet, r.ShowStr);
        if (designMode)
            PaintDesignCell(cell, r.ColNum, r.RowNum, sheet, cell.GetCellTag(r.ColNum, t.StartRow, sheet));
    }
}

void DrawFormCells(TCell5 &cell, const ReportTemplate &t, bool designMode, int sheet)
{
    ColumnTagFormats columnTag(cell, sheet);
    for (const ReportTemplate::FormCell &f : t.FormCells) {
        const FormCellSettings &s = f.Settings;
        QString tag;
        if (designMode) {
            CopyFormat(cell, f.ColNum, t.StartRow, f.ColNum, f.RowNum, sheet);
            if (s.EditType == 0)
                cell.SetCellString(f.ColNum, f.RowNum, sheet, s.ShowStr);
            tag = cell.GetCellTag(f.ColNum, t.StartRow, sheet);
        } else {
            ApplyColumnFormat(cell, f.ColNum, f.RowNum, sheet, columnTag(f.ColNum));
            tag = MakeCellTag(s);
        }
        if ((s.EditType == 3 || s.EditType == 4 || s.EditType == 5) && s.CanculateType >= 0) {
            const int formId = s.Id.toInt();
            QString formulaText;
            QString sheetFormula;
            if (s.CanculateType == 1) {
                QList<CellFormulaTerm> terms;
                for (const ReportTemplate::FormulaTerm &term : t.WithinTerms.value(formId)) {
                    terms.append({{}, term.FName, term.Caption, term.Row, {}, term.Method});
                    sheetFormula += cell.GetCellName(term.RefColNum, term.RefRowNum) + term.Method;
                }
                formulaText = MakeCellFormula(terms, 1);
            } else if (s.CanculateType == 2 && designMode) {
                QList<CellFormulaTerm> terms;
                for (const ReportTemplate::FormulaTerm &term : t.CrossTerms.value(formId))
                    terms.append({term.SingleMethod, term.FName, term.Caption, term.Row, term.ReportCaption,
                                  term.Method});
                formulaText = MakeCellFormula(terms, 2);
            }
            if (designMode)
                tag = MakeDesignCellTag(tag, s, formulaText);
            else if (s.CanculateType == 1)
                tag = MakeCellTag(s, sheetFormula);
        } else if (designMode) {
            tag = MakeDesignCellTag(tag, s);
        }
        cell.SetCellTag(f.ColNum, f.RowNum, sheet, tag);
        if (designMode)
            PaintDesignCell(cell, f.ColNum, f.RowNum, sheet, tag);
    }
}

QString StampText(const QByteArray &stamp)
{
    return kStampPrefix + QString::fromLatin1(stamp);
}

bool LoadCachedSheet(TCell5 &cell, const QString &fileName, const QByteArray &stamp, int sheet)
{
    if (cell.OpenFile(fileName, 0, sheet) != 1)
        return false;
    if (cell.GetCellTag(0, 0, sheet) == StampText(stamp))
        return true;
    ResetSheet(cell, sheet);
    return false;
}
} // namespace

std::optional<ReportTemplate> LoadReportTemplate(int reportId, int budgetType)
{
    const int conn = budgetType;
    const QVariantList id{reportId};
    TemplateReader reader(conn);
    ReportTemplate t;
    {
        TAdoQuery &m =
            reader.Open(QStringLiteral("SELECT Id, Caption, ShowStr, RepType, MoneyUnit, StartRow, "
                                       "TailRow, RowNum, ColNum, TableName, SheetSize, PaperOrient, "
                                       "BorderTop, BorderLeft, BorderBottom, BorderRight "
                                       "FROM ReportM WHERE Id=?"),
                        id);
        if (m.Eof())
            return std::nullopt;
        t.Id = reportId;
        t.Caption = Text(m, QStringLiteral("Caption"));
        t.ShowStr = Text(m, QStringLiteral("ShowStr"));
        t.RepType = Int(m, QStringLiteral("RepType"));
        t.MoneyUnit = Int(m, QStringLiteral("MoneyUnit"));
        t.StartRow = Int(m, QStringLiteral("StartRow"));
        t.TailRow = Int(m, QStringLiteral("TailRow"));
        t.RowNum = Int(m, QStringLiteral("RowNum"));
        t.ColNum = Int(m, QStringLiteral("ColNum"));
        t.TableName = Text(m, QStringLiteral("TableName"));
        t.SheetSize = Int(m, QStringLiteral("SheetSize"));
        t.PaperOrient = Int(m, QStringLiteral("PaperOrient"));
        t.BorderTop = Int(m, QStringLiteral("BorderTop"));
        t.BorderLeft = Int(m, QStringLiteral("BorderLeft"));
        t.BorderBottom = Int(m, QStringLiteral("BorderBottom"));
        t.BorderRight = Int(m, QStringLiteral("BorderRight"));

        TAdoQuery &sizes = reader.Open(
            QStringLiteral(
                "SELECT RowOrCol, Seq, HeiOrWid FROM ReportRowCol WHERE ReportId=? ORDER BY RowOrCol, Seq"),
            id);
        for (; !sizes.Eof(); sizes.Next())
            t.Sizes.append({sizes.Fields(0).toInt(), sizes.Fields(1).toInt(), sizes.Fields(2).toInt()});

        TAdoQuery &h =
            reader.Open(QStringLiteral("SELECT * FROM ReportHeadTail WHERE ReportId=? ORDER BY Id"), id);
        for (; !h.Eof(); h.Next()) {
            ReportTemplate::HeadTail cell;
            cell.Id = Int(h, QStringLiteral("Id"));
            cell.HeadOrTail = YesNo(h, QStringLiteral("HeadOrTail"));
            cell.Col = Int(h, QStringLiteral("Col"));
            cell.Row = Int(h, QStringLiteral("Row"));
            cell.StartCol = Int(h, QStringLiteral("StartCol"));
            cell.StartRow = Int(h, QStringLiteral("StartRow"));
            cell.EndCol = Int(h, QStringLiteral("EndCol"));
            cell.EndRow = Int(h, QStringLiteral("EndRow"));
            cell.IsTitle = YesNo(h, QStringLiteral("IsTitle"));
            cell.ShowType = Int(h, QStringLiteral("ShowType"));
            cell.AssociateField = Text(h, QStringLiteral("AssociateField"));
            cell.ShowStr = Text(h, QStringLiteral("ShowStr"));
            ReadTextStyle(h, cell);
            cell.LineType = Text(h, QStringLiteral("LineType"));
            cell.LineSize = Int(h, QStringLiteral("LineSize"));
            cell.CellTextStyle = Int(h, QStringLiteral("CellTextStyle"));
            t.HeadTails.append(cell);
        }

        if (t.RepType < 2) {
            TAdoQuery &c = reader.Open(
                QStringLiteral(
                    "SELECT c.*, q.TableName AS QuateTable, q.FName AS QuateField FROM ReportCol c "
                    "LEFT JOIN ReportQuate q ON q.ColId=c.Id WHERE c.ReportId=? ORDER BY c.ColNum, c.Id"),
                id);
            for (; !c.Eof(); c.Next()) {
                ReportColumn col;
                col.Id = Int(c, QStringLiteral("Id"));
                col.ReportId = reportId;
                col.FName = Text(c, QStringLiteral("FName"));
                col.FieldType = Int(c, QStringLiteral("FieldType"));
                col.SizeNum = Int(c, QStringLiteral("SizeNum"));
                col.DateStyle = Int(c, QStringLiteral("DateStyle"));
                col.Caption = Text(c, QStringLiteral("Caption"));
                col.IsCheckOnce = YesNo(c, QStringLiteral("IsCheckOnce"));
                col.IsFiexedCol = YesNo(c, QStringLiteral("IsFiexedCol"));
                col.EditType = Int(c, QStringLiteral("EditType"));
                col.IsCanculate = YesNo(c, QStringLiteral("IsCanculate"));
                col.IsQuate = YesNo(c, QStringLiteral("IsQuate"));
                col.IsTotal = YesNo(c, QStringLiteral("IsTotal"));
                ReadTextStyle(c, col);
                col.ColNum = Int(c, QStringLiteral("ColNum"));
                col.QuateTable = Text(c, QStringLiteral("QuateTable"));
                col.QuateField = Text(c, QStringLiteral("QuateField"));
                t.Columns.append(col);
            }

            TAdoQuery &cc = reader.Open(
                QStringLiteral(
                    "SELECT cc.ColId, cc.Method, c.FName, c.Caption FROM ColCanculate cc "
                    "JOIN ReportCol c ON c.Id=cc.ChoiceCol WHERE cc.ReportId=? ORDER BY cc.ColId, cc.SeqNum"),
                id);
            for (; !cc.Eof(); cc.Next())
                t.ColumnFormulas[cc.Fields(0).toInt()] += MakeColumnFormula(
                    {{cc.Fields(2).toString(), cc.Fields(3).toString(), cc.Fields(1).toString()}});
        }

        if (t.RepType == 0) {
            TAdoQuery &r = reader.Open(
                QStringLiteral(
                    "SELECT r.RowId, r.ColId, r.ShowStr, r.RowNum, c.ColNum FROM ReportFiexedRow r "
                    "JOIN ReportCol c ON c.Id=r.ColId WHERE r.ReportId=? ORDER BY r.RowNum, r.RowId"),
                id);
            for (; !r.Eof(); r.Next())
                t.FixedRows.append({r.Fields(0).toInt(), r.Fields(1).toInt(), r.Fields(3).toInt(),
                                    r.Fields(4).toInt(), r.Fields(2).toString()});

            TAdoQuery &f = reader.Open(
                QStringLiteral("SELECT f.Id, f.EditType, f.EditCondition, f.ShowStr, f.IsCanculate, "
                               "f.CanculateType, r.RowNum, c.ColNum FROM ReportForm f "
                               "JOIN ReportFiexedRow r ON r.RowId=f.RowId JOIN ReportCol c ON c.Id=f.ColId "
                               "WHERE f.ReportId=? ORDER BY r.RowNum, f.Id"),
                id);
            t.FormCells.reserve(f.RecordCount());
            for (; !f.Eof(); f.Next()) {
                FormCellSettings s{f.Fields(0).toString(),
                                   f.Fields(1).toInt(),
                                   f.Fields(2).toString(),
                                   f.Fields(3).toString(),
                                   ParseYesNo(f.Fields(4).toString()),
                                   f.Fields(5).toInt()};
                t.FormCells.append({f.Fields(7).toInt(), f.Fields(6).toInt(), s});
            }

            TAdoQuery &w = reader.Open(
                QStringLiteral("SELECT fc.FormId, fc.Method, c.FName, c.Caption, c.ColNum, r.RowNum "
                               "FROM FormCanculate fc JOIN ReportCol c ON c.Id=fc.QuateColId "
                               "JOIN ReportFiexedRow r ON r.RowId=fc.QuateRowId "
                               "WHERE fc.CurReportId=? ORDER BY fc.FormId, fc.SeqNum"),
                id);
            for (; !w.Eof(); w.Next()) {
                const int formId = w.Fields(0).toInt();
                const int rowNum = w.Fields(5).toInt();
                t.WithinTerms[formId].append({formId,
                                              {},
                                              w.Fields(2).toString(),
                                              w.Fields(3).toString(),
                                              QString::number(rowNum),
                                              {},
                                              w.Fields(1).toString(),
                                              w.Fields(4).toInt(),
                                              rowNum});
            }

            TAdoQuery &x = reader.Open(
                QStringLiteral(
                    "SELECT fc.FormId, fc.Method, fc.SingleMethod, fc.QuateRowId, c.FName, c.Caption, "
                    "m.Caption FROM FormCanculate fc JOIN ReportM m ON m.Id=fc.QuateReportId "
                    "JOIN ReportCol c ON c.Id=fc.QuateColId "
                    "WHERE fc.CurReportId=? ORDER BY fc.FormId, fc.SeqNum"),
                id);
            for (; !x.Eof(); x.Next()) {
                const int formId = x.Fields(0).toInt();
                t.CrossTerms[formId].append({formId, x.Fields(2).toString(), x.Fields(4).toString(),
                                             x.Fields(5).toString(), x.Fields(3).toString(),
                                             x.Fields(6).toString(), x.Fields(1).toString(), 0, 0});
            }
        }
    }
    t.Stamp = ReportTemplateStamp(reportId, budgetType);
    return t;
}

QByteArray ReportTemplateStamp(int reportId, int budgetType)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(kRendererVersion);
    hash.addData(QByteArray::number(reportId));
    // The yearly database keeps a random revision per template that changes
    // with every write to its rows; only without one are the rows read.
    TAdoQuery revision(budgetType);
    revision.Open(QStringLiteral("SELECT Revision FROM ReportRevision WHERE ReportId=?"), {reportId});
    if (!revision.Eof()) {
        hash.addData(QByteArrayLiteral("revision:") + revision.Fields(0).toByteArray());
        return hash.result().toHex();
    }
    for (const QString &sql : StampStatements()) {
        TAdoQuery q(budgetType);
        q.Open(sql, {reportId});
        hash.addData(q.Fields(0).toString().toUtf8());
        hash.addData(QByteArrayLiteral("\x1d"));
        hash.addData(q.Fields(1).toString().toUtf8());
        hash.addData(QByteArrayLiteral("\x1c"));
    }
    return hash.result().toHex();
}

QString ReportSheetFolder(int year)
{
    return ResolvePath(GetAppPath() + QString::number(year) + QStringLiteral("/Cell"));
}

QString ReportSheetFileName(int year, int budgetType, int reportId)
{
    return ResolvePath(ReportSheetFolder(year) + u'/' + QString::number(year) + u'_' +
                       QString::number(budgetType) + u'_' + QString::number(reportId) +
                       QStringLiteral(".rep"));
}

void SetSheetPageSetup(TCell5 &cell, const ReportTemplate &t, int sheet)
{
    cell.SetPaperOrient(t.PaperOrient, sheet);
    cell.SetPaperSize(t.SheetSize, sheet);
    cell.SetPrintMargins(t.BorderTop * 10, t.BorderLeft * 10, t.BorderBottom * 10, t.BorderRight * 10, sheet);
}

void SetSheetPageSetup(TCell5 &cell, int reportId, int budgetType, int sheet)
{
    TAdoQuery q(budgetType);
    q.Open(QStringLiteral("SELECT PaperOrient, SheetSize, BorderTop, BorderLeft, BorderBottom, BorderRight "
                          "FROM ReportM WHERE Id=?"),
           {reportId});
    if (q.Eof())
        return;
    cell.SetPaperOrient(q.Fields(0).toInt(), sheet);
    cell.SetPaperSize(q.Fields(1).toInt(), sheet);
    cell.SetPrintMargins(q.Fields(2).toInt() * 10, q.Fields(3).toInt() * 10, q.Fields(4).toInt() * 10,
                         q.Fields(5).toInt() * 10, sheet);
}

void MarkHeadTailRows(TCell5 &cell, int headRow, int startRow, int tailRow, int sheet)
{
    for (int row = 1; row < cell.GetRowCount(sheet); ++row) {
        cell.SetCellString(0, row, sheet, QString());
        cell.SetCellFontStyle(0, row, sheet, 0);
    }
    const auto label = [&](int row, const QString &text) {
        cell.SetCellString(0, row, sheet, text);
        cell.SetCellFontStyle(0, row, sheet, 2);
    };
    if (headRow > 0)
        label(headRow, QStringLiteral("表头区"));
    label(startRow, QStringLiteral("数据区"));
    label(tailRow, QStringLiteral("表尾区"));
    cell.SetColWidth(1, 50, 0, sheet);
}

void FillSerialNumbers(int reportId, int firstRow, int lastRow, TCell5 &cell, int budgetType, int sheet)
{
    TAdoQuery q(budgetType);
    q.Open(QStringLiteral("SELECT ColNum FROM ReportCol WHERE ReportId=? AND FieldType=2 AND IsFiexedCol=0 "
                          "ORDER BY Id LIMIT 1"),
           {reportId});
    if (q.Eof())
        return;
    const int col = q.Fields(0).toInt();
    for (int row = firstRow; row <= lastRow; ++row)
        cell.SetCellString(col, row, sheet, QString::number(row - firstRow + 1));
}

void MarkListedFields(FieldList &fieldList, const QString &tag)
{
    if (fieldList.isEmpty() || tag.isEmpty())
        return;
    const QString formula = TagItems(tag).Item(16);
    for (FieldListItem &item : fieldList)
        if (item.Data && !item.Data->FName.isEmpty() && formula.contains(item.Data->FName))
            item.Data->IsOperand = true;
}

void PaintDesignCell(TCell5 &cell, int col, int row, int sheet, const QString &tag)
{
    int rgb = -1;
    const TagItems items(tag);
    if (tag.isEmpty()) {
        rgb = DesignColors::NotSet;
    } else if (items.Count() < 19) {
        rgb = items.BoolItem(8) ? DesignColors::FixedColumn : DesignColors::Editable;
    } else if (items.Count() > 19) {
        switch (items.IntItem(19, -1)) {
        case 0:
            rgb = DesignColors::NotEditable;
            break;
        case 1:
            rgb = DesignColors::Editable;
            break;
        case 2:
        case 3:
            rgb = DesignColors::Conditional;
            break;
        case 4:
        case 5:
            rgb = DesignColors::Formula;
            break;
        default:
            break;
        }
    }
    if (rgb >= 0)
        cell.SetCellBackColor(col, row, sheet, TCell5::FindColorIndex(rgb, 1));
}

bool LoadReportToCell(TCell5 &cell, int reportId, bool designMode, int &first, int &startRow, int &tailRow,
                      FieldList *fieldList, int budgetType, int sheet)
{
    return LoadReportToCellFile(cell, reportId, designMode, first, startRow, tailRow, fieldList, budgetType,
                                sheet, ReportSheetFileName(gCurYear, budgetType, reportId));
}

namespace
{
bool DrawReport(TCell5 &cell, int reportId, bool designMode, int &first, int &startRow, int &tailRow,
                FieldList *fieldList, int budgetType, int sheet, const QString &fileName)
{
    first = 1;
    cell.FreezeHeaderRows(1, -1);
    cell.SetSheetEditMode(sheet, 1);
    cell.SetFormulaCellColor(0);
    cell.SetNumCellColor(0);
    cell.SetSheetExportSwitch(sheet, 0);
    cell.SetPaperOrient(1, sheet);

    // A data sheet cached for this very template is loaded without reading
    // the template rows themselves.
    if (!designMode && QFileInfo::exists(fileName)) {
        TAdoQuery head(budgetType);
        head.Open(QStringLiteral("SELECT RepType, StartRow, TailRow FROM ReportM WHERE Id=?"), {reportId});
        if (!head.Eof() && head.Fields(0).toInt() < 2 &&
            LoadCachedSheet(cell, fileName, ReportTemplateStamp(reportId, budgetType), sheet)) {
            startRow = head.Fields(1).toInt();
            tailRow = head.Fields(2).toInt();
            if (head.Fields(0).toInt() == 1)
                cell.SetPrintHeaderRows(1, startRow - 1);
            SetSheetPageSetup(cell, reportId, budgetType, sheet);
            return true;
        }
    }

    const std::optional<ReportTemplate> loaded = LoadReportTemplate(reportId, budgetType);
    if (!loaded) {
        ResetSheet(cell, sheet);
        startRow = tailRow = 0;
        return false;
    }
    const ReportTemplate &t = *loaded;
    startRow = t.StartRow;
    tailRow = t.TailRow;

    // Drawing starts from an empty sheet so nothing of an earlier report or
    // a stale cache shows through.
    ResetSheet(cell, sheet);
    cell.SetRowCount(t.RowNum, sheet);
    cell.SetColCount(t.ColNum, sheet);
    cell.SetRangeAlign(1, 1, t.ColNum, t.RowNum, sheet, 32);
    MarkHeadTailRows(cell, 1, t.StartRow, t.TailRow, sheet);
    DrawRowsAndColumns(cell, t, sheet);
    DrawHeadTailCells(cell, t, designMode, sheet);

    if (t.RepType < 2)
        DrawColumns(cell, t, designMode, fieldList, sheet);
    const int colCount = cell.GetColCount(sheet);
    if (t.RepType == 0) {
        FillSerialNumbers(t, t.StartRow, t.TailRow - 1, cell, sheet);
        DrawFixedRows(cell, t, designMode, sheet);
        DrawFormCells(cell, t, designMode, sheet);
        if (t.TailRow - 1 >= t.StartRow && colCount > 1)
            cell.DrawRangeBorder(1, t.StartRow, colCount - 1, t.TailRow - 1, 0, 2, -1, sheet);
        cell.RedrawAll();
    }
    if (t.RepType == 1 && !designMode)
        cell.DeleteRow(t.StartRow, 1, sheet);

    SetSheetPageSetup(cell, t, sheet);
    if (t.RepType == 1)
        cell.SetPrintHeaderRows(1, t.StartRow - 1);

    if (!designMode) {
        const int rows = cell.GetRowCount(sheet);
        for (int r = 1; r < rows; ++r)
            for (int c = 1; c < colCount; ++c)
                cell.SetCellInputMode(c, r, sheet, sheet::InputLocked);
    }

    if (!designMode && t.RepType < 2) {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        cell.SetCellTag(0, 0, sheet, StampText(t.Stamp));
        cell.SaveFile(fileName, sheet, 0);
    }
    return true;
}
} // namespace

bool LoadReportToCellFile(TCell5 &cell, int reportId, bool designMode, int &first, int &startRow,
                          int &tailRow, FieldList *fieldList, int budgetType, int sheet,
                          const QString &fileName)
{
    try {
        return DrawReport(cell, reportId, designMode, first, startRow, tailRow, fieldList, budgetType, sheet,
                          fileName);
    } catch (const AppError &e) {
        // Nothing half drawn stays on the sheet; the caller shows why.
        ResetSheet(cell, sheet);
        startRow = tailRow = 0;
        throw AppError(QStringLiteral("读取表样失败！") + QLatin1Char('\n') + e.message());
    }
}
