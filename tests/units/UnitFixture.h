#pragma once

#include "tests/support/QStringPrinter.h"
#include "tests/support/TestHome.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

// A program folder with business year 2026, the unit login, the code rule
// 3333333, a few departments and provinces, and helpers to seed units and
// report data.
class UnitWorld
{
public:
    explicit UnitWorld(int budgetType = 0, bool withFinalDb = true);

    ScriptedAnswerer &messages() { return home.messages(); }
    // The session of the world's year and user (without the final-accounts
    // database when the world has none).
    const TSession &session() const { return current; }
    TestHome home;

    // Seeds units from (code, name) pairs in code order, deriving every
    // column the way the registry would; type '01' unless given, in the
    // world's year unless given.
    void seedUnits(const QList<QPair<QString, QString>> &units, const QString &typeCode = "01", int year = 0);
    // 财政部 (001) with 机关 (001001: 机关本级, 后勤) and 直属 (001002); 教育部 (002).
    void seedSampleTree(int year = 0);
    int unitId(const QString &code) const;
    QVariant unitValue(const QString &code, const QString &column) const;
    int unitCount() const;
    // Sets the six contact fields (and a province code) of a unit.
    void fillContacts(const QString &code, const QString &proCode = QString());

    TConnection systemDb() const { return current.SystemDb; }
    TConnection budgetDb() const { return current.BudgetDb; }
    TConnection finalDb() const { return current.FinalDb; }
    // The yearly database of a budget type.
    TConnection yearDb(TBudgetType type) const
    {
        return type == TBudgetType::Budget ? current.BudgetDb : current.FinalDb;
    }
    // An applied template of budget type with its data table in that
    // type's yearly database. columns: name -> field type (2 text, 7 date,
    // 1/3/4 numbers); the caption column of a fixed-row template is named "xm".
    int addReport(TBudgetType type, const QString &table, int repType, const QMap<QString, int> &columns,
                  const QString &unitType = "0", bool applied = true);
    void addRow(TConnection db, const QString &table, const QString &unitCode,
                const QVariantMap &values = {});
    int rowCount(TConnection db, const QString &table, const QString &unitCode = QString()) const;

    // Violations of the Unit table's invariants in the business year and of
    // the rule that report rows hang only on existing leaf units.
    QStringList invariantViolations() const;

private:
    TSession current;
};

// Expands to a check that lists every violation.
#define EXPECT_UNIT_INVARIANTS(world)                                                                        \
    do {                                                                                                     \
        const QStringList violations_ = (world).invariantViolations();                                       \
        EXPECT_TRUE(violations_.isEmpty()) << violations_.join("\n").toStdString();                          \
    } while (0)
