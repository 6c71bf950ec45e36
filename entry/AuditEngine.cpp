/*
 * Audits the stored rows of units against the templates of their reports: dates, quoted values, ID
 * numbers, column formulas and the table formulas of fixed-row reports. TDataAudit reads the
 * templates of its reports together and can hand them on to later audits through the connection.
 * For one report, Audit builds a ReportAudit, which loads the rows, and then steps the units
 * through it. With screening on, a pass over the rows first picks out the units that could fail,
 * and just those go through the full checks. Findings go line by line to a GBK listing, which has
 * to be started before it is appended to.
 */
#include "entry/AuditEngine.h"

#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "core/ReportKind.h"
#include "entry/FormulaEngine.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
// Written out in full because the listing is opened without QIODevice::Text, so Qt translates no
// line ends.
const QString kLineEnd = QStringLiteral("\r\n");

// A column the audit checks: a date, a quoted value, a unique number or a
// column formula.
bool checkedColumn(int fieldType, bool quoted, bool checkOnce, bool calculated)
{
    return fieldType == kFieldDate || quoted || checkOnce || calculated;
}

// Empty without a query for a report that is not fixed-row, since only those have table formulas.
// The CanculateType filter has to stay the same as in Templates::Load, or AuditReadTables would
// name other tables than the audit reads.
QVector<FormulaCellDef> tableFormulas(const TRpt &report, TConnection conn, const QString &suffix)
{
    if (report.RepType != kFixedReport)
        return {};
    return LoadFormulaCells(conn, QStringLiteral("c.CurReportId=? and f.CanculateType in (1,2)"), {report.Id},
                            suffix);
}
} // namespace

// Reads one ReportM row and throws AppError when reportId has none, so a caller never works on a
// half-filled TRpt.
TRpt ReadRpt(int reportId, TConnection db)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("select TableName, RepNum, ShowStr, UnitType, Id, MoneyUnit, RepType, StartRow "
                          "from ReportM where Id=?"),
           {reportId});
    if (q.Eof())
        throw AppError(QStringLiteral("报表不存在：") + QString::number(reportId));
    TRpt r;
    r.TableName = q.AsString(QStringLiteral("TableName"));
    r.Title = q.AsString(QStringLiteral("RepNum")) + u' ' + q.AsString(QStringLiteral("ShowStr"));
    r.UnitType = q.AsString(QStringLiteral("UnitType"));
    // A blank or NULL unit type becomes "0", which Audit and Screen take to mean that units of
    // every type are audited.
    if (r.UnitType.trimmed().isEmpty())
        r.UnitType = QStringLiteral("0");
    r.Id = q.FieldByName(QStringLiteral("Id")).toInt();
    r.MoneyUnit = q.FieldByName(QStringLiteral("MoneyUnit")).toInt();
    r.RepType = q.FieldByName(QStringLiteral("RepType")).toInt();
    r.StartRow = q.FieldByName(QStringLiteral("StartRow")).toInt();
    return r;
}

// Creates the folder first, because QFile::open does not make missing directories. Append mode
// keeps what the file already holds, so several audits can write into one listing;
// StartErrorListing is what empties it.
TErrorListing::TErrorListing(const QString &fullName)
    : fileName(fullName), file(std::make_unique<QFile>(fullName))
{
    QDir().mkpath(QFileInfo(fullName).absolutePath());
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        throw AppError(QStringLiteral("无法创建错误文件：") + fullName + u' ' + file->errorString());
}

TErrorListing::~TErrorListing() = default;

// Encodes the text as GBK, adds the line end and flushes at once, so the findings written so far
// are out of the buffer when a later check throws. A short write counts as a failure just like a
// failed flush. Throws after Close.
void TErrorListing::WriteLine(const QString &text)
{
    if (!file->isOpen())
        throw AppError(QStringLiteral("错误文件已关闭：") + fileName);
    const QByteArray bytes = ToGbk(text + kLineEnd);
    if (file->write(bytes) != bytes.size() || !file->flush())
        throw AppError(QStringLiteral("写错误文件失败：") + fileName + u' ' + file->errorString());
}

// Only kErrorLinePlain writes text; the two heading kinds ignore it and write a fixed sentence
// between two blank lines. editing matters for kErrorLineHeader alone. A kind not listed writes
// nothing.
void TErrorListing::WriteErrorLine(const QString &text, int kind, bool editing)
{
    switch (kind) {
    case kErrorLinePlain:
        WriteLine(text);
        break;
    case kErrorLineNotSaved:
        WriteLine(QString());
        WriteLine(QStringLiteral("★以下数据是错误的数据，请在报表中修改数据后保存，否则不保存错误数据:"));
        WriteLine(QString());
        break;
    case kErrorLineHeader:
        WriteLine(QString());
        WriteLine(editing ? QStringLiteral("★以下数据是错误的数据，如需临时保存数据，请导出Excel:")
                          : QStringLiteral("★以下数据是错误的数据:"));
        WriteLine(QString());
        break;
    default:
        break;
    }
}

// May be called again without effect; a WriteLine after it throws.
void TErrorListing::Close()
{
    if (file->isOpen())
        file->close();
}

// Replaces control characters and the characters Windows forbids in file names by "_", one for
// one, and then trims the ends. For example "a/b:c" becomes "a_b_c". The result is never empty.
QString SafeFileName(const QString &name)
{
    QString safe;
    safe.reserve(name.size());
    for (QChar c : name) {
        const bool bad = c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' ||
                         c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c.unicode() == 0x7f;
        safe += bad ? QChar(u'_') : c;
    }
    safe = safe.trimmed();
    // Starts true so that an empty name counts as dots only: "" becomes "_" and ".." becomes
    // "_..", which no longer means the parent folder.
    bool onlyDots = true;
    for (QChar c : safe)
        onlyDots = onlyDots && c == u'.';
    if (onlyDots)
        safe = QStringLiteral("_") + safe;
    return safe;
}

// Gives the path that StartErrorListing uses for the same name, without creating anything. "Error"
// is appended directly, so the path from GetAppPath has to end in a separator.
QString ErrorListingPath(const QString &fileName)
{
    return JoinPath(GetAppPath() + QStringLiteral("Error"), SafeFileName(fileName));
}

// Deletes the listing of an earlier run before creating an empty one. Without the deletion the old
// findings would stay in front of the new ones, because TErrorListing appends. Returns the full
// name that EnsureFile reports and throws when the file cannot be made.
QString StartErrorListing(const QString &fileName)
{
    const QString folder = GetAppPath() + QStringLiteral("Error");
    const QString safe = SafeFileName(fileName);
    DeleteFileIfExists(JoinPath(folder, safe));
    QString fullName;
    if (!EnsureFile(folder, safe, fullName))
        throw AppError(QStringLiteral("无法创建错误文件：") + JoinPath(folder, safe));
    return fullName;
}

namespace
{
bool gAuditScreening = true;
// Up to this many units read their own rows through the UnitCode index;
// more read the whole table once.
constexpr int kFewUnits = 200;

// One checked column of a report. The template part is read once and shared between audits; Index
// and FormulaIndexes are filled later by the ReportAudit constructor in its own copy, because they
// are positions in the select list that this audit builds.
struct AuditColumn {
    QString FName;
    QString Caption;
    int FieldType = 0;
    int DateStyle = 0;
    bool IsCheckOnce = false;
    bool IsQuate = false;
    bool IsCanculate = false;
    QString QuoteTable;
    QString QuoteField;
    QVector<FormulaTermDef> Formula; // column formula: FName and Method of each term
    int Index = -1;                  // position in the data table's rows
    QVector<int> FormulaIndexes;     // positions of the formula's columns (-1 missing)
};

// What an audit consults of one report's template.
struct AuditedReport {
    QVector<AuditColumn> Columns;  // the checked ones, in ColNum order
    QVector<FormulaCellDef> Cells; // the table formulas of a fixed-row report
};

QString JsonList(const QStringList &items)
{
    QString json = QStringLiteral("[");
    for (int i = 0; i < items.size(); ++i) {
        if (i)
            json += u',';
        json += u'"';
        for (QChar c : items.at(i)) {
            if (c == u'"' || c == u'\\')
                json += u'\\';
            if (c.unicode() < 0x20)
                json += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
            else
                json += c;
        }
        json += u'"';
    }
    return json + u']';
}
} // namespace

// The templates of an audit's reports and the columns of the tables they
// read, each read for all reports at once: per report and call these
// statements cost several times the reading of one unit's rows.
struct TDataAudit::Templates {
    QSet<QString> Tables;                   // lower-case names of the connection's tables
    QHash<int, AuditedReport> Reports;      // by ReportM.Id
    QHash<QString, QStringList> FieldNames; // lower-case table name -> its columns

    // Adds the reports that are not in Reports yet, so it can be called again on templates that
    // already hold others. It reads the checked columns, then their formula terms, then the table
    // formulas, and last the column names of the tables those use. A report is entered in Reports
    // before anything of it is read, so after an exception it looks loaded though it is empty;
    // loadTemplates deals with that.
    void Load(const QList<TRpt> &reports, TConnection conn, const QString &suffix)
    {
        TDatabase *db = &*conn;
        QVariantList ids, fixedIds;
        for (const TRpt &r : reports) {
            // Covers a report that an earlier call loaded as well as one that stands twice in the
            // list; its columns would otherwise be appended a second time.
            if (Reports.contains(r.Id))
                continue;
            Reports.insert(r.Id, AuditedReport());
            ids << r.Id;
            if (r.RepType == kFixedReport)
                fixedIds << r.Id;
        }
        if (ids.isEmpty())
            return;
        // A list of values, not json_each: SQLite would read the json anew
        // for every row it tests.
        auto marks = [](const QVariantList &values) {
            // One placeholder per value: three values give "?,?,?". The same list is then bound as
            // the parameters.
            return QStringList(values.size(), QStringLiteral("?")).join(u',');
        };
        // Holds a position and not a pointer, because Columns may move its elements while it
        // grows.
        QHash<int, std::pair<int, int>> columnAt; // ReportCol.Id -> report, position
        db->ForEachRow(
            QStringLiteral(
                "select c.ReportId, c.Id, c.FName, c.Caption, c.FieldType, c.DateStyle, c.IsCheckOnce, "
                "c.IsQuate, c.IsCanculate, q.TableName, q.FName from ReportCol c left join ReportQuate "
                "q on c.Id = q.ColId where c.ReportId in (") +
                marks(ids) + QStringLiteral(") order by c.ReportId, c.ColNum"),
            ids, [&](sqlite3_stmt *st) {
                const int reportId = ColumnValue(st, 0).toInt();
                const auto report = Reports.find(reportId);
                if (report == Reports.end())
                    return;
                AuditColumn c;
                c.FieldType = ColumnValue(st, 4).toInt();
                c.IsCheckOnce = ColumnValue(st, 6).toInt() != 0;
                c.IsQuate = ColumnValue(st, 7).toInt() != 0;
                c.IsCanculate = ColumnValue(st, 8).toInt() != 0;
                // Nothing consults a column that no check reads (most of a
                // fixed report's), nor the formula of such a column.
                if (!checkedColumn(c.FieldType, c.IsQuate, c.IsCheckOnce, c.IsCanculate))
                    return;
                c.FName = ColumnValue(st, 2).toString();
                c.Caption = ColumnValue(st, 3).toString();
                c.DateStyle = ColumnValue(st, 5).toInt();
                c.QuoteTable = ColumnValue(st, 9).toString();
                c.QuoteField = ColumnValue(st, 10).toString();
                // The size before the append is the position the column is about to get: 0 for a
                // report's first checked column.
                columnAt.insert(ColumnValue(st, 1).toInt(), {reportId, int(report->Columns.size())});
                report->Columns << std::move(c);
            });
        // The terms come in SeqNum order, which the check depends on because the operator of a
        // term applies to the term after it. Terms of columns that were passed over above have no
        // entry in columnAt and are dropped.
        db->ForEachRow(QStringLiteral("select c.ColId, cc.FName, c.Method from ColCanculate c "
                                      "join ReportCol cc on c.ChoiceCol = cc.Id "
                                      "where c.ColId in (select Id from ReportCol where ReportId in (") +
                           marks(ids) + QStringLiteral(")) order by c.ColId, c.SeqNum"),
                       ids, [&](sqlite3_stmt *st) {
                           const auto at = columnAt.constFind(ColumnValue(st, 0).toInt());
                           if (at == columnAt.constEnd())
                               return;
                           FormulaTermDef t;
                           t.FName = ColumnValue(st, 1).toString();
                           t.Method = ColumnValue(st, 2).toString().trimmed();
                           Reports[at->first].Columns[at->second].Formula << t;
                       });
        // One statement serves all fixed-row reports, and the cells are then shared out by their
        // ReportId. Skipped when there is no such report, since the list would be empty.
        if (!fixedIds.isEmpty())
            for (FormulaCellDef &cell :
                 LoadFormulaCells(conn,
                                  QStringLiteral("c.CurReportId in (") + marks(fixedIds) +
                                      QStringLiteral(") and f.CanculateType in (1,2)"),
                                  fixedIds, suffix)) {
                const auto report = Reports.find(cell.ReportId);
                if (report != Reports.end())
                    report->Cells << std::move(cell);
            }
        // The columns of the reports' own tables and of the tables their
        // formulas read.
        QStringList names;
        // The empty list entered here also marks the name as asked, so a table read by many
        // formulas is listed once. A table that does not exist keeps the empty list, and ColumnsOf
        // then answers with it instead of asking the connection.
        auto ask = [&](const QString &name) {
            if (!name.isEmpty() && !FieldNames.contains(name.toLower())) {
                FieldNames.insert(name.toLower(), QStringList());
                names << name;
            }
        };
        for (const TRpt &r : reports)
            ask(r.TableName + suffix);
        for (const AuditedReport &t : std::as_const(Reports))
            for (const FormulaCellDef &cell : t.Cells)
                for (const FormulaTermDef &term : cell.Terms)
                    ask(term.Table);
        if (names.isEmpty())
            return;
        db->ForEachRow(
            QStringLiteral("select t.value, p.name from json_each(?) t join pragma_table_info(t.value) p "
                           "order by t.key, p.cid"),
            {JsonList(names)}, [&](sqlite3_stmt *st) {
                FieldNames[ColumnValue(st, 0).toString().toLower()] << ColumnValue(st, 1).toString();
            });
    }
};

namespace
{

// Everything one AuditUnitData call reads once and then consults per unit.
class ReportAudit
{
public:
    // Loads everything the units need before the first one is audited: checks that the table
    // exists, copies the template, runs the screen if wanted, reads the rows and resolves the
    // column positions. report, listing and the column names in templates are held by reference
    // and have to outlive this object. The units query is moved, so the caller must go back to
    // First before stepping through it.
    ReportAudit(const TRpt &report, TConnection conn, int year, TErrorListing &listing, bool useWorkTables,
                const QVariantList &codes, TAdoQuery &units, bool screen,
                const TDataAudit::Templates &templates)
        : report(report), conn(conn), year(year), listing(listing),
          suffix(useWorkTables ? QStringLiteral("Tmp") : QString()),
          decimals(GetDecimalPlaces(report.MoneyUnit)), tables(templates.Tables), unitCodes(codes),
          knownFieldNames(templates.FieldNames)
    {
        // Both sides of a comparison are rounded first, so the limit only has to tell binary noise
        // from a real difference in the last decimal. With 2 decimals 12.34 against 12.35 differs
        // by 0.01, which is above 0.0015 and gives a finding, while a difference of 1e-12 passes.
        // With 4 decimals the smallest real step is 0.0001 against 0.000015. Any other number of
        // decimals asks for equality.
        tolerance = decimals == 2 ? 0.0015 : decimals == 4 ? 0.000015 : 0.0;
        table = report.TableName + suffix;
        if (!tables.contains(table.toLower()))
            throw AppError(QStringLiteral("报表【") + report.Title + QStringLiteral("】的数据表") + table +
                           QStringLiteral("不存在！"));
        // Audit makes sure that the report is loaded before it gets here. An id that is missing
        // would yield an empty template, and the report would pass with nothing checked.
        const AuditedReport &tmpl = templates.Reports[report.Id];
        columns = tmpl.Columns;
        if (report.RepType == kFixedReport)
            cells = tmpl.Cells;
        // A report without a checked column or a table formula has nothing to
        // compare: its rows, often the bulk of a received pack, stay unread.
        const bool checked =
            !cells.isEmpty() || std::any_of(columns.cbegin(), columns.cend(), [](const auto &c) {
                return checkedColumn(c.FieldType, c.IsQuate, c.IsCheckOnce, c.IsCanculate);
            });
        if (checked) {
            if (screen)
                suspects = Screen(units);
            // For example, of 5000 units three are suspect: unitCodes is empty because there are
            // too many units to list, so the three codes are collected and ReferencedRows later
            // reads the other reports for them alone.
            if (suspects) {
                // The units that may fail read their rows as the full check
                // does, and the other reports' rows for their codes only.
                if (unitCodes.isEmpty() && suspects->size() <= kFewUnits)
                    for (units.First(); !units.Eof(); units.Next())
                        if (suspects->contains(units.FieldByName(QStringLiteral("id")).toLongLong()))
                            referencedCodes << units.FieldByName(QStringLiteral("UnitCode"));
                // Without a suspect no row is read, but the column positions are still needed,
                // because the loop at the end of the constructor takes them from noRows.
                if (!suspects->isEmpty())
                    LoadOwnRows(&*suspects);
                else
                    noRows.Columns = ColumnPositions(ReadColumns());
            } else {
                LoadOwnRows(nullptr);
            }
        } else {
            // A table without Id or UnitId is refused here with the same error as ScanOwnRows
            // gives, although its rows are not needed.
            const QStringList names = ColumnsOf(table);
            if (!names.contains(QStringLiteral("Id"), Qt::CaseInsensitive) ||
                !names.contains(QStringLiteral("UnitId"), Qt::CaseInsensitive))
                throw AppError(QStringLiteral("数据表") + table + QStringLiteral("缺少Id或UnitId列！"));
        }
        // Names are resolved to positions once, so that the row loops need no lookup. A column the
        // table lacks gets -1: Value then throws for it, and AuditColumnFormula reports a missing
        // term before it uses the position.
        for (AuditColumn &c : columns) {
            c.Index = noRows.Columns.value(c.FName.toLower(), -1);
            for (const FormulaTermDef &t : c.Formula)
                c.FormulaIndexes << noRows.Columns.value(t.FName.toLower(), -1);
        }
    }

    // Runs the full checks of the unit on which units stands and returns false when one of them
    // wrote a finding. Everything kept per unit (identity, headerWritten, rows) is set here, so
    // the private checks are valid only when called from here.
    bool AuditUnit(const TAdoQuery &units)
    {
        unitId = units.FieldByName(QStringLiteral("id")).toLongLong();
        unitCode = units.AsString(QStringLiteral("UnitCode"));
        unitName = units.AsString(QStringLiteral("Name"));
        headerWritten = false;
        if (suspects && !suspects->contains(unitId))
            return true; // the screen found nothing that could fail
        const auto found = ownRows.constFind(unitId);
        // noRows carries the column positions too, so a formula column that the table lacks is
        // reported even for a unit without rows.
        rows = found == ownRows.constEnd() ? &noRows : &*found;
        bool ok = true;
        // The results are joined with &=, which always evaluates its right side, so a failed check
        // does not keep the later ones from writing their findings. One column can go through
        // several checks.
        for (const AuditColumn &c : columns) {
            if (c.FieldType == kFieldDate)
                ok &= AuditDateColumn(c);
            if (c.IsQuate)
                ok &= AuditQuoteColumn(c);
            if (c.IsCheckOnce)
                ok &= AuditIdColumn(c);
            if (c.IsCanculate)
                ok &= AuditColumnFormula(c);
        }
        if (report.RepType == kFixedReport)
            ok &= AuditTableFormulas(units);
        return ok;
    }

private:
    // Only the columns that a check or a formula reads: a department's
    // table holds hundreds of thousands of rows, most of their columns
    // unchecked. Missing columns are left out, as "select *" would lack them.
    // The columns of a table, read once per call.
    QStringList ColumnsOf(const QString &name)
    {
        // Looks in the names read with the templates first and then in this audit's own cache;
        // only a table unknown to both is asked from the connection.
        const QString key = name.toLower();
        const auto known = knownFieldNames.constFind(key);
        if (known != knownFieldNames.constEnd())
            return *known;
        auto it = fieldNames.constFind(key);
        if (it == fieldNames.constEnd())
            it = fieldNames.insert(key, conn->FieldNames(name));
        return *it;
    }

    // Built at the first call and then fixed. The screen and LoadOwnRows both read this list, and
    // every column position used for the report's own rows is an index into it, so its order must
    // not change during an audit.
    const QStringList &ReadColumns()
    {
        if (readColumns)
            return *readColumns;
        const QStringList existing = ColumnsOf(table);
        QStringList select;
        // Takes the spelling of the table itself and adds a column once, whatever the case of the
        // name in the template. A name the table lacks is passed over silently; the checks find
        // that out from the missing position.
        auto want = [&](const QString &name) {
            for (const QString &e : existing)
                if (e.compare(name, Qt::CaseInsensitive) == 0) {
                    if (!select.contains(e, Qt::CaseInsensitive))
                        select << e;
                    return;
                }
        };
        want(QStringLiteral("Id"));
        want(QStringLiteral("UnitId"));
        want(QStringLiteral("RowNum"));
        for (const AuditColumn &c : columns) {
            if (c.FieldType == kFieldDate || c.IsQuate || c.IsCheckOnce || c.IsCanculate)
                want(c.FName);
            if (c.IsCanculate)
                for (const FormulaTermDef &t : c.Formula)
                    want(t.FName);
        }
        for (const FormulaCellDef &cell : cells) {
            want(cell.FName);
            // A term reads the report's own table when it quotes no report, or when the report it
            // quotes is stored in this very table. The remaining terms are served by
            // ReferencedRows and ScanOtherTables.
            for (const FormulaTermDef &t : cell.Terms)
                if (t.QuateReportId == 0 || t.Table.compare(table, Qt::CaseInsensitive) == 0)
                    want(t.FName);
        }
        readColumns = select;
        return *readColumns;
    }

    // Doubles a quote inside the name, as SQL wants it in a quoted identifier: a"b becomes "a""b".
    static QString QuotedName(QString name)
    {
        return u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"';
    }

    static QHash<QString, int> ColumnPositions(const QStringList &select)
    {
        QHash<QString, int> names;
        for (int i = 0; i < select.size(); ++i)
            names.insert(select.at(i).toLower(), i);
        return names;
    }

    // Steps the report's rows of the audited units in Id order, the columns
    // of ReadColumns; throws when the table lacks Id or UnitId.
    void ScanOwnRows(const QStringList &select, const std::function<void(sqlite3_stmt *)> &onRow) const
    {
        QStringList quoted;
        for (const QString &name : select)
            quoted << QuotedName(name);
        if (!select.contains(QStringLiteral("Id"), Qt::CaseInsensitive) ||
            !select.contains(QStringLiteral("UnitId"), Qt::CaseInsensitive))
            throw AppError(QStringLiteral("数据表") + table + QStringLiteral("缺少Id或UnitId列！"));
        // The Id order is relied upon: the first row with a given RowNum is the one the formulas
        // use, and RowNumber counts from a unit's first Id. When unitCodes is empty there is no
        // where clause and nothing is bound.
        conn->ForEachRow(QStringLiteral("select ") + quoted.join(u',') + QStringLiteral(" from ") +
                             QuoteIdentifier(table) + UnitFilter(QStringLiteral("UnitCode"), unitCodes) +
                             QStringLiteral(" order by Id"),
                         unitCodes, onRow);
    }

    // only: the units whose rows are kept (nullptr: every unit's).
    void LoadOwnRows(const QSet<qint64> *only)
    {
        // Reads the rows once and groups them by UnitId in ownRows, with the values in the order
        // of ReadColumns. noRows gets the same column positions, whether or not any row is kept.
        const QStringList &select = ReadColumns();
        const QHash<QString, int> names = ColumnPositions(select);
        const int idCol = names.value(QStringLiteral("id"), -1);
        const int unitCol = names.value(QStringLiteral("unitid"), -1);
        const int rowNumCol = names.value(QStringLiteral("rownum"), -1);
        noRows.Columns = names;
        const int count = int(select.size());
        ScanOwnRows(select, [&](sqlite3_stmt *st) {
            // The unit is tested before the values are copied, so the rows of units that passed
            // the screen cost hardly more than the step itself.
            const qint64 unit = IntegerOf(st, unitCol);
            if (only && !only->contains(unit))
                return;
            QVector<QVariant> values;
            values.reserve(count);
            for (int i = 0; i < count; ++i)
                values << ColumnValue(st, i);
            UnitTableRows &r = ownRows[unit];
            if (r.Columns.isEmpty())
                r.Columns = names;
            // Id and RowNum have to be taken out before values is moved into Add. A table without
            // a RowNum column gives 0 for every row.
            const qint64 id = values.at(idCol).toLongLong();
            const int rowNum = rowNumCol < 0 ? 0 : values.at(rowNumCol).toInt();
            r.Add(id, rowNum, std::move(values));
        });
    }

    // Column i as QVariant::toLongLong reads the value ColumnValue gives.
    static qint64 IntegerOf(sqlite3_stmt *st, int i)
    {
        if (sqlite3_column_type(st, i) == SQLITE_INTEGER)
            return sqlite3_column_int64(st, i);
        return ColumnValue(st, i).toLongLong();
    }

    // Column i as UnitTableRows::Number and QVariant::toDouble read it: NULL 0.
    static double NumberOf(sqlite3_stmt *st, int i)
    {
        // A column the table lacks reads as 0, which is how a FirstCell with Col -1 gets its
        // value. Text goes through QVariant below, so "12.5" counts as 12.5 and text that is no
        // number as 0.
        if (i < 0)
            return 0;
        switch (sqlite3_column_type(st, i)) {
        case SQLITE_FLOAT:
            return sqlite3_column_double(st, i);
        case SQLITE_INTEGER:
            return double(sqlite3_column_int64(st, i));
        case SQLITE_NULL:
            return 0;
        default:
            return ColumnValue(st, i).toDouble();
        }
    }

    // Puts the heading with unit and report before a unit's first finding only, so a unit without
    // findings leaves no trace in the listing. AuditUnit resets the mark for the next unit.
    void Finding(const QString &text)
    {
        if (!headerWritten) {
            listing.WriteLine(QStringLiteral("★预算单位【") + unitCode + u' ' + unitName +
                              QStringLiteral("】,在报表【") + report.Title +
                              QStringLiteral("】中错误信息如下:"));
            headerWritten = true;
        }
        listing.WriteLine(text);
    }

    // The row number a finding names: a fixed row by the sheet row it
    // stores, a list row by its place among the unit's rows.
    int RowNumber(int row) const
    {
        // With StartRow 7 the stored RowNum 9 is reported as row 3. For a list report the number
        // is the distance from the unit's first Id plus one: with Ids 101, 102 and 103 the last is
        // row 3.
        if (report.RepType == kFixedReport)
            return rows->RowNums.at(row) - report.StartRow + 1;
        return int(rows->Ids.at(row) - rows->Ids.first() + 1);
    }

    // The text stops before the character for "row"; the callers append a message that begins with
    // it.
    QString ColumnRow(const QString &caption, int n) const
    {
        return QStringLiteral("第【") + caption + QStringLiteral("】列第") + QString::number(n);
    }

    // Throws when the table lacks the checked column. This happens at the first row read, so a
    // unit without rows does not raise it, and it ends the whole audit instead of giving a
    // finding.
    QVariant Value(int row, const AuditColumn &c) const
    {
        if (c.Index < 0)
            throw AppError(QStringLiteral("数据表") + table + QStringLiteral("中没有列") + c.FName + u'!');
        return rows->Values.at(row).at(c.Index);
    }

    QVariant Value(int row, const QString &column) const
    {
        const int col = rows->Columns.value(column.toLower(), -1);
        if (col < 0)
            throw AppError(QStringLiteral("数据表") + table + QStringLiteral("中没有列") + column + u'!');
        return rows->Values.at(row).at(col);
    }

    // Dates of a column repeat a lot across a department's rows.
    bool DateTextValid(int style, const QString &text)
    {
        // The style is part of the key, because the same text can be valid in one style and not in
        // another. The answers are kept for all units of the report.
        const QString key = QString::number(style) + u'|' + text;
        const auto it = checkedDates.constFind(key);
        if (it != checkedDates.constEnd())
            return *it;
        const bool valid = CheckDateText(style, text);
        checkedDates.insert(key, valid);
        return valid;
    }

    // Judges every row and writes one finding for each bad one. A NULL is judged as empty text, by
    // the same CheckDateText as any other value.
    bool AuditDateColumn(const AuditColumn &c)
    {
        bool ok = true;
        for (int r = 0; r < rows->Ids.size(); ++r)
            if (!DateTextValid(c.DateStyle, Value(r, c).toString())) {
                Finding(ColumnRow(c.Caption, RowNumber(r)) + QStringLiteral("行日期型数据格式错误!"));
                ok = false;
            }
        return ok;
    }

    // Reads the distinct values of a quoted column once per audit. They are stored trimmed and in
    // lower case, so the value to look up has to be treated alike. The reference points into
    // quoteValues and holds only until another column's values are inserted.
    const QSet<QString> &QuoteValues(const AuditColumn &c)
    {
        const QString key = c.QuoteTable.toLower() + u'.' + c.QuoteField.toLower();
        auto it = quoteValues.find(key);
        if (it == quoteValues.end()) {
            QSet<QString> values;
            TAdoQuery q(conn);
            q.Open(QStringLiteral("select distinct ") + QuoteIdentifier(c.QuoteField) +
                   QStringLiteral(" from ") + QuoteIdentifier(c.QuoteTable));
            for (q.First(); !q.Eof(); q.Next())
                values.insert(q.Fields(0).toString().trimmed().toLower());
            it = quoteValues.insert(key, values);
        }
        return *it;
    }

    // Reads the flags of all units of the year at the first call, since further units are likely
    // to ask too. A unit code without a row for that year counts as not at the capital.
    bool UnitAtCapital()
    {
        if (!capitalLoaded) {
            TAdoQuery q(conn);
            q.Open(QStringLiteral("select UnitCode, IsAtBJ from Unit where CurYear=?"), {year});
            for (q.First(); !q.Eof(); q.Next())
                capital.insert(q.AsString(QStringLiteral("UnitCode")), q.Fields(1).toInt() != 0);
            capitalLoaded = true;
        }
        return capital.value(unitCode, false);
    }

    // Gives at most one finding for the whole column, unlike the date and ID checks, which name
    // each row. A column without a quote table or field, or a unit without rows, passes before any
    // values are loaded. Empty cells are counted apart and are normally accepted.
    bool AuditQuoteColumn(const AuditColumn &c)
    {
        if (c.QuoteTable.isEmpty() || c.QuoteField.isEmpty() || rows->Ids.isEmpty())
            return true;
        const bool duty = c.QuoteTable.compare(u"Duty", Qt::CaseInsensitive) == 0;
        const QSet<QString> &known = QuoteValues(c);
        int unknown = 0;
        int empty = 0;
        for (int r = 0; r < rows->Ids.size(); ++r) {
            const QString v = Value(r, c).toString().trimmed();
            if (v.isEmpty())
                ++empty;
            else if (!known.contains(v.toLower()))
                ++unknown;
        }
        // Empty cells count as unknown when the column quotes StandardDuty, the report's table
        // name begins with these 14 characters in any case, and the unit is flagged IsAtBJ. With 3
        // empty and no unknown cells, unknown becomes 3 and the column fails. UnitAtCapital stands
        // last so that Unit is read only when everything else applies.
        const bool standardDuty = c.QuoteTable.compare(u"StandardDuty", Qt::CaseInsensitive) == 0;
        if (unknown == 0 && standardDuty && empty > 0 &&
            report.TableName.left(14).compare(u"nnnfujianthree", Qt::CaseInsensitive) == 0 && UnitAtCapital())
            unknown = empty;
        if (unknown == 0)
            return true;
        Finding(QStringLiteral("第【") + c.Caption + QStringLiteral("】列的部分数据") +
                (duty ? QStringLiteral("在职务表中不存在!")
                      : QStringLiteral(
                            "在标准职务表[正部、副部、正司、副司、正处、副处、科级、科以下、高级、副高、"
                            "中级和初级及以下]中不存在!")));
        return false;
    }

    // A missing value is passed over, but an empty text still goes to CheckIdCardNo. RowPasses
    // makes the same distinction with its test for SQL NULL, and the two have to agree.
    bool AuditIdColumn(const AuditColumn &c)
    {
        bool ok = true;
        for (int r = 0; r < rows->Ids.size(); ++r) {
            const QVariant v = Value(r, c);
            if (!v.isValid())
                continue;
            if (CheckIdCardNo(v.toString(), year) != IdCardValid) {
                Finding(ColumnRow(c.Caption, RowNumber(r)) + QStringLiteral("行身份证号码错误!"));
                ok = false;
            }
        }
        return ok;
    }

    // Compares the stored value of each row with the formula over the same row. A column without
    // terms passes. A term column that the table lacks gives one finding and ends the check of
    // this column, which also guarantees that no position in FormulaIndexes is -1 in the loop
    // below.
    bool AuditColumnFormula(const AuditColumn &c)
    {
        if (c.Formula.isEmpty())
            return true;
        for (const FormulaTermDef &t : c.Formula)
            if (!rows->Columns.contains(t.FName.toLower())) {
                Finding(QStringLiteral("第【") + c.Caption + QStringLiteral("】列的计算公式引用的列[") +
                        t.FName + QStringLiteral("]不存在!"));
                return false;
            }
        bool ok = true;
        QVector<FormulaTermValue> values(c.Formula.size());
        for (int r = 0; r < rows->Ids.size(); ++r) {
            for (int i = 0; i < c.Formula.size(); ++i)
                values[i] = FormulaTermValue{rows->Values.at(r).at(c.FormulaIndexes.at(i)).toDouble(),
                                             c.Formula[i].Method};
            // With 2 decimals a stored 10.01 against terms 4.00 and 6.00 joined by "+" differs by
            // 0.01, above the tolerance of 0.0015, and the row is reported; 10.00 passes.
            const double target = RoundFloat(Value(r, c).toDouble(), decimals);
            if (std::abs(target - CombineFormulaTerms(values, decimals)) > tolerance) {
                Finding(ColumnRow(c.Caption, RowNumber(r)) + QStringLiteral("行,与公式计算的数据不相等!!"));
                ok = false;
            }
        }
        return ok;
    }

    // Gives the evaluator the current unit's rows in the table a term quotes, or nullptr when the
    // database has no such table. Rows of another table are read once for all units concerned and
    // grouped by UnitCode, since unit ids serve only for the report's own rows.
    const UnitTableRows *ReferencedRows(const QString &name)
    {
        if (name.compare(table, Qt::CaseInsensitive) == 0)
            return rows;
        const QString key = name.toLower();
        if (!tables.contains(key))
            return nullptr;
        auto it = referenced.find(key);
        if (it == referenced.end()) {
            QHash<QString, UnitTableRows> byCode;
            // Only the columns that terms read: a referenced report is often
            // as large as the audited one.
            const QStringList existing = ColumnsOf(name);
            // The first three columns are needed to order the rows, to assign them to units and to
            // find a fixed row. A term's column is added only when the table has it, so a wrong
            // name in one formula does not break the statement for the others.
            QStringList wanted{QStringLiteral("Id"), QStringLiteral("UnitCode"), QStringLiteral("RowNum")};
            for (const FormulaCellDef &cell : cells)
                for (const FormulaTermDef &t : cell.Terms)
                    if (t.Table.compare(name, Qt::CaseInsensitive) == 0 &&
                        existing.contains(t.FName, Qt::CaseInsensitive) &&
                        !wanted.contains(t.FName, Qt::CaseInsensitive))
                        wanted << t.FName;
            QStringList select;
            for (const QString &column : wanted)
                if (existing.contains(column, Qt::CaseInsensitive))
                    select << QuoteIdentifier(column);
            TAdoQuery q(conn);
            q.Open(QStringLiteral("select ") + select.join(u',') + QStringLiteral(" from ") +
                       QuoteIdentifier(name) + UnitFilter(QStringLiteral("UnitCode"), ReferencedCodes()) +
                       QStringLiteral(" order by Id"),
                   ReferencedCodes());
            QHash<QString, int> names;
            for (int i = 0; i < q.FieldNames().size(); ++i)
                names.insert(q.FieldNames().at(i).toLower(), i);
            const int idCol = names.value(QStringLiteral("id"), -1);
            const int codeCol = names.value(QStringLiteral("unitcode"), -1);
            const int rowNumCol = names.value(QStringLiteral("rownum"), -1);
            // This entry is what a unit without rows in the table is given at the end of the
            // method. It is entered with the column positions, so looking up a column in it still
            // succeeds.
            UnitTableRows empty;
            empty.Columns = names;
            byCode.insert(QString(), empty);
            // Without a UnitCode column the rows cannot be assigned to a unit, so none is read and
            // every unit gets the entry made above.
            if (codeCol >= 0)
                for (q.First(); !q.Eof(); q.Next()) {
                    UnitTableRows &r = byCode[q.Fields(codeCol).toString()];
                    if (r.Columns.isEmpty())
                        r.Columns = names;
                    r.Add(idCol < 0 ? 0 : q.Fields(idCol).toLongLong(),
                          rowNumCol < 0 ? 0 : q.Fields(rowNumCol).toInt(), q.Row());
                }
            it = referenced.insert(key, byCode);
        }
        const auto unitRows = it->constFind(unitCode);
        return unitRows != it->constEnd() ? &*unitRows : &*it->constFind(QString());
    }

    // ---- the screen --------------------------------------------------------
    //
    // One pass over the report's rows (and one over each report that a
    // cross-report formula reads) finds the units that could give a
    // finding, reading the same values with the same arithmetic as the
    // checks; only those units go through the full check, which writes
    // their findings. Whatever the screen cannot judge exactly (reference
    // columns, missing columns, formulas that cannot be computed, an edit
    // condition that cannot be evaluated) leaves every unit to the full
    // check.

    // A value the formulas read: the first row of a fixed row's RowNum in one
    // column, or the terms of another report (a row or the whole column,
    // first or summed).
    struct FirstCell {
        int RowNum = 0;
        int Col = -1; // in the scanned columns; -1 reads 0
    };
    // A row term reads the rows whose RowNum matches, a whole-column term every row of the unit.
    // FirstOnly stops a row term after its first match.
    struct RowsTerm {
        int RowNum = 0;
        bool WholeColumn = false;
        bool FirstOnly = false;
        int Col = -1;
    };
    // Kind says which list Index points into: firstCells for 0, ownTerms for 1, and the Terms of
    // the OtherTable at position Table for 2. MoneyUnit is applied to kinds 1 and 2 only.
    struct TermPlan {
        int Kind = 0; // 0 own first cell, 1 own rows term, 2 another report's rows term
        int Table = -1;
        int Index = -1;
        int MoneyUnit = 0;
        QString Method;
    };
    // A formula prepared for the screen, so that names are resolved once and not per unit. Cell
    // points into the member cells, which must stay unchanged while the plans are in use.
    struct CellPlan {
        const FormulaCellDef *Cell = nullptr;
        int Target = -1; // a FirstCell
        bool HasCondition = false;
        QVector<TermPlan> Terms;
    };
    // The running values of a list of RowsTerm for one unit, parallel to that list. If a unit has
    // two rows with RowNum 5 holding 10 and 20, a FirstOnly term yields 10 and a summing one 30.
    // Before any row is added Sum is empty and Value gives 0.
    struct RowsTermValues {
        QVector<double> Sum;
        QVector<char> Done;
        void Add(const QVector<RowsTerm> &terms, sqlite3_stmt *st, int rowNum)
        {
            if (Sum.isEmpty()) {
                Sum.fill(0, terms.size());
                Done.fill(0, terms.size());
            }
            for (int i = 0; i < terms.size(); ++i) {
                const RowsTerm &t = terms.at(i);
                if (Done.at(i) || (!t.WholeColumn && rowNum != t.RowNum))
                    continue;
                Sum[i] += NumberOf(st, t.Col);
                if (t.FirstOnly)
                    Done[i] = 1;
            }
        }
        double Value(int i) const { return Sum.isEmpty() ? 0 : Sum.at(i); }
    };
    // Cells and Found run parallel to firstCells. Found marks a cell already taken, so a later row
    // with the same RowNum does not replace the first one, even if the first held 0.
    struct OwnUnit {
        QVector<double> Cells;
        QVector<char> Found;
        RowsTermValues Terms;
    };
    // One table that cross-report formulas read, scanned once for all its terms. ScanOtherTables
    // relies on UnitCode and RowNum being the first two columns of Select, since it reads them by
    // position.
    struct OtherTable {
        QString Name;
        QStringList Select; // UnitCode, RowNum, then the columns read
        QVector<RowsTerm> Terms;
        QHash<QString, RowsTermValues> ByCode;
    };

    static int IndexIn(const QStringList &names, const QString &name)
    {
        for (int i = 0; i < names.size(); ++i)
            if (names.at(i).compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    // Returns the ids of the units that need the full check, or nullopt when all of them do. A
    // unit included needlessly only costs time, whereas one left out is reported as passed without
    // being looked at again. Each shortcut therefore has to judge as the full check does, and a
    // change to a check has to be made here as well.
    std::optional<QSet<qint64>> Screen(TAdoQuery &units)
    {
        const QStringList &select = ReadColumns();
        const int unitCol = IndexIn(select, QStringLiteral("UnitId"));
        const int rowNumCol = IndexIn(select, QStringLiteral("RowNum"));
        if (IndexIn(select, QStringLiteral("Id")) < 0 || unitCol < 0)
            return std::nullopt;
        // Row checks: the columns they read must exist (else every unit
        // with rows fails alike, or the check stops the run).
        struct RowCheck {
            const AuditColumn *Column;
            int Col;
            QVector<int> TermCols;
            QVector<int> Signs; // of the operator after each term: 1 "+", -1 "-", 0 any other
            QHash<QByteArray, bool> Dates;
        };
        QVector<RowCheck> dates, ids, sums;
        for (const AuditColumn &c : columns) {
            if (c.IsQuate)
                return std::nullopt;
            const bool checked =
                c.FieldType == kFieldDate || c.IsCheckOnce || (c.IsCanculate && !c.Formula.isEmpty());
            if (!checked)
                continue;
            RowCheck check{&c, IndexIn(select, c.FName), {}, {}, {}};
            if (check.Col < 0)
                return std::nullopt;
            if (c.IsCanculate)
                for (const FormulaTermDef &t : c.Formula) {
                    check.TermCols << IndexIn(select, t.FName);
                    const QString method = t.Method.trimmed();
                    // The operator belongs to the term before it: for A + B - C the signs are 1,
                    // -1 and 0. A sign of 0 in front of a further term leaves that term out of the
                    // sum.
                    check.Signs << (method == u"+" ? 1 : method == u"-" ? -1 : 0);
                    if (check.TermCols.last() < 0)
                        return std::nullopt;
                }
            if (c.FieldType == kFieldDate)
                dates << check;
            if (c.IsCheckOnce)
                ids << check;
            if (c.IsCanculate && !c.Formula.isEmpty())
                sums << check;
        }

        // Table formulas, planned once.
        QVector<FirstCell> firstCells;
        QVector<RowsTerm> ownTerms;
        QVector<OtherTable> others;
        QVector<CellPlan> plans;
        // Gives the position of the pair in firstCells and adds it when it is new, so a cell that
        // several formulas read is collected once per unit.
        auto firstCell = [&](int rowNum, int col) {
            for (int i = 0; i < firstCells.size(); ++i)
                if (firstCells.at(i).RowNum == rowNum && firstCells.at(i).Col == col)
                    return i;
            firstCells << FirstCell{rowNum, col};
            return int(firstCells.size() - 1);
        };
        for (const FormulaCellDef &cell : cells) {
            if (SkippedCell(cell))
                continue;
            // A formula with a problem gives a finding for units with rows, and its text is
            // written by the full check.
            if (!cell.Problem().isEmpty())
                return std::nullopt;
            CellPlan plan;
            plan.Cell = &cell;
            plan.HasCondition = !cell.EditCondition.trimmed().isEmpty();
            const int targetCol = IndexIn(select, cell.FName);
            if (targetCol < 0)
                return std::nullopt;
            plan.Target = firstCell(cell.RowNum, targetCol);
            for (const FormulaTermDef &t : cell.Terms) {
                TermPlan term;
                term.Method = t.Method;
                term.MoneyUnit = t.MoneyUnit;
                if (t.QuateReportId == 0) {
                    term.Kind = 0;
                    // A column the table lacks keeps position -1 and reads 0, so an own term does
                    // not force the full check as a missing target column does.
                    term.Index = firstCell(t.RowNum, IndexIn(select, t.FName));
                } else {
                    if (!t.SingleMethod.isEmpty() && !IsSumMethod(t.SingleMethod))
                        return std::nullopt;
                    // With QuateRowId 12 and no method the term takes the first row whose RowNum
                    // is 12, and with "sum" the total of all such rows. QuateRowId -1 totals the
                    // whole column, with or without the method.
                    RowsTerm rowsTerm{t.QuateRowId, t.QuateRowId == -1,
                                      t.QuateRowId != -1 && !IsSumMethod(t.SingleMethod), -1};
                    if (t.Table.compare(table, Qt::CaseInsensitive) == 0) {
                        rowsTerm.Col = IndexIn(select, t.FName);
                        if (rowsTerm.Col < 0)
                            return std::nullopt;
                        term.Kind = 1;
                        term.Index = int(ownTerms.size());
                        ownTerms << rowsTerm;
                    } else {
                        if (!tables.contains(t.Table.toLower()))
                            return std::nullopt;
                        // compare returns 0 for equal names, so the search stops at the table when
                        // an earlier term has planned it, or else at the end of the list.
                        int at = 0;
                        while (at < others.size() && others.at(at).Name.compare(t.Table, Qt::CaseInsensitive))
                            ++at;
                        if (at == others.size()) {
                            OtherTable other;
                            other.Name = t.Table;
                            const QStringList existing = ColumnsOf(t.Table);
                            for (const char *name : {"Id", "UnitCode", "RowNum"})
                                if (IndexIn(existing, QLatin1String(name)) < 0)
                                    return std::nullopt;
                            other.Select << QStringLiteral("UnitCode") << QStringLiteral("RowNum");
                            // Gathers the columns of all formulas at the table's first mention, so
                            // that terms planned later find theirs in Select without changing it.
                            for (const FormulaCellDef &c : cells)
                                for (const FormulaTermDef &u : c.Terms)
                                    if (u.Table.compare(t.Table, Qt::CaseInsensitive) == 0 &&
                                        IndexIn(existing, u.FName) >= 0 && IndexIn(other.Select, u.FName) < 0)
                                        other.Select << existing.at(IndexIn(existing, u.FName));
                            others << other;
                        }
                        rowsTerm.Col = IndexIn(others.at(at).Select, t.FName);
                        if (rowsTerm.Col < 0)
                            return std::nullopt;
                        term.Kind = 2;
                        term.Table = at;
                        term.Index = int(others.at(at).Terms.size());
                        others[at].Terms << rowsTerm;
                    }
                }
                plan.Terms << term;
            }
            plans << plan;
        }
        // Lets a scanned row go straight to the cells that want its RowNum instead of testing
        // every planned cell.
        QHash<int, QVector<int>> firstCellsOfRow;
        for (int i = 0; i < firstCells.size(); ++i)
            firstCellsOfRow[firstCells.at(i).RowNum] << i;

        // The report's own rows: the row checks, and the values the formulas read.
        QSet<qint64> mayFail;
        QHash<qint64, OwnUnit> own;
        // A unit's rows mostly follow one another: its entry is looked up
        // once per run of rows (nothing is inserted meanwhile).
        qint64 lastUnit = 0;
        OwnUnit *last = nullptr;
        ScanOwnRows(select, [&](sqlite3_stmt *st) {
            const qint64 unit = IntegerOf(st, unitCol);
            // A unit that has failed once is not judged again. Its values are still collected
            // below, but the formula loop passes over it.
            if (!mayFail.contains(unit) && !RowPasses(st, dates, ids, sums, year))
                mayFail.insert(unit);
            if (plans.isEmpty())
                return;
            // For rows of units 7, 7, 9, 7 the entry is looked up three times. An insertion may
            // move the entries of own, but it is the same statement that replaces last, so no
            // outdated pointer is followed.
            if (!last || unit != lastUnit) {
                last = &own[unit];
                lastUnit = unit;
            }
            OwnUnit &u = *last;
            // plans is not empty here and each plan has a target cell, so an empty Found can only
            // mean that this is the unit's first row.
            if (u.Found.isEmpty()) {
                u.Cells.fill(0, firstCells.size());
                u.Found.fill(0, firstCells.size());
            }
            const int rowNum = rowNumCol < 0 ? 0 : int(ColumnValueInt(st, rowNumCol));
            const auto of = firstCellsOfRow.constFind(rowNum);
            if (of != firstCellsOfRow.constEnd())
                for (int i : *of)
                    if (!u.Found.at(i)) {
                        u.Found[i] = 1;
                        u.Cells[i] = NumberOf(st, firstCells.at(i).Col);
                    }
            if (!ownTerms.isEmpty())
                u.Terms.Add(ownTerms, st, rowNum);
        });
        // Without table formulas the row checks alone decide, and the other tables need not be
        // read.
        if (plans.isEmpty())
            return mayFail;

        // The other reports' rows, by unit code. The full check reads them
        // only for a unit with rows; one it could not read is left to it.
        try {
            ScanOtherTables(others);
        } catch (const AppError &) {
            return std::nullopt;
        }

        // The formulas of every unit with rows, in the order of the units.
        const QString unitType = report.UnitType.trimmed();
        QVector<FormulaTermValue> values;
        // Applies the same unit type test as Audit, because units of other types are not audited
        // at all. The loop leaves the query at its end.
        for (units.First(); !units.Eof(); units.Next()) {
            if (!unitType.isEmpty() && unitType != u"0" &&
                unitType != units.AsString(QStringLiteral("UnitTypeCode")))
                continue;
            const qint64 unit = units.FieldByName(QStringLiteral("id")).toLongLong();
            const auto u = own.constFind(unit);
            // A unit without rows has no table formula to fail, as AuditTableFormulas returns true
            // for it, and one already suspect needs no further proof.
            if (u == own.constEnd() || mayFail.contains(unit))
                continue;
            const QString code = units.AsString(QStringLiteral("UnitCode"));
            std::optional<TUnitRecord> record;
            for (const CellPlan &plan : std::as_const(plans)) {
                if (plan.HasCondition) {
                    // Built at most once per unit, and only when one of the formulas has a
                    // condition.
                    if (!record)
                        record = TUnitRecord::FromQuery(units);
                    try {
                        if (!EvalEditCondition(plan.Cell->EditCondition, *record))
                            continue;
                    } catch (const AppError &) {
                        return std::nullopt; // the full check stops where this unit's turn comes
                    }
                }
                values.resize(plan.Terms.size());
                for (int i = 0; i < plan.Terms.size(); ++i) {
                    const TermPlan &t = plan.Terms.at(i);
                    values[i].Method = t.Method;
                    if (t.Kind == 0) {
                        values[i].Value = u->Cells.at(t.Index);
                        continue;
                    }
                    // Terms quoted from a report are converted from that report's money unit to
                    // this one's; the unit's own cells above already are in it. A unit without
                    // rows in the quoted table reads 0.
                    double raw = 0;
                    if (t.Kind == 1) {
                        raw = u->Terms.Value(t.Index);
                    } else {
                        const OtherTable &other = others.at(t.Table);
                        const auto byCode = other.ByCode.constFind(code);
                        raw = byCode == other.ByCode.constEnd() ? 0 : byCode->Value(t.Index);
                    }
                    values[i].Value = ConvertMoneyUnit(report.MoneyUnit, t.MoneyUnit, raw);
                }
                const double stored = RoundFloat(u->Cells.at(plan.Target), decimals);
                // With 2 decimals a stored 100.00 against 60.00 + 39.99 = 99.99 differs by 0.01
                // and makes the unit suspect. One failing formula is enough here; the full check
                // will list them all.
                if (std::abs(stored - CombineFormulaTerms(values, decimals)) > tolerance) {
                    mayFail.insert(unit);
                    break;
                }
            }
        }
        return mayFail;
    }

    // Scans each quoted table once and adds its rows to the values of their unit code, so no row
    // is kept. With few units the same code filter applies as for the report's own rows.
    void ScanOtherTables(QVector<OtherTable> &others) const
    {
        for (OtherTable &other : others) {
            RowsTermValues *last = nullptr;
            bool lastText = false;
            QByteArray lastCode;
            QStringList quoted;
            for (const QString &name : std::as_const(other.Select))
                quoted << QuotedName(name);
            conn->ForEachRow(
                QStringLiteral("select ") + quoted.join(u',') + QStringLiteral(" from ") +
                    QuoteIdentifier(other.Name) + UnitFilter(QStringLiteral("UnitCode"), unitCodes) +
                    QStringLiteral(" order by Id"),
                unitCodes, [&](sqlite3_stmt *st) {
                    // The same code in the same bytes is the same key.
                    const bool text = sqlite3_column_type(st, 0) == SQLITE_TEXT;
                    const QByteArrayView bytes =
                        text ? QByteArrayView(sqlite3_column_text(st, 0), sqlite3_column_bytes(st, 0))
                             : QByteArrayView();
                    // A run of rows with the same text code needs one lookup. A code that is not
                    // text is looked up for every row. The bytes are copied into lastCode because
                    // SQLite's buffer is valid only until the next step.
                    if (!last || !text || !lastText || bytes != QByteArrayView(lastCode)) {
                        last = &other.ByCode[ColumnValue(st, 0).toString()];
                        lastText = text;
                        lastCode = bytes.toByteArray();
                    }
                    last->Add(other.Terms, st, int(ColumnValueInt(st, 1)));
                });
        }
    }

    // Column i as QVariant::toInt reads the value ColumnValue gives.
    static qint64 ColumnValueInt(sqlite3_stmt *st, int i)
    {
        if (sqlite3_column_type(st, i) == SQLITE_INTEGER)
            return int(sqlite3_column_int64(st, i));
        return ColumnValue(st, i).toInt();
    }

    static bool IsSumMethod(const QString &method)
    {
        return method.trimmed().compare(u"sum", Qt::CaseInsensitive) == 0;
    }

    // The date, ID and column-formula checks of one row, as the full checks
    // judge them.
    template <class Checks>
    bool RowPasses(sqlite3_stmt *st, Checks &dates, const Checks &ids, const Checks &sums, int year)
    {
        // Checks is a template parameter because RowCheck is local to Screen and has no name here.
        // dates is not const, since its cache of judged texts grows during the scan. The method
        // stops at the first failure, as the findings are left to the full check.
        for (auto &check : dates) {
            bool valid;
            if (sqlite3_column_type(st, check.Col) == SQLITE_TEXT) {
                const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, check.Col));
                const int size = sqlite3_column_bytes(st, check.Col);
                // fromRawData allows the lookup without copying the text. The key that is inserted
                // below is a real copy, because the raw bytes disappear with the next step. Each
                // column has its own cache, so the date style need not be part of the key.
                const auto it = check.Dates.constFind(QByteArray::fromRawData(text, size));
                if (it != check.Dates.constEnd()) {
                    valid = *it;
                } else {
                    valid = CheckDateText(check.Column->DateStyle, QString::fromUtf8(text, size));
                    check.Dates.insert(QByteArray(text, size), valid);
                }
            } else {
                valid = CheckDateText(check.Column->DateStyle, ColumnValue(st, check.Col).toString());
            }
            if (!valid)
                return false;
        }
        for (const auto &check : ids)
            if (sqlite3_column_type(st, check.Col) != SQLITE_NULL &&
                CheckIdCardNo(ColumnValue(st, check.Col).toString(), year) != IdCardValid)
                return false;
        for (const auto &check : sums) {
            // CombineFormulaTerms before its rounding: a sum equal to the
            // stored value passes without rounding either.
            double value = 0;
            // The operator seen last, applied to the term that follows it. Terms 10, 4 and 3 with
            // signs 1, -1 and 0 run 10, then 14, then 11. The first term is taken as it is, and
            // previous may be updated only after the current term has been added.
            int previous = 0;
            for (int i = 0; i < check.TermCols.size(); ++i) {
                const double term = NumberOf(st, check.TermCols.at(i));
                if (i == 0)
                    value = term;
                else if (previous > 0)
                    value += term;
                else if (previous < 0)
                    value -= term;
                previous = check.Signs.at(i);
            }
            const double target = NumberOf(st, check.Col);
            if (target != value &&
                std::abs(RoundFloat(target, decimals) - RoundFloat(value, decimals)) > tolerance)
                return false;
        }
        return true;
    }

    const QVariantList &ReferencedCodes() const
    {
        return referencedCodes.isEmpty() ? unitCodes : referencedCodes;
    }

    // In business year 2007 one formula of one report is never checked.
    bool SkippedCell(const FormulaCellDef &cell) const
    {
        // Asked by both the screen and the full check, so the two leave out the same cell. All
        // four conditions have to hold, and table and column are compared without regard to case.
        return cell.CanculateType == 1 && year == 2007 && cell.RowNum == 13 &&
               report.TableName.toUpper() == u"FUJIANFOUR2007" && cell.FName.toUpper() == u"C";
    }

    // Checks each table formula of the unit and goes on after a failure, so all wrong cells are
    // listed. A unit without rows passes. A condition that cannot be evaluated throws and ends the
    // audit, whereas a formula that cannot be computed is only a finding.
    bool AuditTableFormulas(const TAdoQuery &units)
    {
        if (cells.isEmpty() || rows->Ids.isEmpty())
            return true;
        std::optional<TUnitRecord> unit;
        bool ok = true;
        for (const FormulaCellDef &cell : cells) {
            if (SkippedCell(cell))
                continue;
            if (!cell.EditCondition.trimmed().isEmpty()) {
                if (!unit)
                    unit = TUnitRecord::FromQuery(units);
                if (!EvalEditCondition(cell.EditCondition, *unit))
                    continue;
            }
            // A fixed row the unit lacks holds 0, as the entry window shows
            // it: the formula's value must be 0 too.
            const int target = PositionRow(*rows, cell.RowNum);
            const QString name = FormulaCellName(cell, report.StartRow);
            QuotedFormulaValue v = EvaluateFormulaCell(cell, report.MoneyUnit, table,
                                                       [&](const QString &t) { return ReferencedRows(t); });
            // Without this a missing column would be compared as a stored 0 and pass whenever the
            // formula also gives 0.
            if (v.Ok() && !rows->Columns.contains(cell.FName.toLower()))
                v.Problem = QStringLiteral("数据表中没有列") + cell.FName;
            if (!v.Ok()) {
                Finding(name + QStringLiteral("表格的计算公式无法计算：") + v.Problem + u'!');
                ok = false;
                continue;
            }
            // For a row the unit lacks the stored side is 0, so a formula value of 5 gives a
            // finding and one of 0 passes.
            const double stored = RoundFloat(rows->Number(target, cell.FName), decimals);
            if (std::abs(stored - v.Value) > tolerance) {
                Finding(name + QStringLiteral("表格,与公式计算的数据不相等!!"));
                ok = false;
            }
        }
        return ok;
    }

    // A few units read only their own rows (through the tables' UnitCode
    // index); many read the whole table once.
    static QString UnitFilter(const QString &column, const QVariantList &values)
    {
        // Three values give " where UnitCode in (?,?,?)", and the caller binds the same list in
        // the same order. An empty list means no restriction. The name goes into the statement
        // unquoted, so it has to be a plain column name.
        if (values.isEmpty())
            return {};
        QString marks;
        for (int i = 0; i < values.size(); ++i)
            marks += i ? QStringLiteral(",?") : QStringLiteral("?");
        return QStringLiteral(" where ") + column + QStringLiteral(" in (") + marks + u')';
    }

    const TRpt &report;
    TConnection conn;
    int year; // business year of the audited rows
    TErrorListing &listing;
    QString suffix;
    int decimals;
    double tolerance = 0;
    QString table;
    QSet<QString> tables;
    QHash<qint64, UnitTableRows> ownRows;
    // Stands for a unit without rows and is also where the constructor looks up the column
    // positions, so it is filled even when nothing is loaded.
    UnitTableRows noRows;
    QVector<AuditColumn> columns;
    QVector<FormulaCellDef> cells;
    QHash<QString, QSet<QString>> quoteValues;
    QHash<QString, QHash<QString, UnitTableRows>> referenced;
    QVariantList unitCodes;                 // empty: every unit
    QVariantList referencedCodes;           // codes whose rows of other reports are read; empty: unitCodes
    std::optional<QSet<qint64>> suspects;   // units that may fail; none: every unit is checked
    QHash<QString, QStringList> fieldNames; // lower-case table name -> its columns
    const QHash<QString, QStringList> &knownFieldNames; // read when the audit started
    std::optional<QStringList> readColumns;
    QHash<QString, bool> checkedDates;
    QHash<QString, bool> capital;
    bool capitalLoaded = false;

    qint64 unitId = 0;
    QString unitCode;
    QString unitName;
    bool headerWritten = false;
    // The rows of the unit being audited: an entry of ownRows or noRows. Set by AuditUnit before
    // any check runs; ownRows does not change after construction, so the pointer holds.
    const UnitTableRows *rows = nullptr;
};
} // namespace

// Affects the calls to Audit that start afterwards, in the whole process. With screening off every
// unit goes through the full checks, which read and compare the same values.
void SetAuditScreening(bool on)
{
    gAuditScreening = on;
}

namespace
{
// The templates an audit read, kept on the connection for the next audit.
// They stay right while the file's schema (its tables and their columns),
// its table list and the templates' revisions are those they were read
// under: every write to a template's rows gives it a new revision.
struct KeptTemplates {
    qint64 SchemaVersion = -1;
    QByteArray Revisions; // ReportRevision's rows as read, in ReportId order
    // Shared with the audits that use it, so reports one of them loads later are there for the
    // next audit too.
    std::shared_ptr<TDataAudit::Templates> Templates;
};

constexpr char kKeptTemplates[] = "audit templates";

// What the kept templates must match; Revisions empty when the file has no
// revisions (then nothing is kept).
KeptTemplates CurrentTemplateKey(TDatabase &db, const QSet<QString> &tables)
{
    KeptTemplates key;
    if (!tables.contains(QStringLiteral("reportrevision")))
        return key;
    db.ForEachRow(QStringLiteral("PRAGMA schema_version"), {},
                  [&](sqlite3_stmt *st) { key.SchemaVersion = sqlite3_column_int64(st, 0); });
    db.ForEachRow(QStringLiteral("select ReportId, Revision from ReportRevision order by ReportId"), {},
                  [&](sqlite3_stmt *st) {
                      // Each revision adds 16 bytes, two 64-bit integers. They are only compared
                      // with bytes made the same way in this process, so their layout does not
                      // matter, but the order of the rows does.
                      const qint64 row[2] = {sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1)};
                      key.Revisions.append(reinterpret_cast<const char *>(row), sizeof row);
                  });
    // Tells an empty revision table from an absent one, since empty Revisions would switch keeping
    // off. The four bytes cannot be mistaken for real rows, whose length is a multiple of 16.
    if (key.Revisions.isEmpty())
        key.Revisions = QByteArrayLiteral("none");
    return key;
}
} // namespace

// Takes over the templates kept on the connection when key and table list still match, else starts
// new ones, and then loads the reports that are not in them yet. The table names are read first
// because both the key and the comparison need them.
TDataAudit::TDataAudit(const QList<TRpt> &reports, TConnection db, int year, TErrorListing &listing,
                       bool useWorkTables)
    : conn(db), year(year), listing(listing), useWorkTables(useWorkTables)
{
    TDatabase &database = *conn;
    QSet<QString> tables;
    for (const QString &t : database.TableNames())
        tables.insert(t.toLower());
    // A pack's work tables live in the connection's temporary tables, which
    // the file's schema version does not follow; and what is read inside a
    // transaction may yet be rolled back: neither is kept.
    KeptTemplates key;
    if (!useWorkTables && !database.InTransaction())
        key = CurrentTemplateKey(database, tables);
    templatesKept = !key.Revisions.isEmpty();
    if (templatesKept) {
        // Null at the first audit on a connection and after a load that failed, so the pointer is
        // tested before anything is compared.
        auto *kept = static_cast<KeptTemplates *>(database.Kept(kKeptTemplates).get());
        if (kept && kept->SchemaVersion == key.SchemaVersion && kept->Revisions == key.Revisions &&
            kept->Templates->Tables == tables)
            templates = kept->Templates;
    }
    if (!templates) {
        templates = std::make_shared<Templates>();
        templates->Tables = std::move(tables);
        // The new templates are put on the connection while they are still empty. loadTemplates
        // then fills the shared object, and takes it off again when that fails.
        if (templatesKept) {
            key.Templates = templates;
            database.Kept(kKeptTemplates) = std::make_shared<KeptTemplates>(std::move(key));
        }
    }
    loadTemplates(reports);
}

void TDataAudit::loadTemplates(const QList<TRpt> &reports)
{
    try {
        templates->Load(reports, conn, useWorkTables ? QStringLiteral("Tmp") : QString());
    } catch (...) {
        // A load cut short leaves reports marked read with nothing in them.
        if (templatesKept)
            conn->Kept(kKeptTemplates).reset();
        // Passed on after the cleanup, so the caller still learns why the load failed, and the
        // next audit on this connection reads the templates anew.
        throw;
    }
}

TDataAudit::~TDataAudit() = default;

// The form for a single report. The templates may stay on the connection, so calling it for one
// report after another does not read them anew each time.
bool AuditUnitData(const TRpt &report, TAdoQuery &units, TConnection db, int year, TErrorListing &listing,
                   bool useWorkTables, const std::function<void(const QString &)> &progress)
{
    TDataAudit audit({report}, db, year, listing, useWorkTables);
    return audit.Audit(report, units, progress);
}

// Audits one report for the units of the query and returns true when none of them gave a finding.
// units is walked several times and is left at its end. A report that was not given to the
// constructor is loaded here.
bool TDataAudit::Audit(const TRpt &report, TAdoQuery &units,
                       const std::function<void(const QString &)> &progress)
{
    if (!templates->Reports.contains(report.Id)) {
        // The kept copy only grows outside a transaction, as it was read.
        if (templatesKept && conn->InTransaction()) {
            // Goes on with a private copy, so that template rows read inside the transaction do
            // not get into the kept one. Clearing templatesKept also keeps a failed load from
            // discarding the kept templates, which are still right.
            templates = std::make_shared<Templates>(*templates);
            templatesKept = false;
        }
        loadTemplates({report});
    }
    // Up to kFewUnits units are read by their codes. With 201 units the list stays empty, which
    // ReportAudit takes as every unit, and the table is read in one go.
    QVariantList codes;
    if (units.RecordCount() <= kFewUnits)
        for (units.First(); !units.Eof(); units.Next())
            codes << units.FieldByName(QStringLiteral("UnitCode"));
    ReportAudit audit(report, conn, year, listing, useWorkTables, codes, units, gAuditScreening, *templates);
    const QString unitType = report.UnitType.trimmed();
    bool ok = true;
    // First is needed again, because collecting the codes and building audit have both moved the
    // query. Units of another type are passed over without a progress message.
    for (units.First(); !units.Eof(); units.Next()) {
        if (!unitType.isEmpty() && unitType != u"0" &&
            unitType != units.AsString(QStringLiteral("UnitTypeCode")))
            continue;
        if (progress)
            progress(QStringLiteral("正在审核【") + units.AsString(QStringLiteral("UnitCode")) +
                     units.AsString(QStringLiteral("Name")) + QStringLiteral("】的数据..."));
        ok &= audit.AuditUnit(units);
    }
    return ok;
}

// Names the tables whose rows an audit of the report would compare, its own first, without the
// suffix of the work tables. Empty when the report has neither a checked column nor a table
// formula, which is the case where ReportAudit leaves the rows unread. The tables in which quoted
// values are looked up are not included.
QStringList AuditReadTables(const TRpt &report, TConnection db)
{
    const QVector<FormulaCellDef> cells = tableFormulas(report, db, QString());
    bool checked = !cells.isEmpty();
    TAdoQuery q(db);
    q.Open(
        QStringLiteral("select FieldType, IsQuate, IsCheckOnce, IsCanculate from ReportCol where ReportId=?"),
        {report.Id});
    // Ends at the first checked column, and does not run at all when table formulas have already
    // settled the question.
    for (q.First(); !q.Eof() && !checked; q.Next())
        checked = checkedColumn(q.Fields(0).toInt(), q.Fields(1).toInt() != 0, q.Fields(2).toInt() != 0,
                                q.Fields(3).toInt() != 0);
    if (!checked)
        return {};
    QStringList tables{report.TableName};
    // A term without a table name reads the report's own table, which is already in the list.
    // Names are compared without regard to case, so a table is listed once.
    for (const FormulaCellDef &cell : cells)
        for (const FormulaTermDef &term : cell.Terms)
            if (!term.Table.isEmpty() && !tables.contains(term.Table, Qt::CaseInsensitive))
                tables << term.Table;
    return tables;
}
