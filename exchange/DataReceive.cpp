#include "exchange/DataReceive.h"

#include "core/Database.h"
#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "core/ReferenceData.h"
#include "core/ReportKind.h"
#include "entry/IdCard.h"
#include "entry/SheetAudit.h"
#include "exchange/DataPack.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/OverwriteAnswer.h"
#include "platform/Paths.h"
#include "units/CodeRule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>

#include <cmath>

#include <sqlite3.h>

#include <memory>
#include <optional>

// Unit rows are found by code and year with "+CurYear": without it SQLite
// may take the year's index and scan every unit of the year for each code,
// which makes receiving thousands of units quadratic.

namespace
{
QString bracket(const QString &name, const QString &code, const QString &type = {})
{
    return u'[' + name + code + (type.isNull() ? QString() : u'(' + type + u')') + u']';
}

// The received units of the merged subtree and their local ids; it lives in
// the merge's transaction only.
const QString kReceivedIds = QStringLiteral("temp.ReceivedUnitIds");

QString workTable(const QString &table)
{
    return QStringLiteral("temp.") + QuoteIdentifier(table + QStringLiteral("tmp"));
}

// Codes compared as the NOCASE collation compares them: ASCII letters
// without case.
QByteArray noCaseKey(QByteArrayView utf8)
{
    QByteArray key(utf8.data(), utf8.size());
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return key;
}

// The received codes of the sender's subtree with the id of their local
// unit (none when no unit of the year has that very code): the id the
// checks found for a unit that was there, or the one the merge gave it. The
// first of a code counts.
using TUnitIds = QHash<QByteArray, std::optional<qint64>>;
TUnitIds receivedUnitIds(TDatabase &db, const QString &sender, const QHash<QString, qint64> &local,
                         const QHash<QString, qint64> &inserted)
{
    TUnitIds ids;
    db.ForEachRow(
        QStringLiteral("SELECT UnitCode FROM temp.Unittmp WHERE substr(UnitCode,1,%1)=?").arg(sender.size()),
        {sender}, [&](sqlite3_stmt *st) {
            if (sqlite3_column_type(st, 0) == SQLITE_NULL)
                return;
            const QString code = ColumnValue(st, 0).toString();
            const QByteArray key = noCaseKey(code.toUtf8());
            if (ids.contains(key))
                return;
            const auto here = local.constFind(code);
            const auto made = inserted.constFind(code);
            ids.insert(key, here != local.cend()      ? std::optional<qint64>(*here)
                            : made != inserted.cend() ? std::optional<qint64>(*made)
                                                      : std::nullopt);
        });
    return ids;
}

// The received rows held in memory go into their table by Id, those of
// the received units only, each with its local unit's id, not yet reported
// here (OutFlag 0) and marked received: in one statement, as the work
// tables' rows do, each row read once from memory.
void insertReceivedRows(TConnection conn, const QString &table, const TPackRows &rows, const TUnitIds &ids)
{
    const QString unitId = kPackRowsExtra;
    const QHash<QString, QString> linked{{QStringLiteral("unitid"), unitId},
                                         {QStringLiteral("outflag"), QStringLiteral("0")},
                                         {QStringLiteral("recieveflag"), QStringLiteral("1")}};
    QStringList columns;
    QStringList values;
    QSet<QString> seen;
    int codeColumn = -1;
    for (int i = 0; i < rows.Columns().size(); ++i) {
        const QString &column = rows.Columns().at(i);
        const QString lower = column.toLower();
        if (lower == u"id")
            continue;
        if (lower == u"unitcode" && codeColumn < 0)
            codeColumn = i;
        columns << QuoteIdentifier(column);
        values << linked.value(lower, QuoteIdentifier(column));
        seen.insert(lower);
    }
    for (const QString &name :
         {QStringLiteral("UnitId"), QStringLiteral("OutFlag"), QStringLiteral("RecieveFlag")})
        if (!seen.contains(name.toLower())) {
            columns << QuoteIdentifier(name);
            values << linked.value(name.toLower());
        }
    std::vector<TPackRowPick> picks;
    picks.reserve(std::size_t(rows.Count()));
    for (const qint64 row : rows.IdOrder()) {
        const QByteArrayView code = codeColumn < 0 ? QByteArrayView() : rows.Text(row, codeColumn);
        if (code.isNull())
            continue;
        const auto id = ids.constFind(noCaseKey(code));
        if (id != ids.cend())
            picks.push_back({row, *id});
    }
    const int idColumn = rows.IdColumn();
    ExecuteOverPackRows(
        conn, rows, picks,
        QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4%5")
            .arg(QuoteIdentifier(table), columns.join(u','), values.join(u','), kPackRowsTable,
                 idColumn < 0 ? QString()
                              : QStringLiteral(" ORDER BY ") + QuoteIdentifier(rows.Columns().at(idColumn))));
}

// A fixed-row report whose pack carried no row numbers: the rows it brought
// (those of the units in received, which the merge deleted and inserted)
// are numbered within their unit in Id order from the template's first
// fixed row. Rows of any other unit, the ancestors' among them, stay as
// they are.
void numberReceivedRows(TDatabase &db, const TRpt *report, const QString &table,
                        const QStringList &receivedColumns, const QString &received, const QString &sender)
{
    if (!report || report->RepType != kFixedReport ||
        receivedColumns.contains(QStringLiteral("RowNum"), Qt::CaseInsensitive) ||
        !db.FieldNames(table).contains(QStringLiteral("RowNum"), Qt::CaseInsensitive))
        return;
    TAdoQuery first(db);
    first.Open(QStringLiteral("SELECT MIN(RowNum) FROM ReportFiexedRow WHERE ReportId=?"), {report->Id});
    // Without fixed rows there is no first row to count from.
    if (!first.Fields(0).isValid())
        return;
    const QString quoted = QuoteIdentifier(table);
    db.Exec(QStringLiteral("UPDATE %1 SET RowNum=n.RowNum FROM (SELECT Id, ROW_NUMBER() OVER (PARTITION BY "
                           "UnitCode ORDER BY Id) + ? - 1 AS RowNum FROM %1 WHERE UnitCode IN %2) n "
                           "WHERE %1.Id=n.Id")
                .arg(quoted, received),
            {first.Fields(0), sender});
}

// A received value as the text a user would have typed for it: numbers in
// full, without an exponent, so that the checks of typed text see their
// digits.
QString typedText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
        // A zero rounded from a small negative amount is no negative number.
        return QString::number(value.toDouble() + 0.0, 'f', QLocale::FloatingPointShortest);
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QString::number(value.toLongLong());
    default:
        return value.toString();
    }
}

// The check of typed values (CheckColumnValue) on a received value. The
// values that plainly pass it, most of them, are let through without being
// written out as text; every other one goes through the check itself.
std::optional<QString> receivedValueProblem(const TColumnInfo &column, const QVariant &value, int decimals,
                                            double scale, bool budget)
{
    const bool integerColumn = column.FieldType == kFieldInteger || column.FieldType == kFieldAutoNumber;
    const bool amountColumn = column.FieldType == kFieldSingle || column.FieldType == kFieldDouble;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return std::nullopt;
    case QMetaType::LongLong: {
        const qlonglong n = value.toLongLong();
        if (integerColumn && n >= (budget ? 0 : -32767) && n <= 32767)
            return std::nullopt;
        if (amountColumn && n >= (budget ? 0 : -99999999999999LL) && n <= 99999999999999LL)
            return std::nullopt;
        break;
    }
    case QMetaType::Double: {
        const double v = value.toDouble() + 0.0;
        if (integerColumn && std::floor(v) == v && v >= (budget ? 0 : -32767) && v <= 32767)
            return std::nullopt;
        // A double that is the nearest one to an amount of that many places
        // (scale is 10 to their number) is written with no more of them.
        if (amountColumn && std::isfinite(v) && (!budget || v >= 0) && std::abs(v) < 1e14 &&
            std::round(v * scale) / scale == v)
            return std::nullopt;
        break;
    }
    case QMetaType::QString:
        // No character takes more than two bytes in GBK for each UTF-16 unit.
        if (column.FieldType == kFieldText && value.toString().size() * 2 <= column.SizeNum)
            return std::nullopt;
        break;
    default:
        break;
    }
    return CheckColumnValue(column, typedText(value), decimals, budget);
}

// A row number read from a pack: an integer, or nothing.
std::optional<int> rowNumber(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!value.isValid() || !ok || std::floor(number) != number || std::abs(number) > 1e9)
        return std::nullopt;
    return int(number);
}

constexpr int kDutyNameBytes = 20;
} // namespace

TDataHeader ReadDataHeader(const QString &packPath, const TSession &session)
{
    const int budgetType = session.StoredBudgetType();
    TDataHeader header;
    if (packPath.isEmpty() || !QFile::exists(NormalizePath(packPath))) {
        header.Missing = true;
        return header;
    }
    TPackReader reader(packPath);
    TPackSection section;
    if (!reader.ReadSection(section) || section.Type != u"Report")
        header.Refusal = QStringLiteral("不是报表数据文件,请重新指定文件!");
    else if (section.BudgetType == 0)
        header.Refusal = QStringLiteral("不是报表文件或报表类型信息丢失!");
    else if (section.BudgetType != budgetType)
        header.Refusal = section.BudgetType == 1 ? QStringLiteral("接收的报表数据是预算表,请重新设置!")
                                                 : QStringLiteral("接收的报表数据是决算表,请重新设置!");
    else if (section.Years == 0)
        header.Refusal = QStringLiteral("不是报表数据文件或年度信息丢失!");
    else if (section.Years != session.Year)
        header.Refusal = QStringLiteral("不是本年报来的数据,请重新指定文件!");
    else if (section.UnitCode.trimmed().isEmpty())
        header.Refusal = QStringLiteral("不是报表数据文件或上报单位信息丢失!");
    header.SenderCode = section.UnitCode.trimmed();
    header.Tables = section.Tables;
    return header;
}

std::optional<QStringList> DecideUnits(const QList<TUnitCheck> &checks, const TUnitAnswers &answers)
{
    enum Choice { Replace, Keep, ReplaceAll, KeepAll };
    Choice choice = Replace;
    QStringList kept;
    for (const TUnitCheck &check : checks) {
        switch (check.Kind) {
        case TUnitCheckKind::Receive:
            break;
        case TUnitCheckKind::Stop:
            answers.Stop(check.Text);
            return std::nullopt;
        case TUnitCheckKind::AskName:
            if (!answers.YesNo(check.Text))
                return std::nullopt;
            break;
        case TUnitCheckKind::ExistingLeaf:
            if (choice == ReplaceAll)
                break;
            if (choice == KeepAll) {
                kept << check.Code;
                break;
            }
            if (check.State == 0)
                break;
            switch (answers.Overwrite(check.Text)) {
            case OverwriteYes:
                choice = Replace;
                break;
            case OverwriteYesToAll:
                choice = ReplaceAll;
                break;
            case OverwriteNoToAll:
                choice = KeepAll;
                break;
            default:
                // Any other way out of the dialog keeps the local rows.
                choice = Keep;
                break;
            }
            if (choice == Keep || choice == KeepAll)
                kept << check.Code;
            break;
        }
    }
    return kept;
}

TDataReceiveRun::TDataReceiveRun(QString packPath, TDataHeader header, TSession session)
    : m_path(std::move(packPath)), m_header(std::move(header)), m_session(std::move(session))
{
    m_reports = AppliedInputReports(m_session);
}

TDataReceiveRun::~TDataReceiveRun()
{
    m_transaction.reset();
    // The work tables are the connection's temporary ones, which go with
    // it in any case.
    try {
        DropWorkTables(Db(), m_listed);
    } catch (const AppError &) {
    }
}

TConnection TDataReceiveRun::Db() const
{
    return m_session.YearDb();
}

bool TDataReceiveRun::Listed(const QString &table) const
{
    return m_listed.contains(table, Qt::CaseInsensitive);
}

void TDataReceiveRun::Load()
{
    // Only local applied input reports, Unit and Duty reach a file name or a
    // statement; a pack listing anything else is refused before it is used.
    for (const QString &raw : std::as_const(m_header.Tables)) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        QString accepted;
        for (const QString &fixed : {QStringLiteral("Unit"), QStringLiteral("Duty")})
            if (name.compare(fixed, Qt::CaseInsensitive) == 0)
                accepted = fixed;
        for (const TRpt &report : std::as_const(m_reports))
            if (name.compare(report.TableName, Qt::CaseInsensitive) == 0)
                accepted = report.TableName;
        if (accepted.isEmpty())
            throw AppError(QStringLiteral("数据包中的表[%1]不是本单位已应用的报表").arg(name));
        if (!Listed(accepted))
            m_listed << accepted;
    }
    if (!Listed(QStringLiteral("Unit")))
        throw AppError(QStringLiteral("数据包中缺少单位信息"));
    m_reader = std::make_unique<TPackReader>(m_path);
    m_reader->Unpack(m_listed);
    const TConnection conn = Db();
    // The audit reads the rows of the reports it checks, and of those their
    // formulas read, from work tables. The other reports' rows are read
    // into memory and go straight into their tables in the merge, instead of
    // into a work table first; their lines are checked all the same.
    QStringList audited;
    for (const TRpt &report : std::as_const(m_reports))
        if (Listed(report.TableName))
            audited << AuditReadTables(report, conn);
    m_inMemory.clear();
    for (const QString &table : std::as_const(m_listed)) {
        if (table == u"Unit" || table == u"Duty" || audited.contains(table, Qt::CaseInsensitive))
            continue;
        // A code column that is no text keeps the work table, where the
        // merge joins it to the units as it always has.
        for (const TTextColumn &column : m_reader->Layout(table))
            if (column.Name.compare(QStringLiteral("UnitCode"), Qt::CaseInsensitive) == 0 &&
                TextKindOf(column.Type) == TTextKind::Text)
                m_inMemory << table;
    }
    // The work tables are the connection's temporary ones: this transaction
    // writes no file, and it ends before any question is asked.
    TTransaction loading(conn);
    for (const QString &table : std::as_const(m_listed)) {
        if (m_inMemory.contains(table))
            m_reader->ReadTable(table);
        else
            m_reader->LoadWorkTable(conn, table);
    }

    const QString sender = m_header.SenderCode;
    TAdoQuery units(conn);
    units.Open(QStringLiteral("SELECT UnitCode, CurYear FROM temp.Unittmp"));
    QSet<QString> codes;
    for (; !units.Eof(); units.Next()) {
        const QString code = units.Fields(0).toString();
        const bool under = !code.isEmpty() && (code.startsWith(sender) || sender.startsWith(code));
        if (!under)
            throw AppError(QStringLiteral("数据包中的单位[%1]不属于上报单位[%2]").arg(code, sender));
        if (units.Fields(1).toInt() != m_session.Year)
            throw AppError(QStringLiteral("数据包中的单位[%1]不是%2年的单位").arg(code).arg(m_session.Year));
        if (codes.contains(code.toLower()))
            throw AppError(QStringLiteral("数据包中的单位[%1]重复").arg(code));
        codes.insert(code.toLower());
    }
    if (!codes.contains(sender.toLower()))
        throw AppError(QStringLiteral("数据包中缺少上报单位[%1]").arg(sender));
    loading.Commit();
}

// Whether the unit holds data in the report, counted as CheckUnitsData
// counts it; a read that fails ends the receipt instead of counting as no
// data.
bool TDataReceiveRun::HasData(const TRpt &report, const QString &code)
{
    QString condition;
    if (report.RepType == kFixedReport) {
        auto found = m_dataConditions.constFind(report.Id);
        if (found == m_dataConditions.cend())
            found = m_dataConditions.insert(report.Id, FixedRowDataCondition(report.Id, Db(), true));
        if (found->isEmpty())
            return false;
        condition = QStringLiteral(" AND (") + *found + u')';
    }
    TAdoQuery rows(Db());
    rows.Open(QStringLiteral("SELECT 1 FROM %1 WHERE UnitCode=?%2 LIMIT 1")
                  .arg(QuoteIdentifier(report.TableName), condition),
              {code});
    return !rows.IsEmpty();
}

int TDataReceiveRun::DataState(const QString &code)
{
    int state = 0;
    for (const TRpt &report : std::as_const(m_reports)) {
        if (!HasData(report, code))
            continue;
        TAdoQuery flags(Db());
        flags.Open(QStringLiteral("SELECT MIN(RecieveFlag) FROM %1 WHERE UnitCode=? AND RecieveFlag IN (0,1)")
                       .arg(QuoteIdentifier(report.TableName)),
                   {code});
        const QVariant lowest = flags.Fields(0);
        if (lowest.isValid() && lowest.toInt() == 0)
            return 1;
        if (lowest.isValid())
            state = 2;
    }
    return state;
}

QList<TUnitCheck> TDataReceiveRun::CheckUnits()
{
    QList<TUnitCheck> checks;
    // Each received unit with the local unit of its code, in one pass, read
    // as it is stepped: the merge reads it again.
    struct Pair {
        QString Code, Name, Type;
        bool Leaf = false;
        bool Local = false;
        qint64 LocalId = 0;
        QString LocalName, LocalType;
        bool LocalLeaf = false;
    };
    std::vector<Pair> pairs;
    Db()->ForEachRow(
        QStringLiteral("SELECT t.UnitCode, t.Name, t.UnitTypeName, t.IsLeaf, u.ID, u.Name, "
                       "u.UnitTypeName, u.IsLeaf FROM temp.Unittmp t LEFT JOIN Unit u ON u.ID=("
                       "SELECT MIN(x.ID) FROM Unit x WHERE x.UnitCode=t.UnitCode AND +x.CurYear=?) "
                       "ORDER BY t.UnitCode"),
        {m_session.Year}, [&pairs](sqlite3_stmt *st) {
            Pair pair;
            pair.Code = ColumnValue(st, 0).toString();
            pair.Name = ColumnValue(st, 1).toString();
            pair.Type = ColumnValue(st, 2).toString();
            pair.Leaf = ColumnValue(st, 3).toInt() != 0;
            pair.Local = sqlite3_column_type(st, 4) != SQLITE_NULL;
            if (pair.Local) {
                pair.LocalId = sqlite3_column_int64(st, 4);
                pair.LocalName = ColumnValue(st, 5).toString();
                pair.LocalType = ColumnValue(st, 6).toString();
                pair.LocalLeaf = ColumnValue(st, 7).toInt() != 0;
            }
            pairs.push_back(std::move(pair));
        });
    m_localIds.clear();
    for (const Pair &pair : pairs)
        if (pair.Local)
            m_localIds.insert(pair.Code, pair.LocalId);
    for (const Pair &pair : pairs) {
        TUnitCheck check;
        check.Code = pair.Code;
        check.Name = pair.Name;
        const QString &type = pair.Type;
        const bool leaf = pair.Leaf;
        if (!pair.Local) {
            checks << check;
            continue;
        }
        const QString &localName = pair.LocalName;
        const QString &localType = pair.LocalType;
        const bool localLeaf = pair.LocalLeaf;
        const QString sent = QStringLiteral("上报单位") + bracket(check.Name, check.Code);
        const QString here = QStringLiteral("与接收单位") + bracket(localName, check.Code);
        const QString nameQuestion = sent + here + QStringLiteral("名称不同,是否以接收单位名称为准?\n") +
                                     QStringLiteral("若不以接收单位名称为准,则中止导入数据!");
        if (type != localType) {
            check.Kind = TUnitCheckKind::Stop;
            check.Text = QStringLiteral("上报单位") + bracket(check.Name, check.Code, type) +
                         QStringLiteral("与接收单位") + bracket(localName, check.Code, localType) +
                         QStringLiteral("单位性质不同!无法接收数据!");
        } else if (leaf) {
            if (!localLeaf) {
                check.Kind = TUnitCheckKind::Stop;
                check.Text = sent + here + QStringLiteral("级次不同!无法接收数据!");
            } else if (check.Name != localName) {
                check.Kind = TUnitCheckKind::Stop;
                check.Text = sent + here + QStringLiteral("编码一样,但是名称不同,不允许导入数据,请核实!");
            } else {
                check.Kind = TUnitCheckKind::ExistingLeaf;
                check.State = DataState(check.Code);
                check.Text = check.State == 2
                                 ? QStringLiteral("当前单位已经接收过上报单位") +
                                       bracket(check.Name, check.Code) + QStringLiteral("的数据,是否覆盖?")
                                 : QStringLiteral("接收上报单位") + bracket(check.Name, check.Code) +
                                       QStringLiteral("的数据,\n将会覆盖已接收单位") +
                                       bracket(localName, check.Code) + QStringLiteral("的数据,是否覆盖?");
            }
        } else {
            bool conflict = false;
            if (localLeaf)
                for (const TRpt &report : std::as_const(m_reports))
                    if (HasData(report, check.Code)) {
                        conflict = true;
                        break;
                    }
            if (conflict) {
                check.Kind = TUnitCheckKind::Stop;
                check.Text = sent + here + QStringLiteral("编码冲突,请调整!");
            } else if (check.Name != localName) {
                check.Kind = TUnitCheckKind::AskName;
                check.Text = nameQuestion;
            }
        }
        checks << check;
    }
    m_checks = checks;
    return checks;
}

void TDataReceiveRun::ForEachReceivedRow(const QString &table, const QStringList &columns,
                                         const std::function<void(const QVariantList &)> &visit)
{
    const QStringList present = m_reader->WorkColumns(table);
    const bool hasId = present.contains(QStringLiteral("Id"), Qt::CaseInsensitive);
    if (const TPackRows *rows = m_reader->ReadRows(table)) {
        QList<int> places(rows->Columns().size(), -1);
        for (int i = 0; i < columns.size(); ++i)
            for (int c = 0; c < rows->Columns().size(); ++c)
                if (places.at(c) < 0 &&
                    rows->Columns().at(c).compare(columns.at(i), Qt::CaseInsensitive) == 0) {
                    places[c] = i;
                    break;
                }
        QVariantList values(columns.size());
        for (const qint64 row : rows->IdOrder()) {
            rows->Values(row, places, values);
            visit(values);
        }
        return;
    }
    QStringList select;
    for (const QString &column : columns)
        select << (present.contains(column, Qt::CaseInsensitive) ? QuoteIdentifier(column)
                                                                 : QStringLiteral("NULL"));
    // The order of the merge's insert.
    const bool loadedById = !hasId || m_reader->LoadedInIdOrder(table);
    QVariantList values(columns.size());
    Db()->ForEachRow(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                         .arg(select.join(u','), workTable(table),
                              loadedById ? QStringLiteral("_rowid_") : QStringLiteral("Id")),
                     {}, [&](sqlite3_stmt *st) {
                         for (int i = 0; i < values.size(); ++i)
                             values[i] = ColumnValue(st, i);
                         visit(values);
                     });
}

bool TDataReceiveRun::CheckReceivedUnits(TErrorListing &listing)
{
    QStringList columns{QStringLiteral("UnitCode"), QStringLiteral("Name"), QStringLiteral("LinkPhone")};
    for (const units::UnitFieldLimit &field : units::UnitFieldLimits())
        columns << QString::fromLatin1(field.Column);
    // Written once the statement is done: nothing may throw while it steps.
    QStringList lines;
    Db()->ForEachRow(QStringLiteral("SELECT %1 FROM temp.Unittmp ORDER BY UnitCode").arg(columns.join(u',')),
                     {}, [&](sqlite3_stmt *st) {
                         const QString name = ColumnValue(st, 1).toString();
                         QStringList problems;
                         switch (units::CheckUnitNameText(name)) {
                         case units::NameProblem::Empty:
                             problems << QStringLiteral("单位名称不能为空，请输入！");
                             break;
                         case units::NameProblem::ForbiddenCharacter:
                             problems << units::ForbiddenNameCharactersMessage().remove(u'\r');
                             break;
                         case units::NameProblem::TooLong:
                             problems << QStringLiteral("单位名称长度不能超过100个字，请修改！");
                             break;
                         case units::NameProblem::None:
                             break;
                         }
                         const QString phone = ColumnValue(st, 2).toString();
                         if (!phone.trimmed().isEmpty() && !units::IsPhoneText(phone))
                             problems << units::PhoneCharactersMessage();
                         for (int i = 0; i < units::UnitFieldLimits().size(); ++i) {
                             const units::UnitFieldLimit &field = units::UnitFieldLimits().at(i);
                             // No character takes more bytes in GBK than in UTF-8.
                             if (sqlite3_column_bytes(st, 3 + i) <= field.Bytes)
                                 continue;
                             if (GbkLength(ColumnValue(st, 3 + i).toString()) > field.Bytes)
                                 problems << field.Caption + QStringLiteral("不能超过%1个字（%2个字节）！")
                                                                 .arg(field.Bytes / 2)
                                                                 .arg(field.Bytes);
                         }
                         if (problems.isEmpty())
                             return;
                         lines << QStringLiteral("★上报单位【") + ColumnValue(st, 0).toString() + u' ' +
                                      name + QStringLiteral("】的单位信息有误:")
                               << problems;
                     });
    for (const QString &line : std::as_const(lines))
        listing.WriteLine(line);
    return lines.isEmpty();
}

bool TDataReceiveRun::CheckReceivedDuties(TErrorListing &listing)
{
    if (!Listed(QStringLiteral("Duty")))
        return true;
    bool clean = true;
    // The names the merge would add.
    TAdoQuery duties(Db());
    duties.Open(QStringLiteral("SELECT DISTINCT t.D_Name FROM temp.Dutytmp t WHERE t.D_Name IS NOT NULL AND "
                               "t.D_Name<>'' AND NOT EXISTS (SELECT 1 FROM Duty d WHERE d.D_Name=t.D_Name)"));
    for (; !duties.Eof(); duties.Next()) {
        const QString name = duties.Fields(0).toString();
        if (GbkLength(name) <= kDutyNameBytes)
            continue;
        clean = false;
        listing.WriteLine(QStringLiteral("★职务名称[") + name +
                          QStringLiteral("]不能超过%1个字节!").arg(kDutyNameBytes));
    }
    return clean;
}

bool TDataReceiveRun::CheckReceivedRows(const TRpt &report, const QSet<QString> &kept,
                                        const QHash<QString, QString> &received, TErrorListing &listing)
{
    const TConnection conn = Db();
    struct Checked {
        QString Caption;
        TColumnInfo Info;
    };
    // ID numbers and dates have the audit's checks; yes/no values none.
    QList<Checked> checked;
    QStringList columns{QStringLiteral("UnitCode"), QStringLiteral("RowNum")};
    {
        TAdoQuery cols(conn);
        cols.Open(
            QStringLiteral("SELECT c.FName, c.Caption, c.FieldType, c.SizeNum, c.IsQuate, (SELECT "
                           "q.TableName FROM ReportQuate q WHERE q.ColId=c.Id LIMIT 1) FROM ReportCol c "
                           "WHERE c.ReportId=? AND c.IsCheckOnce=0 AND c.FieldType IN (?,?,?,?,?) ORDER BY "
                           "c.ColNum, c.Id"),
            {report.Id, kFieldInteger, kFieldText, kFieldSingle, kFieldDouble, kFieldAutoNumber});
        for (; !cols.Eof(); cols.Next()) {
            Checked c;
            c.Info.FName = cols.Fields(0).toString();
            c.Caption = cols.Fields(1).toString();
            c.Info.FieldType = cols.Fields(2).toInt();
            c.Info.SizeNum = cols.Fields(3).toInt();
            c.Info.IsQuate = cols.Fields(4).toInt() != 0;
            c.Info.QuoteTable = cols.Fields(5).toString();
            checked << c;
            columns << c.Info.FName;
        }
    }
    QSet<int> fixedRows;
    int firstFixed = 0;
    if (report.RepType == kFixedReport) {
        TAdoQuery rows(conn);
        rows.Open(
            QStringLiteral("SELECT DISTINCT RowNum FROM ReportFiexedRow WHERE ReportId=? AND RowNum IS NOT "
                           "NULL ORDER BY RowNum"),
            {report.Id});
        for (; !rows.Eof(); rows.Next()) {
            if (fixedRows.isEmpty())
                firstFixed = rows.Fields(0).toInt();
            fixedRows.insert(rows.Fields(0).toInt());
        }
    }
    const bool withRowNums =
        m_reader->WorkColumns(report.TableName).contains(QStringLiteral("RowNum"), Qt::CaseInsensitive);
    const int decimals = GetDecimalPlaces(report.MoneyUnit);
    const double scale = std::pow(10.0, decimals);
    const bool budget = m_session.BudgetType == TBudgetType::Budget;

    struct UnitRows {
        int Count = 0;
        QSet<int> RowNums;
        QStringList Findings;
    };
    QMap<QString, UnitRows> units; // by received code
    QMap<QString, int> strangers;  // rows of no received unit, by their code
    // A unit's rows mostly come one after another: its entry is looked up
    // once for them.
    QString lastCode;
    UnitRows *last = nullptr;
    ForEachReceivedRow(report.TableName, columns, [&](const QVariantList &values) {
        const QString code = values.at(0).toString();
        if (!last || code != lastCode) {
            const QString key = code.toLower();
            if (kept.contains(key)) {
                last = nullptr;
                return;
            }
            if (!received.contains(key)) {
                last = nullptr;
                ++strangers[code];
                return;
            }
            lastCode = code;
            last = &units[code];
        }
        UnitRows &unit = *last;
        const int position = ++unit.Count;
        int row = position;
        if (!fixedRows.isEmpty()) {
            // Without row numbers in the pack the merge numbers the rows
            // in their order from the first fixed row.
            const std::optional<int> rowNum =
                withRowNums ? rowNumber(values.at(1)) : std::optional<int>(firstFixed + position - 1);
            if (!rowNum || !fixedRows.contains(*rowNum)) {
                unit.Findings << (withRowNums
                                      ? QStringLiteral("行号为%1的数据不是报表的固定行!")
                                            .arg(values.at(1).isValid() ? typedText(values.at(1))
                                                                        : QStringLiteral("空"))
                                      : QStringLiteral("第%1行数据超出了报表的固定行!").arg(position));
            } else if (unit.RowNums.contains(*rowNum)) {
                unit.Findings << QStringLiteral("行号为%1的数据重复!").arg(*rowNum);
            } else {
                unit.RowNums.insert(*rowNum);
                row = *rowNum - report.StartRow + 1;
            }
        }
        for (int i = 0; i < checked.size(); ++i) {
            const QVariant &value = values.at(2 + i);
            if (const std::optional<QString> problem =
                    receivedValueProblem(checked.at(i).Info, value, decimals, scale, budget))
                unit.Findings << QStringLiteral("第【") + checked.at(i).Caption + QStringLiteral("】列第") +
                                     QString::number(row) + QStringLiteral("行：") + *problem;
        }
    });
    bool clean = strangers.isEmpty();
    for (auto it = units.cbegin(); it != units.cend(); ++it) {
        if (it->Findings.isEmpty())
            continue;
        clean = false;
        listing.WriteLine(QStringLiteral("★预算单位【") + it.key() + u' ' +
                          received.value(it.key().toLower()) + QStringLiteral("】,在报表【") + report.Title +
                          QStringLiteral("】中错误信息如下:"));
        for (const QString &finding : it->Findings)
            listing.WriteLine(finding);
    }
    for (auto it = strangers.cbegin(); it != strangers.cend(); ++it)
        listing.WriteLine(QStringLiteral("★报表【") + report.Title +
                          QStringLiteral("】中有%1行数据的单位[").arg(it.value()) + it.key() +
                          QStringLiteral("]不是上报的单位,无法接收!"));
    return clean;
}

TReceiveAudit TDataReceiveRun::Audit(const QStringList &keptCodes,
                                     const std::function<void(const QString &)> &progress)
{
    const TConnection conn = Db();
    TAdoQuery first(conn);
    first.Open(QStringLiteral("SELECT UnitCode, Name FROM temp.Unittmp ORDER BY UnitCode LIMIT 1"));
    const QString listingName = u'[' + first.Fields(0).toString() + first.Fields(1).toString() +
                                QStringLiteral("]错误的接收数据.txt");
    QSet<QString> kept;
    for (const QString &code : keptCodes) {
        conn->Exec(QStringLiteral("DELETE FROM temp.Unittmp WHERE UnitCode=?"), {code});
        kept.insert(code.toLower());
    }
    // The units whose rows the merge takes: the sender's subtree.
    QHash<QString, QString> received;
    {
        const QString sender = m_header.SenderCode;
        TAdoQuery units(conn);
        units.Open(QStringLiteral("SELECT UnitCode, Name FROM temp.Unittmp WHERE substr(UnitCode,1,%1)=?")
                       .arg(sender.size()),
                   {sender});
        for (; !units.Eof(); units.Next())
            received.insert(units.Fields(0).toString().toLower(), units.Fields(1).toString());
    }

    // The listing is written in the run's own folder and put under its name
    // only when whole: a run killed while it audits leaves no listing cut
    // short, and the next start removes that folder.
    TReceiveAudit audit;
    const QString listingPath = ErrorListingPath(listingName);
    DeleteFileIfExists(listingPath);
    const QString draft = m_reader->PrivateFile(QStringLiteral("listing.txt"));
    QFile::remove(draft);
    try {
        TErrorListing listing(draft);
        bool clean = CheckReceivedUnits(listing);
        clean = CheckReceivedDuties(listing) && clean;
        for (const TRpt &report : std::as_const(m_reports))
            if (Listed(report.TableName))
                clean = CheckReceivedRows(report, kept, received, listing) && clean;
        audit.Failed = !clean;
        std::optional<TAdoQuery> leaves;
        std::optional<TDataAudit> reportsAudit;
        for (const TRpt &report : std::as_const(m_reports)) {
            if (!Listed(report.TableName))
                continue;
            if (m_inMemory.contains(report.TableName)) {
                // The audit checks nothing of the report; its rows still need
                // what the merge keys them by, as the audit would demand.
                const QStringList columns = m_reader->WorkColumns(report.TableName);
                if (!columns.contains(QStringLiteral("Id"), Qt::CaseInsensitive) ||
                    !columns.contains(QStringLiteral("UnitId"), Qt::CaseInsensitive))
                    throw AppError(QStringLiteral("数据表") + report.TableName + QStringLiteral("Tmp") +
                                   QStringLiteral("缺少Id或UnitId列！"));
                continue;
            }
            if (!leaves) {
                leaves.emplace(conn);
                leaves->Open(QStringLiteral("SELECT * FROM temp.Unittmp WHERE IsLeaf<>0 ORDER BY UnitCode"));
                QList<TRpt> audited;
                for (const TRpt &r : std::as_const(m_reports))
                    if (Listed(r.TableName) && !m_inMemory.contains(r.TableName))
                        audited << r;
                reportsAudit.emplace(audited, conn, m_session.Year, listing, true);
            }
            leaves->First();
            if (!reportsAudit->Audit(report, *leaves, progress))
                audit.Failed = true;
        }
        if (progress)
            progress(QStringLiteral("正在审核重复身份证..."));
        if (!CheckDuplicateIdCards(conn, m_session.Year, m_session.YearId, keptCodes, m_header.SenderCode,
                                   listing, audit.PossibleSame, true))
            audit.Failed = true;
        listing.Close();
    } catch (const AppError &) {
        QFile::remove(draft);
        throw;
    }
    if (!audit.Failed && !audit.PossibleSame) {
        QFile::remove(draft);
        return audit;
    }
    QDir().mkpath(QFileInfo(listingPath).path());
    QFile::remove(listingPath);
    if (!QFile::rename(draft, listingPath))
        throw AppError(QStringLiteral("无法创建错误文件：") + listingPath);
    audit.Listing = listingPath;
    return audit;
}

QStringList TDataReceiveRun::UnitsToReplace()
{
    QStringList units;
    TAdoQuery leaves(Db());
    leaves.Open(
        QStringLiteral(
            "SELECT t.UnitCode, t.Name FROM temp.Unittmp t WHERE t.IsLeaf<>0 AND EXISTS "
            "(SELECT 1 FROM Unit u WHERE u.UnitCode=t.UnitCode AND +u.CurYear=?) ORDER BY t.UnitCode"),
        {m_session.Year});
    for (; !leaves.Eof(); leaves.Next())
        if (DataState(leaves.Fields(0).toString()) != 0)
            units << leaves.Fields(0).toString() + u' ' + leaves.Fields(1).toString();
    return units;
}

void TDataReceiveRun::Merge(const std::function<void(const QString &)> &progress)
{
    const TConnection conn = Db();
    TDatabase &db = *conn;
    const auto show = [&progress](const QString &text) {
        if (progress)
            progress(text);
    };
    const bool withProvince = m_session.Year > 2007 && m_session.BudgetType == TBudgetType::FinalAccounts;
    m_transaction = std::make_unique<TTransaction>(Db());

    // The questions were answered with no lock held, so another user may
    // have changed the units asked about meanwhile. The answers hold only
    // for what they were given: every unit still to be received must check
    // as it did then.
    QHash<QString, TUnitCheck> asked;
    for (const TUnitCheck &check : std::as_const(m_checks))
        asked.insert(check.Code, check);
    const QList<TUnitCheck> now = CheckUnits();
    for (const TUnitCheck &check : now) {
        const auto before = asked.constFind(check.Code);
        if (before == asked.cend() || before->Kind != check.Kind || before->State != check.State ||
            before->Text != check.Text)
            throw AppError(kReceiptOutdated);
    }

    if (Listed(QStringLiteral("Duty")))
        db.Exec(
            QStringLiteral("INSERT INTO Duty (D_Name) SELECT DISTINCT t.D_Name FROM temp.Dutytmp t WHERE "
                           "t.D_Name IS NOT NULL AND t.D_Name<>'' AND NOT EXISTS (SELECT 1 FROM Duty d WHERE "
                           "d.D_Name=t.D_Name)"));

    show(QStringLiteral("正在更新单位信息..."));
    QHash<QString, qint64> inserted; // the units new here, with their ids
    {
        const QString contact =
            QStringLiteral("Address=?, LinkPerson=?, LinkPhone=?, Principal=?, HndlePrincipal=?, "
                           "PersonnelPrincipal=?, IsAtBJ=?, Remark=?") +
            (withProvince ? QStringLiteral(", ProCode=?") : QString());
        TAdoQuery leaves(conn);
        leaves.Open(
            QStringLiteral("SELECT UnitCode, Address, LinkPerson, LinkPhone, Principal, HndlePrincipal, "
                           "PersonnelPrincipal, IsAtBJ, Remark, %1 FROM temp.Unittmp WHERE IsLeaf<>0 AND "
                           "UnitCode IN (SELECT UnitCode FROM Unit WHERE CurYear=?)")
                .arg(withProvince ? QStringLiteral("ProCode") : QStringLiteral("NULL")),
            {m_session.Year});
        for (; !leaves.Eof(); leaves.Next()) {
            QVariantList values = leaves.Row().mid(1, withProvince ? 9 : 8);
            values << leaves.Fields(0) << m_session.Year;
            db.Exec(QStringLiteral("UPDATE Unit SET %1 WHERE UnitCode=? AND +CurYear=?").arg(contact),
                    values);
        }
        const QString columns =
            QStringLiteral("CurYear, Dept_id, Dept_Code, Dept_Name, UnitTypeCode, UnitTypeName, "
                           "UnitCode, ParenCode, IsDept, IsLeaf, IDClass, Name, Benelux, Address, "
                           "LinkPerson, LinkPhone, Principal, HndlePrincipal, PersonnelPrincipal, "
                           "IsAtBJ, Remark") +
            (withProvince ? QStringLiteral(", ProCode") : QString());
        db.ForEachRow(
            QStringLiteral("INSERT INTO Unit (%1) SELECT %1 FROM temp.Unittmp WHERE UnitCode NOT IN "
                           "(SELECT UnitCode FROM Unit WHERE CurYear=?) ORDER BY UnitCode RETURNING "
                           "UnitCode, ID")
                .arg(columns),
            {m_session.Year}, [&inserted](sqlite3_stmt *st) {
                inserted.insert(ColumnValue(st, 0).toString(), sqlite3_column_int64(st, 1));
            });
        db.Exec(QStringLiteral("UPDATE Unit SET IsLeaf=0 WHERE CurYear=? AND IsLeaf<>0 AND UnitCode IN "
                               "(SELECT UnitCode FROM temp.Unittmp WHERE IsLeaf=0)"),
                {m_session.Year});
    }

    // Rows are replaced for the sender's subtree only: the ancestor lines of a
    // pack place the sender in the tree, they carry no rows of their own.
    show(QStringLiteral("正在清空重复数据..."));
    const QString sender = m_header.SenderCode;
    const QString received =
        QStringLiteral("(SELECT UnitCode FROM temp.Unittmp WHERE substr(UnitCode,1,%1)=?)")
            .arg(sender.size());
    // Each received code of that subtree with the id of its local unit,
    // looked up once here rather than once per row of every report: in
    // memory for the rows held there, in a table for the work tables.
    const QString receivedIds =
        QStringLiteral("SELECT t.UnitCode, (SELECT u.ID FROM Unit u WHERE +u.CurYear=? AND "
                       "u.UnitCode=t.UnitCode) FROM temp.Unittmp t WHERE substr(t.UnitCode,1,%1)=?")
            .arg(sender.size());
    TUnitIds ids;
    if (!m_inMemory.isEmpty())
        ids = receivedUnitIds(db, sender, m_localIds, inserted);
    bool worked = false;
    for (const QString &table : std::as_const(m_listed))
        worked = worked || (table != u"Unit" && table != u"Duty" && !m_inMemory.contains(table));
    if (worked) {
        db.Exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kReceivedIds));
        db.Exec(QStringLiteral("CREATE TEMP TABLE %1 (UnitCode TEXT COLLATE NOCASE PRIMARY KEY, ID "
                               "INTEGER) WITHOUT ROWID")
                    .arg(kReceivedIds.mid(5)));
        db.Exec(QStringLiteral("INSERT OR IGNORE INTO %1 (UnitCode, ID) ").arg(kReceivedIds) + receivedIds,
                {m_session.Year, sender});
    }
    for (const TRpt &report : std::as_const(m_reports))
        db.Exec(QStringLiteral("DELETE FROM %1 WHERE UnitCode IN %2")
                    .arg(QuoteIdentifier(report.TableName), received),
                {sender});
    show(QStringLiteral("正在导入数据..."));
    for (const QString &table : std::as_const(m_listed)) {
        if (table == u"Unit" || table == u"Duty")
            continue;
        const TRpt *report = nullptr;
        for (const TRpt &r : std::as_const(m_reports))
            if (r.TableName == table)
                report = &r;
        if (m_inMemory.contains(table)) {
            const TPackRows &rows = *m_reader->ReadRows(table);
            insertReceivedRows(conn, table, rows, ids);
            numberReceivedRows(db, report, table, rows.Columns(), received, sender);
            continue;
        }
        // The received rows of the sender's subtree go in with the local
        // unit's id, not yet reported here (OutFlag 0) and marked received.
        const QHash<QString, QString> linked{{QStringLiteral("unitid"), QStringLiteral("m.ID")},
                                             {QStringLiteral("outflag"), QStringLiteral("0")},
                                             {QStringLiteral("recieveflag"), QStringLiteral("1")}};
        QStringList columns;
        QStringList values;
        QSet<QString> seen;
        bool hasId = false;
        for (const QString &column : m_reader->WorkColumns(table)) {
            const QString lower = column.toLower();
            if (lower == u"id") {
                hasId = true;
                continue;
            }
            columns << QuoteIdentifier(column);
            values << linked.value(lower, QStringLiteral("w.") + QuoteIdentifier(column));
            seen.insert(lower);
        }
        for (const QString &name :
             {QStringLiteral("UnitId"), QStringLiteral("OutFlag"), QStringLiteral("RecieveFlag")})
            if (!seen.contains(name.toLower())) {
                columns << QuoteIdentifier(name);
                values << linked.value(name.toLower());
            }
        // Rows go in by Id. A pack lists them that way already, so when the
        // loaded order is the Id order the table is read as it lies instead
        // of being sorted whole.
        const bool loadedById = !hasId || m_reader->LoadedInIdOrder(table);
        db.Exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4 w JOIN %5 m ON m.UnitCode=w.UnitCode "
                               "ORDER BY w.%6")
                    .arg(QuoteIdentifier(table), columns.join(u','), values.join(u','), workTable(table),
                         kReceivedIds, loadedById ? QStringLiteral("_rowid_") : QStringLiteral("Id")));
        numberReceivedRows(db, report, table, m_reader->WorkColumns(table), received, sender);
    }

    if (m_session.BudgetType == TBudgetType::FinalAccounts) {
        for (const QString &prefix : {QStringLiteral("nnnfujianoneone"), QStringLiteral("wwwfujianonetwo"),
                                      QStringLiteral("fujianone")}) {
            const QString table = prefix + QString::number(m_session.Year);
            const QStringList fields = db.HasTable(table) ? db.FieldNames(table) : QStringList();
            if (fields.contains(QStringLiteral("jyfp"), Qt::CaseInsensitive) &&
                fields.contains(QStringLiteral("nmjy"), Qt::CaseInsensitive))
                db.Exec(QStringLiteral("UPDATE %1 SET jyfp=nmjy").arg(QuoteIdentifier(table)));
        }
    }
    db.Exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kReceivedIds));
    DropWorkTables(conn, m_listed);
    m_transaction->Commit();
    m_transaction.reset();
    m_listed.clear();
}
