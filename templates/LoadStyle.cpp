/*
 * Lets a report template take over the layout and formulas of another template, from the same
 * year's database or another's. The listing and counting functions open the source file on a
 * connection of their own for the length of the call. The copy instead attaches the source to the
 * target's connection, so that one SQL statement can read there and write to main. It empties the
 * target, copies parents before children and translates old keys into new ones through temporary
 * tables, all in one transaction. Errors found here are raised as AppError with a text for the
 * user.
 */
#include "templates/LoadStyle.h"

#include "core/Database.h"
#include "platform/AppError.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QUrl>
#include <sqlite3.h>

namespace
{
// The listing functions and the attachment both resolve stored names here, so one stored name
// leads them to the same file.
QString AbsoluteFile(const QString &file)
{
    return ResolvePath(JoinPath(HomeFolder(), file));
}

// The caller's own database on the source file, for reading only. False
// when the file is missing; a file that is there but does not open is no
// empty year: AppError says why.
bool OpenSource(TDatabase &own, const QString &file)
{
    const QString path = AbsoluteFile(file);
    if (!QFileInfo::exists(path))
        return false;
    QString error;
    // The general text stands in when Open fails without giving a reason.
    if (!own.Open(path, &error))
        throw AppError(error.isEmpty() ? QStringLiteral("数据库连接失败，请检查系统是否安装完整！") : error);
    return true;
}

// The source file reachable on the target's connection for the length of a
// copy: attached read-only, or the connection's own file when the source is
// the login year.
class SourceAttachment
{
public:
    // The connection is kept by reference and must outlive this object. If the constructor throws,
    // the destructor does not run, so the attach comes as the last step that talks to the
    // database.
    SourceAttachment(TDatabase &conn, const QString &file) : FConn(conn)
    {
        const QString path = AbsoluteFile(file);
        if (!QFileInfo::exists(path))
            throw AppError(QStringLiteral("数据库连接失败，请检查系统是否安装完整！"));
        // Canonical paths are compared, so a link or a differently spelled path to the login
        // year's file still counts as that file. FAttached then stays false and the destructor
        // detaches nothing.
        if (QFileInfo(path).canonicalFilePath() == QFileInfo(conn.FileName()).canonicalFilePath()) {
            FSchema = QStringLiteral("main");
            return;
        }
        // A copy whose detach failed (a disk that failed for good) left the
        // source attached: let it go first, or no copy could run again until
        // the program restarts.
        if (sqlite3_db_filename(conn.Handle(), "pmstylesrc"))
            conn.Exec(QStringLiteral("DETACH DATABASE pmstylesrc"));
        // The path goes in as an encoded URI, so that a question mark in a folder name becomes %3F
        // and is not taken for the start of the mode=ro parameter. SQLite reads this form only on
        // a connection with URI names enabled.
        conn.Exec(QStringLiteral("ATTACH DATABASE ? AS pmstylesrc"),
                  {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro")});
        FSchema = QStringLiteral("pmstylesrc");
        FAttached = true;
    }
    ~SourceAttachment()
    {
        // The exception has to be caught here: a destructor is noexcept by default, and one
        // leaving it would end the program.
        if (FAttached) {
            try {
                FConn.Exec(QStringLiteral("DETACH DATABASE pmstylesrc"));
            } catch (const AppError &) {
                // Left attached: the next copy detaches it before attaching.
            }
        }
    }
    // A copy would detach the same schema a second time.
    SourceAttachment(const SourceAttachment &) = delete;
    SourceAttachment &operator=(const SourceAttachment &) = delete;
    const QString &Schema() const { return FSchema; }

private:
    TDatabase &FConn;
    QString FSchema;
    bool FAttached = false;
};

} // namespace

// Turns one row per database file into one entry per year. The inner join leaves out years without
// a file.
QList<StyleYear> LoadStyleYears(TConnection systemDb)
{
    QList<StyleYear> years;
    TAdoQuery q(systemDb);
    // The loop compares a row only with the last entry, so the order by CurYear is what keeps a
    // year in one entry. Rows (2023, type 1), (2023, type 2), (2024, type 1) give two entries, the
    // first with both files set.
    q.Open(QStringLiteral("SELECT y.Id, y.CurYear, o.DataType, o.DataPath FROM Years y, OperationDatabase o "
                          "WHERE y.CurYear=o.CurYear ORDER BY y.CurYear, o.DataType"));
    for (; !q.Eof(); q.Next()) {
        const int year = q.Fields(1).toInt();
        if (years.isEmpty() || years.last().Year != year)
            years.append({q.Fields(0).toInt(), year, {}, {}});
        // A DataType other than 1 counts as final accounts. A file name that stays empty means the
        // year has no row of that type.
        if (q.Fields(2).toInt() == 1)
            years.last().BudgetFile = q.Fields(3).toString();
        else
            years.last().FinalFile = q.Fields(3).toString();
    }
    return years;
}

// An empty name or a missing file gives an empty list, while a file that exists but does not open
// throws. excludeId is compared with the Ids of the file being read.
QList<StyleSource> LoadStyleReports(const QString &file, int repType, int excludeId)
{
    QList<StyleSource> reports;
    TDatabase own;
    if (file.isEmpty() || !OpenSource(own, file))
        return reports;
    TAdoQuery q(own);
    q.Open(QStringLiteral("SELECT Id, Caption, ShowStr FROM ReportM WHERE Id<>? AND RepType=? ORDER BY Id"),
           {excludeId, repType});
    for (; !q.Eof(); q.Next())
        reports.append({q.Fields(0).toInt(), q.Fields(1).toString() + u'-' + q.Fields(2).toString()});
    own.Close();
    return reports;
}

// Unlike the listing, this throws on a missing file, so that 0 really means no cross-report
// formulas. The cells counted are the kind that CopyTemplateStyle turns into plain cells.
int CountCrossFormulas(const QString &file, int sourceReportId)
{
    TDatabase own;
    if (!OpenSource(own, file))
        throw AppError(QStringLiteral("数据库连接失败，请检查系统是否安装完整！"));
    const int count = own.Value(QStringLiteral("SELECT COUNT(*) FROM ReportForm f JOIN ReportCol c ON "
                                               "c.Id=f.ColId WHERE c.ReportId=? AND f.IsCanculate=1 AND "
                                               "f.CanculateType=2"),
                                {sourceReportId})
                          .toInt();
    own.Close();
    return count;
}

// Replaces the target's layout and formulas. When both templates are in one file, sourceId must
// differ from targetId, because the target's rows are deleted before the source's are read.
void CopyTemplateStyle(TConnection db, const QString &file, int sourceId, int targetId)
{
    if (db.IsNull() || !db->Connected())
        throw AppError(QStringLiteral("数据库连接失败，请检查系统是否安装完整！"));
    // Declared before the queries and the transaction, so it is destroyed after them. SQLite
    // refuses to detach a database that a statement or transaction still uses.
    SourceAttachment source(*db, file);
    // A schema name cannot be a bound parameter, so it is pasted in as the prefix "main." or
    // "pmstylesrc.".
    const QString s = source.Schema() + u'.';
    const auto exec = [&](const QString &sql, const QVariantList &params) { db->Exec(sql, params); };

    // Other templates' formulas that point at the target's columns, by name.
    QList<QPair<int, QString>> kept;
    {
        TAdoQuery q(db);
        // This must be read before the deletes below: afterwards the old Ids no longer lead to a
        // column name.
        q.Open(QStringLiteral("SELECT Id, FName FROM main.ReportCol WHERE Id IN (SELECT QuateColId FROM "
                              "main.FormCanculate WHERE QuateReportId=?) ORDER BY Id"),
               {targetId});
        for (; !q.Eof(); q.Next())
            kept.append({q.Fields(0).toInt(), q.Fields(1).toString().trimmed()});
    }
    TAdoQuery m(db);
    m.Open(QStringLiteral("SELECT StartRow, TailRow, RowNum, ColNum, TotalShowCol, SheetSize, PaperOrient, "
                          "BorderTop, BorderLeft, BorderBottom, BorderRight FROM %1ReportM WHERE Id=?")
               .arg(s),
           {sourceId});
    // Checked before the transaction, so a source that does not exist leaves the target as it was.
    if (m.IsEmpty())
        throw AppError(QStringLiteral("请选择年度以及报表样式,执行导入操作!"));

    // An exception from here on skips Commit, so the deletes and the copies belong together.
    TTransaction transaction(db);
    for (const char *table : {"ReportRowCol", "ReportHeadTail", "ReportCol", "ReportQuate", "ReportFiexedRow",
                              "ReportForm", "ColCanculate"})
        exec(QStringLiteral("DELETE FROM main.%1 WHERE ReportId=?").arg(QLatin1String(table)), {targetId});
    // Selects by CurReportId, the template that owns the formula. Formulas of other templates that
    // read the target stay and are redirected at the end.
    exec(QStringLiteral("DELETE FROM main.FormCanculate WHERE CurReportId=?"), {targetId});

    // The row is bound by position: its eleven values must stand in the same order in the SELECT
    // above and the SET list below, with targetId twelfth for the WHERE. Columns not listed, such
    // as Caption, keep the target's values.
    QVariantList sizes = m.Row();
    sizes.append(targetId);
    exec(
        QStringLiteral("UPDATE main.ReportM SET StartRow=?, TailRow=?, RowNum=?, ColNum=?, TotalShowCol=?, "
                       "SheetSize=?, PaperOrient=?, BorderTop=?, BorderLeft=?, BorderBottom=?, BorderRight=? "
                       "WHERE Id=?"),
        sizes);

    const QVariantList ids{targetId, sourceId};
    exec(QStringLiteral(
             "INSERT INTO main.ReportRowCol (ReportId, RowOrCol, Seq, HeiOrWid) "
             "SELECT ?, RowOrCol, Seq, HeiOrWid FROM %1ReportRowCol WHERE ReportId=? ORDER BY RowOrCol, Seq")
             .arg(s),
         ids);
    // One list serves both the INSERT and the SELECT, so the two cannot drift apart.
    const QString headTail =
        QStringLiteral("HeadOrTail, Col, Row, StartCol, StartRow, EndCol, EndRow, IsTitle, ShowType, "
                       "AssociateField, ShowStr, "
                       "Font, FontStyle, FontSize, Align, LineType, LineSize, CellTextStyle");
    exec(QStringLiteral("INSERT INTO main.ReportHeadTail (ReportId, %2) SELECT ?, %2 FROM %1ReportHeadTail "
                        "WHERE ReportId=? ORDER BY Id")
             .arg(s, headTail),
         ids);
    // Id is left out, so the copies get new Ids. FName is copied unchanged, and the joins below
    // rely on it to pair old and new columns.
    const QString columns = QStringLiteral("FName, FieldType, SizeNum, DateStyle, Caption, IsCheckOnce, "
                                           "IsFiexedCol, EditType, IsCanculate, IsQuate, "
                                           "IsTotal, Font, FontStyle, FontSize, Align, ColNum");
    exec(QStringLiteral(
             "INSERT INTO main.ReportCol (ReportId, %2) SELECT ?, %2 FROM %1ReportCol WHERE ReportId=? "
             "ORDER BY Id")
             .arg(s, columns),
         ids);

    // Each copy finds its new column by the old column's identifier and its
    // new fixed row by the old row's number.
    exec(QStringLiteral("INSERT INTO main.ReportQuate (ColId, ReportId, TableName, FName) "
                        "SELECT n.Id, ?, q.TableName, q.FName FROM %1ReportQuate q "
                        "JOIN %1ReportCol o ON o.Id=q.ColId "
                        "JOIN main.ReportCol n ON n.ReportId=? AND n.FName=o.FName AND n.IsQuate=1 "
                        "WHERE o.ReportId=?")
             .arg(s),
         {targetId, targetId, sourceId});
    exec(QStringLiteral("INSERT INTO main.ReportFiexedRow (ColId, ReportId, ShowStr, RowNum) "
                        "SELECT n.Id, ?, f.ShowStr, f.RowNum FROM %1ReportFiexedRow f "
                        "JOIN %1ReportCol o ON o.Id=f.ColId "
                        "JOIN main.ReportCol n ON n.ReportId=? AND n.FName=o.FName AND n.IsFiexedCol=1 "
                        "WHERE f.ReportId=? ORDER BY f.RowNum")
             .arg(s),
         {targetId, targetId, sourceId});
    // Keyed maps from the source's rows to their copies, so that every later
    // copy finds its new keys by index whatever the size of the template.
    for (const char *sql :
         {"DROP TABLE IF EXISTS temp.PmStyleCol", "DROP TABLE IF EXISTS temp.PmStyleRow",
          "DROP TABLE IF EXISTS temp.PmStyleForm", "DROP TABLE IF EXISTS temp.PmStyleNewForm",
          "CREATE TEMP TABLE PmStyleCol (OldId INTEGER PRIMARY KEY, NewId INTEGER)",
          "CREATE TEMP TABLE PmStyleRow (OldId INTEGER PRIMARY KEY, NewId INTEGER)",
          "CREATE TEMP TABLE PmStyleForm (OldId INTEGER PRIMARY KEY, NewId INTEGER)"})
        exec(QLatin1String(sql), {});
    // With source column 5 and its copy 42 sharing an FName, the map holds (5, 42). FName must be
    // unique within the template, as must RowNum for the row map: a duplicate would give one OldId
    // two partners and break the primary key. SQLite numbers named parameters by first appearance,
    // hence targetId before sourceId.
    exec(QStringLiteral("INSERT INTO temp.PmStyleCol (OldId, NewId) SELECT o.Id, n.Id FROM %1ReportCol o "
                        "JOIN main.ReportCol n ON n.ReportId=:t AND n.FName=o.FName WHERE o.ReportId=:s")
             .arg(s),
         {targetId, sourceId});
    exec(QStringLiteral(
             "INSERT INTO temp.PmStyleRow (OldId, NewId) SELECT o.RowId, n.RowId FROM %1ReportFiexedRow o "
             "JOIN main.ReportFiexedRow n ON n.ReportId=:t AND n.RowNum=o.RowNum WHERE o.ReportId=:s")
             .arg(s),
         {targetId, sourceId});
    // The inner joins copy a cell only if both its column and its row are in the maps.
    exec(QStringLiteral(
             "INSERT INTO main.ReportForm (ReportId, ColId, RowId, EditType, EditCondition, ShowStr, "
             "IsCanculate, CanculateType) SELECT :t, c.NewId, r.NewId, f.EditType, f.EditCondition, "
             "f.ShowStr, f.IsCanculate, f.CanculateType FROM %1ReportForm f "
             "JOIN temp.PmStyleCol c ON c.OldId=f.ColId JOIN temp.PmStyleRow r ON r.OldId=f.RowId "
             "WHERE f.ReportId=:s ORDER BY f.Id")
             .arg(s),
         {targetId, sourceId});
    // The target's old cells are gone by now, so this holds just the cells copied above.
    exec(QStringLiteral("CREATE TEMP TABLE PmStyleNewForm AS SELECT Id, ColId, RowId FROM main.ReportForm "
                        "WHERE ReportId=?"),
         {targetId});
    // In SQLite the schema belongs to the index name, and the table is named without it.
    exec(QStringLiteral("CREATE INDEX temp.PmStyleNewFormKey ON PmStyleNewForm (ColId, RowId)"), {});
    // A cell is identified by its column and row. If column 5 became 42 and row 8 became 90,
    // source cell (5, 8) is paired with the new cell at (42, 90).
    exec(QStringLiteral(
             "INSERT INTO temp.PmStyleForm (OldId, NewId) SELECT f.Id, n.Id FROM %1ReportForm f "
             "JOIN temp.PmStyleCol c ON c.OldId=f.ColId JOIN temp.PmStyleRow r ON r.OldId=f.RowId "
             "JOIN temp.PmStyleNewForm n ON n.ColId=c.NewId AND n.RowId=r.NewId WHERE f.ReportId=:s")
             .arg(s),
         {sourceId});
    // Both the computed column and the column it reads are translated, and a term is copied only
    // when both are in the map. SeqNum keeps the terms in order.
    exec(QStringLiteral(
             "INSERT INTO main.ColCanculate (ColId, ReportId, SeqNum, ChoiceCol, Method) "
             "SELECT c.NewId, :t, cc.SeqNum, ch.NewId, cc.Method FROM %1ColCanculate cc "
             "JOIN temp.PmStyleCol c ON c.OldId=cc.ColId JOIN temp.PmStyleCol ch ON ch.OldId=cc.ChoiceCol "
             "WHERE cc.ReportId=:s ORDER BY cc.ColId, cc.SeqNum")
             .arg(s),
         {targetId, sourceId});
    // Formulas within the template; those over other templates do not survive.
    exec(QStringLiteral(
             "INSERT INTO main.FormCanculate (FormId, CurReportId, SeqNum, QuateReportId, QuateColId, "
             "QuateRowId, SingleMethod, Method) "
             "SELECT fm.NewId, :t, fc.SeqNum, fc.QuateReportId, qc.NewId, qr.NewId, fc.SingleMethod, "
             "fc.Method FROM %1FormCanculate fc "
             "JOIN %1ReportForm f ON f.Id=fc.FormId AND f.CanculateType=1 "
             "JOIN temp.PmStyleForm fm ON fm.OldId=fc.FormId "
             "JOIN temp.PmStyleCol qc ON qc.OldId=fc.QuateColId "
             "JOIN temp.PmStyleRow qr ON qr.OldId=fc.QuateRowId "
             "WHERE fc.CurReportId=:s ORDER BY fc.FormId, fc.SeqNum")
             .arg(s),
         {targetId, sourceId});
    // Temporary tables live as long as the connection, so they are removed here and not left for
    // the next copy.
    for (const char *sql : {"DROP TABLE temp.PmStyleCol", "DROP TABLE temp.PmStyleRow",
                            "DROP TABLE temp.PmStyleForm", "DROP TABLE temp.PmStyleNewForm"})
        exec(QLatin1String(sql), {});
    // These cells were copied with their flags but without formula terms, so the flags are reset
    // to those of a cell that is not calculated.
    exec(QStringLiteral("UPDATE main.ReportForm SET EditType=1, IsCanculate=0, CanculateType=-1 "
                        "WHERE ReportId=? AND IsCanculate=1 AND CanculateType=2"),
         {targetId});
    // Points other templates' formulas at the new column of the same name: if column 17 was
    // replaced by 42, QuateColId 17 becomes 42. Names are trimmed on both sides, so surrounding
    // blanks do not prevent a match.
    for (const auto &[oldId, name] : kept) {
        TAdoQuery q(db);
        q.Open(QStringLiteral("SELECT Id FROM main.ReportCol WHERE ReportId=? AND trim(FName)=?"),
               {targetId, name});
        if (!q.IsEmpty())
            exec(QStringLiteral(
                     "UPDATE main.FormCanculate SET QuateColId=? WHERE QuateColId=? AND QuateReportId=?"),
                 {q.Fields(0), oldId, targetId});
    }
    transaction.Commit();
}
