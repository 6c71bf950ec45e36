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

// One row of table Unit.
struct UnitRecord {
    int id = 0;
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

// The row by ID; nothing when it is missing or the read failed (the failure
// was shown).
std::optional<UnitRecord> ReadUnit(int id);
// The row of the business year with that code.
std::optional<UnitRecord> ReadUnitByCode(const QString &code, int year);

// Non-leaf units of year whose code begins with code, the unit itself left out.
QStringList NonLeafCodesBelow(const QString &code, int year);
// The latest year before year in which parentCode had sub-units that are not
// departments; 0 when there is none.
int LatestEarlierYearWithSubUnits(const QString &parentCode, int year);

// Prefix of code down to level under the code rule as stored now; empty when
// the rule cannot be read.
QString StoredLevelPrefix(int level, const QString &code);

// A condition on table Unit with its bound values.
struct UnitFilter {
    QString where;
    QVariantList params;
};
// Units of year on the way down to rootCode (levels 1 to maxLevel - 2) and
// those below rootCode down to level maxLevel.
UnitFilter UnitsAroundRoot(const QString &rootCode, int year, int maxLevel);

// An entry of the registry's choice lists.
struct CodeChoice {
    QString code;
    QString name;
    QVariant id; // ID of the row, where the table has one
};
// Departments in code order.
QList<CodeChoice> Departments();
QList<CodeChoice> UnitTypes();
// Provinces in code order.
QList<CodeChoice> Provinces();
// Name of the department with that code; empty when there is none.
QString DeptNameOfCode(const QString &deptCode);

// Level of code under rule; nothing when it fits. Otherwise the refusal: the
// message of an empty rule, or an empty text for a code that fits no level.
std::optional<QString> FindCodeLevel(const QString &rule, const QString &code, int &level);
// The checks of a code about to be given to a unit of year, in order: fit,
// not yet used in the year, parent exists. Nothing when the code
// may be given; else the message to show (empty when a count could not be
// made: the data module has shown its message).
std::optional<QString> CheckUnitCode(const QString &rule, const QString &code, int year, int &level);

// Units of year with the name at that level (below parentCode for levels
// >= 2), leaving out excludeId; -1 when the count failed.
int CountSiblingsNamed(const QString &name, int level, const QString &parentCode, int excludeId, int year);
// Units of year whose code begins with code (the unit itself counted), read
// on connection index; -1 when the count failed.
int CountUnitsUnder(const QString &code, int year, int index = 0);
// Units of year; -1 when the count failed.
int CountUnitsOfYear(int year);

// Whether a unit holds report data.
enum class DataPresence { None, Present, Failed };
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
// filled. Otherwise not ok, with the reason for the information box (none
// when the unit could not be read: the data module has reported that).
TOutcome CheckUnitReadyForEntry(TBudgetType budgetType, int unitId, bool isDept);

} // namespace units
