/*
 * Replaces one unit's rows of a report with the rows the same unit has in another year's SQLite
 * file. PrepareEarlierImport joins the stored column pairs to the sheet's columns and the source
 * report's, and returns a refusal text or a plan; RunEarlierImport carries that plan out for the
 * same context. Source rows pass through a temporary copy, a search for duplicate ID numbers and
 * value checks, and are then inserted or handed back as rejected. Guard objects release the
 * attachment, the copy and the listing, so the order of their declarations decides the order of
 * the cleanup.
 */
#include "entry/ImportEarlier.h"

#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "entry/AuditEngine.h"
#include "entry/FormulaEngine.h"
#include "entry/IdCard.h"
#include "entry/SheetAudit.h"
#include "entry/Statements.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace
{
// Joined into the SQL text without quoting, so it has to stay a plain identifier that differs from
// SQLite's own schema names main and temp.
const QString kSourceSchema = QStringLiteral("pm_import_source");
// CREATE TEMP TABLE in RunEarlierImport spells the same name without its schema; the two must
// change together, or the drop misses the table.
const QString kRowsTable = QStringLiteral("temp.pm_import_rows");
const QString kIdFailure = QStringLiteral("[身份证号]不合法(可能有非法字符、生日错误或长度不合法等错误)");

// Turns an unconnected database into an AppError before a statement runs on it. The reference does
// not keep the connection alive, so the caller's context has to outlast it.
TDatabase &Connected(TConnection db)
{
    if (!db->Connected())
        throw AppError(QStringLiteral("数据库未连接"));
    return *db;
}

// The other year's file attached read-only on the year's connection for as
// long as the object lives.
class SourceAttachment
{
public:
    // Leaves the source attached and proven readable, or throws after trying to detach it again.
    SourceAttachment(TDatabase &connection, const QString &file) : conn(connection)
    {
        // A source whose detach failed last time would refuse this attach,
        // and every import after it, until the program ends.
        bool stale = false;
        conn.ForEachRow(QStringLiteral("SELECT 1 FROM pragma_database_list WHERE name=?"), {kSourceSchema},
                        [&stale](sqlite3_stmt *) { stale = true; });
        if (stale)
            conn.Exec(QStringLiteral("DETACH DATABASE ") + kSourceSchema);
        // ATTACH takes an expression for the file, so the URI is bound and needs no quoting; the
        // schema name is part of the statement text.
        conn.Exec(QStringLiteral("ATTACH DATABASE ? AS ") + kSourceSchema, {ReadOnlyDatabaseUri(file)});
        try {
            // ATTACH opens lazily: reading the schema proves the file is a database.
            conn.Exec(QStringLiteral("SELECT count(*) FROM ") + kSourceSchema +
                      QStringLiteral(".sqlite_master"));
        } catch (const AppError &) {
            // The destructor does not run for an object whose constructor throws, so the detach
            // has to happen here.
            detach();
            throw;
        }
    }
    ~SourceAttachment() { detach(); }
    SourceAttachment(const SourceAttachment &) = delete;
    SourceAttachment &operator=(const SourceAttachment &) = delete;

private:
    // Also runs from the destructor, possibly while another exception is on its way; an AppError
    // leaving it then would end the program.
    void detach()
    {
        try {
            conn.Exec(QStringLiteral("DETACH DATABASE ") + kSourceSchema);
        } catch (const AppError &) {
            // Nothing was written through it; the next attach lets go of it.
        }
    }
    // Only borrowed: the connection must outlive this object, whose destructor still runs a
    // statement on it.
    TDatabase &conn;
};

// The temporary copy of the source rows; dropped whatever happens.
class RowsCopy
{
public:
    // Drops at the start too: a copy left behind by an earlier import on this connection would
    // make CREATE TEMP TABLE fail.
    explicit RowsCopy(TDatabase &connection) : conn(connection) { drop(); }
    ~RowsCopy() { drop(); }
    RowsCopy(const RowsCopy &) = delete;
    RowsCopy &operator=(const RowsCopy &) = delete;

private:
    void drop()
    {
        try {
            conn.Exec(QStringLiteral("DROP TABLE IF EXISTS ") + kRowsTable);
        } catch (const AppError &) {
        }
    }
    TDatabase &conn;
};

// Deletes the listing unless the import got to its end.
class ListingGuard
{
public:
    explicit ListingGuard(QString file) : fileName(std::move(file)) {}
    ~ListingGuard()
    {
        if (!kept)
            DeleteFileIfExists(fileName);
    }
    ListingGuard(const ListingGuard &) = delete;
    ListingGuard &operator=(const ListingGuard &) = delete;
    // Set after the commit, and only when the listing has something to say; until then each way
    // out, an exception included, deletes the file.
    bool kept = false;

private:
    QString fileName;
};

// Names the column in messages; a pair whose target column was not found has no caption and falls
// back to its field name.
QString PairCaption(const TImportPair &pair)
{
    return pair.Caption.isEmpty() ? pair.FName : pair.Caption;
}

// A value of a number or yes/no column; empty means 0. A text that is no
// number ends the import: stored, it would break every total reading it.
QVariant NumberValue(const QString &text, const TImportPair &pair)
{
    const QString t = text.trimmed();
    if (pair.FieldType == kFieldYesNo) {
        if (t.isEmpty())
            return 0;
        // Both 1 and -1 are stored as 1. A number such as 2 is in neither list and falls through
        // to the throw at the end.
        const QString upper = t.toUpper();
        if (upper == QLatin1String("TRUE") || upper == QLatin1String("YES") || t == QLatin1String("1") ||
            t == QLatin1String("-1"))
            return 1;
        if (upper == QLatin1String("FALSE") || upper == QLatin1String("NO") || t == QLatin1String("0"))
            return 0;
    } else {
        if (t.isEmpty())
            return pair.FieldType == kFieldInteger ? QVariant(0) : QVariant(0.0);
        bool ok = false;
        const double value = t.toDouble(&ok);
        if (ok && std::isfinite(value)) {
            // Whole numbers below 9e15 are exact in a double and go in as integers, so 12.0
            // becomes 12. A fraction such as 12.5, or a larger value, stays a double.
            if (pair.FieldType == kFieldInteger && value == std::floor(value) && std::fabs(value) < 9e15)
                return qint64(value);
            return value;
        }
    }
    // Unlike the other refusals this is not added to the row's error text: it leaves
    // RunEarlierImport as an exception and ends the whole import.
    throw AppError(QStringLiteral("[%1]的值“%2”不能导入").arg(PairCaption(pair), t));
}

// A source value as it would have been typed: a stored amount carries binary
// noise (1200.3000000000002) that nobody typed and no column refuses.
QString SourceText(const QVariant &value)
{
    if (value.typeId() != QMetaType::Double)
        return value.toString();
    // Six decimals cut the noise off: 1200.3000000000002 becomes 1200.300000 and then 1200.3. For
    // 100.000000 the stripping stops at the decimal point, which goes next, so the zeros of 100
    // itself stay.
    QString text = QString::number(value.toDouble(), 'f', 6);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    // A tiny negative value such as -0.0000001 is rounded to -0.000000 and stripped to -0, which
    // becomes plain 0.
    return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

// Checks and converts one source value for its target column; a failure is
// added to error, separated by "、".
QVariant ConvertImportValue(const QString &raw, const TImportPair &pair, const QString &stdDutyList,
                            const TImportContext &context, bool &bad, QString &error)
{
    // bad and error belong to the caller and run on over all columns of a row, so the separator
    // goes before each message but the row's first.
    auto fail = [&](const QString &text) {
        if (bad)
            error += QStringLiteral("、");
        error += text;
        bad = true;
    };
    QString value = raw;
    // An ID column gets only this check and returns before the column checks below. The text is
    // returned even when refused, so that the rejected row can still show it.
    if (pair.IsCheckOnce) {
        value = ReplaceWideBlanks(value);
        if (value.isEmpty() || CheckIdCardNo(value, context.BusinessYear) != IdCardValid)
            fail(kIdFailure);
        return value;
    }
    if (pair.IsQuate && pair.QuoteTable == QStringLiteral("StandardDuty")) {
        const QString crlf = QStringLiteral("\r\n");
        // The breaks on both sides make this a match of a whole entry: in a list of AB and CD, the
        // value A is not found. An empty value is refused only when UnitAtBJ is set; otherwise it
        // goes on to the checks below.
        if (!stdDutyList.contains(crlf + value + crlf) && (!value.isEmpty() || context.UnitAtBJ)) {
            fail(u'[' + PairCaption(pair) + QStringLiteral("]不合法"));
            return value;
        }
    }
    // The checks a typed value passes: sign, range, decimals, size.
    TColumnInfo target;
    // Only the fields set here reach CheckColumnValue; a rule there that reads another field of
    // TColumnInfo needs that field copied as well.
    target.FieldType = pair.FieldType;
    target.SizeNum = pair.SizeNum;
    target.IsQuate = pair.IsQuate;
    target.QuoteTable = pair.QuoteTable;
    if (const std::optional<QString> refusal =
            CheckColumnValue(target, value, context.Decimals, context.BudgetType == TBudgetType::Budget)) {
        fail(u'[' + PairCaption(pair) + u']' + *refusal);
        return value;
    }
    switch (pair.FieldType) {
    case kFieldDate:
        // Judged by the source's style, because the text is still written in it; the conversion
        // below relies on this check.
        if (!CheckDateText(pair.SourceDateStyle, value)) {
            fail(u'[' + PairCaption(pair) + QStringLiteral("]不合法"));
            return value;
        }
        // The text goes through ISO form, so each style needs only one conversion to it and one
        // from it. Equal styles leave the text untouched.
        if (pair.DateStyle != pair.SourceDateStyle)
            value = IsoDateToStyle(pair.DateStyle, DateStyleToIso(pair.SourceDateStyle, value));
        return value;
    case kFieldInteger:
    case kFieldSingle:
    case kFieldDouble:
    case kFieldYesNo:
        return NumberValue(value, pair);
    default:
        return value;
    }
}

// The source rows' ID numbers that must not be stored: numbers that occur
// more than once among the imported rows and the rows stored for the year
// (the unit's own rows of this report are already deleted). Numbers
// beginning with X never count. Writes the duplicate section of the listing.
QSet<QString> DuplicateIdNumbers(const TImportContext &context, TAdoQuery &rows, int idField, int nameField,
                                 TErrorListing &listing)
{
    QSet<QString> duplicates;
    if (idField < 0)
        return duplicates;
    struct Occurrence {
        QString Code, Unit, Person, Number;
    };
    // Keyed by the compare form, so different spellings with one key meet here, while Number keeps
    // the trimmed source text for the listing. The map's order also sorts the listing by key.
    QMap<QString, QList<Occurrence>> imported;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        const QString number = rows.Fields(idField).toString();
        const QString key = IdCardCompareKey(number);
        // Rows without a number would otherwise share the empty key and be reported as duplicates
        // of each other.
        if (key.isEmpty() || IsUnknownIdCard(key))
            continue;
        imported[key] << Occurrence{context.UnitCode, context.UnitName,
                                    nameField >= 0 ? rows.Fields(nameField).toString().trimmed() : QString(),
                                    number.trimmed()};
    }
    if (imported.isEmpty())
        return duplicates;
    QMap<QString, QList<Occurrence>> stored;
    // The key is formed again from the stored text, and cards whose key was not imported are left
    // out, so both maps speak of the same keys.
    for (const StoredIdCard &card : FindStoredIdCards(context.Db, context.YearId, imported.keys()))
        if (const QString key = IdCardCompareKey(card.IdNo); imported.contains(key))
            stored[key] << Occurrence{card.UnitCode, card.UnitName, card.PersonName, card.IdNo};
    bool headerWritten = false;
    for (auto it = imported.cbegin(); it != imported.cend(); ++it) {
        const QList<Occurrence> others = stored.value(it.key());
        // Two in total make a duplicate: one imported and one stored, or two imported. The set
        // holds the key and not a row, so no imported row is favoured over another with the same
        // number.
        if (it.value().size() + others.size() < 2)
            continue;
        duplicates.insert(it.key());
        if (!headerWritten) {
            listing.WriteLine(
                QStringLiteral("  ★以下身份证号码重复，请在报表中修改数据后保存，否则不保存错误数据:"));
            listing.WriteLine(QString());
            headerWritten = true;
        }
        // The stored holders are listed first, then the imported rows.
        for (const QList<Occurrence> *list : {&others, &it.value()})
            for (const Occurrence &o : *list)
                listing.WriteLine(o.Code + u' ' + o.Unit + u',' + o.Person + u',' + o.Number);
    }
    return duplicates;
}
} // namespace

QString ReadOnlyDatabaseUri(const QString &file)
{
    // Full encoding keeps special characters inside the path: a#1.db becomes a%231.db, where a
    // bare # would end the path early.
    QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    // With mode=ro a missing file is an error; SQLite does not create an empty database in its
    // place.
    url.setQuery(QStringLiteral("mode=ro&cache=private"));
    return url.toString(QUrl::FullyEncoded);
}

// Takes a snapshot: both import steps read this copy, so a later change in the sheet reaches them
// only through a new call. The two connections stay shared with the sheet.
TImportContext ImportContext(const TEntrySheet &sheet)
{
    sheet.RefuseSummaryWrite();
    TImportContext c;
    c.BudgetType = sheet.FBudgetType;
    c.Db = sheet.FDb;
    c.SystemDb = sheet.FSystemDb;
    c.BusinessYear = sheet.FYear;
    c.YearId = sheet.FYearId;
    c.UnitId = sheet.UnitId();
    c.UnitCode = sheet.UnitCode();
    c.UnitName = sheet.FUnitName;
    c.UnitAtBJ = ParseYesNo(sheet.FUnitAtBJ);
    c.ReportId = sheet.FReportId;
    c.MoneyUnit = sheet.FMoneyUnit;
    c.TableName = sheet.FTableName;
    c.Columns = sheet.FColumns;
    c.Decimals = sheet.FDecimals;
    c.StartRow = sheet.FStartRow;
    return c;
}

TEarlierImportPlan PrepareEarlierImport(const TImportContext &context)
{
    TEarlierImportPlan plan;
    TAdoQuery settings(context.SystemDb);
    // The left join keeps the pairs even when OperationDatabase has no entry for the source; the
    // empty DataPath then leads to a refusal of its own, apart from the one for missing settings.
    settings.Open(QStringLiteral("select a.*, b.DataPath from ImportSet a left join OperationDatabase b "
                                 "on a.SourceYear=b.CurYear and a.SourceDataType=b.DataType "
                                 "where a.AimYear=? and a.AimDataType=? and a.AimRepTab=? COLLATE NOCASE "
                                 "order by a.rowid"),
                  {context.BusinessYear, StoredBudgetType(context.BudgetType), context.TableName});
    if (settings.IsEmpty()) {
        plan.Refusal = QStringLiteral("未定制导入设置，不能导入数据！");
        return plan;
    }
    settings.First();
    // Source table, year and type are read from the first row alone, because SaveImportSet writes
    // the same ones with each pair of a target.
    plan.SourceTable = settings.AsString(QStringLiteral("SourceRepTab")).trimmed();
    plan.SourceYear = settings.FieldByName(QStringLiteral("SourceYear")).toInt();
    plan.SourceType = settings.FieldByName(QStringLiteral("SourceDataType")).toInt();
    const QString dataPath = settings.AsString(QStringLiteral("DataPath")).trimmed();
    if (dataPath.isEmpty()) {
        plan.Refusal = QStringLiteral("源数据库不存在！");
        return plan;
    }
    plan.SourceFile = ResolvePath(GetAppPath() + dataPath);

    // Every pair, its target described by the window's columns.
    for (settings.First(); !settings.Eof(); settings.Next()) {
        TImportPair pair;
        pair.FName = settings.AsString(QStringLiteral("AimColName")).trimmed();
        pair.SourceName = settings.AsString(QStringLiteral("SourceColName")).trimmed();
        for (int i = 0; i < context.Columns.size(); ++i) {
            const TColumnInfo &info = context.Columns[i];
            // Compared trimmed and without case. A pair that finds no column keeps ColNum 0 and
            // stays in the plan; RunEarlierImport throws on it.
            if (info.FName.trimmed().compare(pair.FName, Qt::CaseInsensitive) != 0)
                continue;
            pair.FieldType = info.FieldType;
            pair.DateStyle = info.DateStyle;
            pair.IsCheckOnce = info.IsCheckOnce;
            pair.IsQuate = info.IsQuate;
            pair.QuoteTable = info.QuoteTable.trimmed();
            pair.Caption = info.Caption;
            pair.SizeNum = info.SizeNum;
            pair.ColNum = i + 1;
            break;
        }
        plan.Pairs << pair;
    }

    TDatabase &conn = Connected(context.Db);
    if (!QFileInfo(plan.SourceFile).isFile()) {
        plan.Refusal = QStringLiteral("源数据库不存在或连接失败!");
        return plan;
    }
    std::unique_ptr<SourceAttachment> source;
    try {
        source = std::make_unique<SourceAttachment>(conn, plan.SourceFile);
    } catch (const AppError &) {
        plan.Refusal = QStringLiteral("源数据库不存在或连接失败!");
        return plan;
    }
    // A source year without the table has nothing to take over; a source
    // that cannot be read is a failure, not an empty year.
    if (conn.Count(
            QStringLiteral("select 1 from %1.sqlite_master where type='table' and name=? COLLATE NOCASE")
                .arg(kSourceSchema),
            {plan.SourceTable}) == 0) {
        plan.Refusal = QStringLiteral("源数据库中无导入的数据！");
        return plan;
    }
    // The schema is written out because the year's own database may have a table of the same name,
    // which SQLite would find first.
    const QString sourceTable = kSourceSchema + u'.' + QuoteIdentifier(plan.SourceTable);
    TAdoQuery count(context.Db);
    count.Open(QStringLiteral("select count(*) from %1 where UnitCode=?").arg(sourceTable),
               {context.UnitCode});
    count.First();
    plan.SourceRows = count.Fields(0).toInt();
    if (plan.SourceRows == 0) {
        plan.Refusal = QStringLiteral("源数据库中无导入的数据！");
        return plan;
    }

    TAdoQuery columns(context.Db);
    columns.Open(
        QStringLiteral("select rc.FName, rc.FieldType, rc.DateStyle from %1.ReportCol rc, %1.ReportM rm "
                       "where rc.ReportId=rm.Id and rm.TableName=? COLLATE NOCASE order by rc.Id")
            .arg(kSourceSchema),
        {plan.SourceTable});
    for (TImportPair &pair : plan.Pairs)
        for (columns.First(); !columns.Eof(); columns.Next())
            if (columns.Fields(0).toString().trimmed().compare(pair.SourceName, Qt::CaseInsensitive) == 0) {
                // The first match wins; a pair without one keeps source type 0 and date style 0.
                pair.SourceFieldType = columns.Fields(1).toInt();
                pair.SourceDateStyle = columns.Fields(2).toInt();
                break;
            }
    // The first column of type 5 becomes the serial by which RunEarlierImport orders the copied
    // rows; it need not be among the pairs.
    for (columns.First(); !columns.Eof(); columns.Next())
        if (columns.Fields(1).toInt() == 5) {
            plan.SourceSerial = columns.Fields(0).toString().trimmed();
            break;
        }
    // Detached before the next count, whose table name has no schema: without the source it can
    // only mean a table of this connection's own.
    source.reset();

    TAdoQuery existing(context.Db);
    existing.Open(
        QStringLiteral("select count(*) from %1 where UnitId=?").arg(QuoteIdentifier(context.TableName)),
        {context.UnitId});
    existing.First();
    plan.ExistingRows = existing.Fields(0).toInt();
    return plan;
}

TEarlierImportResult RunEarlierImport(const TImportContext &context, const TEarlierImportPlan &plan)
{
    TEarlierImportResult result;
    const TConnection db = context.Db;
    TDatabase &conn = Connected(db);
    const QString table = QuoteIdentifier(context.TableName);
    const qint64 unitId = context.UnitId;

    // Each kind from the last column of that kind, as the sheet shows them.
    QString stdDutyList = QStringLiteral("\r\n");
    QString autoName;
    for (const TColumnInfo &info : context.Columns) {
        // The leading break lets the list's first entry be matched with a break on both sides in
        // ConvertImportValue.
        if (info.IsQuate && info.QuoteTable.trimmed() == QStringLiteral("StandardDuty"))
            stdDutyList = QStringLiteral("\r\n") + info.StdDutyList;
        if (info.FieldType == kFieldAutoNumber && !info.FName.trimmed().isEmpty()) {
            autoName = info.FName.trimmed();
            result.AutoCaption = info.Caption;
        }
    }

    // These four columns take the values that start each row's list below. Names and values must
    // keep the same order: these four, the pairs, then the serial.
    QStringList names{QStringLiteral("UnitId"), QStringLiteral("UnitCode"), QStringLiteral("OutFlag"),
                      QStringLiteral("RecieveFlag")};
    for (const TImportPair &pair : plan.Pairs) {
        // Thrown before the copy, the listing and the transaction exist, so nothing has to be
        // undone.
        if (pair.ColNum == 0)
            throw AppError(QStringLiteral("导入设置中的列%1在本报表中已不存在").arg(pair.FName));
        names << QuoteIdentifier(pair.FName);
    }
    // Rows are numbered here only when no pair fills the auto-number column; otherwise the
    // source's own numbers are taken over.
    const bool numbered =
        !autoName.isEmpty() && !names.contains(QuoteIdentifier(autoName), Qt::CaseInsensitive);
    if (numbered)
        names << QuoteIdentifier(autoName);
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, names.join(u','), Placeholders(names.size()));

    // The unit's source rows, copied while the other file is attached
    // read-only; from here on only the copy is read.
    RowsCopy copy(conn);
    {
        // The enclosing braces end the attachment before the transaction starts; SQLite does not
        // detach a database that a running transaction still uses.
        SourceAttachment source(conn, plan.SourceFile);
        conn.Exec(QStringLiteral("CREATE TEMP TABLE pm_import_rows AS SELECT * FROM %1.%2 WHERE UnitCode=?")
                      .arg(kSourceSchema, QuoteIdentifier(plan.SourceTable)),
                  {context.UnitCode});
    }
    // Declared after copy and so destroyed before it: SQLite does not drop a table that an open
    // query is still reading.
    TAdoQuery rows(db);
    // The copy's rowid settles equal serials and, without a serial column, is the whole order.
    rows.Open(QStringLiteral("SELECT * FROM %1 ORDER BY %2rowid")
                  .arg(kRowsTable,
                       plan.SourceSerial.isEmpty() ? QString() : QuoteIdentifier(plan.SourceSerial) + u','));
    QList<int> fields;
    int idField = -1, nameField = -1;
    // Serves only the duplicate section of the listing; a table that is not among the ID card
    // sources leaves the person's name blank there.
    const QString nameColumn = [&] {
        for (const IdCardSource &s : IdCardSources(db, context.YearId))
            if (s.Table.compare(context.TableName, Qt::CaseInsensitive) == 0)
                return s.NameColumn;
        return QString();
    }();
    for (const TImportPair &pair : plan.Pairs) {
        const int at = rows.FieldIndex(pair.SourceName);
        if (at < 0)
            throw AppError(QStringLiteral("导入设置中的列%1在源数据表中已不存在").arg(pair.SourceName));
        // Stays parallel to plan.Pairs: fields[i] is the source column of pair i.
        fields << at;
        if (pair.IsCheckOnce && idField < 0)
            idField = at;
        if (!nameColumn.isEmpty() && pair.FName.compare(nameColumn, Qt::CaseInsensitive) == 0)
            nameField = at;
    }

    const QString listingFile =
        StartErrorListing(context.UnitName + u'[' + context.UnitCode + QStringLiteral("]导入错误数据.txt"));
    // Declared before listing, so on the way out the listing object is gone before its file is
    // deleted.
    ListingGuard listingGuard(listingFile);
    TErrorListing listing(listingFile);

    // Declared after the other guards, so it ends first: when an exception skips the commit, the
    // writes are undone before the listing and the copy go.
    TTransaction transaction(db);
    // Has to come before the duplicate search; otherwise the unit's old rows would count against
    // the same people's new ones.
    conn.Exec(QStringLiteral("DELETE FROM %1 WHERE UnitId=?").arg(table), {unitId});

    // Duties the year does not know yet join table Duty, also those of rows
    // rejected below: the user corrects those rows and picks the duty.
    for (int i = 0; i < plan.Pairs.size(); ++i) {
        const TImportPair &pair = plan.Pairs[i];
        if (!pair.IsQuate || pair.QuoteTable != QStringLiteral("Duty"))
            continue;
        QStringList added;
        for (rows.First(); !rows.Eof(); rows.Next()) {
            const QString duty = rows.Fields(fields[i]).toString().trimmed();
            if (duty.isEmpty() || added.contains(duty, Qt::CaseInsensitive))
                continue;
            TAdoQuery known(db);
            known.Open(QStringLiteral("SELECT count(*) FROM Duty WHERE D_Name=? COLLATE NOCASE"), {duty});
            known.First();
            if (known.Fields(0).toInt() > 0)
                continue;
            conn.Exec(QStringLiteral("INSERT INTO Duty (D_Name, IsSys) VALUES (?, 0)"), {duty});
            added << duty;
            result.DutyAdded = true;
        }
        break;
    }

    const QSet<QString> duplicates = DuplicateIdNumbers(context, rows, idField, nameField, listing);

    qint64 serial = 1;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        QVariantList values{unitId, context.UnitCode, 0, 0};
        QVariantMap byName;
        bool bad = false;
        QString error;
        QString number;
        for (int i = 0; i < plan.Pairs.size(); ++i) {
            const TImportPair &pair = plan.Pairs[i];
            const QString raw = SourceText(rows.Fields(fields[i]));
            // The remaining pairs are converted even after one has failed, so the error text names
            // each refused column and the rejected row carries all its values.
            const QVariant value = ConvertImportValue(raw, pair, stdDutyList, context, bad, error);
            values << value;
            byName.insert(pair.FName, value);
            if (pair.IsCheckOnce)
                number = raw;
        }
        if (numbered)
            values << serial;
        const QString key = IdCardCompareKey(number);
        // A failed check outranks a duplicate: a row with both gets -1. With -2 the error text is
        // empty, since the duplicate section has already named the number.
        if (bad || (!key.isEmpty() && duplicates.contains(key))) {
            result.Rejected << TRejectedRow{byName, bad ? -1 : -2, error};
            continue;
        }
        conn.Exec(insert, values);
        // Moves on only for a stored row, so a rejected one leaves no gap: the stored rows are
        // numbered 1, 2, 3.
        ++serial;
        ++result.Accepted;
    }

    // Runs after the inserts and before the commit, so the formulas see the new rows and their
    // results are kept or undone together with them.
    const QStringList uncomputed =
        CalcUnitFormulas(int(unitId), context.ReportId, context.MoneyUnit, db, context.TableName);

    bool valueSection = false;
    for (int j = 0; j < result.Rejected.size(); ++j) {
        const TRejectedRow &row = result.Rejected[j];
        if (row.OutFlag != -1)
            continue;
        if (!valueSection) {
            listing.WriteErrorLine(QString(), kErrorLineNotSaved);
            valueSection = true;
        }
        // Rejected rows are counted on after the accepted ones, duplicates included. With 10
        // accepted, the third rejected row (j = 2) is number 13, or row 17 when there is no
        // auto-number column and StartRow is 5.
        const QString where =
            !autoName.isEmpty() ? result.AutoCaption + QStringLiteral("第%1行 ").arg(result.Accepted + j + 1)
                                : QStringLiteral("第%1行 ").arg(context.StartRow + result.Accepted + j);
        listing.WriteErrorLine(where + row.Error, kErrorLinePlain);
    }
    // Formula cells that kept their old values are named like refusals.
    for (const QString &line : uncomputed)
        listing.WriteErrorLine(line, kErrorLinePlain);
    listing.Close();
    transaction.Commit();
    // Reached only after a successful commit: had it thrown, the guard would have deleted a
    // listing about rows that were not stored. With nothing to report, the file goes as well and
    // result.Listing stays empty.
    if (!result.Rejected.isEmpty() || !uncomputed.isEmpty()) {
        listingGuard.kept = true;
        result.Listing = listingFile;
    }
    return result;
}
