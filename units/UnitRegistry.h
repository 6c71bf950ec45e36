#pragma once

#include "units/UnitStore.h"

#include <QString>
#include <QStringList>

// What the registry window writes: validation of its entries, saving a new
// or changed unit and deleting a unit, each change of table Unit and of the
// report rows that hang on it in one transaction.
namespace units
{

enum class EditMode { Browse = 0, Add = 1, Modify = 2 };

// The registry's entries as the window holds them (texts untrimmed).
struct UnitEntry {
    EditMode mode = EditMode::Add;
    QString rule;          // the window's copy of the code rule
    QStringList node;      // values of the selected node (empty for the root)
    bool isFirst = false;  // the unit is a department
    QString deptText;      // department combo text
    QStringList deptNames; // department combo items
    QString deptCodeText;  // the parent's code
    QString unitCodeText;  // the unit's own segment
    QString nameText;
    bool hasType = false;
    QString typeCode;
    QString typeName;
    bool provinceVisible = false; // final-accounts login
    bool hasProvince = false;
    QString provinceCode;
    QString provinceName;
    bool isCapital = false;
    QString principal;
    QString personnel;
    QString hndlePrincipal;
    QString linkPerson;
    QString linkPhone;
    QString address;
    QString remark;
};

enum class EntryPage { Main, Auxiliary };
enum class EntryField {
    None,
    Dept,
    UnitCode,
    UnitName,
    UnitType,
    LinkPhone,
};

// A refused entry: message (empty when a failed statement was already
// reported), the page to bring to the front and the control to focus.
struct EntryProblem {
    QString message;
    EntryPage page = EntryPage::Main;
    EntryField focus = EntryField::None;
};

inline const QString kCapitalProvinceName = QStringLiteral("北京市");

// The window's validation, in its order; nothing when the entries may be saved.
std::optional<EntryProblem> CheckInput(const UnitEntry &entry);

// Validates nothing of CheckInput; checks the code and the sibling names and
// writes. Messages of refusals and failures are shown; true when saved.
bool SaveUnit(const UnitEntry &entry);

// Deletes the unit of node (with its sub-units after the question), after
// the data check and the question. True when something was deleted.
bool DeleteUnit(const QStringList &node);

// Full name of a unit below parentCode named name in the business year.
QString FullNameBelow(const QString &parentCode, const QString &name);

} // namespace units
