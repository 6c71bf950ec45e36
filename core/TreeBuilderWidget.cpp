#include "core/TreeBuilderWidget.h"

#include <QApplication>
#include <QStyle>
#include <QTreeWidget>

TNodeData *NodeData(const QTreeWidgetItem *item)
{
    if (!item || item->type() != TTreeNodeItem::ItemType)
        return nullptr;
    return static_cast<const TTreeNodeItem *>(item)->Data();
}

void ClearTreeData(QTreeWidget *tree)
{
    if (!tree || tree->topLevelItemCount() == 0)
        return;
    QTreeWidgetItem *first = tree->topLevelItem(0);
    // The children own their data; taking them frees both.
    const QList<QTreeWidgetItem *> children = first->takeChildren();
    for (QTreeWidgetItem *child : children)
        std::unique_ptr<QTreeWidgetItem> release(child);
}

void FillTreeFromTable(QTreeWidget *tree, int kind, int minLevel, int showKey, const QString &rootCaption,
                       const QString &where, const QString &connStr, bool multiSelect, bool rawSql,
                       const QVariantList &params)
{
    TTreeRequest request;
    request.Kind = kind;
    request.MinLevel = minLevel;
    request.ShowKey = showKey;
    request.Where = where;
    request.Params = params;
    request.ConnStr = connStr;
    request.RawSql = rawSql;
    FillTreeFromTable(tree, request, rootCaption, multiSelect);
}

void FillTreeFromTable(QTreeWidget *tree, const TTreeRequest &request, const QString &rootCaption,
                       bool multiSelect)
{
    ClearTreeData(tree);
    TTreeRows rows = BuildTreeRows(request);

    const QIcon folderIcon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon leafIcon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);

    tree->setUpdatesEnabled(false);
    tree->clear();
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    auto *root = new TTreeNodeItem(std::move(rows.RootData));
    root->setText(0, rootCaption);
    root->setIcon(0, folderIcon);
    tree->addTopLevelItem(root);

    // Items are gathered per parent first: adding children in bulk is much
    // cheaper than one insert at a time for trees of many thousand units.
    std::vector<TTreeNodeItem *> items(rows.Nodes.size(), nullptr);
    std::vector<QList<QTreeWidgetItem *>> childrenOf(rows.Nodes.size());
    QList<QTreeWidgetItem *> rootChildren;
    for (size_t i = 0; i < rows.Nodes.size(); ++i) {
        TTreeNodeRow &row = rows.Nodes[i];
        auto *item = new TTreeNodeItem(std::move(row.Data));
        item->setText(0, row.Caption);
        items[i] = item;
        if (row.Parent < 0)
            rootChildren.append(item);
        else
            childrenOf[row.Parent].append(item);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        items[i]->setIcon(0, childrenOf[i].isEmpty() ? leafIcon : folderIcon);
        if (!childrenOf[i].isEmpty())
            items[i]->addChildren(childrenOf[i]);
    }
    root->addChildren(rootChildren);

    tree->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection
                                       : QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (!rows.Empty) {
        root->setExpanded(true);
        tree->setCurrentItem(root);
    }
    tree->setUpdatesEnabled(true);
}
