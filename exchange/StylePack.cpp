/*
 * Carries report templates from one yearly database to another. On the sending side the rows of
 * the chosen templates are written to a pack, and the templates are then marked as packed. On the
 * receiving side the pack's schema section is first judged against the session. The pack's tables
 * are then loaded into temporary work tables named with the suffix "tmp", and the identifiers in
 * them are checked. The import replaces the templates of the session's year and budget type in one
 * transaction: old ones go, copies get fresh ids with their cross references translated, and each
 * copy is applied. Cached sheet files lie outside that transaction, so the import puts them back
 * by hand on failure.
 */
#include "exchange/StylePack.h"

#include "core/Database.h"
#include "core/Public.h"
#include "core/Schema.h"
#include "exchange/PackContainer.h"
#include "platform/AppError.h"
#include "platform/Paths.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"

#include <QFile>
#include <QHash>
#include <QSet>

namespace
{
// Builds the marks of an IN list: 3 gives "?,?,?". A count of 0 gives an empty string, and SQLite
// takes the resulting "IN ()" as matching no row.
QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(u',');
}

// The ids in the order given, one for each mark of placeholders(ids.size()), so both must come
// from the same list.
QVariantList idValues(const QList<int> &ids)
{
    QVariantList values;
    for (int id : ids)
        values << id;
    return values;
}

// A budget session with an empty BudgetDbPath counts as closed, whatever YearDb() returns. The
// readers below answer a closed database with an empty list or 0, while Load throws.
bool yearDatabaseOpen(const TSession &session)
{
    if (session.BudgetType == TBudgetType::Budget && session.BudgetDbPath.isEmpty())
        return false;
    const TConnection db = session.YearDb();
    return !db.IsNull() && db->Connected();
}

void exec(TConnection conn, const QString &sql, const QVariantList &params = {})
{
    conn->Exec(sql, params);
}

// A name the program's own databases use for a table of theirs.
bool IsReservedTableName(const QString &name)
{
    // Both schemas are asked, so a received name may collide neither with a yearly table nor with
    // a system one.
    for (const DatabaseSchema *schema : {&SystemSchema(), &YearlySchema()})
        if (schema->table(name))
            return true;
    // The suffix "tmp" is reserved because work tables are called table + "tmp" and SQLite looks
    // up an unqualified name in the temporary schema first: a data table named "ReportMtmp" would
    // be hidden by the work table.
    return name.compare(QLatin1String(kLinkTableName), Qt::CaseInsensitive) == 0 ||
           name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String("tmp"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String("copy"), Qt::CaseInsensitive);
}

// Identifiers that the received rows carry into later statements must be
// plain names before anything uses them.
void CheckPackIdentifiers(TConnection conn, int year, int budgetType, const QStringList &tables)
{
    TAdoQuery q(conn);
    // Needs the loaded work table of ReportM. It is read before any template is copied, so a bad
    // row stops the receipt while the stored templates are still untouched.
    q.Open(QStringLiteral("SELECT Id, Caption, TableName, BudgetType FROM temp.ReportMtmp"));
    QSet<qlonglong> ids;
    QSet<QString> names;
    for (; !q.Eof(); q.Next()) {
        bool idOk = false;
        const qlonglong id = q.Fields(0).toLongLong(&idOk);
        const QString caption = q.Fields(1).toString();
        const QString table = q.Fields(2).toString();
        // Ids must be integers and unique, since TStyleCopier finds a template's rows and its copy
        // by this id. Two templates with one id would share their child rows.
        if (!idOk || ids.contains(id))
            throw AppError(QStringLiteral("表样包中的报表编号不合法"));
        ids.insert(id);
        // The data table's name is fixed by the caption and the session's year: caption "Rep01" in
        // 2024 allows "Rep012024" in any case and nothing else. Names are compared in lower case
        // because SQLite ignores ASCII case in table names, so "REP012024" would be the same
        // table.
        if (!IsValidIdentifier(table) || IsReservedTableName(table) ||
            table.compare(caption + QString::number(year), Qt::CaseInsensitive) != 0 ||
            names.contains(table.toLower()))
            throw AppError(QStringLiteral("表样包中的报表数据表名不合法：") + table);
        names.insert(table.toLower());
        // CopyStyle takes BudgetType over from the pack row, so a row of another type would land
        // among templates that this import neither lists nor replaces.
        if (q.Fields(3).toInt() != budgetType)
            throw AppError(QStringLiteral("表样包中的报表类型不一致：") + table);
    }
    // The columns of the other tables whose values are names of tables or fields. A new column of
    // that kind in a pack table belongs in this list, or its values reach the database unchecked.
    const struct {
        const char *table;
        const char *columns;
    } named[] = {{"ReportCol", "FName"},
                 {"ReportHiddenField", "FName"},
                 {"ReportQuate", "TableName,FName"},
                 {"ReportHeadTail", "AssociateField"},
                 {"ImportSet", "AimRepTab,AimColName,SourceRepTab,SourceColName"}};
    for (const auto &n : named) {
        // A table the pack does not bring has no rows to check, and for ImportSet there is not
        // even a work table to select from, because Load makes no empty one for it.
        if (!tables.contains(QString::fromLatin1(n.table), Qt::CaseInsensitive))
            continue;
        TAdoQuery c(conn);
        c.Open(QStringLiteral("SELECT %1 FROM temp.%2tmp")
                   .arg(QString::fromLatin1(n.columns), QString::fromLatin1(n.table)));
        for (; !c.Eof(); c.Next())
            for (int i = 0; i < c.FieldCount(); ++i) {
                const QString value = c.Fields(i).toString();
                // An empty value means that no name is given and passes; anything else has to be a
                // plain identifier.
                if (!value.isEmpty() && !IsValidIdentifier(value))
                    throw AppError(QStringLiteral("表样包中的字段名不合法：") + value);
            }
    }
}

// Removes one template: its child rows, its data table and last its ReportM row. Must run inside
// the caller's transaction, since a stop halfway would leave a template without its parts.
void DeleteStyle(TConnection conn, int id, int year, int budgetType)
{
    for (const char *table : {"ReportHiddenField", "ReportRowCol", "ReportHeadTail", "ReportCol",
                              "ReportQuate", "ReportFiexedRow", "ReportForm", "ColCanculate"})
        exec(conn, QStringLiteral("DELETE FROM %1 WHERE ReportId=?").arg(QString::fromLatin1(table)), {id});
    // This table has no ReportId; the template that owns a term stands in CurReportId, while
    // QuateReportId names the template the term reads from.
    exec(conn, QStringLiteral("DELETE FROM FormCanculate WHERE CurReportId=?"), {id});
    // Throws when unread: the data table would outlive its template.
    TAdoQuery table(conn);
    // Has to come before the ReportM row is deleted, as that row is what names the data table. A
    // template that is not applied yields no name, and nothing is dropped for it.
    table.Open(QStringLiteral("SELECT TableName FROM ReportM WHERE Id=? AND IsApply<>0"), {id});
    const QString name = table.Fields(0).toString();
    // A table name cannot be bound as a parameter and goes into the statement's text, so the
    // stored name is checked again here. The reserved names keep a wrong value from dropping a
    // table of the program's own, and HasTable avoids an error for a table that does not exist.
    if (!name.isEmpty() && IsValidIdentifier(name) && !IsReservedTableName(name) && conn->HasTable(name))
        exec(conn, QStringLiteral("DROP TABLE ") + QuoteIdentifier(name));
    exec(conn, QStringLiteral("DELETE FROM ReportM WHERE Id=?"), {id});
    // Import settings belong to a year and budget type, not to a template. Deleting one template
    // therefore clears them all, and further calls for the same year and type find nothing left.
    exec(conn, QStringLiteral("DELETE FROM ImportSet WHERE AimYear=? AND AimDataType=?"), {year, budgetType});
}

// Ids of one copied template: pack column id -> new column id, pack fixed
// row id -> new fixed row id, pack cell id -> new cell id.
struct TCopyMaps {
    // The ReportM id given to the copy; TranslatePending writes it into the terms of other
    // templates that refer to this one.
    int NewId = 0;
    QHash<qlonglong, qlonglong> Cols;
    QHash<qlonglong, qlonglong> Rows;
    QHash<qlonglong, qlonglong> Forms;
};

// A cross-template term copied with the pack's ids, waiting for the copy of
// the template it refers to.
struct TPendingTerm {
    qlonglong RowId = 0; // _rowid_ of the FormCanculate row
    // The reference as the pack wrote it. Until TranslatePending replaces them, the same three
    // values stand in the inserted row.
    qlonglong PackReport = 0;
    qlonglong PackCol = 0;
    qlonglong PackRow = 0;
};

// Copies templates from the work tables into the database's own tables. One object must serve the
// whole pack, because the id maps and waiting terms of earlier templates are needed when later
// ones are copied. It opens no transaction and relies on the caller's.
class TStyleCopier
{
public:
    TStyleCopier(TConnection conn, int yearId) : m_conn(conn), m_yearId(yearId) {}

    void CopyStyle(qlonglong packId, int newId);

private:
    void TranslatePending();
    // Runs an INSERT of a single row and returns the id SQLite gave it. The id is read at once, as
    // the next insert on the connection would change it.
    qlonglong Insert(const QString &sql, const QVariantList &params)
    {
        exec(m_conn, sql, params);
        return m_conn->LastInsertId();
    }

    TConnection m_conn;
    int m_yearId;
    QHash<qlonglong, TCopyMaps> m_copies; // by pack template id
    QList<TPendingTerm> m_pending;
};

// Copies one template under newId, which must be free in ReportM. The order of the steps matters:
// fixed rows need the map of columns, cells need the maps of columns and rows, and terms need the
// map of cells. A row whose parent was not copied is left out, so no copy points at an id of the
// pack's numbering by way of a missing parent.
void TStyleCopier::CopyStyle(qlonglong packId, int newId)
{
    TCopyMaps maps;
    maps.NewId = newId;
    const QString mColumns = QStringLiteral(
        "Caption, ShowStr, RepNum, RepType, TotalType, MoneyUnit, BudgetType, AdaptScope, UnitType, PageNum, "
        "StartRow, TailRow, RowNum, ColNum, TotalShowCol, TableName, IsApply, SheetSize, PaperOrient, "
        "BorderTop, "
        "BorderLeft, BorderBottom, BorderRight, Remark");
    // Id, YearId and IsPack are missing from the column list because the receiver sets them: the
    // new id, its own year id, and 0 so that the copy counts as not yet packed. The list is used
    // for both INSERT and SELECT, which keeps the two in the same order.
    exec(
        m_conn,
        QStringLiteral("INSERT INTO ReportM (Id, YearId, IsPack, %1) SELECT ?, ?, 0, %1 FROM temp.ReportMtmp "
                       "WHERE Id=?")
            .arg(mColumns),
        {newId, m_yearId, packId});
    // Reading by _rowid_ inserts the rows in the order in which the sender stored them, as
    // PackStyles selects by _rowid_ too. The same holds for the other tables read this way.
    exec(m_conn,
         QStringLiteral("INSERT INTO ReportHiddenField (ReportId, FName, FieldType, Remark) "
                        "SELECT ?, FName, FieldType, Remark FROM temp.ReportHiddenFieldtmp WHERE ReportId=? "
                        "ORDER BY _rowid_"),
         {newId, packId});
    exec(m_conn,
         QStringLiteral("INSERT INTO ReportRowCol (ReportId, RowOrCol, Seq, HeiOrWid) "
                        "SELECT ?, RowOrCol, Seq, HeiOrWid FROM temp.ReportRowColtmp WHERE ReportId=? "
                        "ORDER BY _rowid_"),
         {newId, packId});
    const QString htColumns =
        QStringLiteral("HeadOrTail, Col, Row, StartCol, StartRow, EndCol, EndRow, IsTitle, ShowType, "
                       "AssociateField, ShowStr, "
                       "Font, FontStyle, FontSize, Align, LineType, LineSize, CellTextStyle");
    exec(m_conn,
         QStringLiteral("INSERT INTO ReportHeadTail (ReportId, %1) SELECT ?, %1 FROM temp.ReportHeadTailtmp "
                        "WHERE ReportId=? ORDER BY _rowid_")
             .arg(htColumns),
         {newId, packId});

    // Columns one by one, so that each pack column knows its copy.
    const QString colColumns =
        QStringLiteral("FName, FieldType, SizeNum, DateStyle, Caption, IsCheckOnce, IsFiexedCol, EditType, "
                       "IsCanculate, IsQuate, IsTotal, Font, FontStyle, FontSize, Align, ColNum");
    // Flags of the copied columns by pack column id. They decide further down which ReportQuate
    // and ReportFiexedRow rows are taken.
    QHash<qlonglong, bool> isQuate;
    QHash<qlonglong, bool> isFixed;
    {
        TAdoQuery cols(m_conn);
        // Sorted by Id, so the copies are created in the order of the pack's column ids; _rowid_
        // settles ties, so the first stored row of a repeated Id is the one used.
        cols.Open(
            QStringLiteral("SELECT _rowid_, Id, IsQuate, IsFiexedCol FROM temp.ReportColtmp WHERE ReportId=? "
                           "ORDER BY Id, _rowid_"),
            {packId});
        for (; !cols.Eof(); cols.Next()) {
            const qlonglong packCol = cols.Fields(1).toLongLong();
            if (maps.Cols.contains(packCol))
                continue;
            // The row is picked by _rowid_ and not by Id, because an Id may repeat and the SELECT
            // would then insert several rows. With pack ids 12, 15, 15 the first two rows are
            // copied and mapped, and the third is skipped by the test above.
            maps.Cols.insert(packCol,
                             Insert(QStringLiteral("INSERT INTO ReportCol (ReportId, %1) SELECT ?, %1 FROM "
                                                   "temp.ReportColtmp WHERE _rowid_=?")
                                        .arg(colColumns),
                                    {newId, cols.Fields(0)}));
            isQuate.insert(packCol, cols.Fields(2).toInt() != 0);
            isFixed.insert(packCol, cols.Fields(3).toInt() != 0);
        }
    }
    {
        TAdoQuery quates(m_conn);
        quates.Open(QStringLiteral("SELECT ColId, TableName, FName FROM temp.ReportQuatetmp WHERE ReportId=? "
                                   "ORDER BY _rowid_"),
                    {packId});
        for (; !quates.Eof(); quates.Next()) {
            const qlonglong packCol = quates.Fields(0).toLongLong();
            // A reference row counts only when its column was copied and is flagged IsQuate;
            // leftovers of a column without the flag are dropped.
            if (maps.Cols.contains(packCol) && isQuate.value(packCol))
                exec(m_conn,
                     QStringLiteral(
                         "INSERT INTO ReportQuate (ColId, ReportId, TableName, FName) VALUES (?,?,?,?)"),
                     {maps.Cols.value(packCol), newId, quates.Fields(1), quates.Fields(2)});
        }
    }
    {
        TAdoQuery rows(m_conn);
        rows.Open(QStringLiteral("SELECT RowId, ColId, ShowStr, RowNum FROM temp.ReportFiexedRowtmp WHERE "
                                 "ReportId=? ORDER BY _rowid_"),
                  {packId});
        for (; !rows.Eof(); rows.Next()) {
            const qlonglong packCol = rows.Fields(1).toLongLong();
            // Fixed rows are taken only for columns flagged IsFiexedCol. A row skipped here is
            // absent from maps.Rows, which in turn drops the cells standing on it.
            if (!maps.Cols.contains(packCol) || !isFixed.value(packCol))
                continue;
            maps.Rows.insert(
                rows.Fields(0).toLongLong(),
                Insert(QStringLiteral("INSERT INTO ReportFiexedRow (ColId, ReportId, ShowStr, RowNum) "
                                      "VALUES (?,?,?,?)"),
                       {maps.Cols.value(packCol), newId, rows.Fields(2), rows.Fields(3)}));
        }
    }
    {
        // A cell keeps its column and its fixed row (column and row number
        // together), so a sheet with several caption columns gets each cell once.
        TAdoQuery forms(m_conn);
        forms.Open(QStringLiteral("SELECT _rowid_, Id, ColId, RowId FROM temp.ReportFormtmp WHERE ReportId=? "
                                  "ORDER BY _rowid_"),
                   {packId});
        for (; !forms.Eof(); forms.Next()) {
            const qlonglong packCol = forms.Fields(2).toLongLong();
            const qlonglong packRow = forms.Fields(3).toLongLong();
            if (!maps.Cols.contains(packCol) || !maps.Rows.contains(packRow))
                continue;
            // Records the new id of each cell so that its terms can follow. The other fields come
            // straight from the work row, again by _rowid_, so a repeated cell Id still inserts
            // one row at a time.
            maps.Forms.insert(
                forms.Fields(1).toLongLong(),
                Insert(QStringLiteral(
                           "INSERT INTO ReportForm (ReportId, ColId, RowId, EditType, EditCondition, "
                           "ShowStr, IsCanculate, CanculateType) SELECT ?, ?, ?, EditType, "
                           "EditCondition, ShowStr, IsCanculate, CanculateType FROM temp.ReportFormtmp "
                           "WHERE _rowid_=?"),
                       {newId, maps.Cols.value(packCol), maps.Rows.value(packRow), forms.Fields(0)}));
        }
    }
    {
        TAdoQuery terms(m_conn);
        terms.Open(QStringLiteral("SELECT ColId, SeqNum, ChoiceCol, Method FROM temp.ColCanculatetmp WHERE "
                                  "ReportId=? ORDER BY _rowid_"),
                   {packId});
        for (; !terms.Eof(); terms.Next()) {
            const qlonglong col = terms.Fields(0).toLongLong();
            const qlonglong choice = terms.Fields(2).toLongLong();
            // Both the result column and the column it reads belong to this template, so both can
            // be translated at once. A term with either one missing is dropped.
            if (maps.Cols.contains(col) && maps.Cols.contains(choice))
                exec(
                    m_conn,
                    QStringLiteral(
                        "INSERT INTO ColCanculate (ColId, ReportId, SeqNum, ChoiceCol, Method) VALUES "
                        "(?,?,?,?,?)"),
                    {maps.Cols.value(col), newId, terms.Fields(1), maps.Cols.value(choice), terms.Fields(3)});
        }
    }
    {
        TAdoQuery terms(m_conn);
        // The join brings in the cell's CanculateType, which tells how the term's reference is to
        // be read. It also drops terms whose cell is not in this template, hence the pack id is
        // bound twice.
        terms.Open(QStringLiteral("SELECT g.FormId, g.SeqNum, g.QuateReportId, g.QuateColId, g.QuateRowId, "
                                  "g.SingleMethod, g.Method, f.CanculateType FROM temp.FormCanculatetmp g "
                                  "JOIN temp.ReportFormtmp f ON f.Id=g.FormId AND f.ReportId=? "
                                  "WHERE g.CurReportId=? ORDER BY g._rowid_"),
                   {packId, packId});
        QSet<QString> inserted;
        for (; !terms.Eof(); terms.Next()) {
            const qlonglong packForm = terms.Fields(0).toLongLong();
            if (!maps.Forms.contains(packForm))
                continue;
            QVariant report = terms.Fields(2);
            QVariant col = terms.Fields(3);
            QVariant row = terms.Fields(4);
            const int type = terms.Fields(7).toInt();
            // With type 1 the column and fixed row are the template's own, so their new ids are
            // already known. If either was not copied, the term has nothing to read and is left
            // out.
            if (type == 1) {
                if (!maps.Cols.contains(col.toLongLong()) || !maps.Rows.contains(row.toLongLong()))
                    continue;
                col = maps.Cols.value(col.toLongLong());
                row = maps.Rows.value(row.toLongLong());
            }
            const QVariantList values{maps.Forms.value(packForm),
                                      newId,
                                      terms.Fields(1),
                                      report,
                                      col,
                                      row,
                                      terms.Fields(5),
                                      terms.Fields(6)};
            // The key joins all values to be inserted, so only a term equal in every field is a
            // duplicate, as when a repeated cell Id makes the join return it twice. The separator
            // keeps fields apart: without it "1","23" and "12","3" would give the same key.
            QStringList key;
            for (const QVariant &v : values)
                key << v.toString();
            if (inserted.contains(key.join(u'\x1f')))
                continue;
            inserted.insert(key.join(u'\x1f'));
            const qlonglong rowId = Insert(
                QStringLiteral("INSERT INTO FormCanculate (FormId, CurReportId, SeqNum, QuateReportId, "
                               "QuateColId, QuateRowId, SingleMethod, Method) VALUES (?,?,?,?,?,?,?,?)"),
                values);
            // With type 2 the term refers to a template that may not be copied yet. It is stored
            // with the pack's ids for now and remembered by its row id.
            if (type == 2)
                m_pending.append({rowId, report.toLongLong(), col.toLongLong(), row.toLongLong()});
        }
    }
    // Registered before translating, so that waiting terms on this template, its own among them,
    // are resolved in this very call.
    m_copies.insert(packId, maps);
    TranslatePending();
}

// Terms on another template get that template's new ids once it has been
// copied: its new id, the copy's column of the same field name and the
// copy's fixed row of the same column and row number. Each term is translated
// once, so a receiving id that equals some pack id is never taken for one.
void TStyleCopier::TranslatePending()
{
    // Example: template 5 is copied as 21 and has a term on template 8, column 30, row 4. It
    // waits, as only 5 is known. Once 8 is copied as 22 with column 30 as 310 and row 4 as 44, the
    // term becomes 22, 310, 44. The iterator moves on by hand, because erase already returns the
    // next element.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (!m_copies.contains(it->PackReport)) {
            ++it;
            continue;
        }
        // QHash::value returns a copy; the const reference keeps it alive to the end of this pass.
        const TCopyMaps &target = m_copies.value(it->PackReport);
        if (!target.Cols.contains(it->PackCol)) {
            // The column is gone from the copy: a term on it would read another column.
            exec(m_conn, QStringLiteral("DELETE FROM FormCanculate WHERE _rowid_=?"), {it->RowId});
        } else {
            // A row number without an entry in the map is kept as it is: 0 stays 0 when no fixed
            // row has that id.
            const qlonglong row = target.Rows.value(it->PackRow, it->PackRow);
            exec(m_conn,
                 QStringLiteral(
                     "UPDATE FormCanculate SET QuateReportId=?, QuateColId=?, QuateRowId=? WHERE _rowid_=?"),
                 {target.NewId, target.Cols.value(it->PackCol), row, it->RowId});
        }
        it = m_pending.erase(it);
    }
}
} // namespace

// The tables of a template pack in the spelling used everywhere here. ReadStyleHeader turns the
// names found in a pack into this spelling, so later lookups in the header's table list can
// compare exactly.
const QStringList &StylePackTables()
{
    static const QStringList tables{"ReportM",      "ReportRowCol",  "ReportHiddenField", "ReportHeadTail",
                                    "ReportCol",    "ReportQuate",   "ReportFiexedRow",   "ReportForm",
                                    "ColCanculate", "FormCanculate", "ImportSet"};
    return tables;
}

// The applied templates of the session's year and budget type, ordered by RepNum. A closed yearly
// database gives an empty list, not an error.
QList<TStyList> LoadStyleList(const TSession &session)
{
    const int budgetType = session.StoredBudgetType();
    const TConnection conn = session.YearDb();
    QList<TStyList> list;
    if (!yearDatabaseOpen(session))
        return list;
    TAdoQuery q(conn);
    q.Open(QStringLiteral("SELECT Id, Caption, ShowStr, TableName, RepNum FROM ReportM WHERE YearId=? AND "
                          "BudgetType=? AND IsApply<>0 ORDER BY RepNum"),
           {session.YearId, budgetType});
    for (; !q.Eof(); q.Next())
        list.append({q.Fields(0).toInt(), q.Fields(1).toString(), q.Fields(2).toString(),
                     q.Fields(3).toString(), q.Fields(4).toString()});
    return list;
}

// Budget type 1 gets the budget name, any other value the final accounts name; 2024 and 1 give
// "2024年住房改革支出预算表样.RAR". The extension is just part of the name, as the pack itself is a zip
// archive.
QString StylePackFileName(int year, int budgetType)
{
    return QString::number(year) + (budgetType == 1 ? QStringLiteral("年住房改革支出预算表样.RAR")
                                                    : QStringLiteral("年住房改革支出决算表样.RAR"));
}

bool StylesPackedBefore(const TSession &session)
{
    const int budgetType = session.StoredBudgetType();
    // The stored minimum was true (-1) as soon as one template was packed.
    return session.YearDb()->Count(QStringLiteral("SELECT MAX(IsPack) AS m FROM ReportM WHERE YearId=? AND "
                                                  "BudgetType=? AND IsApply<>0 HAVING m<>0"),
                                   {session.YearId, budgetType}) > 0;
}

// Writes the pack first and marks the templates afterwards, so a pack that cannot be written
// leaves no template marked. ids are ReportM ids of the session's yearly database.
void PackStyles(const QList<int> &ids, const TSession &session, const QString &packPath)
{
    const int budgetType = session.StoredBudgetType();
    const TConnection conn = session.YearDb();
    // Used for each template table and again for the update; values has to be bound exactly where
    // this text stands in the statement.
    const QString inIds = QStringLiteral(" IN (%1)").arg(placeholders(int(ids.size())));
    const QVariantList values = idValues(ids);
    QList<TPackTable> tables;
    for (const QString &table : StylePackTables()) {
        TPackTable t;
        t.Name = table;
        t.Db = conn;
        // Import settings have no template id, so those of the whole year and budget type travel
        // along, whichever templates were chosen.
        if (table == u"ImportSet") {
            t.Select = QStringLiteral("SELECT * FROM ImportSet WHERE AimYear=? AND AimDataType=?");
            t.Params = {session.Year, budgetType};
        } else {
            // The column that holds the template's id differs: Id in ReportM itself, CurReportId
            // in FormCanculate, ReportId in the rest.
            const QString key = table == u"ReportM"         ? QStringLiteral("Id")
                                : table == u"FormCanculate" ? QStringLiteral("CurReportId")
                                                            : QStringLiteral("ReportId");
            t.Select = QStringLiteral("SELECT * FROM %1 WHERE %2%3 ORDER BY _rowid_").arg(table, key, inIds);
            t.Params = values;
        }
        tables << t;
    }
    TPackSection section;
    // These three values are what ReadStyleHeader later compares with the receiving session.
    section.Years = session.Year;
    section.BudgetType = budgetType;
    section.Type = QStringLiteral("Style");
    WritePack(packPath, tables, section, TPackKind::Style);
    // If marking fails the finished pack is deleted again, so no pack is left whose templates do
    // not count as packed. The caller sees kStyleMarkFailed in place of the database's message.
    try {
        TTransaction transaction(conn);
        // Parameter order follows the text: first the ids of the IN list, then year id and budget
        // type.
        exec(conn,
             QStringLiteral(
                 "UPDATE ReportM SET IsPack=1 WHERE Id%1 AND YearId=? AND BudgetType=? AND IsApply<>0")
                 .arg(inIds),
             values + QVariantList{session.YearId, budgetType});
        transaction.Commit();
    } catch (const AppError &) {
        QFile::remove(NormalizePath(packPath));
        throw AppError(kStyleMarkFailed);
    }
}

// Reads just the schema section and unpacks nothing. Reasons to reject a pack are returned in
// Refusal, not thrown. When the file does not exist the header comes back unfilled, without a
// Refusal, so that case has to be told apart by the caller.
TStyleHeader ReadStyleHeader(const QString &packPath, const TSession &session)
{
    const int budgetType = session.StoredBudgetType();
    TStyleHeader header;
    if (!QFile::exists(NormalizePath(packPath)))
        return header;
    TPackReader reader(packPath);
    TPackSection section;
    // The first failing test decides the message. A missing key reads as 0, so BudgetType and
    // Years are tested for 0 before they are compared; otherwise lost information would be
    // reported as a wrong type or year.
    if (!reader.ReadSection(section) || section.Type != u"Style") {
        header.Refusal = QStringLiteral("不是表样文件,请重新指定文件!");
    } else if (section.Count < 1) {
        header.Refusal = QStringLiteral("不是表样文件或者其中没有表样信息!");
    } else if (section.BudgetType == 0) {
        header.Refusal = QStringLiteral("不是表样文件或表样类型信息丢失!");
    } else if (section.BudgetType != budgetType) {
        header.Refusal = section.BudgetType == 1 ? QStringLiteral("接收的表样是预算表,请重新设置!")
                                                 : QStringLiteral("接收的表样是决算表,请重新设置!");
    } else if (section.Years == 0) {
        header.Refusal = QStringLiteral("不是表样文件或年度信息丢失!");
    } else if (section.Years != session.Year) {
        header.Refusal = QStringLiteral("非本年下发的表样,请重新指定文件!");
    }
    if (!header.Refusal.isEmpty())
        return header;
    // Sorts the listed names into tables to load and names merely tolerated while unpacking. "
    // reportm " is trimmed and becomes "ReportM"; an unknown name, or a known one listed twice,
    // goes to Ignored, and a blank one is dropped.
    for (const QString &name : section.Tables) {
        int known = -1;
        for (int i = 0; i < StylePackTables().size() && known < 0; ++i)
            if (StylePackTables().at(i).compare(name.trimmed(), Qt::CaseInsensitive) == 0)
                known = i;
        if (known >= 0 && !header.Tables.contains(StylePackTables().at(known)))
            header.Tables << StylePackTables().at(known);
        else if (!name.trimmed().isEmpty())
            header.Ignored << name.trimmed();
    }
    // Without its ReportM table a pack holds no template to copy.
    if (!header.Tables.contains(QStringLiteral("ReportM")))
        header.Refusal = QStringLiteral("不是表样文件或者其中没有表样信息!");
    return header;
}

// Lists templates whether applied or not, because Import deletes them all for this year and budget
// type. Each line is RepNum, a space and ShowStr.
QStringList StylesToReplace(const TSession &session)
{
    const int budgetType = session.StoredBudgetType();
    const TConnection conn = session.YearDb();
    QStringList list;
    if (!yearDatabaseOpen(session))
        return list;
    TAdoQuery q(conn);
    q.Open(
        QStringLiteral("SELECT RepNum, ShowStr FROM ReportM WHERE YearId=? AND BudgetType=? ORDER BY RepNum"),
        {session.YearId, budgetType});
    for (; !q.Eof(); q.Next())
        list << q.Fields(0).toString() + u' ' + q.Fields(1).toString();
    return list;
}

// Unlike StylesToReplace this counts applied templates only; a closed database counts as 0.
int CountAppliedStyles(const TSession &session)
{
    const int budgetType = session.StoredBudgetType();
    if (!yearDatabaseOpen(session))
        return 0;
    return session.YearDb()->Count(
        QStringLiteral("SELECT Id FROM ReportM WHERE YearId=? AND BudgetType=? AND IsApply<>0"),
        {session.YearId, budgetType});
}

TStyleReceiveRun::TStyleReceiveRun(QString packPath, TStyleHeader header, TSession session)
    : m_path(std::move(packPath)), m_header(std::move(header)), m_session(std::move(session))
{
}

TStyleReceiveRun::~TStyleReceiveRun()
{
    // The work tables are the connection's temporary ones, which go with
    // it in any case; an import drops them itself.
    if (!m_loaded)
        return;
    // An exception leaving a destructor would end the program, so a failed drop is swallowed here.
    try {
        DropWorkTables(m_session.YearDb(), StylePackTables());
    } catch (const AppError &) {
    }
}

// Brings the pack into work tables and checks it, without changing a stored template. The reader
// and its private folder end with this call; from then on Import works from the temporary tables,
// which are visible on this connection alone.
void TStyleReceiveRun::Load()
{
    if (!yearDatabaseOpen(m_session))
        throw AppError(QStringLiteral("年度数据库未连接"));
    TPackReader reader(m_path);
    reader.Unpack(m_header.Tables, m_header.Ignored);
    const TConnection conn = m_session.YearDb();
    // Temporary tables of the connection: nothing here writes a file.
    TTransaction loading(conn);
    for (const QString &table : std::as_const(m_header.Tables))
        reader.LoadWorkTable(conn, table);
    // CopyStyle queries all ten of these tables, so each one the pack lacks gets an empty work
    // table with the stored table's columns; WHERE 0 copies no rows. ImportSet is not among them,
    // since its users look at the header's table list first.
    for (const char *table :
         {"ReportM", "ReportRowCol", "ReportHiddenField", "ReportHeadTail", "ReportCol", "ReportQuate",
          "ReportFiexedRow", "ReportForm", "ColCanculate", "FormCanculate"})
        if (!m_header.Tables.contains(QString::fromLatin1(table)))
            exec(conn, QStringLiteral("CREATE TEMP TABLE %1tmp AS SELECT * FROM main.%1 WHERE 0")
                           .arg(QString::fromLatin1(table)));
    // Checked before the commit and before m_loaded is set, so rows with bad names never count as
    // loaded.
    CheckPackIdentifiers(conn, m_session.Year, m_session.StoredBudgetType(), m_header.Tables);
    loading.Commit();
    m_loaded = true;
}

// Replaces the stored templates with the loaded ones and returns the new ids in pack order. Either
// all of it takes effect or none: the transaction covers the database, and the two sheet lists
// cover the files.
QList<int> TStyleReceiveRun::Import(TCell5 &cell)
{
    if (!m_loaded)
        Load();
    // Cached sheets of new ids, removed again on failure. A new id may be
    // the id of an old template the failure restores: its sheet is kept
    // aside meanwhile (under a name the next start removes after a kill)
    // and put back.
    QStringList written;
    QStringList keptAside;
    const auto asideOf = [](const QString &sheet) { return sheet + QStringLiteral(".before"); };
    QList<int> newIds;
    const int year = m_session.Year;
    const int budgetType = m_session.StoredBudgetType();
    try {
        TTransaction transaction(m_session.YearDb());
        const TConnection conn = transaction.Db();
        TAdoQuery old(conn);
        old.Open(QStringLiteral("SELECT Id FROM main.ReportM WHERE YearId=? AND BudgetType=?"),
                 {m_session.YearId, budgetType});
        for (; !old.Eof(); old.Next())
            DeleteStyle(conn, old.Fields(0).toInt(), year, budgetType);

        // Throws when unread: numbering from 0 would reuse ids left behind.
        TAdoQuery largestId(conn);
        // Read after the old templates are gone, so numbering continues from what remains: with a
        // largest id of 40, three packed templates become 41, 42 and 43. An empty table gives 0
        // through COALESCE, and the first id is 1.
        largestId.Open(QStringLiteral("SELECT COALESCE(MAX(Id), 0) FROM main.ReportM"));
        const int largest = largestId.Fields(0).toInt();
        TStyleCopier copier(conn, m_session.YearId);
        TAdoQuery packed(conn);
        packed.Open(QStringLiteral("SELECT Id FROM temp.ReportMtmp ORDER BY _rowid_"));
        int next = largest;
        for (; !packed.Eof(); packed.Next()) {
            const int newId = ++next;
            copier.CopyStyle(packed.Fields(0).toLongLong(), newId);
            newIds << newId;
        }
        // Applied once every template is copied, so that cross-template terms
        // already hold the new ids when the sheets are drawn.
        for (int newId : std::as_const(newIds)) {
            const QString sheet = ReportSheetFileName(year, m_session.BudgetType, newId);
            if (QFile::exists(sheet)) {
                // QFile::rename does not overwrite, so a file left under the aside name has to go
                // first.
                QFile::remove(asideOf(sheet));
                if (!QFile::rename(sheet, asideOf(sheet)))
                    throw AppError(QStringLiteral("无法替换表样文件：") + sheet);
                keptAside << sheet;
            }
            // Noted before ApplyReport runs, so that a sheet it wrote only in part is removed on
            // failure too.
            written << sheet;
            QString error;
            if (!ApplyReport(newId, cell, sheet, m_session.YearDb(), &error))
                throw AppError(error);
        }
        // Rows for another year or budget type are left in the pack; those of the session's own
        // were cleared by DeleteStyle along with the old templates.
        if (m_header.Tables.contains(QStringLiteral("ImportSet")))
            exec(conn,
                 QStringLiteral(
                     "INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName, SourceYear, "
                     "SourceDataType, SourceRepTab, SourceColName) SELECT AimYear, AimDataType, "
                     "AimRepTab, AimColName, SourceYear, SourceDataType, SourceRepTab, SourceColName "
                     "FROM temp.ImportSettmp WHERE AimYear=? AND AimDataType=?"),
                 {year, budgetType});
        // Within the transaction, so that nothing runs after the commit.
        DropWorkTables(conn, StylePackTables());
        transaction.Commit();
        // The work tables are gone, so the destructor has nothing to drop, and another Import on
        // this object would load the pack again.
        m_loaded = false;
    } catch (...) {
        // The transaction object has already been destroyed when this block runs. New sheets are
        // removed before the old ones are renamed back, since a rename onto an existing file
        // fails.
        for (const QString &sheet : std::as_const(written))
            QFile::remove(sheet);
        for (const QString &sheet : std::as_const(keptAside))
            QFile::rename(asideOf(sheet), sheet);
        throw;
    }
    // Only after the commit are the old sheets no longer needed; until then they are the sole
    // copies to restore from.
    for (const QString &sheet : std::as_const(keptAside))
        QFile::remove(asideOf(sheet));
    return newIds;
}

// Loads and imports in one go, for callers with nothing to ask in between. An error from either
// step passes through, and the run's destructor drops work tables that are still loaded.
QList<int> ImportStyles(const QString &packPath, const TStyleHeader &header, const TSession &session,
                        TCell5 &cell)
{
    TStyleReceiveRun run(packPath, header, session);
    run.Load();
    return run.Import(cell);
}
