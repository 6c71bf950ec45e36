#pragma once

#include "core/Outcome.h"
#include "core/Session.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Reading and checking the budget units of the business year (table Unit of
// the system database) and finding the report data that hang on them. All
// values go into statements as parameters; the report data tables are named
// only from the template tables and checked before use.
class TCrossFileTransaction;

namespace units
{

// Both the entry form and the unit maintenance refuse a name a sibling has.
inline const QString kSiblingNameTaken = QStringLiteral("同级单位名称不能重复,请修改单位名称！");

// Units of the capital are told apart by their province's name.
inline const QString kCapitalProvinceName = QStringLiteral("北京市");

// Values of a TNodeData of a unit tree, by index.
enum NodeValue : int {
    kNodeId = 0,
    kNodeCurYear = 1,
    kNodeUnitTypeCode = 2,
    kNodeUnitCode = 3,
    kNodeName = 4,
    kNodeUnitTypeName = 5,
    kNodeDeptCode = 6,
    kNodeParenCode = 7,
    kNodeBenelux = 8,
    kNodeIsDept = 9,
    kNodeIDClass = 10,
    kNodeIsAtBJ = 11,
    kNodeProCode = 12,
};

// The unit a unit tree's node stands for, as the tree read it from table
// Unit. A default one (id 0) is no unit: the root or nothing selected.
struct UnitNode {
    qint64 id = 0; // Unit.ID
    int curYear = 0;
    QString unitTypeCode;
    QString unitCode;
    QString name;
    QString unitTypeName;
    QString deptCode;
    QString parenCode;
    QString benelux;
    bool isDept = false;
    int idClass = 0;
    bool isAtBJ = false;
    QString proCode;

    UnitNode() = default;
    // From the values of a node of the unit tree (TNodeData), in the order
    // of NodeValue; an empty list gives no unit.
    UnitNode(const QStringList &values);
    bool IsUnit() const { return id != 0; }
};

// One row of table Unit.
struct UnitRecord {
    qint64 id = 0;
    int curYear = 0;
    int deptId = 0;
    QString deptCode;
    QString deptName;
    QString unitTypeCode;
    QString unitTypeName;
    QString unitCode;
    QString parenCode;
    bool isDept = false;
    bool isLeaf = true;
    int idClass = 0;
    QString name;
    QString benelux;
    QString address;
    QString linkPerson;
    QString linkPhone;
    QString principal;
    QString hndlePrincipal;
    QString personnelPrincipal;
    bool isAtBJ = false;
    QString remark;
    QString proCode;
};

// Reads of the system database db. Each throws AppError with SQLite's
// message when a statement fails; none takes a failure for "no such row".

// The row by ID; nothing when it is missing.
std::optional<UnitRecord> ReadUnit(TConnection db, qint64 id);
// The row of the business year with that code.
std::optional<UnitRecord> ReadUnitByCode(TConnection db, const QString &code, int year);

// Non-leaf units of year whose code begins with code, the unit itself left out.
QStringList NonLeafCodesBelow(TConnection db, const QString &code, int year);
// The latest year before year in which parentCode had sub-units that are not
// departments; 0 when there is none.
int LatestEarlierYearWithSubUnits(TConnection db, const QString &parentCode, int year);

// Prefix of code down to level under the code rule as stored now; empty when
// the rule cannot be read.
QString StoredLevelPrefix(TConnection db, int level, const QString &code);

// A condition on table Unit with its bound values.
struct UnitFilter {
    QString where;
    QVariantList params;
};
// Units of year on the way down to rootCode (levels 1 to maxLevel - 2) and
// those below rootCode down to level maxLevel.
UnitFilter UnitsAroundRoot(TConnection db, const QString &rootCode, int year, int maxLevel);

// An entry of the registry's choice lists.
struct CodeChoice {
    QString code;
    QString name;
    QVariant id; // ID of the row, where the table has one
};
// Departments in code order.
QList<CodeChoice> Departments(TConnection db);
QList<CodeChoice> UnitTypes(TConnection db);
// Provinces in code order.
QList<CodeChoice> Provinces(TConnection db);
// Name of the department with that code; empty when there is none.
QString DeptNameOfCode(TConnection db, const QString &deptCode);

// Level of code under rule; nothing when it fits. Otherwise the refusal: the
// message of an empty rule, or an empty text for a code that fits no level.
std::optional<QString> FindCodeLevel(const QString &rule, const QString &code, int &level);
// The checks of a code about to be given to a unit of year, in order: fit,
// not yet used in the year, parent exists. Nothing when the code
// may be given; else the message to show.
std::optional<QString> CheckUnitCode(TConnection db, const QString &rule, const QString &code, int year,
                                     int &level);

// Units of year with the name at that level (below parentCode for levels
// >= 2), leaving out excludeId.
int CountSiblingsNamed(TConnection db, const QString &name, int level, const QString &parentCode,
                       qint64 excludeId, int year);
// Units of year whose code begins with code (the unit itself counted).
int CountUnitsUnder(TConnection db, const QString &code, int year);
// Units of year.
int CountUnitsOfYear(TConnection db, int year);

// Whether a unit holds report data. The reads throw AppError when a
// statement fails: a unit whose data could not be looked at is never taken
// for one without.
enum class DataPresence { None, Present };
// The data-presence rule on one yearly database of the session's year:
// subtree false examines the unit itself when it is a leaf,
// subtree true every leaf whose code begins with code. Fixed-row reports
// count a row when a number column is not 0 or a text or date column (other
// than the caption column) holds text; floating-row reports count any row.
DataPresence DataPresenceOn(const TSession &session, TConnection yearDb, const QString &code, bool subtree);
// Budget database first, then final accounts, each when the year has it.
DataPresence UnitDataPresence(const TSession &session, const QString &code, bool subtree);

// Yearly databases that the session's year has and that are open.
QList<TConnection> YearDatabases(const TSession &session);

// Deletes the rows of code (subtree: of every code beginning with it) from
// every report data table of the year yearId in every yearly database, inside the
// cross-file transaction. Tables of templates never applied do not exist and
// are passed over. Throws AppError when a statement fails.
void DeleteReportRows(const TCrossFileTransaction &transaction, int yearId, const QString &code,
                      bool subtree);

// The login may use the registry's commands (its menu profile offers them).
bool RegistryAllowed(const TSessionUser &user);
QString RegistryRefusedMessage();

// Checks that a unit may be taken for data entry of budgetType: not a
// department, its province filled for final accounts, its six contact fields
// filled. Otherwise not ok, with the reason for the information box, or
// "sql执行失败！" and SQLite's message as an error when the unit could not be
// read.
TOutcome CheckUnitReadyForEntry(TConnection db, TBudgetType budgetType, qint64 unitId, bool isDept);

} // namespace units
