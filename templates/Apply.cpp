/*
 * Plans and carries out the step that gives a report template its own SQLite table.
 * PlanReportTable reads the template's definition and returns SQL text without changing the
 * database; a refusal travels as an AppError. CheckReportTable and ReportTableStatements turn that
 * exception into a reason string, so a check and a real apply refuse on the same grounds.
 * ApplyReport plans first, then draws the sheet file, then runs the statements and sets the
 * applied flag in one transaction. The IdCard functions hold the SQL expressions of the ID-number
 * indexes in one place, because lookups must repeat them word for word.
 */
#include "templates/Apply.h"

#include "core/Database.h"
#include "core/FieldTypes.h"
#include "core/Reference.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "templates/Render.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace
{
// Hidden fields every data table carries; report columns may not take them.
const QStringList kReservedNames = {QStringLiteral("Id"),          QStringLiteral("UnitId"),
                                    QStringLiteral("UnitCode"),    QStringLiteral("OutFlag"),
                                    QStringLiteral("RecieveFlag"), QStringLiteral("RowNum")};

// Ignores case because SQLite does so for column names: "rownum" would clash with "RowNum".
bool IsReserved(const QString &name)
{
    for (const QString &r : kReservedNames)
        if (r.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// An empty result means the type is not allowed for a hidden field; PlanReportTable turns it into
// a refusal.
QString HiddenFieldType(int fieldType)
{
    switch (fieldType) {
    case kFieldInteger:
        return QStringLiteral("INTEGER");
    case kFieldText:
        return QStringLiteral("VARCHAR(255) COLLATE NOCASE");
    case kFieldAutoNumber:
        return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    default:
        return {};
    }
}

// Type of a visible report column. An auto number becomes a plain INTEGER here, since the table's
// one counting key is the hidden Id. An empty result makes PlanReportTable refuse the column.
QString ColumnType(int fieldType, int sizeNum, int dateStyle)
{
    switch (fieldType) {
    case kFieldInteger:
        return QStringLiteral("INTEGER DEFAULT 0");
    case kFieldText:
        // A stored size of 0 or less is raised to 1, so the declared length is at least
        // VARCHAR(1).
        return QStringLiteral("VARCHAR(%1) COLLATE NOCASE").arg(std::max(sizeNum, 1));
    case kFieldSingle:
    case kFieldDouble:
        return QStringLiteral("REAL");
    case kFieldAutoNumber:
        return QStringLiteral("INTEGER");
    case kFieldYesNo:
        return QStringLiteral("INTEGER NOT NULL DEFAULT 0");
    case kFieldDate:
        return DateStyleWidth(dateStyle) > 0
                   ? QStringLiteral("VARCHAR(%1) COLLATE NOCASE").arg(DateStyleWidth(dateStyle))
                   : QString();
    default:
        return {};
    }
}

// The table name travels with the statements so that ApplyReport can name the table when creating
// it fails.
struct TablePlan {
    QString table;
    QStringList statements;
};

// Builds the statements, or throws AppError with the reason for refusing.
TablePlan PlanReportTable(int reportId, TConnection db)
{
    if (db.IsNull() || !db->Connected())
        throw AppError(QStringLiteral("年度数据库未连接"));

    TAdoQuery m(db);
    m.Open(QStringLiteral("SELECT TableName FROM ReportM WHERE Id=?"), {reportId});
    if (m.Eof())
        throw AppError(QStringLiteral("报表不存在"));
    const QString table = m.Fields(0).toString().trimmed();
    // SQLite keeps every name starting with "sqlite_" for itself; a template
    // from another installation may carry one all the same.
    if (!IsValidIdentifier(table) || table.startsWith(QStringLiteral("sqlite_"), Qt::CaseInsensitive))
        throw AppError(QStringLiteral("报表数据表名不合法：") + table);
    if (db->HasTable(table))
        throw AppError(QStringLiteral("报表数据表已经存在：") + table);

    QStringList columns;
    // Shared by hidden fields and report columns, and kept in lower case: "Name" and "NAME" count
    // as one, as they do in SQLite, which would reject the CREATE TABLE.
    QSet<QString> seen;
    const auto addColumn = [&](const QString &name, const QString &type) {
        if (!IsValidIdentifier(name))
            throw AppError(QStringLiteral("字段名不合法：") + name);
        if (seen.contains(name.toLower()))
            throw AppError(QStringLiteral("字段名重复：") + name);
        seen.insert(name.toLower());
        columns << QuoteIdentifier(name) + u' ' + type;
    };

    bool hasCounterId = false;
    TAdoQuery h(db);
    h.Open(QStringLiteral("SELECT FName, FieldType FROM ReportHiddenField WHERE ReportId=? ORDER BY rowid"),
           {reportId});
    for (; !h.Eof(); h.Next()) {
        const QString name = h.Fields(0).toString().trimmed();
        const QString type = HiddenFieldType(h.Fields(1).toInt());
        if (type.isEmpty())
            throw AppError(QStringLiteral("隐藏字段类型不合法：") + name);
        // The counting type is accepted once and on Id alone, because its SQL type includes
        // PRIMARY KEY and a table can declare just one. A second Id of this type is refused here,
        // before addColumn would report a duplicate.
        if (h.Fields(1).toInt() == 5) {
            if (name.compare(QStringLiteral("Id"), Qt::CaseInsensitive) != 0 || hasCounterId)
                throw AppError(QStringLiteral("只有隐藏字段Id可以是自动编号：") + name);
            hasCounterId = true;
        }
        addColumn(name, type);
    }
    // Looked up in lower case because that is how addColumn stores names. The other reserved names
    // may be absent from a template.
    for (const char *required : {"Id", "UnitId", "UnitCode"})
        if (!seen.contains(QString::fromLatin1(required).toLower()))
            throw AppError(QStringLiteral("缺少隐藏字段：") + QString::fromLatin1(required));
    // Id may be present as a plain INTEGER and pass the loop above, so its counting type is
    // checked separately.
    if (!hasCounterId)
        throw AppError(QStringLiteral("隐藏字段Id必须是自动编号"));

    QStringList indexColumns;
    QStringList idColumns;
    TAdoQuery c(db);
    c.Open(QStringLiteral("SELECT FName, FieldType, SizeNum, DateStyle, IsCheckOnce, IsQuate FROM ReportCol "
                          "WHERE ReportId=? ORDER BY Id"),
           {reportId});
    for (; !c.Eof(); c.Next()) {
        const QString name = c.Fields(0).toString().trimmed();
        const int fieldType = c.Fields(1).toInt();
        // Tested against the fixed list, not against the hidden fields found above, so a column
        // named RowNum is refused even when this template has no such hidden field.
        if (IsReserved(name))
            throw AppError(QStringLiteral("字段名是系统保留字段：") + name);
        if (fieldType == 7 && !IsDateStyle(c.Fields(3).toInt()))
            throw AppError(QStringLiteral("日期字段没有日期格式：") + name);
        const QString type = ColumnType(fieldType, c.Fields(2).toInt(), c.Fields(3).toInt());
        if (type.isEmpty())
            throw AppError(QStringLiteral("字段类型不合法：") + name);
        addColumn(name, type);
        // Text columns marked by either flag get a plain index. A column with IsCheckOnce set also
        // goes to idColumns and so receives the three expression indexes as well.
        if (fieldType == 2 && (ParseYesNo(c.Fields(4).toString()) || ParseYesNo(c.Fields(5).toString())))
            indexColumns << name;
        if (ParseYesNo(c.Fields(4).toString()))
            idColumns << name;
    }

    const QString quoted = QuoteIdentifier(table);
    TablePlan plan{table, {}};
    // The table must come first, since the index statements that follow refer to it and
    // ApplyReport runs the list in order.
    plan.statements << QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted, columns.join(QStringLiteral(", ")));
    // Index names share one namespace within an SQLite database, so each starts with the table
    // name: table T gets T_unitidIndex, T_unitcodeIndex, T_Index1 and so on.
    const auto index = [&](const QString &suffix, const QString &column) {
        plan.statements << QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                               .arg(QuoteIdentifier(table + u'_' + suffix), quoted, QuoteIdentifier(column));
    };
    index(QStringLiteral("unitidIndex"), QStringLiteral("UnitId"));
    index(QStringLiteral("unitcodeIndex"), QStringLiteral("UnitCode"));
    for (int i = 0; i < indexColumns.size(); ++i)
        index(QStringLiteral("Index%1").arg(i + 1), indexColumns.at(i));
    for (const QString &column : std::as_const(idColumns))
        plan.statements << IdCardIndexStatements(table, column);
    return plan;
}
} // namespace

// SQLite uses an expression index only when the query contains the same expression, so lookups
// should build theirs with this function. The upper() makes a trailing x equal to X.
QString IdCardKeyExpression(const QString &quotedColumn)
{
    return QStringLiteral("upper(trim(") + quotedColumn + QStringLiteral("))");
}

// Characters 1 to 6 and 9 to 17 are kept, which drops 7, 8 and the last: ABCDEFGHIJKLMNOPQR
// becomes ABCDEFIJKLMNOPQ. The case has no else, so any other length yields NULL, which equals
// nothing in a comparison.
QString IdCardShortFormExpression(const QString &quotedColumn)
{
    const QString t = QStringLiteral("trim(") + quotedColumn + u')';
    return QStringLiteral("(case when length(") + t + QStringLiteral(")=18 then substr(") + t +
           QStringLiteral(",1,6)||substr(") + t + QStringLiteral(",9,9) end)");
}

// Condition of a partial index: SQLite considers that index only when the query's own WHERE
// implies it, so a lookup has to repeat this text.
QString IdCardFifteenCondition(const QString &quotedColumn)
{
    return QStringLiteral("length(trim(") + quotedColumn + QStringLiteral("))=15");
}

// The order is fixed: IdCardIndexStatements pairs names 0, 1 and 2 with the key, the short form
// and the 15-character index.
QStringList IdCardIndexNames(const QString &table, const QString &column)
{
    return {table + u'_' + column + QStringLiteral("_IdKey"),
            table + u'_' + column + QStringLiteral("_IdShort"),
            table + u'_' + column + QStringLiteral("_Id15")};
}

// Takes bare names and quotes them itself; the index names are built from the bare names before
// quoting.
QStringList IdCardIndexStatements(const QString &table, const QString &column)
{
    const QStringList names = IdCardIndexNames(table, column);
    const QString quotedTable = QuoteIdentifier(table);
    const QString quotedColumn = QuoteIdentifier(column);
    return {QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                .arg(QuoteIdentifier(names[0]), quotedTable, IdCardKeyExpression(quotedColumn)),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                .arg(QuoteIdentifier(names[1]), quotedTable, IdCardShortFormExpression(quotedColumn)),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3) WHERE %4")
                .arg(QuoteIdentifier(names[2]), quotedTable, IdCardKeyExpression(quotedColumn),
                     IdCardFifteenCondition(quotedColumn))};
}

QString CheckReportTable(int reportId, TConnection db)
{
    QString error;
    ReportTableStatements(reportId, db, &error);
    return error;
}

// On success *error is left untouched, so a caller should pass in an empty string, as
// CheckReportTable does.
QStringList ReportTableStatements(int reportId, TConnection db, QString *error)
{
    try {
        return PlanReportTable(reportId, db).statements;
    } catch (const AppError &e) {
        if (error)
            *error = e.message();
        return {};
    }
}

bool ApplyReport(int reportId, TCell5 &cell, const QString &sheetFileName, TConnection db, QString *error)
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    TablePlan plan;
    try {
        // Planning comes before the file work, so a refused template costs no drawing.
        plan = PlanReportTable(reportId, db);
    } catch (const AppError &e) {
        return fail(e.message());
    }

    // The cache is always drawn anew from the template as it stands now.
    QDir().mkpath(QFileInfo(sheetFileName).absolutePath());
    QFile::remove(sheetFileName);
    int first = 0, startRow = 0, tailRow = 0;
    try {
        if (!LoadReportToCellFile(cell, reportId, false, first, startRow, tailRow, nullptr, db, 0,
                                  sheetFileName))
            return fail(QStringLiteral("报表样式读取失败"));
    } catch (const AppError &e) {
        // Drawing may have stopped after the file was begun, so the file is removed.
        QFile::remove(sheetFileName);
        return fail(e.message());
    }

    try {
        // SQLite rolls back CREATE TABLE and CREATE INDEX like any other change, so the table, its
        // indexes and the IsApply flag take effect together at Commit or not at all.
        TTransaction transaction(db);
        for (const QString &sql : plan.statements)
            db->Exec(sql);
        db->Exec(QStringLiteral("UPDATE ReportM SET IsApply=1 WHERE Id=?"), {reportId});
        transaction.Commit();
    } catch (const AppError &e) {
        // The sheet file lies outside the database transaction and has to be removed by hand.
        QFile::remove(sheetFileName);
        return fail(QStringLiteral("创建报表数据表失败：") + plan.table + QLatin1Char('\n') + e.message());
    }
    return true;
}
