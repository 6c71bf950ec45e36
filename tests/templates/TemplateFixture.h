/*
 * Builds report templates by inserting rows directly, so that tests can start from a stored design
 * without going through the designer. The small helpers each write to one or two tables through
 * Exec, and those whose rows are referred to later return the new id. AddFixedReport,
 * AddFloatingReport and AddCoverReport combine them into whole templates. The report row has to
 * come first, then the columns, then the rows, cells and formula terms, because each step stores
 * ids returned by an earlier one. The overloads that take a connection only derive a session for
 * the matching budget type and pass it on.
 */
#pragma once

// Small templates written straight into the template tables of a yearly
// database, as the designer would have saved them.

#include "core/Database.h"
#include "core/Session.h"
#include "platform/AppError.h"

#include <QString>
#include <QVariantList>

#include <stdexcept>

namespace fixture
{
// The connection number of the business year's budget file (going: for
// tests still on connection numbers).
inline constexpr int kBudget = 1;

// An AppError is turned into a runtime_error that carries the SQL text, so a test that fails
// during setup names the statement and not just the database's reason.
inline void Exec(TConnection db, const QString &sql, const QVariantList &params)
{
    try {
        db->Exec(sql, params);
    } catch (const AppError &e) {
        throw std::runtime_error(("fixture statement failed: " + sql + "\n" + e.message()).toStdString());
    }
}

// This is the id of the latest insert on the connection, so it has to be read straight after the
// insert it belongs to and on the same connection.
inline int LastId(TConnection db)
{
    return int(db->LastInsertId());
}

// The template belongs to the session's year and budget type, in the
// session's yearly database: its YearId and its data table name (caption and
// year).
inline int AddReport(const TSession &session, const QString &caption, const QString &title, int repType,
                     int startRow, int tailRow, int rowNum, int colNum)
{
    const TConnection conn = session.YearDb();
    // Ten values are bound and the remaining columns are constants, which is why page tests can
    // count on sheet size 8 and a top border of 15. The table name joins caption and year: "gz" in
    // 2026 gives gz2026, the table that applying the template creates.
    Exec(conn,
         QStringLiteral(
             "INSERT INTO ReportM (YearId, Caption, ShowStr, RepNum, RepType, MoneyUnit, BudgetType, "
             "UnitType, PageNum, StartRow, TailRow, RowNum, ColNum, TableName, SheetSize, PaperOrient, "
             "BorderTop, BorderLeft, BorderBottom, BorderRight) "
             "VALUES (?, ?, ?, '01', ?, 0, ?, '0', 1, ?, ?, ?, ?, ?, 8, 1, 15, 12, 10, 11)"),
         {session.YearId, caption, title, repType, session.StoredBudgetType(), startRow, tailRow, rowNum,
          colNum, caption + QString::number(session.Year)});
    // Read before the hidden fields are inserted, since those inserts would replace the last id
    // with one of their own.
    const int id = LastId(conn);
    // These names belong to the template beside its visible columns, so a design has to avoid them
    // for columns of its own.
    const struct {
        const char *name;
        int type;
    } hidden[] = {{"UnitId", 1},      {"UnitCode", 2}, {"OutFlag", 1},
                  {"RecieveFlag", 1}, {"Id", 5},       {"RowNum", 1}};
    for (const auto &h : hidden)
        Exec(conn,
             QStringLiteral("INSERT INTO ReportHiddenField (ReportId, FName, FieldType) VALUES (?, ?, ?)"),
             {id, QString::fromLatin1(h.name), h.type});
    return id;
}

// The same in the session's yearly database db (its budget or final-accounts
// database), for the budget type of that database.
inline int AddReport(const TSession &session, TConnection db, const QString &caption, const QString &title,
                     int repType, int startRow, int tailRow, int rowNum, int colNum)
{
    // The connection serves only to choose the budget type: the session's BudgetDb means Budget,
    // and any other connection means FinalAccounts. The rows then go to whatever YearDb() returns
    // for the changed session.
    return AddReport(
        session.WithBudgetType(db == session.BudgetDb ? TBudgetType::Budget : TBudgetType::FinalAccounts),
        caption, title, repType, startRow, tailRow, rowNum, colNum);
}

// The templates below pass 1 in rowOrCol for a row and 2 for a column; seq is then its number on
// the sheet and size its height or width.
inline void AddSize(TConnection conn, int report, int rowOrCol, int seq, int size)
{
    Exec(conn,
         QStringLiteral("INSERT INTO ReportRowCol (ReportId, RowOrCol, Seq, HeiOrWid) VALUES (?, ?, ?, ?)"),
         {report, rowOrCol, seq, size});
}

// Callers fill this by position, as in {true, 1, 1, 4, 1, ...} for a head cell at column 1, row 1
// that reaches to column 4. Moving a member would silently change what those lists mean.
struct HeadTailSpec {
    bool head = true;
    int col = 1, row = 1, endCol = 1, endRow = 1;
    QString text;
    bool isTitle = false;
    QString field;
    QString lineType;
    int lineSize = 2;
};

// Col and Row are stored twice, also as StartCol and StartRow, so a merged cell is kept under its
// top left corner. ShowType follows from the field: 1 for plain text, 2 when the cell shows an
// associated field.
inline int AddHeadTail(TConnection conn, int report, const HeadTailSpec &h)
{
    Exec(conn,
         QStringLiteral(
             "INSERT INTO ReportHeadTail (ReportId, HeadOrTail, Col, Row, StartCol, StartRow, EndCol, "
             "EndRow, IsTitle, ShowType, AssociateField, ShowStr, Font, FontStyle, FontSize, Align, "
             "LineType, LineSize, CellTextStyle) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 2, 14, 36, ?, ?, 0)"),
         {report, h.head ? 1 : 0, h.col, h.row, h.col, h.row, h.endCol, h.endRow, h.isTitle ? 1 : 0,
          h.field.isEmpty() ? 1 : 2, h.field, h.text, h.lineType, h.lineSize});
    return LastId(conn);
}

struct ColumnSpec {
    // The constructor must stay implicit, because callers pass a bare brace list to AddColumn. Its
    // trailing flags are all bool and easily shifted by one: fixed, checkOnce, quate, calculated.
    ColumnSpec(QString name, int type = 4, int colNum = 1, QString caption = {}, int size = 0,
               int dateStyle = 0, bool fixed = false, bool checkOnce = false, bool quate = false,
               bool calculated = false)
        : name(std::move(name)), type(type), colNum(colNum), caption(std::move(caption)), size(size),
          dateStyle(dateStyle), fixed(fixed), checkOnce(checkOnce), quate(quate), calculated(calculated)
    {
    }
    QString name;
    int type;
    int colNum;
    QString caption;
    int size;
    int dateStyle;
    bool fixed;
    bool checkOnce;
    bool quate;
    bool calculated;
};

inline int AddColumn(TConnection conn, int report, const ColumnSpec &c)
{
    // The statement lists IsCanculate before IsQuate, the reverse of ColumnSpec, so the bound
    // values are in that order too. A column without a caption is stored with its name as the
    // caption.
    Exec(conn,
         QStringLiteral(
             "INSERT INTO ReportCol (ReportId, FName, FieldType, SizeNum, DateStyle, Caption, IsCheckOnce, "
             "IsFiexedCol, EditType, IsCanculate, IsQuate, IsTotal, Font, FontStyle, FontSize, Align, "
             "ColNum) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, 0, 1, 0, 9, 34, ?)"),
         {report, c.name, c.type, c.size, c.dateStyle, c.caption.isEmpty() ? c.name : c.caption,
          c.checkOnce ? 1 : 0, c.fixed ? 1 : 0, c.calculated ? 1 : 0, c.quate ? 1 : 0, c.colNum});
    // Taken before the optional insert below, which needs this id as its ColId and would change
    // the last id. Each quate column refers to DutyName in table Duty.
    const int id = LastId(conn);
    if (c.quate)
        Exec(
            conn,
            QStringLiteral("INSERT INTO ReportQuate (ColId, ReportId, TableName, FName) VALUES (?, ?, ?, ?)"),
            {id, report, QStringLiteral("Duty"), QStringLiteral("DutyName")});
    return id;
}

// The returned id is the RowId under which form cells and formula terms know the row. It is not
// the row's place on the sheet, which is rowNum.
inline int AddFixedRow(TConnection conn, int report, int captionCol, int rowNum, const QString &text)
{
    Exec(conn,
         QStringLiteral("INSERT INTO ReportFiexedRow (ColId, ReportId, ShowStr, RowNum) VALUES (?, ?, ?, ?)"),
         {captionCol, report, text, rowNum});
    return LastId(conn);
}

// Here row is the RowId from AddFixedRow, not a sheet row. The calculated flag is derived from
// canculateType: 0 for none, 1 for a formula within the template, 2 for one across reports.
inline int AddFormCell(TConnection conn, int report, int col, int row, int editType,
                       const QString &condition = {}, const QString &showStr = {}, int canculateType = 0)
{
    Exec(conn,
         QStringLiteral("INSERT INTO ReportForm (ReportId, ColId, RowId, EditType, EditCondition, ShowStr, "
                        "IsCanculate, CanculateType) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
         {report, col, row, editType, condition, showStr, canculateType > 0 ? 1 : 0, canculateType});
    return LastId(conn);
}

// The meaning of quateRow depends on quateReport. With 0 the term reads the same template and
// quateRow is a RowId; with a report id it is a plain sheet row number, or -1 as used together
// with "sum".
inline void AddCellTerm(TConnection conn, int report, int formId, int seq, int quateReport, int quateCol,
                        int quateRow, const QString &single, const QString &method)
{
    Exec(conn,
         QStringLiteral("INSERT INTO FormCanculate (FormId, CurReportId, SeqNum, QuateReportId, QuateColId, "
                        "QuateRowId, SingleMethod, Method) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
         {formId, report, seq, quateReport, quateCol, quateRow, single, method});
}

// Both colId and choice are column ids of the same template: the calculated column and the one it
// reads. The method joins this term to the next, so the last term gets an empty one.
inline void AddColumnTerm(TConnection conn, int report, int colId, int seq, int choice, const QString &method)
{
    Exec(conn,
         QStringLiteral(
             "INSERT INTO ColCanculate (ColId, ReportId, SeqNum, ChoiceCol, Method) VALUES (?, ?, ?, ?, ?)"),
         {colId, report, seq, choice, method});
}

// Fixed-row template "gz": head rows 1-3, data rows 4-6, tail rows 7-9,
// columns 1 caption, 2 serial text, 3 amount, 4 count.
struct FixedReport {
    int id = 0;
    int colCaption = 0, colSerial = 0, colAmount = 0, colCount = 0;
    // These hold RowIds; the digit in each name is the sheet row.
    int row4 = 0, row5 = 0, row6 = 0;
    int formTotal = 0, formConditional = 0, formCross = 0;
    int titleCell = 0;
};

inline FixedReport AddFixedReport(const TSession &session, const QString &caption = QStringLiteral("gz"))
{
    const TConnection conn = session.YearDb();
    FixedReport r;
    // Data starts at row 4 and the tail at row 7. The sizes 10 and 5 are one more than the last
    // row, 9, and the last column, 4.
    r.id = AddReport(session, caption, QStringLiteral("工资统计表"), 0, 4, 7, 10, 5);
    AddSize(conn, r.id, 1, 1, 30);
    AddSize(conn, r.id, 2, 1, 120);
    AddSize(conn, r.id, 2, 3, 90);
    // The title spans columns 1 to 4 of row 1 and carries a placeholder text.
    r.titleCell = AddHeadTail(conn, r.id, {true, 1, 1, 4, 1, QStringLiteral("标题占位"), true, {}, {}, 2});
    AddHeadTail(conn, r.id,
                {true, 1, 2, 1, 2, QStringLiteral("部门"), false, QStringLiteral("Dept_Code"), {}, 2});
    AddHeadTail(conn, r.id,
                {true, 3, 3, 4, 3, QStringLiteral("单位：元"), false, {}, QStringLiteral("0|1|2|3"), 3});
    AddHeadTail(conn, r.id, {false, 1, 8, 1, 8, QStringLiteral("制表人："), false, {}, {}, 2});
    AddHeadTail(conn, r.id,
                {false, 3, 8, 3, 8, QStringLiteral("联系人"), false, QStringLiteral("LinkPerson"), {}, 2});
    // This is the fixed column: the row captions below are attached to it, so it has to exist
    // before the AddFixedRow calls.
    r.colCaption = AddColumn(conn, r.id, {QStringLiteral("xm"), 2, 1, QStringLiteral("项目"), 20, 0, true});
    r.colSerial = AddColumn(conn, r.id, {QStringLiteral("xh"), 2, 2, QStringLiteral("序号"), 4});
    r.colAmount = AddColumn(conn, r.id, {QStringLiteral("je"), 4, 3, QStringLiteral("金额")});
    r.colCount = AddColumn(conn, r.id, {QStringLiteral("rs"), 1, 4, QStringLiteral("人数")});
    r.row4 = AddFixedRow(conn, r.id, r.colCaption, 4, QStringLiteral("工资"));
    r.row5 = AddFixedRow(conn, r.id, r.colCaption, 5, QStringLiteral("津贴"));
    r.row6 = AddFixedRow(conn, r.id, r.colCaption, 6, QStringLiteral("合计"));
    // By the end each of the nine data cells outside the caption column has its form row: three
    // columns times three rows, with edit types 0, 1, 2 or 4.
    for (int row : {r.row4, r.row5}) {
        AddFormCell(conn, r.id, r.colAmount, row, 1);
        AddFormCell(conn, r.id, r.colSerial, row, 0, {}, QStringLiteral("-"));
    }
    AddFormCell(conn, r.id, r.colCount, r.row5, 1);
    AddFormCell(conn, r.id, r.colSerial, r.row6, 0, {}, QStringLiteral("-"));
    r.formConditional = AddFormCell(conn, r.id, r.colCount, r.row4, 2, QStringLiteral("(IsAtBJ=True)"),
                                    QStringLiteral("不填"));
    r.formTotal = AddFormCell(conn, r.id, r.colAmount, r.row6, 4, {}, {}, 1);
    // The two terms make up the total, shown in the designer as (je/金额:4)+(je/金额:5). They are
    // stored with RowIds, so they follow their rows when rows are inserted above.
    AddCellTerm(conn, r.id, r.formTotal, 1, 0, r.colAmount, r.row4, {}, QStringLiteral("+"));
    AddCellTerm(conn, r.id, r.formTotal, 2, 0, r.colAmount, r.row5, {}, {});
    // The cell is marked as a cross-report formula but gets no terms here. Tests add the ones they
    // need with AddCellTerm and formCross.
    r.formCross = AddFormCell(conn, r.id, r.colCount, r.row6, 4, {}, {}, 2);
    return r;
}

// Floating-row template "ry": head rows 1-2, design row 3, tail rows 4-5.
struct FloatingReport {
    int id = 0;
    int colBase = 0, colAllowance = 0, colTotal = 0;
};

inline FloatingReport AddFloatingReport(const TSession &session,
                                        const QString &caption = QStringLiteral("ry"))
{
    const TConnection conn = session.YearDb();
    FloatingReport r;
    // One design row, 3, stands for the data, so the tail starts at 4. Again the sizes are one
    // past the end: 6 for five rows, 9 for eight columns.
    r.id = AddReport(session, caption, QStringLiteral("人员情况表"), 1, 3, 4, 6, 9);
    AddHeadTail(conn, r.id, {true, 1, 1, 8, 1, {}, true, {}, {}, 2});
    AddHeadTail(conn, r.id, {false, 1, 4, 2, 4, QStringLiteral("备注"), false, {}, QStringLiteral("3"), 2});
    AddColumn(conn, r.id, {QStringLiteral("xm"), 2, 1, QStringLiteral("姓名"), 20});
    AddColumn(conn, r.id,
              {QStringLiteral("sfzh"), 2, 2, QStringLiteral("身份证号"), 18, 0, false, true, true});
    AddColumn(conn, r.id, {QStringLiteral("zw"), 2, 3, QStringLiteral("职务"), 30, 0, false, false, true});
    r.colBase = AddColumn(conn, r.id, {QStringLiteral("jbgz"), 4, 4, QStringLiteral("基本工资")});
    r.colAllowance = AddColumn(conn, r.id, {QStringLiteral("jt"), 3, 5, QStringLiteral("津贴")});
    r.colTotal = AddColumn(
        conn, r.id, {QStringLiteral("hj"), 4, 6, QStringLiteral("合计"), 0, 0, false, false, false, true});
    AddColumn(conn, r.id, {QStringLiteral("csrq"), 7, 7, QStringLiteral("出生日期"), 0, 22});
    AddColumn(conn, r.id, {QStringLiteral("sfzz"), 6, 8, QStringLiteral("是否在职")});
    // The calculated column hj is jbgz + jt. Only these three column ids are returned; the other
    // columns are there to vary type, size, date style and flags.
    AddColumnTerm(conn, r.id, r.colTotal, 1, r.colBase, QStringLiteral("+"));
    AddColumnTerm(conn, r.id, r.colTotal, 2, r.colAllowance, {});
    return r;
}

inline int AddCoverReport(const TSession &session, const QString &caption = QStringLiteral("fm"))
{
    const TConnection conn = session.YearDb();
    // A cover has head cells but no data area, hence -1 for both StartRow and TailRow. The
    // designer stores the same StartRow when it creates one.
    const int id = AddReport(session, caption, QStringLiteral("封面"), 2, -1, -1, 5, 3);
    AddHeadTail(conn, id, {true, 1, 1, 2, 1, {}, true, {}, {}, 2});
    AddHeadTail(conn, id,
                {true, 1, 2, 1, 2, QStringLiteral("单位名称"), false, QStringLiteral("Name"), {}, 2});
    return id;
}
// The same in the session's yearly database db, for that database's budget type.
inline TSession SessionOn(const TSession &session, TConnection db)
{
    return session.WithBudgetType(db == session.BudgetDb ? TBudgetType::Budget : TBudgetType::FinalAccounts);
}
inline FixedReport AddFixedReport(const TSession &session, TConnection db,
                                  const QString &caption = QStringLiteral("gz"))
{
    return AddFixedReport(SessionOn(session, db), caption);
}
inline FloatingReport AddFloatingReport(const TSession &session, TConnection db,
                                        const QString &caption = QStringLiteral("ry"))
{
    return AddFloatingReport(SessionOn(session, db), caption);
}
inline int AddCoverReport(const TSession &session, TConnection db,
                          const QString &caption = QStringLiteral("fm"))
{
    return AddCoverReport(SessionOn(session, db), caption);
}
} // namespace fixture
