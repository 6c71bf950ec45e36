#pragma once

#include "core/Session.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TCrossFileTransaction;

// The registry's commands that go past the ordinary checks: clearing a
// subtree's report data, deleting a subtree with its data, re-coding a
// subtree (force modify) and copying a unit from another year. Each runs in
// one cross-file transaction, so the Unit rows and the report rows of both
// yearly files change together or not at all. Errors reach the caller as
// AppError; nothing here asks or shows.
namespace units
{

// Deletes, inside the transaction, the rows of code and of every code that
// begins with it from the data table of every report of the year yearId
// (applied reports only when appliedOnly) in both yearly files.
void ClearSubtreeData(const TCrossFileTransaction &transaction, int yearId, const QString &code,
                      bool appliedOnly);

// 清空数据: the report data of the unit and of every unit below it.
void ClearUnitSubtree(const TSession &session, const QString &code);

// 强制删除: the unit, every unit below it and all their report data; the
// parent becomes a leaf when it has no sub-unit left.
void ForceDeleteUnit(const TSession &session, const QString &code);

// What force modify knows of the unit before the dialog opens.
struct ForceModifyUnit {
    qint64 unitId = 0; // Unit.ID
    QString oldCode;
    QString oldName;
    QString oldParenCode;
    QString oldBenelux;
    int oldLevel = 0;
    bool oldIsLeaf = true;
    bool isDept = false;
    bool isAtBJ = false;
};
// Reads the unit of year with that code from the system database db;
// AppError when missing.
ForceModifyUnit ReadForceModifyUnit(TConnection db, const QString &code, int year);

// The dialog's entries.
struct ForceModifyEntry {
    QString deptCode; // department part of the new code
    QString unitCode; // the rest
    QString name;
    bool provinceVisible = false;
    QString proCode;
    QString proName;
    QString NewCode() const { return deptCode.trimmed() + unitCode.trimmed(); }
};

enum class ForceModifyField { DeptCode, UnitCode, UnitName, Province };
struct ForceModifyProblem {
    QString message;
    ForceModifyField focus;
};

// The checks of the entries against the units of year in the system
// database db, in order; the first failing one.
std::optional<ForceModifyProblem> CheckForceModify(TConnection db, const QString &rule, int year,
                                                   const ForceModifyUnit &unit,
                                                   const ForceModifyEntry &entry);
// The nearest ancestor of the new code that holds report data (only a leaf
// can), whose rows the move would remove; empty when none does.
QString AncestorHoldingData(const TSession &session, const QString &rule, const QString &newCode);
// Re-codes the unit and its subtree with their report rows in both yearly
// files of the session's year, in one transaction.
void CarryOutForceModify(const TSession &session, const QString &rule, const ForceModifyUnit &unit,
                         const ForceModifyEntry &entry);

// Years other than year that have units: in table order, and the latest.
QList<int> OtherYearsWithUnits(TConnection db, int year);
int LatestOtherYearWithUnits(TConnection db, int year); // 0 when none

// Why code of fromYear cannot be imported into the session's year; empty
// when it can.
QString CheckImportUnit(const TSession &session, const QString &rule, const QString &code, int fromYear);
// Copies the unit of fromYear with the ancestors the session's year lacks.
void ImportUnit(const TSession &session, const QString &rule, const QString &code, int fromYear);

} // namespace units
