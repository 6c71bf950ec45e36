#pragma once

// Resident ID numbers in the ID columns of list reports: unknown numbers,
// the 15-to-18 match, and uniqueness in the business year's stored data.

#include "entry/AuditEngine.h"

#include <QString>
#include <QStringList>

// A number beginning with X or x: unknown, exempt from duplicate tests.
bool IsUnknownIdCard(const QString &idNo);
// The form duplicates are compared in: trimmed, a trailing x upper-cased.
QString IdCardCompareKey(const QString &idNo);
// An 18-character number without its century and check characters (the
// 15-character form it was made from); any other text unchanged.
QString IdCardShortForm(const QString &idNo);
// One 15- and one 18-character number of the same person.
bool IdCardsMatch15To18(const QString &a, const QString &b);

// Checks the stored ID numbers of the business year before a pack is
// written (receiving false) or after one was received (receiving true: the
// stored rows of the units in UnitTmp are replaced by the work copies'
// rows). excludedCodes: units whose stored rows are left out; unitCode: the
// packed or received unit, whose subtree decides what is reported (empty:
// every unit). Appends to the listing; possibleSame is set when possibly
// identical persons were written. True when no duplicate concerns the
// subtree. year, yearId: the business year (whose units name the rows) and
// its Years.id (whose applied reports are checked).
bool CheckDuplicateIdCards(TConnection db, int year, int yearId, const QStringList &excludedCodes,
                           const QString &unitCode, TErrorListing &listing, bool &possibleSame,
                           bool receiving);

// One stored ID number of the year, as the sheet audit and the archive import
// compare against.
struct StoredIdCard {
    QString Table;       // data table of the list report
    QString ReportTitle; // RepNum + " " + ShowStr
    int UnitId = 0;
    QString UnitCode;
    QString UnitName;
    int RowId = 0;
    QString IdNo;
    QString PersonName;
    QString Serial;
};
// An applied list report of the year with an ID column, with its name and
// serial-number columns (empty when it has none).
struct IdCardSource {
    QString Table;
    QString ReportTitle;
    QString IdColumn;
    QString NameColumn;
    QString SerialColumn;
};
// Those of Years.id yearId on db.
QVector<IdCardSource> IdCardSources(TConnection db, int yearId);

// Rows a lookup leaves out: the unit's own rows of one data table (the sheet
// being audited holds them).
struct IdCardLookupSkip {
    QString Table; // empty: nothing left out
    int UnitId = 0;
};

// The stored ID numbers of every applied list report with an ID column of the
// year (Years.id yearId) and budget type of the year's database db whose
// compare key is one of `keys` (or whose short form is, for the 15/18 match).
// Indexed lookups: cost grows with keys, not with the year's rows.
QVector<StoredIdCard> FindStoredIdCards(TConnection db, int yearId, const QStringList &keys,
                                        const IdCardLookupSkip &skip = {});
