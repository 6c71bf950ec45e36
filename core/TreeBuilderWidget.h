#pragma once

#include "core/TreeBuilder.h"

#include <QTreeWidgetItem>

class QTreeWidget;

// A tree item that owns its node data. Items of a built tree share the
// compact rows and turn their caption, icon and values into text only when
// they are shown or read: a tree of many thousand units is filled fast and
// most of it is never looked at.
class TTreeNodeItem : public QTreeWidgetItem
{
public:
    static constexpr int ItemType = QTreeWidgetItem::UserType + 108;
    explicit TTreeNodeItem(std::unique_ptr<TNodeData> data)
        : QTreeWidgetItem(ItemType), FData(std::move(data))
    {
    }
    TTreeNodeItem(std::shared_ptr<const TTreeRows> rows, int node)
        : QTreeWidgetItem(ItemType), FRows(std::move(rows)), FNode(node)
    {
    }
    TNodeData *Data() const;
    QVariant data(int column, int role) const override;

private:
    mutable std::unique_ptr<TNodeData> FData;
    std::shared_ptr<const TTreeRows> FRows;
    int FNode = -1;
};

// The node data of an item built by FillTreeFromTable; nullptr otherwise.
TNodeData *NodeData(const QTreeWidgetItem *item);

// Rebuilds tree from the rows of a tree kind: a root captioned rootCaption
// and every row under the node of the level above. Statement errors reach
// the caller as AppError. Every caller passes minLevel 1 and showKey 1. The
// report tree (kind tkReports) takes its year through the request form.
void FillTreeFromTable(QTreeWidget *tree, int kind, int minLevel, int showKey, const QString &rootCaption,
                       const QString &where, TConnection db, bool multiSelect, bool rawSql,
                       const QVariantList &params = {});
// The same on a file outside the program's databases (connStr, opened for
// the one build).
void FillTreeFromTable(QTreeWidget *tree, int kind, int minLevel, int showKey, const QString &rootCaption,
                       const QString &where, const QString &connStr, bool multiSelect, bool rawSql,
                       const QVariantList &params = {});
void FillTreeFromTable(QTreeWidget *tree, const TTreeRequest &request, const QString &rootCaption,
                       bool multiSelect = false);

// Frees the data of the first top-level node's subtree and deletes that
// node's children; the node itself stays.
void ClearTreeData(QTreeWidget *tree);
