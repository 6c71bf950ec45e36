#pragma once

// Taking a unit's rows of a list report over from another year's database,
// by the column pairs of the import settings (table ImportSet). The other
// year's file is only ever read: it is attached read-only, the unit's rows
// are copied into a temporary table of the import's own connection, and
// everything written goes to the current year's database in one transaction.

#include "entry/DataSheet.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// What the import needs of the data-entry window: the unit, the report on
// screen and its column descriptors.
struct TImportContext {
    TBudgetType BudgetType = TBudgetType::Budget;
    TConnection Db;       // the year's database of BudgetType
    TConnection SystemDb; // the import settings
    int BusinessYear = 0;
    int YearId = 0; // Years.id of BusinessYear
    qint64 UnitId = 0;
    QString UnitCode, UnitName;
    bool UnitAtBJ = false;
    int ReportId = 0;
    int MoneyUnit = 0;
    QString TableName;
    TColumnInfos Columns;
    int Decimals = 2; // decimal places of the report's amounts, as typing allows them
    int StartRow = 0; // first data row of the sheet: rejected rows are counted from it
};
TImportContext ImportContext(const TEntrySheet &sheet);

// One pair of the settings, with what the two reports say of its columns.
struct TImportPair {
    // Target column, from the window's descriptors (only FName when the
    // report no longer has the column).
    QString FName;
    int FieldType = 0;
    int DateStyle = 0;
    bool IsCheckOnce = false;
    bool IsQuate = false;
    QString QuoteTable;
    QString Caption;
    int SizeNum = 0; // size of a text column in GBK bytes
    int ColNum = 0;  // sheet column, 0 when unknown
    // Source column, from the source report's columns (type 0 when unknown).
    QString SourceName;
    int SourceFieldType = 0;
    int SourceDateStyle = 0;
};

// Result of reading the settings and looking at the source: either a
// refusal to show, or what the import will do.
struct TEarlierImportPlan {
    QString Refusal; // the message when the import cannot go on
    QString SourceFile;
    QString SourceTable;
    int SourceYear = 0;
    int SourceType = 0;
    int SourceRows = 0;   // rows of the unit in the source
    int ExistingRows = 0; // the unit's rows already in the report (replaced on import)
    QList<TImportPair> Pairs;
    QString SourceSerial; // the source report's auto-number column, empty when none
};

// Reads the settings of the report, checks the source database and counts
// rows; changes nothing. Throws AppError when a statement fails.
TEarlierImportPlan PrepareEarlierImport(const TImportContext &context);

// A source row that was not stored: its converted values by target column
// name, -1 when a value failed its check (Error says which), -2 when its ID
// number is a duplicate.
struct TRejectedRow {
    QVariantMap Values;
    int OutFlag = -1;
    QString Error;
};

struct TEarlierImportResult {
    int Accepted = 0;
    QList<TRejectedRow> Rejected; // in source order
    QString Listing;              // the error listing, kept only when a row was rejected
    bool DutyAdded = false;
    QString AutoCaption; // caption of the report's auto-number column, empty when none
};

// Replaces the unit's rows of the report by the source rows that pass the
// checks, adds unknown duties, recalculates the formulas that read the
// report and writes the error listing; one transaction on the year's
// database. Throws AppError (nothing written, no listing left) on failure.
TEarlierImportResult RunEarlierImport(const TImportContext &context, const TEarlierImportPlan &plan);

// File URI that opens an existing database file read-only, in a cache of its
// own (never shared with a connection that may write it).
QString ReadOnlyDatabaseUri(const QString &file);
