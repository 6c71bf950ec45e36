/*
 * Builds the data both imports read and the reports they write to, so a test can click through a
 * real import. The ImportWorld constructor sets up the target reports and their sheets. For the
 * earlier-year import, createSourceYear comes first, then addSourceRows fills the new file and
 * addImportSettings pairs the columns. For the archive import, Units and Employees build
 * recordsets, which the caller turns into XML and hands to WriteArchive. OpenedFiles and
 * ListingLines let a test check the error listing that comes out. Set-up steps that check their
 * result throw std::runtime_error.
 */
#pragma once

// The data-entry world of the entry tests plus what the two imports read: a
// staff list "rk" (the earlier-year import's target, with a standard-duty
// column), a staff list "yg" whose first sixteen columns take an archive's
// employees, the standard duties, and helpers that write another year's
// database and archives of two recordsets.

#include "../entry/EntryFixture.h"

#include "core/Reference.h"
#include "entry/XmlRecordset.h"
#include "platform/Archive.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QStringDecoder>
#include <QUrl>

#include <sqlite3.h>

// Records the files the program asks the desktop to open (error listings)
// instead of starting a viewer.
class OpenedFiles : public QObject
{
    Q_OBJECT
public:
    // Qt keeps one handler per URL scheme for the whole process and calls it by the name given as
    // a string. Renaming the slot would still compile, but the files would no longer be recorded.
    OpenedFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The registration refers to this object, so it has to end with it; later tests would
    // otherwise reach a destroyed handler.
    ~OpenedFiles() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList files;
public slots:
    void open(const QUrl &url) { files << url.toLocalFile(); }
};

// The lines of an error listing, which the imports write in GBK.
inline QStringList ListingLines(const QString &file)
{
    // A missing or unreadable file gives an empty list, so a comparison with expected lines fails
    // without a crash.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // GBK is not one of the encodings QStringConverter lists itself, so it is looked up by name,
    // which needs a Qt built with ICU.
    QStringDecoder gbk("GBK");
    QString text = gbk(f.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Blank lines and the final line break are dropped, so a test cannot see how the listing is
    // spaced.
    return text.split(u'\n', Qt::SkipEmptyParts);
}

namespace importfixture
{
// Makes a column take its values from a field of another table. It needs both writes, the mark on
// the column and the row naming the source. col is the column's Id as AddColumn returns it, not
// its position in the report.
inline void AddQuote(TConnection db, int report, int col, const QString &table, const QString &field)
{
    db->Exec(QStringLiteral("UPDATE ReportCol SET IsQuate=1 WHERE Id=?"), {col});
    db->Exec(
        QStringLiteral("INSERT INTO ReportQuate (ColId, ReportId, TableName, FName) VALUES (?, ?, ?, ?)"),
        {col, report, table, field});
}

// An unreadable file gives an empty array, which equals no SHA-256 digest, so a lost file shows up
// as a changed one.
inline QByteArray FileHash(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A resident ID number of 1980-01-01 with serial `serial` (3 digits) and its
// check character.
inline QString IdNumber(int serial)
{
    // Fourteen fixed digits and a serial padded to three make 17: serial 3 gives
    // 11010119800101003. The serial must stay within 0 to 999, or the number grows too long. Equal
    // serials give equal numbers, which is how tests create duplicates.
    const QString first17 =
        QStringLiteral("11010119800101") + QStringLiteral("%1").arg(serial, 3, 10, QChar('0'));
    // The check character can be the letter X, which is put in upper case here.
    return first17 + IdCardCheckChar(first17).toUpper();
}
} // namespace importfixture

class ImportWorld : public EntryWorld
{
public:
    ImportWorld()
    {
        using namespace fixture;
        // These are the standard duties the fixture adds. The tests use 不存在 as a value outside the
        // list.
        for (const char *name : {"处级", "科级"})
            sys->Exec(QStringLiteral("INSERT INTO StandardDuty (SD_Name) VALUES (?)"),
                      {QString::fromUtf8(name)});
        // "rk": the entry fixture's staff list and a standard-duty column.
        const entryfixture::ListReport rk =
            entryfixture::AddListReport(home.session(), conn, QStringLiteral("rk"));
        rkId = rk.id;
        // The new column's Id is kept because AddQuote needs it to link the column to
        // StandardDuty.
        const int std =
            AddColumn(conn, rkId, {QStringLiteral("bzzw"), 2, 10, QStringLiteral("标准职务"), 30});
        importfixture::AddQuote(db, rkId, std, QStringLiteral("StandardDuty"), QStringLiteral("SD_Name"));
        AddColumn(conn, rkId, {QStringLiteral("rs"), 1, 11, QStringLiteral("人数")});
        // Has to follow the added columns: 12 is one more than the last column number, 11.
        Exec(conn, QStringLiteral("UPDATE ReportM SET ColNum=12 WHERE Id=?"), {rkId});

        // "yg": sixteen columns in the archive's order.
        ygId = AddReport(home.session(), conn, QStringLiteral("yg"), QStringLiteral("职工情况表"), 1, 3, 4, 6,
                         17);
        AddHeadTail(conn, ygId, {true, 1, 1, 8, 1, {}, true, {}, {}, 2});
        // The second value is the field type and the third the column number. The types use the
        // same codes as the 2025 file: 5 for xh, 2 for text, 7 for dates, 1 for whole numbers such
        // as rs.
        AddColumn(conn, ygId, {QStringLiteral("xh"), 5, 1, QStringLiteral("序号")});
        AddColumn(conn, ygId, {QStringLiteral("xm"), 2, 2, QStringLiteral("姓名"), 8});
        AddColumn(conn, ygId, {QStringLiteral("sfzh"), 2, 3, QStringLiteral("身份证号"), 19, 0, false, true});
        const int duty = AddColumn(conn, ygId, {QStringLiteral("zw"), 2, 4, QStringLiteral("职务"), 20});
        // zw draws on Duty and bzzw on StandardDuty. They are separate lists: an import may add to
        // the first, while a value missing from the second is refused.
        importfixture::AddQuote(db, ygId, duty, QStringLiteral("Duty"), QStringLiteral("D_Name"));
        const int standard =
            AddColumn(conn, ygId, {QStringLiteral("bzzw"), 2, 5, QStringLiteral("标准职务"), 30});
        importfixture::AddQuote(db, ygId, standard, QStringLiteral("StandardDuty"),
                                QStringLiteral("SD_Name"));
        AddColumn(conn, ygId, {QStringLiteral("sfsj"), 6, 6, QStringLiteral("是否升级")});
        AddColumn(conn, ygId, {QStringLiteral("gzsj"), 7, 7, QStringLiteral("参加工作时间"), 0, 24});
        AddColumn(conn, ygId, {QStringLiteral("mj"), 4, 8, QStringLiteral("现住房面积")});
        AddColumn(conn, ygId, {QStringLiteral("gl"), 1, 9, QStringLiteral("工龄")});
        AddColumn(conn, ygId, {QStringLiteral("gz98"), 4, 10, QStringLiteral("98年月工资")});
        // Adds je11 to je16, which brings the report to sixteen columns.
        for (int i = 11; i <= 16; ++i)
            AddColumn(conn, ygId, {QStringLiteral("je%1").arg(i), 4, i, QStringLiteral("金额%1").arg(i)});

        TCell5 cell;
        // The sheet files are made from the stored definitions, so this runs after the last column
        // has been added to both reports.
        for (int id : {rkId, ygId}) {
            QString error;
            if (!ApplyReport(id, cell, ReportSheetFileName(2026, type, id), conn, &error))
                throw std::runtime_error(error.toStdString());
        }
        // Without a WHERE clause this also covers the reports of the entry fixture. A test can
        // then use a report's id where a message shows its number.
        Exec(conn, QStringLiteral("UPDATE ReportM SET RepNum=Id"), {});
    }

    // The budget database of 2025 as the system knows it (OperationDatabase)
    // with the staff list "rk" whose date column has style 12. Rows are added
    // with addSourceRow.
    QString createSourceYear()
    {
        // Kept as a member because addSourceRows and the tests' file hash use it later.
        sourceFile = home.file(QStringLiteral("2025Y_Querrin.mdb"));
        {
            // The databases open existing files only: the file is made here.
            sqlite3 *db = nullptr;
            // Creating a table as well as opening the file makes SQLite write a real database, not
            // an empty file.
            const bool made =
                sqlite3_open_v2(QFile::encodeName(sourceFile).constData(), &db,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
                sqlite3_exec(
                    db, "CREATE TABLE ReportM (Id INTEGER PRIMARY KEY, TableName VARCHAR(50), RepType INT)",
                    nullptr, nullptr, nullptr) == SQLITE_OK;
            // Runs on failure too, because sqlite3_open_v2 usually returns a handle even when it
            // fails, and closing a null handle does nothing.
            sqlite3_close_v2(db);
            if (!made)
                throw std::runtime_error("cannot create the source database");
        }
        TDatabase source;
        if (!source.Open(sourceFile))
            throw std::runtime_error("cannot open the source database");
        source.Exec(
            QStringLiteral("CREATE TABLE ReportCol (Id INTEGER PRIMARY KEY, ReportId INT, FName VARCHAR(50), "
                           "FieldType INT, DateStyle INT, ColNum INT)"));
        // The report's Id, 7, is repeated as ReportId in the column rows below and has to match.
        source.Exec(QStringLiteral("INSERT INTO ReportM VALUES (7, 'rk2025', 1)"));
        // These names have to agree with the columns of rk2025 created below. Style 12 for csrq
        // goes with dates written like 1980年01月05日, which the import turns into 1980-01-05.
        const struct {
            const char *name;
            int type, style;
        } columns[] = {{"xh", 5, 0},    {"xm", 2, 0},   {"sfzh", 2, 0}, {"zw", 2, 0},
                       {"jbgz", 4, 0},  {"jt", 3, 0},   {"hj", 4, 0},   {"sfzz", 6, 0},
                       {"csrq", 7, 12}, {"bzzw", 2, 0}, {"rs", 1, 0}};
        int colNum = 1;
        for (const auto &c : columns)
            source.Exec(
                QStringLiteral("INSERT INTO ReportCol (ReportId, FName, FieldType, DateStyle, ColNum) "
                               "VALUES (7, ?, ?, ?, ?)"),
                {QString::fromLatin1(c.name), c.type, c.style, colNum++});
        // SQLite does not enforce the declared lengths and keeps text that is no number even in a
        // DOUBLE column. That lets tests store "abc" as base pay or a name that is too long.
        source.Exec(QStringLiteral("CREATE TABLE rk2025 (Id INTEGER PRIMARY KEY AUTOINCREMENT, UnitId INT, "
                                   "UnitCode VARCHAR(200), OutFlag INT, RecieveFlag INT, RowNum INT, xh INT, "
                                   "xm VARCHAR(20), sfzh VARCHAR(19), zw VARCHAR(20), jbgz DOUBLE, jt REAL, "
                                   "hj DOUBLE, sfzz INT, csrq VARCHAR(14), bzzw VARCHAR(30), rs INT)"));
        source.Close();
        // Only the file name is registered, while sourceFile holds the path inside the test's
        // home.
        sys->Exec(
            QStringLiteral("INSERT INTO OperationDatabase (CurYear, DataType, DataPath) VALUES (2025, 1, ?)"),
            {QStringLiteral("2025Y_Querrin.mdb")});
        return sourceFile;
    }

    // Tests fill this by position, so a new field belongs at the end with a default. A row of nine
    // values belongs to unit 001001 and has a null count. The amounts are QVariant so that a row
    // can hold null or text in place of a number.
    struct SourceRow {
        int serial;
        QString name, id, duty;
        QVariant base, allowance;
        int active;
        QString born, standard;
        QString unitCode = QStringLiteral("001001");
        QVariant count{}; // rs
    };
    // Needs createSourceYear first. Rows are appended, so a second call adds to those already
    // there.
    void addSourceRows(const QList<SourceRow> &rows)
    {
        TDatabase source;
        if (!source.Open(sourceFile))
            throw std::runtime_error("cannot open the source database");
        // The bound values start with unitCode, although it stands near the end of the struct.
        // UnitId is 9 and hj is 0 in every row.
        for (const SourceRow &r : rows)
            source.Exec(
                QStringLiteral(
                    "INSERT INTO rk2025 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, sfzh, zw, "
                    "jbgz, jt, hj, sfzz, csrq, bzzw, rs) VALUES (9, ?, 0, 0, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, "
                    "?)"),
                {r.unitCode, r.serial, r.name, r.id, r.duty, r.base, r.allowance, r.active, r.born,
                 r.standard, r.count});
    }

    // The settings pairing every column of "rk" with its namesake of 2025.
    void addImportSettings(const QStringList &columns = {"xm", "sfzh", "zw", "jbgz", "jt", "sfzz", "csrq",
                                                         "bzzw"})
    {
        // Adds to ImportSet without clearing it, so a test that wants other settings deletes the
        // old ones first. xh is not in the default list because the import numbers the rows
        // itself; rs has to be asked for.
        for (const QString &c : columns)
            sys->Exec(QStringLiteral(
                          "INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName, SourceYear, "
                          "SourceDataType, SourceRepTab, SourceColName) VALUES (2026, 1, 'rk2026', ?, "
                          "2025, 1, 'rk2025', ?)"),
                      {c, c});
    }

    // The duty list is in the system database, not the year's. A result of 1 also shows that the
    // name was not added twice.
    int dutyCount(const QString &name) const
    {
        return sys->Value(QStringLiteral("SELECT count(*) FROM Duty WHERE D_Name=?"), {name}).toInt();
    }

    int rkId = 0, ygId = 0;
    QString sourceFile;
};

namespace importfixture
{
// Fields of the two recordsets, in the archive's order.
inline const QStringList kUnitFields{"En_Code",
                                     "Name",
                                     "BusiYear",
                                     "Parent",
                                     "Level",
                                     "En_Type",
                                     "OutCapital",
                                     "Address",
                                     "Linkman",
                                     "LinkPhone",
                                     "Principal",
                                     "UnitPrincipal",
                                     "PersonnelPrincipal",
                                     "Remark"};
// Employees fills its values by index into this list, so the order must not change on its own:
// MonthWageIn98, for example, has to stay at index 15.
inline const QStringList kEmployeeFields{
    "En_Code",       "BusiYear",        "IDCard",       "Name",
    "Duty",          "StartWorkTime",   "CurUseArea",   "StandardDuty",
    "IsUpgrade",     "LengthOfService", "CurMonthWage", "GradeDiffQuerrin",
    "OneOffQuerrin", "MonthQuerrin",    "UnStandard",   "MonthWageIn98",
    "Remark"};

// All fields are strings, so a test can pass malformed values such as the ID number "12345".
struct Employee {
    QString unit, id, name, duty, start, area, standard, upgrade, service, wage98;
};

// Each row needs at least four strings, since indexes 0 to 3 are read unchecked.
inline TXmlRecordset Units(const QList<QStringList> &rows) // En_Code, Name, Parent, Level
{
    TXmlRecordset r;
    r.Fields = kUnitFields;
    for (const QStringList &u : rows) {
        QStringList values(kUnitFields.size());
        values[0] = u[0];
        values[1] = u[1];
        values[2] = QStringLiteral("2025");
        values[3] = u[2];
        values[4] = u[3];
        r.Rows << values;
        // Every field is marked present, even the empty ones, unlike in Employees.
        r.Present << QVector<bool>(kUnitFields.size(), true);
    }
    return r;
}

inline TXmlRecordset Employees(const QList<Employee> &list)
{
    TXmlRecordset r;
    r.Fields = kEmployeeFields;
    for (const Employee &e : list) {
        // Starts with 17 empty strings. Those not set below, indexes 10 to 14 and 16, stay empty
        // and are marked absent.
        QStringList values(kEmployeeFields.size());
        values[0] = e.unit;
        values[1] = QStringLiteral("2025");
        values[2] = e.id;
        values[3] = e.name;
        values[4] = e.duty;
        values[5] = e.start;
        values[6] = e.area;
        values[7] = e.standard;
        values[8] = e.upgrade;
        values[9] = e.service;
        values[15] = e.wage98;
        r.Rows << values;
        QVector<bool> present(kEmployeeFields.size(), true);
        // An empty value counts as a missing field: an employee with an empty area gets present[6]
        // = false.
        for (int i = 0; i < values.size(); ++i)
            present[i] = !values[i].isEmpty();
        r.Present << present;
    }
    return r;
}

// Writes an archive of the named entries with the password.
inline void WriteArchive(const QString &file, const QList<QPair<QString, QByteArray>> &entries,
                         const QString &password)
{
    // Entries are added in the order given, and Commit comes last. If an entry fails, the
    // exception leaves before Commit is called.
    ArchiveWriter writer(file, password);
    for (const auto &e : entries)
        if (!writer.AddData(e.first, e.second))
            throw std::runtime_error(writer.ErrorText().toStdString());
    if (!writer.Commit())
        throw std::runtime_error(writer.ErrorText().toStdString());
}
} // namespace importfixture
