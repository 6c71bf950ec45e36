#include "core/Years.h"

#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Province.h"
#include "core/Public.h"
#include "core/Schema.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{

QString ProgramFile(const QString &name)
{
    return ResolvePath(GetAppPath() + name);
}

// Links into `file` the shared tables it does not hold yet, checked on a
// handle of its own so the scratch connection stays where its user left it.
void LinkMissing(TDatabases &databases, const QString &file, const QStringList &tables)
{
    TDatabase check;
    if (!check.Open(file))
        throw AppError(file + QStringLiteral("本地文件不存在,请重试！"));
    QStringList missing;
    for (const QString &table : tables)
        if (!check.HasTable(table))
            missing << table;
    check.Close();
    const QString system = ProgramFile(kSystemDbName);
    for (const QString &table : missing)
        databases.LinkTable(system, file, table, table);
}

// A yearly file in the making carries this behind its name until the year
// is registered in the system database.
const QString kPendingSuffix = QStringLiteral(".part");

// The journal goes first: a database file left without it is at worst
// incomplete, and it is removed next time as well.
void RemoveDatabaseFile(const QString &file)
{
    QFile::remove(file + QStringLiteral("-journal"));
    QFile::remove(file);
}

// A yearly file kept from a creation that stopped half way under older
// versions is used as it stands, unless it is not one of ours (an empty
// file, say): then it is refused and left as it is.
void CheckKeptYearFile(const QString &target)
{
    TDatabase check;
    if (!check.Open(target) || !IsOurDatabase(check, YearlySchema()))
        throw AppError(QFileInfo(target).fileName() + QStringLiteral("不是本系统的数据库，请检查！"));
}

// The copy of the empty yearly database, with its links, under the pending
// name of `target`.
void BuildPendingYearFile(TDatabases &databases, const QString &templateFile, const QString &target)
{
    const QString pending = target + kPendingSuffix;
    RemoveDatabaseFile(pending);
    if (!QFile::copy(templateFile, pending)) {
        RemoveDatabaseFile(pending);
        throw AppError(QStringLiteral("拷贝出错,请重试！"));
    }
    QFile::setPermissions(pending, QFile::ReadOwner | QFile::WriteOwner);
    LinkMissing(databases, pending, SharedLinkedTables());
}

// A yearly file is opened only when it is one of ours, brought up to the
// current schema first (on a connection of its own, so that a refusal leaves
// the year's connections as they were). Says why when it is refused.
// fixFinal2006 mends the final-accounts file of 2006, whose calculated
// columns were stored as editable.
TOutcome PrepareYearFile(const QString &file, int year, bool fixFinal2006)
{
    TDatabase check;
    if (!check.Open(file) || !IsOurDatabase(check, YearlySchema()))
        return TOutcome::Error(QString::number(year) + QStringLiteral("年业务数据库连接失败！请检查！"));
    try {
        UpgradeToSchema(check, YearlySchema());
        if (fixFinal2006)
            check.Exec(QStringLiteral("update ReportForm set EditType=4 where EditType=0 and IsCanculate=1"));
    } catch (const AppError &failure) {
        return TOutcome::Error(failure.message());
    }
    return {};
}

} // namespace

const QStringList &SharedLinkedTables()
{
    static const QStringList tables = {"Users",           "Dept",       "Duty",         "Unit",
                                       "StandardDuty",    "Years",      "ImportSet",    "SelCondition",
                                       "SelCon_rel",      "SelCon_Con", "TotalAnalyse", "TotalAnalyse_rel",
                                       "TotalAnalyse_Con"};
    return tables;
}

QString BudgetDbFileName(int year)
{
    return QString::number(year) + QStringLiteral("Y_Querrin.mdb");
}

QString FinalDbFileName(int year)
{
    return QString::number(year) + QStringLiteral("J_Querrin.mdb");
}

QString YearStatusText(int year)
{
    return QStringLiteral("系统业务年度:[") + QString::number(year) + "]";
}

TSession TOpenedYear::AppliedTo(TSession session) const
{
    session.Year = Year;
    session.YearId = YearId;
    session.YearFolder = YearFolder;
    session.BudgetDbPath = BudgetDbPath;
    session.FinalDbPath = FinalDbPath;
    if (Databases) {
        session.Databases = Databases;
        session.SystemDb = Databases->ADOConn;
        session.BudgetDb = Databases->ADOConn_Yu;
        session.FinalDb = Databases->ADOConn_Jue;
    }
    return session;
}

TOpenedYear TOpenedYear::NotOpened(const TOutcome &outcome)
{
    TOpenedYear opened;
    static_cast<TOutcome &>(opened) = outcome;
    opened.ok = false;
    return opened;
}

TOpenedYear OpenYearDatabases(TDatabases &databases, int year)
{
    TDatabase &system = databases.ADOConn;
    QVariant yearId;
    QString budgetPath;
    QString finalPath;
    TAdoQuery query(system);
    try {
        yearId = system.Value("select id from Years where CurYear=?", {year});
        query.Open("select DataType, DataPath from OperationDatabase where CurYear=?", {year});
    } catch (const AppError &failure) {
        return TOpenedYear::NotOpened(TOutcome::Error(QString::number(year) +
                                                      QStringLiteral("年业务数据库连接失败！请检查！") +
                                                      QLatin1Char('\n') + failure.message()));
    }
    for (query.First(); !query.Eof(); query.Next()) {
        if (query.FieldByName("DataType").toInt() == 1)
            budgetPath = query.AsString("DataPath");
        else
            finalPath = query.AsString("DataPath");
    }

    auto fail = [year] {
        return TOpenedYear::NotOpened(
            TOutcome::Error(QString::number(year) + QStringLiteral("年业务数据库连接失败！请检查！")));
    };
    // Both files are checked before either connection moves, so that a
    // failure leaves the connections on the previous year.
    const QString budgetFile = budgetPath.isEmpty() ? QString() : ProgramFile(budgetPath);
    const QString finalFile = finalPath.isEmpty() ? QString() : ProgramFile(finalPath);
    if ((!budgetFile.isEmpty() && !QFile::exists(budgetFile)) ||
        (!finalFile.isEmpty() && !QFile::exists(finalFile)))
        return fail();
    for (const QString &file : {budgetFile, finalFile}) {
        if (file.isEmpty())
            continue;
        if (TOutcome prepared = PrepareYearFile(file, year, year == 2006 && file == finalFile); !prepared)
            return TOpenedYear::NotOpened(prepared);
    }
    const QString previousBudget = databases.ADOConn_Yu.FileName();
    if (!budgetFile.isEmpty() && !databases.ConnectDatabase(budgetFile, "admin", databases.ADOConn_Yu))
        return fail();
    if (!finalFile.isEmpty() && !databases.ConnectDatabase(finalFile, "admin", databases.ADOConn_Jue)) {
        if (!budgetFile.isEmpty() && !previousBudget.isEmpty())
            databases.ConnectDatabase(previousBudget, "admin", databases.ADOConn_Yu);
        return fail();
    }

    TOpenedYear opened;
    opened.Year = year;
    opened.YearId = yearId.isValid() ? yearId.toInt() : 0;
    opened.BudgetDbPath = budgetPath;
    opened.FinalDbPath = finalPath;
    opened.YearFolder = QString::number(year) + "/";
    opened.Databases = &databases;
    return opened;
}

// A year is made in this order, so that a crash at any point leaves either
// no year or a whole one once FinishYearCreations has run:
//  1. each new yearly file is copied and linked under its pending name;
//  2. the year folder is made;
//  3. one transaction of the system database registers the year (Years and
//     OperationDatabase rows): from its commit on the year exists;
//  4. the pending files are renamed into place.
// Before 3 commits, pending files (and an empty year folder) are leftovers
// to remove; after it, a pending file whose year is registered is the last
// step still to do.
void CreateYearFiles(TDatabases &databases, int year, bool withBudget)
{
    TDatabase &system = databases.ADOConn;
    FinishYearCreations(system);
    const QString templateFile = ProgramFile(kTemplateDbName);
    // An empty or foreign file would give a year without template tables.
    {
        TDatabase templateCheck;
        if (!QFile::exists(templateFile) || !templateCheck.Open(templateFile) ||
            !IsOurDatabase(templateCheck, YearlySchema()))
            throw AppError(QStringLiteral("模板数据库不存在,请核实!Tem_Querrin.mdb"));
    }

    QStringList targets;
    if (withBudget)
        targets << GetAppPath() + BudgetDbFileName(year);
    targets << GetAppPath() + FinalDbFileName(year);
    QStringList pending;
    const QString failed = QStringLiteral("创建") + QString::number(year) + QStringLiteral("年度失败！");
    try {
        for (const QString &target : std::as_const(targets)) {
            if (QFile::exists(target)) {
                CheckKeptYearFile(target);
                LinkMissing(databases, target, SharedLinkedTables());
            } else {
                pending << target;
                BuildPendingYearFile(databases, templateFile, target);
            }
        }
        const QString folder = GetAppPath() + QString::number(year) + "/";
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            throw AppError(QStringLiteral("创建本地") + folder + QStringLiteral("文件目录失败！"));

        try {
            TTransaction transaction(system);
            auto ensureDatabaseRow = [&](int dataType, const QString &path) {
                if (CountYearDatabases(system, year, dataType) == 0)
                    system.Exec("insert into OperationDatabase(CurYear,DataType,DataPath) values(?,?,?)",
                                {year, dataType, path});
            };
            if (withBudget)
                ensureDatabaseRow(1, BudgetDbFileName(year));
            ensureDatabaseRow(2, FinalDbFileName(year));
            // Unread, the year would be registered a second time.
            if (system.Count("select * from Years where CurYear=?", {year}) == 0)
                system.Exec("insert into Years(CurYear,path) values(?,?)",
                            {year, QString::number(year) + "\\"});
            transaction.Commit();
        } catch (const AppError &error) {
            throw AppError(failed + QLatin1Char('\n') + error.message());
        }
    } catch (const AppError &) {
        for (const QString &target : std::as_const(pending))
            RemoveDatabaseFile(target + kPendingSuffix);
        QDir(GetAppPath()).rmdir(QString::number(year));
        throw;
    }
    for (const QString &target : std::as_const(pending))
        if (!QFile::rename(target + kPendingSuffix, target))
            throw AppError(failed + QLatin1Char('\n') + QFileInfo(target).fileName());
}

void FinishYearCreations(TConnection db)
{
    static const QRegularExpression pendingName(
        QStringLiteral("^(\\d{4})([YJ])_Querrin\\.mdb\\.part(-journal)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QDir folder(GetAppPath());
    const QStringList entries =
        folder.entryList({QStringLiteral("*.part"), QStringLiteral("*.part-journal")}, QDir::Files);
    for (const QString &entry : entries) {
        const QRegularExpressionMatch match = pendingName.match(entry);
        if (!match.hasMatch() || !folder.exists(entry))
            continue;
        const int year = match.captured(1).toInt();
        const int dataType = match.captured(2).compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0 ? 1 : 2;
        const QString pending =
            folder.filePath(entry.left(entry.indexOf(kPendingSuffix) + kPendingSuffix.size()));
        const QString target = pending.chopped(kPendingSuffix.size());
        int registered = 0;
        try {
            registered = CountYearDatabases(db, year, dataType);
        } catch (const AppError &) {
            continue; // unknown: decided at the next start
        }
        if (registered > 0 && !QFile::exists(target) && QFile::exists(pending)) {
            // Registration comes after the last write to the file: no
            // journal of it can be live.
            QFile::remove(pending + QStringLiteral("-journal"));
            QFile::rename(pending, target);
            continue;
        }
        RemoveDatabaseFile(pending);
        if (registered == 0)
            folder.rmdir(QString::number(year));
    }
}

TOpenedYear CreateYearDatabases(TDatabases &databases, int currentYear)
{
    const int year = currentYear == 0 ? QDate::currentDate().year() + 1 : currentYear;
    return CreateYearDatabasesFor(databases, year, true);
}

TOpenedYear CreateYearDatabasesFor(TDatabases &databases, int year, bool withBudget)
{
    if (YearExists(databases.ADOConn, year))
        return TOpenedYear::NotOpened(TOutcome::Failed());
    CreateYearFiles(databases, year, withBudget);
    TOpenedYear opened = OpenYearDatabases(databases, year);
    if (!opened)
        return opened;
    opened.add(WriteIniString("LastLoadMess", "LastYear", QString::number(year)));
    opened.add(EnsureProvinceTable(databases, year));
    return opened;
}

bool YearExists(TConnection db, int year)
{
    return db->Count("select * from Years where CurYear=?", {year}) > 0;
}

QList<int> OtherYears(TConnection db, int current)
{
    QList<int> years;
    TAdoQuery query(db);
    query.Open("select distinct CurYear from Years where CurYear<>? order by CurYear", {current});
    for (query.First(); !query.Eof(); query.Next())
        years << query.Fields(0).toInt();
    return years;
}

QVariant MaxYear(TConnection db)
{
    return db->Value("select Max(CurYear) from Years");
}

int CountYearDatabases(TConnection db, int year, int dataType)
{
    return db->Count("select * from OperationDatabase where CurYear=? and DataType=?", {year, dataType});
}

void LinkProvinceTable(TDatabases &databases, int year)
{
    QStringList files;
    if (year > 2007)
        files << BudgetDbFileName(year);
    files << FinalDbFileName(year);
    const QString system = ProgramFile(kSystemDbName);
    for (const QString &name : files) {
        const QString file = ProgramFile(name);
        if (QFile::exists(file) && !databases.HasProvinceTable(file))
            databases.LinkTable(system, file, "Province", "Province");
    }
}

TOutcome EnsureProvinceTable(TDatabases &databases, int year)
{
    TDatabase &system = databases.ADOConn;
    bool listed = false;
    try {
        if (system.HasTable("Province")) {
            TAdoQuery any(system);
            any.Open("select ProCode from Province limit 1");
            listed = !any.IsEmpty();
        }
    } catch (const AppError &) {
        // Whether the list is there is not known: it is neither filled nor
        // taken for complete.
        return TOutcome::Error(QStringLiteral("添加省份失败！"));
    }
    if (listed) {
        LinkProvinceTable(databases, year);
        return {};
    }
    const QString fileName = ProgramFile("Province.txt");
    if (!QFile::exists(fileName))
        return TOutcome::Info(QStringLiteral("省份文件不存在！"), false);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return TOutcome::Error(QStringLiteral("添加省份失败！"));
    const QString text = FromGbk(file.readAll());
    if (file.error() != QFileDevice::NoError)
        return TOutcome::Error(QStringLiteral("添加省份失败！"));
    // All or nothing: a list cut short would pass for the whole one, and no
    // later login would fill it again.
    try {
        FillProvinceTable(system, text);
    } catch (const AppError &) {
        return TOutcome::Error(QStringLiteral("添加省份失败！"));
    }
    LinkProvinceTable(databases, year);
    return {};
}
