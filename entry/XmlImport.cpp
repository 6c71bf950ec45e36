/*
 * Takes one unit's employees from a zip archive into a report table. ReadImportArchive unpacks the
 * zip, finds the two XML lists and parses them into memory; WriteEnterpriseTable can turn the
 * units into a small database to choose from. ImportEmployees then replaces the unit's rows: it
 * collects and sorts the employees, checks each one, stores the valid ones, recalculates formulas
 * and lists the rest. Its database changes share one transaction, committed last, after the error
 * listing is on disk. Problems with the archive's content come back as a Refusal text, while
 * database failures are thrown.
 */
#include "entry/XmlImport.h"

#include "core/Backup.h"
#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "entry/AuditEngine.h"
#include "entry/FormulaEngine.h"
#include "entry/IdCard.h"
#include "entry/SheetAudit.h"
#include "entry/Statements.h"
#include "platform/AppError.h"
#include "platform/Archive.h"
#include "platform/Gbk.h"
#include "platform/WorkingFolder.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace
{
const QString kIllegalArchive = QStringLiteral("请选择合法的导入文件！");

// An archive of two staff lists is a few MB; anything far larger is refused
// before a byte is written.
ArchiveLimits ImportArchiveLimits()
{
    // One entry may unpack to 64 MiB (67,108,864 bytes) and all together to twice that.
    ArchiveLimits limits;
    limits.maxEntrySize = qint64(64) * 1024 * 1024;
    limits.maxTotalSize = qint64(128) * 1024 * 1024;
    limits.maxEntries = 64;
    return limits;
}

// The entries sit in a folder of their own beside the working folder's lock
// file.
QString UnpackedFiles(const WorkingFolder &folder)
{
    return folder.filePath(QStringLiteral("files"));
}

// The archive's entries in a private folder, or nullptr when neither
// password opens it or it holds anything but plain file names.
std::unique_ptr<WorkingFolder> Unpack(const QString &zipFile)
{
    // Each password gets a new reader and a new folder, so nothing left from the first try mixes
    // with the second. An archive that does not open, or that has skipped names, ends the search
    // at once; only an extraction that yields no file moves on to the next password.
    for (const QString &password : {PackPasswordSetting(), CipherKeySetting()}) {
        ArchiveReader reader;
        if (!reader.Open(zipFile, password, ImportArchiveLimits()) || !reader.SkippedNames().isEmpty())
            return nullptr;
        auto folder = NewUnpackFolder();
        if (!folder->isValid() || !QDir().mkpath(UnpackedFiles(*folder)))
            return nullptr;
        if (reader.ExtractTo(UnpackedFiles(*folder)) > 0)
            return folder;
    }
    return nullptr;
}

// The short name of an extracted entry: an XML entry drops everything up to
// its first "_" (abc_Employee.xml is Employee.xml).
QString ShortName(const QString &name)
{
    // Only the first "_" counts: a_b_Employee.xml becomes b_Employee.xml, which matches neither
    // list.
    if (!name.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))
        return name;
    const int at = name.indexOf(u'_');
    return at < 0 ? name : name.mid(at + 1);
}

bool ReadRecordset(const QString &file, TXmlRecordset &recordset, QString &error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return false;
    }
    return ParseXmlRecordset(f.readAll(), recordset, &error);
}

double NumberOrZero(const QString &text, bool &ok)
{
    const QString t = text.trimmed();
    ok = true;
    if (t.isEmpty())
        return 0;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        ok = false;
        return 0;
    }
    return value;
}

QStringList ReadNames(TConnection db, const QString &sql)
{
    QStringList names;
    TAdoQuery q(db);
    q.Open(sql);
    for (q.First(); !q.Eof(); q.Next())
        names << q.Fields(0).toString().trimmed();
    return names;
}

// One employee of the archive with the texts as they came. They stay raw until the checks, because
// the error line quotes them unchanged. StdCode 99 stands for a standard duty that is not in the
// table.
struct Employee {
    int Position = 0;
    int StdCode = 99;
    QString IDCard, Name, Duty, StandardDuty, IsUpgrade, StartWorkTime;
    QString CurUseArea, LengthOfService, MonthWageIn98;
};
} // namespace

// Turns the Chinese date signs into dashes and splits, ignoring empty parts: "2001年3月" becomes
// "2001-3-", then 2001 and 3, with day 1 assumed, and gives "2001-03". The day is dropped from the
// result but still has to exist, so 2001-02-30 gives an empty string. A year that is not four
// characters long, as in 01-03-15, is refused too.
QString StartOfWork(const QString &text)
{
    QString t = ReplaceWideBlanks(text);
    // The archive's own date-times carry a time of day.
    if (const int at = t.indexOf(u'T'); at > 0)
        t = t.left(at);
    t.replace(QStringLiteral("年"), QStringLiteral("-")).replace(QStringLiteral("月"), QStringLiteral("-"));
    t.remove(QStringLiteral("日"));
    const QStringList parts = t.split(u'-', Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.size() > 3)
        return {};
    bool okYear = false, okMonth = false, okDay = true;
    const int year = parts[0].trimmed().toInt(&okYear);
    const int month = parts[1].trimmed().toInt(&okMonth);
    const int day = parts.size() == 3 ? parts[2].trimmed().toInt(&okDay) : 1;
    if (!okYear || !okMonth || !okDay || parts[0].trimmed().size() != 4)
        return {};
    const QDate date(year, month, day);
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM")) : QString();
}

// Both lists must be parsed before this returns, because the unpacked files live only as long as
// the folder object. Callers have to test Refusal first: Units may already be filled when a later
// step refuses the archive.
TImportArchive ReadImportArchive(const QString &zipFile, int businessYear)
{
    TImportArchive archive;
    const std::unique_ptr<WorkingFolder> folder = Unpack(zipFile);
    if (!folder || businessYear <= 2007) {
        archive.Refusal = kIllegalArchive;
        return archive;
    }
    QString enterprise, employee;
    const QDir dir(UnpackedFiles(*folder));
    // The entries come sorted by name and the first match wins, so with a_Employee.xml and
    // b_Employee.xml the first is read and the second ignored.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        const QString shortName = ShortName(name);
        if (shortName.compare(QStringLiteral("Enterprise.xml"), Qt::CaseInsensitive) == 0 &&
            enterprise.isEmpty())
            enterprise = dir.filePath(name);
        else if (shortName.compare(QStringLiteral("Employee.xml"), Qt::CaseInsensitive) == 0 &&
                 employee.isEmpty())
            employee = dir.filePath(name);
    }
    if (enterprise.isEmpty() || employee.isEmpty()) {
        archive.Refusal = QStringLiteral("导入文件中无单位或员工信息！");
        return archive;
    }
    QString error;
    if (!ReadRecordset(enterprise, archive.Units, error) ||
        !ReadRecordset(employee, archive.Employees, error)) {
        archive.Refusal = QStringLiteral("导入文件的格式不正确，不能导入！\r\n") + error;
        return archive;
    }
    // The two lists run in parallel: the same index is the same unit. With two or more first-level
    // units the Only fields stay empty, and the choice is left to the caller.
    QStringList firstCodes, firstNames;
    for (int r = 0; r < archive.Units.Rows.size(); ++r)
        if (archive.Units.Value(r, QStringLiteral("Level")).trimmed() == QStringLiteral("1")) {
            firstCodes << archive.Units.Value(r, QStringLiteral("En_Code")).trimmed();
            firstNames << archive.Units.Value(r, QStringLiteral("Name")).trimmed();
        }
    if (firstCodes.isEmpty()) {
        archive.Refusal = QStringLiteral("导入文件中无单位信息！");
        return archive;
    }
    if (archive.Employees.Rows.isEmpty()) {
        archive.Refusal = QStringLiteral("导入文件中无导入的数据！");
        return archive;
    }
    if (firstCodes.size() == 1) {
        archive.OnlyUnitCode = firstCodes[0];
        archive.OnlyUnitName = firstNames[0];
    }
    return archive;
}

// Starts from an empty file each time: an earlier database of that name is removed first, so its
// units cannot mix with the new ones.
void WriteEnterpriseTable(const TXmlRecordset &units, const QString &databaseFile)
{
    QFile::remove(databaseFile);
    TDatabase conn;
    QString error;
    if (!conn.Create(databaseFile, &error))
        throw AppError(error);
    // A file cut short is no list of units: it goes.
    try {
        TTransaction transaction(conn);
        conn.Exec(QStringLiteral(
            "CREATE TABLE Enterprise (En_Code NVARCHAR(9), Name NVARCHAR(50), BusiYear SMALLINT, "
            "Parent NVARCHAR(9), Level SMALLINT, En_Type NVARCHAR(8), OutCapital SMALLINT, "
            "Address NVARCHAR(100), Linkman NVARCHAR(20), LinkPhone NVARCHAR(20), Principal NVARCHAR(20), "
            "UnitPrincipal NVARCHAR(20), PersonnelPrincipal NVARCHAR(20), Remark NVARCHAR(100))"));
        // Field by field by position, as the archive's units are laid out.
        for (int r = 0; r < units.Rows.size(); ++r) {
            QVariantList values;
            // The count 14 has to agree in the table definition, this loop and the placeholders. A
            // row with fewer values still fills every placeholder, since Value gives an empty
            // string past the end and that is stored as NULL.
            for (int f = 0; f < 14; ++f) {
                const QString v = units.Value(r, f);
                values << (v.isEmpty() ? QVariant() : QVariant(v));
            }
            conn.Exec(QStringLiteral("INSERT INTO Enterprise VALUES (%1)").arg(Placeholders(14)), values);
        }
        transaction.Commit();
    } catch (const AppError &) {
        // The transaction object belongs to the try block and is already gone here. The connection
        // is closed before the file is removed, because Windows may refuse to delete a file that
        // is still open.
        conn.Close();
        QFile::remove(databaseFile);
        throw;
    }
}

int CountUnitRows(const TImportContext &context)
{
    TAdoQuery q(context.Db);
    q.Open(QStringLiteral("SELECT count(*) FROM %1 WHERE UnitId=?").arg(QuoteIdentifier(context.TableName)),
           {context.UnitId});
    // count(*) yields a row even when the unit has none, so the field can be read without a test
    // for Eof.
    q.First();
    return q.Fields(0).toInt();
}

// The order of steps matters. The old rows go before the duplicate search, the sort comes before
// the numbering, the formulas run once the new rows are in, and the commit is last. An archive
// without employees for the unit is refused before the transaction begins, so the stored rows stay
// as they are.
TXmlImportResult ImportEmployees(const TImportContext &context, const TXmlRecordset &employees,
                                 const QString &enCode, const QString &enName)
{
    TXmlImportResult result;
    const TConnection db = context.Db;
    if (db.IsNull() || !db->Connected())
        throw AppError(QStringLiteral("数据库未连接"));

    // The report's data columns in sheet order; the first sixteen receive
    // the employee's fields.
    QList<const TColumnInfo *> targets;
    // The pointers refer into context.Columns, which must not change while they are in use. A
    // column without a field name has no place in the table and is left out, so a position in
    // targets can differ from the column's position on the sheet.
    for (const TColumnInfo &info : context.Columns)
        if (!info.FName.trimmed().isEmpty())
            targets << &info;
    // Searched over all columns, before the cut to sixteen. If several match, the last one gives
    // the caption.
    for (const TColumnInfo &info : context.Columns)
        if (info.FieldType == kFieldAutoNumber && !info.FName.trimmed().isEmpty())
            result.AutoCaption = info.Caption;
    // Keeps every index within the sixteen values built for each employee. A report with fewer
    // columns takes only the leading values: 12 columns make an insert of 4 + 12 = 16
    // placeholders.
    if (targets.size() > 16)
        targets = targets.mid(0, 16);
    // These four lead the column list, and the row values further down must start with the same
    // four in the same order.
    QStringList names{QStringLiteral("UnitId"), QStringLiteral("UnitCode"), QStringLiteral("OutFlag"),
                      QStringLiteral("RecieveFlag")};
    for (const TColumnInfo *info : std::as_const(targets))
        names << QuoteIdentifier(info->FName.trimmed());
    const QString table = QuoteIdentifier(context.TableName);
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, names.join(u','), Placeholders(names.size()));

    QList<Employee> list;
    const QString code = enCode.trimmed();
    for (int r = 0; r < employees.Rows.size(); ++r) {
        if (employees.Value(r, QStringLiteral("En_Code")).trimmed() != code)
            continue;
        Employee e;
        e.Position = int(list.size()) + 1;
        e.IDCard = employees.Value(r, QStringLiteral("IDCard"));
        e.Name = employees.Value(r, QStringLiteral("Name"));
        e.Duty = employees.Value(r, QStringLiteral("Duty"));
        e.StandardDuty = employees.Value(r, QStringLiteral("StandardDuty"));
        e.IsUpgrade = employees.Value(r, QStringLiteral("IsUpgrade"));
        e.StartWorkTime = employees.Value(r, QStringLiteral("StartWorkTime"));
        e.CurUseArea = employees.Value(r, QStringLiteral("CurUseArea"));
        e.LengthOfService = employees.Value(r, QStringLiteral("LengthOfService"));
        e.MonthWageIn98 = employees.Value(r, QStringLiteral("MonthWageIn98"));
        list << e;
    }
    if (list.isEmpty()) {
        result.Refusal = QStringLiteral("导入文件中无导入的数据！");
        return result;
    }

    // Opened before the delete, so the old rows disappear for good only together with the arrival
    // of the new ones.
    TTransaction transaction(db);
    db->Exec(QStringLiteral("DELETE FROM %1 WHERE UnitId=?").arg(table), {context.UnitId});

    QStringList duties = ReadNames(db, QStringLiteral("SELECT D_Name FROM Duty"));
    QHash<QString, int> standardCodes;
    {
        // The first code wins when a name occurs twice. The sort looks names up as stored, while
        // the validity check uses the trimmed set built from them.
        TAdoQuery q(db);
        q.Open(QStringLiteral("SELECT SD_Name, SD_Code FROM StandardDuty"));
        for (q.First(); !q.Eof(); q.Next())
            if (!standardCodes.contains(q.Fields(0).toString()))
                standardCodes.insert(q.Fields(0).toString(), q.Fields(1).toInt());
    }
    QSet<QString> standardNames;
    for (auto it = standardCodes.cbegin(); it != standardCodes.cend(); ++it)
        standardNames.insert(it.key().trimmed());
    for (Employee &e : list)
        e.StdCode = standardCodes.value(e.StandardDuty, 99);
    // Stable, so employees with equal codes keep the archive's order: codes 5, 99, 5, 1 become 1,
    // 5, 5, 99 with the two fives as they came. The serial numbers follow this order.
    std::stable_sort(list.begin(), list.end(),
                     [](const Employee &a, const Employee &b) { return a.StdCode < b.StdCode; });

    // Duplicates: within the archive's unit, and against what the year has
    // stored (the unit's own rows of this report are gone already).
    QHash<QString, QStringList> inArchive;
    // Grouped by compare key, so every employee sharing a number is found, not just the later
    // ones. A number that yields no key is left out.
    for (const Employee &e : std::as_const(list))
        if (const QString key = IdCardCompareKey(ReplaceWideBlanks(e.IDCard)); !key.isEmpty())
            inArchive[key] << e.Name.trimmed();
    // Holds a description of each stored person whose key also occurs in the archive, ready to be
    // put into the message.
    QHash<QString, QStringList> inYear;
    for (const StoredIdCard &card : FindStoredIdCards(context.Db, context.YearId, inArchive.keys()))
        if (const QString key = IdCardCompareKey(card.IdNo); inArchive.contains(key))
            inYear[key] << card.UnitCode + card.UnitName + QStringLiteral(" 中姓名为 ") + card.PersonName;

    // The checks a typed value passes (sign, range, decimals, size) for the
    // field that goes to the target column at `position`.
    const auto typedCheck = [&](int position, const QString &text, QStringList &reasons) {
        // A field beyond the report's last column passes, because it will not be stored.
        if (position >= targets.size())
            return true;
        const std::optional<QString> refusal = CheckColumnValue(*targets[position], text, context.Decimals,
                                                                context.BudgetType == TBudgetType::Budget);
        if (refusal)
            reasons << QStringLiteral("【") + targets[position]->Caption + QStringLiteral("】") + *refusal;
        return !refusal;
    };
    int serial = 0;
    // The checks do not stop at the first failure. They collect reasons, so the listing names
    // everything wrong with an employee at once, and any reason at all keeps the row out.
    for (const Employee &e : std::as_const(list)) {
        ++serial;
        QStringList reasons;
        const QString idNo = ReplaceWideBlanks(e.IDCard);
        if (idNo.isEmpty() || CheckIdCardNo(idNo, context.BusinessYear) != IdCardValid) {
            reasons << QStringLiteral("【身份证号码】不合法(可能有非法字符、生日错误或长度不合法等错误)");
        } else {
            const QString key = IdCardCompareKey(idNo);
            QStringList same;
            // The list includes the employee itself, so one name means no duplicate. With two
            // names both employees are rejected, and each message shows both names.
            if (const QStringList &names = inArchive.value(key); names.size() > 1)
                for (const QString &name : names)
                    same << QStringLiteral("本单位中姓名为 ") + name;
            same << inYear.value(key);
            if (!same.isEmpty())
                reasons << QStringLiteral("【身份证号码】与 ") + same.join(QStringLiteral("、")) +
                               QStringLiteral(" 重复");
        }
        const QString name = e.Name.trimmed();
        typedCheck(1, name, reasons);
        QString standard = ReplaceWideBlanks(e.StandardDuty);
        // A blank standard duty passes only when UnitAtBJ is false. A refused one is cleared for
        // the rejected record, while the error line still quotes the archive's text.
        if (!standardNames.contains(standard) && !(standard.isEmpty() && !context.UnitAtBJ)) {
            reasons << QStringLiteral("【标准职务】不合法");
            standard.clear();
        }
        // Only "是" counts as yes; any other text is stored as 0 and gives no reason.
        const bool upgrade = e.IsUpgrade.trimmed() == QStringLiteral("是");
        const QString duty = ReplaceWideBlanks(e.Duty);
        // A duty refused for its size joins no list.
        if (typedCheck(3, duty, reasons) && !duty.isEmpty() && !duties.contains(duty, Qt::CaseInsensitive)) {
            // Remembered at once, so the next employee with this duty adds no second row. The
            // comparison ignores case. The duty is added whether or not another check rejects this
            // employee.
            duties << duty;
            db->Exec(QStringLiteral("INSERT INTO Duty (D_Name, IsSys) VALUES (?, 0)"), {duty});
            result.DutyAdded = true;
        }
        // An unreadable date gives an empty value but no reason, so it does not reject the
        // employee.
        const QString start = StartOfWork(e.StartWorkTime);
        bool okArea = true, okService = true, okWage = true;
        const double area = NumberOrZero(e.CurUseArea, okArea);
        const double service = NumberOrZero(e.LengthOfService, okService);
        const double wage = NumberOrZero(e.MonthWageIn98, okWage);
        const auto caption = [&](int position, const char *fallback) {
            return position < targets.size() ? targets[position]->Caption : QString::fromUtf8(fallback);
        };
        // Text that is no number gets one reason and skips the column checks. Otherwise the column
        // check receives the archive's text rather than the parsed double, so it judges the digits
        // as written.
        if (!okArea)
            reasons << QStringLiteral("【%1】不合法").arg(caption(7, "CurUseArea"));
        else
            typedCheck(7, e.CurUseArea, reasons);
        if (!okService)
            reasons << QStringLiteral("【%1】不合法").arg(caption(8, "LengthOfService"));
        else
            typedCheck(8, e.LengthOfService, reasons);
        if (!okWage)
            reasons << QStringLiteral("【%1】不合法").arg(caption(9, "MonthWageIn98"));
        else
            typedCheck(9, e.MonthWageIn98, reasons);

        if (!reasons.isEmpty()) {
            // A rejected employee gives its number back, so stored rows
            // stay numbered without gaps.
            --serial;
            TRejectedEmployee rejected;
            rejected.Name = name;
            rejected.IDCard = idNo;
            rejected.Duty = duty;
            rejected.StandardDuty = standard;
            rejected.IsUpgrade = e.IsUpgrade;
            rejected.StartWorkTime = start;
            rejected.CurUseArea = area;
            rejected.LengthOfService = service;
            rejected.MonthWageIn98 = wage;
            rejected.ErrorLine = reasons.join(QStringLiteral("、")) + QStringLiteral(": ") + e.IDCard + u',' +
                                 e.Name + u',' + e.Duty + u',' + e.StandardDuty;
            result.Rejected << rejected;
            continue;
        }
        // Ordered like the target columns. The positions given to typedCheck are indexes into this
        // list: 1 name, 3 duty, 7 area, 8 service, 9 wage. Moving a value here means changing
        // those numbers as well.
        const QVariantList fields{serial, name, idNo,    duty, standard, upgrade ? 1 : 0,
                                  start,  area, service, wage, 0,        0,
                                  0,      0,    0,       0};
        QVariantList values{context.UnitId, context.UnitCode, 0, 0};
        for (int i = 0; i < targets.size(); ++i)
            values << fields[i];
        db->Exec(insert, values);
        ++result.Accepted;
    }

    // Runs on the same connection, before the commit, so the formulas work on the rows just
    // inserted.
    const QStringList uncomputed = CalcUnitFormulas(int(context.UnitId), context.ReportId, context.MoneyUnit,
                                                    context.Db, context.TableName);

    QString listingFile;
    // A listing is also made when all employees were stored but some formulas could not be
    // computed.
    if (!result.Rejected.isEmpty() || !uncomputed.isEmpty()) {
        listingFile = StartErrorListing(enName + u'[' + enCode + QStringLiteral("]错误数据.txt"));
        try {
            TErrorListing listing(listingFile);
            if (!result.Rejected.isEmpty())
                listing.WriteErrorLine(QString(), kErrorLineNotSaved);
            // The rejected employees go below the stored rows of the sheet.
            for (int i = 0; i < result.Rejected.size(); ++i) {
                // With StartRow 5 and 30 stored rows, the second rejected employee (i = 1) is on
                // sheet row 5 + 30 + 1 = 36. Under an auto-number caption it is 36 - 5 + 1 = 32,
                // which continues the serial numbers of the stored rows.
                const int row = context.StartRow + result.Accepted + i;
                listing.WriteLine(result.AutoCaption.isEmpty()
                                      ? QStringLiteral("第%1行 ").arg(row) + result.Rejected[i].ErrorLine
                                      : result.AutoCaption +
                                            QStringLiteral("第%1行 ").arg(row - context.StartRow + 1) +
                                            result.Rejected[i].ErrorLine);
            }
            // Formula cells that kept their old values are named too.
            for (const QString &line : uncomputed)
                listing.WriteLine(line);
            // Closed inside the try, so a failure here still deletes the file and stops before the
            // commit.
            listing.Close();
        } catch (...) {
            DeleteFileIfExists(listingFile);
            throw;
        }
    }
    try {
        // If the commit fails, the listing would describe an import that never took place, so it
        // is deleted before the error goes on.
        transaction.Commit();
    } catch (...) {
        if (!listingFile.isEmpty())
            DeleteFileIfExists(listingFile);
        throw;
    }
    // Set only after the commit, so a path in the result belongs to a finished import.
    result.Listing = listingFile;
    return result;
}
