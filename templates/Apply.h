#pragma once

// Applying a template: its data sheet is drawn and cached, its report data
// table is created in the yearly database of its budget type, and the
// template is marked applied.

#include "core/Session.h"

#include <QString>
#include <QStringList>

class TCell5;

// Why a template cannot get a data table; empty when it can. Checks the
// identifiers (table, hidden fields, columns), the reserved hidden-field
// names, the date styles of date columns and that the table does not exist.
QString CheckReportTable(int reportId, TConnection db);

// The CREATE statements of the report's data table (table first, then its
// indexes, each index named after the table). Empty when CheckReportTable
// refuses; *error then holds the reason.
QStringList ReportTableStatements(int reportId, TConnection db, QString *error = nullptr);

// Indexes of an ID-number column of a list report's data table (quoted
// table and column): its compare key (trimmed, upper case), the
// 15-character form of an 18-character number, and the compare key of the
// 15-character numbers alone (few or none in a year: a lookup learns at once
// whether a table has any). The year-wide duplicate lookups compare exactly
// these expressions, so every check is a few index probes whatever the year
// holds. "IF NOT EXISTS": also run on tables applied before the indexes
// existed.
QString IdCardKeyExpression(const QString &quotedColumn);
QString IdCardShortFormExpression(const QString &quotedColumn);
// The condition of the third index: a 15-character number.
QString IdCardFifteenCondition(const QString &quotedColumn);
QStringList IdCardIndexStatements(const QString &table, const QString &column);
// The names those statements give the three indexes.
QStringList IdCardIndexNames(const QString &table, const QString &column);

// Draws the report's data sheet into sheet 0 of `cell` (which needs no
// window) and writes it as the cached sheet file sheetFileName; then, in a
// transaction on db, the yearly database of the template's budget type (a
// savepoint inside the caller's transaction), creates the data table with its
// indexes and sets IsApply. Returns false with the reason in *error when
// anything fails; then nothing remains: no table, IsApply unchanged, no
// cached sheet.
bool ApplyReport(int reportId, TCell5 &cell, const QString &sheetFileName, TConnection db,
                 QString *error = nullptr);
