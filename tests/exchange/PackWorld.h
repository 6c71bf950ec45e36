#pragma once
// One installation of the program with business year 2026, units and applied
// templates, for writing and receiving packs. Installations are built one
// after another (each with its own databases); packs travel through a folder
// that outlives them.

#include "core/Database.h"
#include "core/Session.h"
#include "exchange/DataPack.h"
#include "exchange/DataReceive.h"
#include "platform/Gbk.h"
#include "platform/OverwriteAnswer.h"
#include "tests/support/KillChild.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/TestHome.h"
#include "tests/templates/TemplateFixture.h"
#include "tests/units/DataReportFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

struct UnitSpec {
    QString code;
    QString name;
    bool leaf = true;
    QString type = QStringLiteral("01");
};

// The units of an installation below the top one: two levels above two leaves.
inline const QList<UnitSpec> kBelowUnits{{"001", "部委甲", false},
                                         {"001001", "司乙", false},
                                         {"001001001", "处丙", true},
                                         {"001001002", "处丁", true}};

class PackWorld
{
public:
    explicit PackWorld(int budgetType = 0, int year = 2026)
    {
        home.createYear(year, budgetType);
        home.loginAs(QStringLiteral("user"));
    }

    ScriptedAnswerer &messages() { return home.messages(); }
    const TSession &session() const { return home.session(); }

    // Units with their level, parent and department derived from the code
    // (three digits a level).
    void addUnits(const QList<UnitSpec> &units)
    {
        for (const UnitSpec &u : units) {
            const int level = int(u.code.size()) / 3;
            session().SystemDb->Exec(
                QStringLiteral("INSERT INTO Unit (CurYear, Dept_Code, UnitTypeCode, UnitTypeName, UnitCode, "
                               "ParenCode, IsDept, IsLeaf, IDClass, Name, Benelux, Address, LinkPerson, "
                               "LinkPhone, Principal, HndlePrincipal, PersonnelPrincipal, Remark) "
                               "VALUES (?,?,?,?,?,?,?,?,?,?,?,'街1号','张三','123','李四','王五','赵六',?)"),
                {session().Year, u.code.left(3), u.type, u.type == u"01" ? "行政单位" : "事业单位", u.code,
                 level > 1 ? u.code.left(u.code.size() - 3) : QString(), level == 1 ? 1 : 0, u.leaf ? 1 : 0,
                 level, u.name, u.name, QStringLiteral("备注,\"引号\"")});
        }
    }

    // A list report "ry" and a fixed-row report "gz" with data tables; text
    // columns as wide as their table's.
    void addDataReports(TBudgetType type = TBudgetType::Budget)
    {
        const TConnection conn = session().YearDb(type);
        const int ry = fixture::AddDataReport(session().YearId, conn, type, QStringLiteral("ry"),
                                              QStringLiteral("ry2026"), 1,
                                              {{"xm", 2}, {"sfzh", 2}, {"jbgz", 4}, {"sfzz", 6}});
        const int gz = fixture::AddDataReport(session().YearId, conn, type, QStringLiteral("gz"),
                                              QStringLiteral("gz2026"), 0, {{"xm", 2}, {"je", 4}});
        fixture::Exec(conn, "UPDATE ReportCol SET SizeNum=50 WHERE FieldType=2 AND ReportId IN (?,?)",
                      {ry, gz});
    }

    // The fixed rows of the template of table: 工资, 津贴 and 合计 on rows 4 to 6.
    void addFixedRows(const QString &table) { addFixedRows(table, session().BudgetDb); }
    void addFixedRows(const QString &table, TConnection db)
    {
        const int report = value(db, "SELECT Id FROM ReportM WHERE TableName=?", {table}).toInt();
        int rowNum = 4;
        for (const QString &caption :
             {QStringLiteral("工资"), QStringLiteral("津贴"), QStringLiteral("合计")})
            db->Exec("INSERT INTO ReportFiexedRow (ReportId, RowNum, ShowStr) VALUES (?,?,?)",
                     {report, rowNum++, caption});
    }

    // Packs the subtree of 001001 (司乙) into pack, as 数据上报 does.
    void packOffice(const QString &pack)
    {
        TPackUnit unit;
        unit.Code = QStringLiteral("001001");
        unit.Benelux = QStringLiteral("部委甲/司乙");
        unit.IDClass = 2;
        PackData(unit, AppliedInputReports(session()), session(), pack);
    }

    void addRow(TConnection db, const QString &table, const QString &code, const QVariantMap &values,
                int recieveFlag = 0)
    {
        QStringList columns{"UnitId", "UnitCode", "OutFlag", "RecieveFlag"};
        QVariantList params{unitId(code), code, 0, recieveFlag};
        for (auto it = values.begin(); it != values.end(); ++it) {
            columns << it.key();
            params << it.value();
        }
        QStringList marks;
        for (int i = 0; i < params.size(); ++i)
            marks << "?";
        db->Exec(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns.join(','), marks.join(',')),
            params);
    }

    int unitId(const QString &code) const
    {
        return session()
            .SystemDb->Value("SELECT ID FROM Unit WHERE UnitCode=? AND CurYear=?", {code, session().Year})
            .toInt();
    }
    QVariant value(TConnection db, const QString &sql, const QVariantList &params = {}) const
    {
        return db->Value(sql, params);
    }
    int count(TConnection db, const QString &sql, const QVariantList &params = {}) const
    {
        return value(db, "SELECT COUNT(*) FROM (" + sql + ")", params).toInt();
    }

    // Every row of every table of the system and the yearly databases, to
    // show that a refused pack changed nothing.
    QByteArray fingerprint() const
    {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (const TConnection db : {session().SystemDb, session().BudgetDb, session().FinalDb}) {
            if (db.IsNull() || !db->Connected())
                continue;
            QStringList tables;
            TAdoQuery names(db);
            names.Open("SELECT name FROM main.sqlite_master WHERE type='table' ORDER BY name");
            for (; !names.Eof(); names.Next())
                tables << names.Fields(0).toString();
            hash.addData(tables.join(',').toUtf8());
            for (const QString &table : tables) {
                TAdoQuery rows(db);
                rows.Open("SELECT * FROM main.\"" + table + "\" ORDER BY rowid");
                for (; !rows.Eof(); rows.Next())
                    for (const QVariant &v : rows.Row())
                        hash.addData(v.toString().toUtf8() + '\x1f');
            }
        }
        return hash.result().toHex();
    }
    // Work tables left on the yearly connections.
    int workTablesLeft() const
    {
        int left = 0;
        for (const TConnection db : {session().BudgetDb, session().FinalDb})
            if (db->Connected())
                left +=
                    count(db, "SELECT name FROM temp.sqlite_master WHERE name LIKE '%tmp'") +
                    count(db,
                          "SELECT name FROM main.sqlite_master WHERE name LIKE '%tmp' OR name LIKE '%copy'");
        return left;
    }

    TestHome home;
};

// Stands between a run's questions and the scripted answers: while the first
// question is still open, another program does its work on the files.
class WhileAsked : public MessageHandler
{
public:
    WhileAsked(ScriptedAnswerer &answers, std::function<void()> meanwhile)
        : answers(answers), meanwhile(std::move(meanwhile)), previous(SetMessageHandler(this))
    {
    }
    ~WhileAsked() override { SetMessageHandler(previous); }
    WhileAsked(const WhileAsked &) = delete;
    WhileAsked &operator=(const WhileAsked &) = delete;

    bool ran() const { return !meanwhile; }

    void information(const QString &caption, const QString &text) override
    {
        answers.information(caption, text);
    }
    void error(const QString &caption, const QString &text) override { answers.error(caption, text); }
    bool question(const QString &caption, const QString &text) override
    {
        runOnce();
        return answers.question(caption, text);
    }
    int overwrite(const QString &caption, const QString &text) override
    {
        runOnce();
        return answers.overwrite(caption, text);
    }

private:
    void runOnce()
    {
        if (!meanwhile)
            return;
        const std::function<void()> work = std::move(meanwhile);
        meanwhile = nullptr;
        work();
    }

    ScriptedAnswerer &answers;
    std::function<void()> meanwhile;
    MessageHandler *previous;
};

// Runs sql on a connection of its own to file, as another program would
// (no shared cache, no waiting for a lock): empty when it succeeded, else
// "<failed: …>" with SQLite's message.
inline QString WriteAsAnotherProgram(const QString &file, const QString &sql)
{
    return killtest::RawDb(file).text(sql);
}

// The answers of a receipt that takes everything: a stop fails the test,
// every question is answered yes and every overwrite question 全部覆盖.
inline TUnitAnswers YesToEveryQuestion()
{
    TUnitAnswers answers;
    answers.Stop = [](const QString &text) { ADD_FAILURE() << text.toStdString(); };
    answers.YesNo = [](const QString &) { return true; };
    answers.Overwrite = [](const QString &) { return int(OverwriteYesToAll); };
    return answers;
}

// The pack password and the cipher key as an outside tool knows them.
inline const char *kPackPassword = "WrenFoldMaskitOrbely";
inline const char *kCipherKey = "TolvenHarquistMepaRo";

// A few lines of the text-line cipher, the zip tools and a CSV reader, as a
// peer that shares none of the program's code would use them.
inline const char *kPeerPython = R"PY(
import sys, os, csv, io, json, random, subprocess, zipfile
KEY = b"TolvenHarquistMepaRo"
def scramble(plain, seed):
    out = "%02X" % seed
    k = 0
    for b in plain:
        v = (b + seed) % 255
        k = k + 1 if k < len(KEY) else 1
        seed = v ^ KEY[k - 1]
        out += "%02X" % seed
    return out.encode()
def unscramble(text):
    prev = int(text[0:2], 16)
    out = bytearray()
    k = 0
    for i in range(2, len(text), 2):
        c = int(text[i:i + 2], 16)
        k = k + 1 if k < len(KEY) else 1
        x = c ^ KEY[k - 1]
        out.append(x - prev if x > prev else x + 255 - prev)
        prev = c
    return bytes(out)
def encipher(text):
    return b"".join(scramble(line, random.randrange(256)) + b"\r\n" for line in text.split(b"\r\n") if line != b"") 
def read_pack(path, password):
    z = zipfile.ZipFile(path)
    tables = {}
    for info in z.infolist():
        data = z.read(info, pwd=password.encode())
        if info.filename.upper() == "SCHEMA.INI":
            tables["schema"] = data.decode("gbk")
            continue
        plain = b"\r\n".join(unscramble(l.decode()) for l in data.split(b"\r\n") if l)
        rows = list(csv.reader(io.StringIO(plain.decode("gbk"), newline="")))
        tables[info.filename] = rows
    return tables
)PY";

inline QString RunPython(const QString &script, const QStringList &args = {}, QString *errors = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), QString::fromUtf8(kPeerPython) + script} + args);
    python.waitForFinished(60000);
    if (errors)
        *errors = QString::fromUtf8(python.readAllStandardError());
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}
