/*
 * Builds a throwaway program folder for a test and a session on its databases. The slow work,
 * seeding and linking, happens once per test program in a cache folder; each home then copies the
 * finished files. The constructor makes its folder the process-wide home folder and connects the
 * databases, createYear adds a year on top, and loginAs adds the user. Since the home folder is
 * global, homes that overlap must end in reverse order, each putting back the one it found.
 */
#include "tests/support/TestHome.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/UntNotices.h"
#include "platform/AppError.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"
#include "tests/support/UncoveredAnswerer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <stdexcept>

namespace
{
// Seeding and linking write many small transactions; each test copies the
// result of doing it once per test program instead.
QTemporaryDir &cacheDir()
{
    // Made on first use and removed when the test program exits, so it outlasts the homes that
    // tests create and destroy.
    static QTemporaryDir dir;
    return dir;
}

// Copies the files directly in from, not its subfolders. Both paths are joined to names as they
// are, so to must end with a slash. An existing target is removed first because QFile::copy
// refuses to overwrite, and the permissions are set because the copy takes over those of its
// source.
void copyFolder(const QString &from, const QString &to)
{
    const QDir source(from);
    for (const QString &name : source.entryList(QDir::Files)) {
        QFile::remove(to + name);
        if (!QFile::copy(source.filePath(name), to + name))
            throw std::runtime_error("cannot copy the seeded program folder");
        QFile::setPermissions(to + name, QFile::ReadOwner | QFile::WriteOwner);
    }
}

QString seededFolder()
{
    // The static runs the seeding once. If it throws, the static stays uninitialised and the next
    // call tries again.
    static const QString folder = [] {
        const QString path = WithTrailingSlash(cacheDir().filePath(QStringLiteral("seeded")));
        QDir().mkpath(path);
        QString error;
        if (!SeedProgramFolder(path, &error))
            throw std::runtime_error(error.toStdString());
        return path;
    }();
    return folder;
}

// The empty yearly database with its links to a system database beside it.
// Links name their source by its bare file name, so the copy works in any folder.
QString linkedYearTemplate(TDatabases &databases, bool withProvince)
{
    // Two templates are kept, with and without Province, because one test's system database may
    // have that table and another's not; a shared file would carry the wrong links into one of
    // them.
    const QString folder = WithTrailingSlash(
        cacheDir().filePath(withProvince ? QStringLiteral("linked_province") : QStringLiteral("linked")));
    const QString path = folder + kTemplateDbName;
    if (QFile::exists(path))
        return path;
    QDir().mkpath(folder);
    copyFolder(seededFolder(), folder);
    const QString system = folder + kSystemDbName;
    QStringList tables = TestHome::linkedTables();
    if (withProvince) {
        TDatabase conn;
        if (!conn.Open(system))
            throw std::runtime_error("cannot open the seeded system database");
        // The seeded copy may lack Province, and the link made below needs a source table to point
        // at.
        conn.Exec(QStringLiteral("Create Table if not exists Province (ProCode varchar(10) Primary Key, "
                                 "ProName varchar(50) Not Null)"));
        tables << QStringLiteral("Province");
    }
    for (const QString &table : tables)
        databases.LinkTable(system, path, table, table);
    return path;
}
} // namespace

namespace
{
// Keyed by folder path with its trailing slash; the homes are not owned here, they enter and
// remove themselves.
QHash<QString, TestHome *> &liveHomes()
{
    static QHash<QString, TestHome *> homes;
    return homes;
}
} // namespace

TestHome::TestHome() : TestHome(Options{}) {}

// The order matters: the old home folder is read before it is replaced, and the answerer exists
// before connecting can raise notices. connect counts only together with seed, as without the
// seeded files there is nothing to connect to.
TestHome::TestHome(const Options &options)
{
    if (!tempDir.isValid())
        throw std::runtime_error("no temporary folder");
    folder = WithTrailingSlash(tempDir.path());
    previousHome = HomeFolder();
    answerer = std::make_unique<UncoveredAnswerer>();
    set = std::make_unique<TDatabases>();
    current.UseDatabases(*set);
    liveHomes().insert(folder, this);
    SetHomeFolder(folder);
    if (options.seed)
        copyFolder(seededFolder(), folder);
    if (options.seed && options.connect)
        ShowNotices(databases().DataModuleCreate());
}

// Closes the databases while their files still exist: tempDir is the first member, so it is
// destroyed last and takes the folder with it.
TestHome::~TestHome()
{
    liveHomes().remove(folder);
    set->CloseAll();
    SetHomeFolder(previousHome);
    answerer.reset();
}

const QStringList &TestHome::linkedTables()
{
    static const QStringList tables = {QStringLiteral("Users"),
                                       QStringLiteral("Dept"),
                                       QStringLiteral("Duty"),
                                       QStringLiteral("Unit"),
                                       QStringLiteral("StandardDuty"),
                                       QStringLiteral("Years"),
                                       QStringLiteral("ImportSet"),
                                       QStringLiteral("SelCondition"),
                                       QStringLiteral("SelCon_rel"),
                                       QStringLiteral("SelCon_Con"),
                                       QStringLiteral("TotalAnalyse"),
                                       QStringLiteral("TotalAnalyse_rel"),
                                       QStringLiteral("TotalAnalyse_Con")};
    return tables;
}

// For 2026 this makes 2026Y_Querrin.mdb (budget, DataType 1) and 2026J_Querrin.mdb (final
// accounts, DataType 2), plus the folder 2026/. The Years row stores its path with a backslash,
// while the session's YearFolder uses a slash. Any budgetType other than 0 selects the final
// accounts.
int TestHome::createYear(int year, int budgetType)
{
    const QString y = QString::number(year);
    const QString budget = y + QStringLiteral("Y_Querrin.mdb");
    const QString final = y + QStringLiteral("J_Querrin.mdb");
    const TConnection system = current.SystemDb;
    const QString linked = linkedYearTemplate(databases(), system->HasTable(QStringLiteral("Province")));
    for (const QString &name : {budget, final}) {
        QFile::remove(folder + name);
        if (!QFile::copy(linked, folder + name))
            throw std::runtime_error("cannot copy the template database");
        QFile::setPermissions(folder + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    QDir().mkpath(folder + y);
    system->Exec(QStringLiteral("insert into Years(CurYear, Path) values(?, ?)"),
                 {year, y + QStringLiteral("\\")});
    // Read before the next inserts, which would replace the last id.
    const int yearId = int(system->LastInsertId());
    system->Exec(QStringLiteral("insert into OperationDatabase(CurYear, DataType, DataPath) values(?, 1, ?)"),
                 {year, budget});
    system->Exec(QStringLiteral("insert into OperationDatabase(CurYear, DataType, DataPath) values(?, 2, ?)"),
                 {year, final});
    if (!databases().ConnectDatabase(folder + budget, QStringLiteral("admin"), *current.BudgetDb) ||
        !databases().ConnectDatabase(folder + final, QStringLiteral("admin"), *current.FinalDb))
        throw std::runtime_error("cannot open the yearly databases");
    current.Year = year;
    current.YearId = yearId;
    current.BudgetType = budgetType == 0 ? TBudgetType::Budget : TBudgetType::FinalAccounts;
    current.YearFolder = y + QLatin1Char('/');
    current.CodeLevels = ReadCodeRule(system);
    current.BudgetDbPath = budget;
    current.FinalDbPath = final;
    return yearId;
}

// No password is checked. An unknown name throws, so a test cannot go on with the wrong user.
void TestHome::loginAs(const QString &userName)
{
    TAdoQuery query(current.SystemDb);
    query.Open(QStringLiteral("select ID, Name, User_identity, Pass from Users where Name=?"), {userName});
    if (query.IsEmpty())
        throw std::runtime_error("no such user");
    current.User = {query.FieldByName(QStringLiteral("ID")).toString(),
                    query.FieldByName(QStringLiteral("Name")).toString(),
                    query.FieldByName(QStringLiteral("User_identity")).toString()};
    current.LoginDate = TodayStr();
}

TDatabases &TestHome::databases() const
{
    return *set;
}

TestHome *TestHome::ForFolder(const QString &path)
{
    // The slash is added here, so a path finds its home with or without one.
    return liveHomes().value(WithTrailingSlash(path));
}
