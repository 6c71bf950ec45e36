/*
 * Fills a QTreeWidget from the rows of a tree request and reads node data back from its items. The
 * fill overloads all end in the one that takes a TTreeRequest: it empties the tree, builds one row
 * set, makes an item for each row and hands the finished hierarchy to the view. Row items hold the
 * row set through a shared pointer plus their own row index, so the rows live as long as the last
 * item that uses them.
 */
#include "core/TreeBuilderWidget.h"

#include <QApplication>
#include <QStyle>
#include <QTreeWidget>

namespace
{
const QIcon &FolderIcon()
{
    // Taken from the style on first use, because a namespace-level icon would be built before the
    // QApplication exists.
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    return icon;
}
const QIcon &LeafIcon()
{
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
}
} // namespace

TNodeData *TTreeNodeItem::Data() const
{
    // Made on the first call and then kept, so later calls give the same object and changes made
    // through the pointer last. The root has no rows and returns the data it was constructed with.
    if (!FData && FRows)
        FData = FRows->Data(FNode);
    return FData.get();
}

QVariant TTreeNodeItem::data(int column, int role) const
{
    // A value set on the item itself wins over the row, which is also how the root gets its
    // caption and icon.
    QVariant stored = QTreeWidgetItem::data(column, role);
    if (stored.isValid() || !FRows || column != 0)
        return stored;
    // A narrow tree cuts long unit names; the whole caption shows on hover.
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return FRows->Caption(FNode);
    if (role == Qt::DecorationRole)
        return childCount() > 0 ? FolderIcon() : LeafIcon();
    return stored;
}

TNodeData *NodeData(const QTreeWidgetItem *item)
{
    // The type tag is what makes the cast below valid; an ordinary QTreeWidgetItem has another
    // type and gives nullptr.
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

namespace
{
TTreeRequest requestOf(int kind, int minLevel, int showKey, const QString &where, bool rawSql,
                       const QVariantList &params)
{
    TTreeRequest request;
    request.Kind = kind;
    request.MinLevel = minLevel;
    request.ShowKey = showKey;
    request.Where = where;
    request.Params = params;
    request.RawSql = rawSql;
    return request;
}
} // namespace

void FillTreeFromTable(QTreeWidget *tree, int kind, int minLevel, int showKey, const QString &rootCaption,
                       const QString &where, TConnection db, bool multiSelect, bool rawSql,
                       const QVariantList &params)
{
    TTreeRequest request = requestOf(kind, minLevel, showKey, where, rawSql, params);
    request.Db = db;
    FillTreeFromTable(tree, request, rootCaption, multiSelect);
}

void FillTreeFromTable(QTreeWidget *tree, int kind, int minLevel, int showKey, const QString &rootCaption,
                       const QString &where, const QString &connStr, bool multiSelect, bool rawSql,
                       const QVariantList &params)
{
    TTreeRequest request = requestOf(kind, minLevel, showKey, where, rawSql, params);
    request.ConnStr = connStr;
    FillTreeFromTable(tree, request, rootCaption, multiSelect);
}

void FillTreeFromTable(QTreeWidget *tree, const TTreeRequest &request, const QString &rootCaption,
                       bool multiSelect)
{
    ClearTreeData(tree);
    // Built before updates are switched off, so an error thrown here cannot leave the view frozen.
    auto rows = std::make_shared<const TTreeRows>(BuildTreeRows(request));

    tree->setUpdatesEnabled(false);
    tree->clear();
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    auto *root = new TTreeNodeItem(std::make_unique<TNodeData>(QStringList(rows->FieldCount(), QString())));
    root->setText(0, rootCaption);
    root->setIcon(0, FolderIcon());
    tree->addTopLevelItem(root);

    // Rows come parents first, so every item goes straight under its parent
    // while neither is in the view yet (no model work per item); only the
    // root's children are then added to the view, in one go.
    const int count = rows->Count();
    std::vector<TTreeNodeItem *> items(size_t(count), nullptr);
    QList<QTreeWidgetItem *> rootChildren;
    for (int i = 0; i < count; ++i) {
        auto *item = new TTreeNodeItem(rows, i);
        items[size_t(i)] = item;
        const int parent = rows->Parent(i);
        // With parents -1, 0, 0, -1, items 1 and 2 go under item 0, while items 0 and 3 go under
        // the root. A parent that came after its child would still be a null entry here.
        if (parent < 0)
            rootChildren.append(item);
        else
            items[size_t(parent)]->addChild(item);
    }
    root->addChildren(rootChildren);

    tree->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection
                                       : QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (!rows->Empty()) {
        root->setExpanded(true);
        tree->setCurrentItem(root);
    }
    tree->setUpdatesEnabled(true);
}
