#pragma once

#include "core/Outcome.h"
#include "units/UnitStore.h"

#include <QString>
#include <QStringList>

#include <optional>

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
    UnitNode node;         // the selected unit (none for the root)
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

// A refused entry: message, the page to bring to the front and the control
// to focus.
struct EntryProblem {
    QString message;
    EntryPage page = EntryPage::Main;
    EntryField focus = EntryField::None;
};

// The window's validation, in its order; nothing when the entries may be
// saved. Throws AppError when a read fails.
std::optional<EntryProblem> CheckInput(const TSession &session, const UnitEntry &entry);

// What saving or deleting came to, for the window to show: done, and the
// message as information or, for failures, as an error.
struct UnitOutcome {
    bool done = false;
    QString message;
    bool isError = false;

    // The same for ShowNotices: ok when done, the message as its one notice.
    TOutcome told() const
    {
        TOutcome outcome{done, {}};
        if (!message.isEmpty())
            outcome.notices.append({isError ? TNotice::Error : TNotice::Info, message});
        return outcome;
    }
};

// Whether a sub-unit may be added below the unit parentCode: nothing when it
// may, else the refusal ("该单位已经使用，不能增加下级单位！" for a leaf that
// holds data). Saving a new unit applies it too, so no caller can put a
// sub-unit below a leaf with data. Throws AppError when a read fails.
std::optional<QString> SubUnitRefusal(const TSession &session, const QString &parentCode);

// Validates nothing of CheckInput; checks the code, the place and the
// sibling names and writes, asking and showing nothing. A failed write is
// the outcome's error; a failed read before it throws AppError.
UnitOutcome SaveUnit(const TSession &session, const UnitEntry &entry);

// Deleting the unit of node: the refusal (show it), or the question to ask
// and what CarryOutDelete then does (with the sub-units when it has any).
// Throws AppError when a read fails.
struct DeletePlan {
    std::optional<UnitOutcome> refusal;
    QString question;
    UnitNode node;
    bool withSubUnits = false;
};
DeletePlan PlanDelete(const TSession &session, const UnitNode &node);
// Deletes the units and their report rows in both yearly files, all or nothing.
UnitOutcome CarryOutDelete(const TSession &session, const DeletePlan &plan);

// Full name of a unit below parentCode named name in year.
QString FullNameBelow(TConnection db, int year, const QString &parentCode, const QString &name);

} // namespace units
