#pragma once

#include "core/Database.h"

#include <QByteArray>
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

struct TTreeRequest;
class TTreeRows;
TTreeRows BuildTreeRows(const TTreeRequest &request);

// The nodes below the root, in display order, kept compact: every caption
// and value as UTF-8 in a few large blocks, so a tree of many thousand units
// costs a handful of allocations, and a node's values become text only when
// asked for.
class TTreeRows
{
public:
    int Count() const { return int(FNodes.size()); }
    // Index of the node's parent in the same list, or -1 for a child of the root.
    int Parent(int node) const { return FNodes[size_t(node)].Parent; }
    QString Caption(int node) const { return Text(node, 1); }
    QString Value(int node, int field) const { return Text(node, field + 2); }
    std::unique_ptr<TNodeData> Data(int node) const;
    int FieldCount() const { return FFieldCount; }
    bool Empty() const { return FNodes.empty(); } // no row: the root is neither expanded nor selected

private:
    friend TTreeRows BuildTreeRows(const TTreeRequest &request);
    QString Text(int node, int item) const;

    // A node is stored as the ends of its items (key, caption, values)
    // followed by their text; blocks never move once written.
    struct NodeRef {
        int Parent;
        int Block;
        int Offset;
    };
    // Blocks are mapped with their pages populated in one call: the tree of
    // a large year holds megabytes of text, and faulting them in page by
    // page cost more than writing them.
    struct BlockFree {
        size_t Size = 0;
        void operator()(char *bytes) const;
    };
    struct Block {
        std::unique_ptr<char[], BlockFree> Bytes;
        int Size = 0;
        int Used = 0;
    };
    int FFieldCount = 0;
    std::vector<NodeRef> FNodes;
    std::vector<Block> FBlocks;
};

struct TTreeRequest {
    int Kind = 2;
    int MinLevel = 1;
    int ShowKey = 1;
    // Filter on the kind's columns (the table is aliased aTreeTable), or with
    // RawSql the complete statement of a kind 2 tree. Values go in Params.
    QString Where;
    QVariantList Params;
    // The database to read; without one, the database file ConnStr
    // (absolute or relative to the program folder) is opened on a
    // connection of the builder's own for the one build (an outside file).
    TConnection Db;
    QString ConnStr;
    bool RawSql = false;
    // Business year the report nodes carry (kind tkReports).
    int Year = 0;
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
