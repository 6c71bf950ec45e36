#pragma once

#include "core/TreeBuilder.h"

#include <QTreeWidgetItem>

class QTreeWidget;

// A tree item that owns its node data.
class TTreeNodeItem : public QTreeWidgetItem
{
public:
    static constexpr int ItemType = QTreeWidgetItem::UserType + 108;
    explicit TTreeNodeItem(std::unique_ptr<TNodeData> data)
        : QTreeWidgetItem(ItemType), FData(std::move(data))
    {
    }
    TNodeData *Data() const { return FData.get(); }

private:
    std::unique_ptr<TNodeData> FData;
};

// The node data of an item built by FillTreeFromTable; nullptr otherwise.
TNodeData *NodeData(const QTreeWidgetItem *item);

// Rebuilds tree from the rows of a tree kind: a root captioned rootCaption
// and every row under the node of the level above. Statement errors reach
// the caller as AppError. Every caller passes minLevel 1 and showKey 1.
void FillTreeFromTable(QTreeWidget *tree, int kind, int minLevel, int showKey, const QString &rootCaption,
                       const QString &where, const QString &connStr, bool multiSelect, bool rawSql,
                       const QVariantList &params = {});
void FillTreeFromTable(QTreeWidget *tree, const TTreeRequest &request, const QString &rootCaption,
                       bool multiSelect = false);

// Frees the data of the first top-level node's subtree and deletes that
// node's children; the node itself stays.
void ClearTreeData(QTreeWidget *tree);
