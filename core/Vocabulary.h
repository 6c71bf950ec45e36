#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// Fixed vocabulary shared by every subsystem: the tree kinds, the unit
// attributes a report head can show, enumeration sources, level names, query
// operators and the identity-card tables.

enum TTreeKind {
    tkYears = 0,
    tkReports = 1,
    tkUnits = 2,
    tkEnterprises = 3,
    tkDeptUnits = 4,
};

struct TTreeKindSpec {
    QString Sql;
    QString KeyField;
    QString CaptionField;
    QString CaptionSuffix;
    QString LevelField; // empty: a flat list
};

// Indexed by TTreeKind.
const std::array<TTreeKindSpec, 5> &TreeKindSpecs();
// "|"-separated field order of a kind's node values.
const std::array<QString, 5> &TreeNodeFields();
QStringList TreeNodeFieldList(int kind);
// Yes/no columns among a kind's node fields; their values read "True"/"False".
bool IsYesNoNodeField(const QString &field);

struct TCaptionField {
    QString Caption;
    QString Field;
};

const std::vector<TCaptionField> &UnitInfoFields();
const std::vector<TCaptionField> &EnumTables();
// Per enumeration source, "|"-separated captions and fields.
const std::vector<TCaptionField> &EnumFields();
const std::array<QString, 11> &LevelNames();
const std::vector<TCaptionField> &RelationOps();
const std::vector<TCaptionField> &ConnectOps();
const std::array<int, 18> &IdCardWeights();
const QString &IdCardCheckChars();
