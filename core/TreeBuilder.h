#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <vector>

// The data object of a tree node: the node row's values as text in the order
// of the tree kind's field list (TreeNodeFields). Yes/no values read
// "True"/"False".
class TNodeData
{
public:
    TNodeData() = default;
    explicit TNodeData(QStringList values) : FValues(std::move(values)) {}
    QStringList FValues;
    // Value i, or "" when the list is shorter.
    QString Value(int i) const { return FValues.value(i); }
};

// One node below the root, in display order; Parent is an index into the
// same list, or -1 for a child of the root.
struct TTreeNodeRow {
    QString Caption;
    int Parent = -1;
    std::unique_ptr<TNodeData> Data;
};

struct TTreeRows {
    std::unique_ptr<TNodeData> RootData; // one empty value per field
    std::vector<TTreeNodeRow> Nodes;
    bool Empty = true; // no row at all: the root is neither expanded nor selected
};

struct TTreeRequest {
    int Kind = 2;
    int MinLevel = 1;
    int ShowKey = 1;
    // Filter on the kind's columns (the table is aliased aTreeTable), or with
    // RawSql the complete statement of a kind 2 tree. Values go in Params.
    QString Where;
    QVariantList Params;
    // Database file; empty: gConnString. A file that no connection has open
    // is opened on a connection of the builder's own for the one build.
    QString ConnStr;
    bool RawSql = false;
};

// Runs the kind's statement and hangs every row under its nearest existing
// ancestor (the deepest row above it whose key begins its own), or under the
// root when there is none. Errors of the statement (a bad filter, a missing
// table) are thrown as AppError to the caller.
TTreeRows BuildTreeRows(const TTreeRequest &request);

// The statement BuildTreeRows runs (tests and callers that want the SQL).
QString TreeStatement(const TTreeRequest &request);

// Text form of a column value in a node: yes/no fields as "True"/"False".
QString NodeValueText(const QString &field, const QVariant &value);
