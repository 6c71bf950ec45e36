/*
 * Edits and checks the design sheet of a report template. Each cell carries a tag, a list of
 * settings separated by "|", and the tags in row StartRow describe whole columns. Row edits first
 * change the sheet, then the boundaries in DesignLayout, then the row numbers inside cell formulas
 * and the map from stored to current rows; that order matters because the formula pass scans the
 * new data area. Deletions are refused while a remaining formula reads what would go.
 * CheckFormulas and CheckApply judge the finished design, and the syntax checkers reduce a formula
 * to a string of one-letter marks before testing its shape.
 */
#include "templates/Designer.h"

#include "core/FieldTypes.h"
#include "core/ReportKind.h"
#include "core/Vocabulary.h"
#include "platform/sheet/TCell5.h"
#include "templates/Render.h"
#include "templates/Tags.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

bool DesignLayout::IsCover() const
{
    return RepType == kCoverReport;
}

namespace
{
const QString kSep = QStringLiteral("|");
// Begins with a separator so that it can be appended straight to a tag. It adds seven items:
// empty, 1, empty, empty, False, 0 and a single space.
const QString kCellDefaults = QStringLiteral("||1|||False|0| ");

QString Item(const QString &tag, int index)
{
    return TagItems(tag).Item(index);
}

QString TagAt(const TCell5 &cell, int col, int row)
{
    return cell.GetCellTag(col, row, 0);
}

QString FieldCaption(const QString &field)
{
    for (const TCaptionField &f : UnitInfoFields())
        if (f.Field.compare(field, Qt::CaseInsensitive) == 0)
            return f.Caption;
    return {};
}

// Sheet cell a formula node stands for; columns of a floating-row template
// use row 0.
using Node = QPair<int, int>;

// The first node in scan order that lies on a cycle of edges. Iterative:
// chains of thousands of cells must not exhaust the stack.
std::optional<Node> FirstNodeOnCycle(const QList<Node> &order, const QHash<Node, QList<Node>> &edges)
{
    // White is not yet visited, Grey lies on the current path, Black is finished with all its
    // targets.
    enum Mark { White, Grey, Black };
    QHash<Node, Mark> marks;
    QHash<Node, int> depthOf; // position on the path of a grey node
    QSet<Node> onCycle;
    struct Frame {
        Node node;
        // Index of the next edge to follow, which lets the loop resume a node after its target is
        // finished, as a recursive call would.
        int next = 0;
    };
    QList<Frame> path;
    for (const Node &root : order) {
        if (marks.value(root, White) != White)
            continue;
        marks[root] = Grey;
        depthOf[root] = 0;
        path.append({root, 0});
        while (!path.isEmpty()) {
            Frame &top = path.last();
            // A node without edges, such as a column that has no formula, yields an empty list and
            // is finished at once.
            const QList<Node> targets = edges.value(top.node);
            if (top.next >= targets.size()) {
                marks[top.node] = Black;
                path.removeLast();
                continue;
            }
            // The index is advanced before anything is appended to path: the append can move the
            // frames in memory, after which top must not be used.
            const Node m = targets.at(top.next++);
            const Mark mark = marks.value(m, White);
            if (mark == White) {
                marks[m] = Grey;
                depthOf[m] = int(path.size());
                path.append({m, 0});
            } else if (mark == Grey) {
                // An edge to a grey node closes a loop, made of the path from that node to its
                // end. With path A, B, C and an edge from C to B, depthOf B is 1, so B and C are
                // marked and A is not. A node that reads itself marks just itself. Each graph with
                // a loop has such an edge, so an empty set means there is none.
                for (int i = depthOf.value(m); i < path.size(); ++i)
                    onCycle.insert(path.at(i).node);
            }
        }
    }
    // The search meets nodes in an order that depends on the formulas; going through order again
    // reports the marked cell that comes first by column, then by row.
    for (const Node &n : order)
        if (onCycle.contains(n))
            return n;
    return std::nullopt;
}

// Column comes first in the parameters but row comes first in the text: CellName(2, 3) gives
// 第3行第2列.
QString CellName(int col, int row)
{
    return QStringLiteral("第") + QString::number(row) + QStringLiteral("行第") + QString::number(col) +
           QStringLiteral("列");
}

DesignProblem BadFormula(int col, int row)
{
    return {CellName(col, row) + QStringLiteral("公式设置有误!"), col, row};
}

// The match is exact, case included, unlike the comparisons of column identifiers elsewhere in
// this code.
bool InFieldList(const FieldList &fields, const QString &text)
{
    for (const FieldListItem &f : fields)
        if (f.Text == text)
            return true;
    return false;
}
} // namespace

// Builds the tag a cell gets when none has been set for it. Head and tail tags end with the cell's
// text. In the data area the result depends on the report type: a list report has a tag in row
// StartRow alone, a fixed report can have one in each data cell, and for other types the result is
// empty.
QString MakeDefaultTag(int kind, const DesignLayout &layout, const QString &existingTag, int row, int col,
                       const QString &startRowTag, const QString &cellText)
{
    switch (kind) {
    case kHeadTag:
        return QStringLiteral("H||True|False|1||") + cellText;
    case kTailTag:
        return QStringLiteral("H||False|False|1||") + cellText;
    default:
        break;
    }
    if (layout.RepType == kListReport && row == layout.StartRow)
        return NewDesignColumnTag(col, 1);
    if (layout.RepType != kFixedReport)
        return {};
    // In a fixed report this row's tag describes both the column and its own cell, so an existing
    // column tag is kept and the cell defaults are added behind it.
    if (row == layout.StartRow)
        return existingTag.isEmpty() ? NewDesignColumnTag(col, 0) : existingTag + kCellDefaults;
    // Without a tag in the start row the column is not set up, and the cells below have nothing to
    // inherit.
    if (startRowTag.isEmpty())
        return {};
    const TagItems base(startRowTag);
    // A tag of up to 17 items has no cell part yet, so the defaults can simply be appended.
    if (base.Count() < 18)
        return startRowTag + kCellDefaults;
    // The start row's tag already has a cell part from item 18 on. Just the 17 column items are
    // inherited and seven default items follow, giving 24, so settings of the start row's own cell
    // do not spread to the cells below.
    QStringList items = base.Items().mid(0, 17);
    items << QString() << QStringLiteral("1") << QString() << QString() << QStringLiteral("False")
          << QStringLiteral("0") << QString();
    return items.join(kSep);
}

// The cell's own tag is not consulted: in row StartRow of a fixed report this returns a fresh
// column tag even if one is present. The head is tested first, and a row in neither head nor data
// area counts as tail.
QString DefaultTagOfCell(const TCell5 &cell, const DesignLayout &layout, int col, int row)
{
    const QString text = cell.GetCellString(col, row, 0);
    if (layout.InHead(row))
        return MakeDefaultTag(kHeadTag, layout, {}, row, col, {}, text);
    if (layout.InDataArea(row))
        return MakeDefaultTag(kDataTag, layout, {}, row, col, TagAt(cell, col, layout.StartRow), text);
    return MakeDefaultTag(kTailTag, layout, {}, row, col, {}, text);
}

// Modes 0 and 1 read the tag with the head and tail item positions, any other mode with those of a
// data cell. The mode has to fit the tag, since the same position means different things in the
// two layouts.
QString GetAttrDescription(int mode, const QString &tag, int repType)
{
    const TagItems t(tag);
    if (mode == 0 || mode == 1) {
        QString text;
        // Head or tail is decided by the tag itself, not by whether mode is 0 or 1.
        if (t.Item(kHeadTailIsHead) == QLatin1String("True")) {
            text = QStringLiteral("表头");
            if (t.Item(kHeadTailIsTitle) == QLatin1String("True"))
                text += QStringLiteral(",显示标题");
        } else {
            text = QStringLiteral("表尾");
        }
        // Item 5 is the display kind (2 variable text); a linked field is named only then.
        if ((t.Item(kHeadTailShowType) == QLatin1String("2") ||
             t.Item(kHeadTailShowType) == QLatin1String("True")) &&
            !t.Item(kHeadTailField).isEmpty()) {
            const QString caption = FieldCaption(t.Item(kHeadTailField));
            if (!caption.isEmpty())
                text += QStringLiteral(",") + caption;
        }
        return text;
    }
    QString text = QStringLiteral("数据区\r");
    const QString name = t.Item(kDesignFName);
    // A name of "1" is skipped like an empty one, and so is a caption of "False" below.
    if (!name.isEmpty() && name != QLatin1String("1"))
        text += QStringLiteral("列标识:") + name;
    const QString caption = t.Item(kDesignCaption);
    if (!caption.isEmpty() && caption != QLatin1String("False"))
        text += QStringLiteral(",列名称:") + caption;
    // Listed in the order of the field type numbers, which start at 1: type 2 reads entry 1, the
    // text type. A new type needs its entry at the matching place.
    static const QStringList kTypes = {
        QStringLiteral("数据类型:整型数字"),     QStringLiteral("数据类型:文本"),
        QStringLiteral("数据类型:单精度浮点数"), QStringLiteral("数据类型:双精度浮点数"),
        QStringLiteral("数据类型:自动编号"),     QStringLiteral("数据类型:是/否"),
        QStringLiteral("数据类型:日期")};
    if (!t.Item(kDesignFieldType).isEmpty()) {
        const int type = t.IntItem(kDesignFieldType);
        if (type >= kFieldInteger && type <= kFieldDate)
            text += (name.isEmpty() ? QString() : QStringLiteral(",")) + kTypes.at(type - 1);
    }
    if (t.Item(kDesignIsCheckOnce) == QLatin1String("True"))
        text += QStringLiteral(",身份证号码");
    if (t.Item(kDesignIsFiexedCol) == QLatin1String("True"))
        text += QStringLiteral(",固定列");
    // Editing is a property of the column here; in a fixed report it is set per cell and described
    // from kEdit below.
    if (repType != kFixedReport)
        text += t.Item(kDesignEditType) == QLatin1String("0") ? QStringLiteral(",不可编辑")
                                                              : QStringLiteral(",可编辑");
    if (t.Item(kDesignIsCanculate) == QLatin1String("True"))
        text += QStringLiteral(",计算列");
    if (t.Item(kDesignIsQuate) == QLatin1String("True"))
        text += QStringLiteral(",枚举引用列");
    if (t.Item(kDesignIsTotal) == QLatin1String("True"))
        text += QStringLiteral(",汇总列");
    if (t.Count() >= 23)
        text += QStringLiteral("\r当前表格");
    static const QStringList kEdit = {QStringLiteral(",不可编辑"),
                                      QStringLiteral(",可编辑"),
                                      QStringLiteral(",条件编辑（无审核公式）"),
                                      QStringLiteral(",条件编辑（含审核公式）"),
                                      QStringLiteral(",计算公式（无计算条件）"),
                                      QStringLiteral(",计算公式（含计算条件）")};
    if (!t.Item(kDesignCellEditType).isEmpty()) {
        // The fallback of -1 lies outside 0 to 5, so an unreadable value adds no text instead of
        // reading as "not editable".
        const int edit = t.IntItem(kDesignCellEditType, -1);
        if (edit >= 0 && edit <= 5)
            text += kEdit.at(edit);
    }
    if (t.Item(kDesignCellIsCanculate) == QLatin1String("True"))
        text += QStringLiteral(",计算表格");
    if (t.Item(kDesignCellCanculateType) == QLatin1String("1"))
        text += QStringLiteral(",当前表格公式");
    else if (t.Item(kDesignCellCanculateType) == QLatin1String("2"))
        text += QStringLiteral(",跨表公式");
    return text;
}

// Returns the first problem found, with the cell to show, or nothing when the formulas can be
// stored. Duplicate identifiers are ruled out first, because the formula pass resolves names
// through columnOfName and needs one column per name.
std::optional<DesignProblem> CheckFormulas(const TCell5 &cell, const DesignLayout &layout,
                                           const FieldList &fields)
{
    // The count includes column 0, so real columns run from 1 to colCount - 1 and a count of 1
    // means there are none.
    const int colCount = cell.GetColCount(0);
    if (layout.IsCover())
        return std::nullopt;

    // A pasted column carries the identifier of its source; two columns of
    // one name would both be written and every lookup by name would pick one.
    QHash<QString, int> columnOfName;
    for (int c = 1; c < colCount; ++c) {
        const QString name = Item(TagAt(cell, c, layout.StartRow), 3).trimmed();
        if (name.isEmpty())
            continue;
        if (columnOfName.contains(name.toLower()))
            return DesignProblem{QStringLiteral("第") + QString::number(c) +
                                     QStringLiteral("列标识必须唯一，当前标识已经存在，请重新输入！"),
                                 c, layout.StartRow};
        columnOfName.insert(name.toLower(), c);
    }
    if (colCount - 1 < 1)
        return std::nullopt;

    QList<Node> order;
    QHash<Node, QList<Node>> edges;
    for (int c = 1; c < colCount; ++c) {
        if (layout.RepType == kListReport) {
            const QString tag = TagAt(cell, c, layout.StartRow);
            if (tag.isEmpty() || Item(tag, kDesignIsCanculate) != QLatin1String("True"))
                continue;
            // In a list report one formula serves the whole column, so it is read from the start
            // row and the node is the column itself, with 0 for the row.
            const QString formula = Item(tag, kDesignColumnFormula);
            if (formula.isEmpty())
                return BadFormula(c, layout.StartRow);
            if (!formula.contains(u':'))
                continue;
            const Node self{c, 0};
            order.append(self);
            for (const ColumnFormulaTerm &term : ParseColumnFormula(formula)) {
                // A term must still match an entry of the form name-caption. A term with name Qty
                // and caption 数量 needs the entry "Qty-数量"; once the caption changes in the field
                // list, the formula is reported.
                if (!InFieldList(fields, term.FName + u'-' + term.Caption))
                    return BadFormula(c, layout.StartRow);
                // A field that is not a column of this sheet gives 0 and no edge, as it cannot be
                // part of a loop here.
                const int refCol = columnOfName.value(term.FName.trimmed().toLower(), 0);
                if (refCol > 0)
                    edges[self].append({refCol, 0});
            }
        } else if (layout.RepType == kFixedReport) {
            for (int r = layout.StartRow; r < layout.TailRow; ++r) {
                const QString tag = TagAt(cell, c, r);
                const TagItems t(tag);
                // Kind 1 reads cells of this table, and these are the formulas that can form a
                // loop within it. Kind 2 formulas are not examined here.
                if (t.Count() < kDesignCellCanculateType ||
                    t.Item(kDesignCellIsCanculate) != QLatin1String("True") ||
                    t.Item(kDesignCellCanculateType) != QLatin1String("1"))
                    continue;
                const QString formula = t.Item(kDesignCellFormula).trimmed();
                // The syntax check accepts a blank formula, so emptiness is tested separately: a
                // cell marked as calculated must have one. Sums are not allowed, which also forces
                // each term to name a plain row number.
                if (formula.isEmpty() || !CellFormulaSyntaxOk(formula, 1, false, false))
                    return BadFormula(c, r);
                const Node self{c, r};
                order.append(self);
                const QList<CellFormulaTerm> terms = ParseCellFormula(formula, 1);
                for (const CellFormulaTerm &term : terms) {
                    bool ok = false;
                    const int row = term.Row.trimmed().toInt(&ok);
                    // Terms may read data rows alone. With StartRow 4 and TailRow 10, rows 4 to 9
                    // are accepted and row 10, the first of the tail, is refused.
                    if (!ok || row < layout.StartRow || row >= layout.TailRow)
                        return BadFormula(c, r);
                    const int refCol = columnOfName.value(term.FName.trimmed().toLower(), 0);
                    if (refCol > 0)
                        edges[self].append({refCol, row});
                }
            }
        }
    }
    // A value that depends on itself never settles: refuse before it is stored.
    if (const auto node = FirstNodeOnCycle(order, edges))
        return BadFormula(node->first, node->second == 0 ? layout.StartRow : node->second);
    return std::nullopt;
}

// Tests the state of the template before its contents. The first two problems concern the template
// as a whole and carry no cell position.
std::optional<DesignProblem> CheckApply(const TCell5 &cell, const DesignLayout &layout, bool isApplied,
                                        bool editingWithChanges)
{
    if (isApplied)
        return DesignProblem{QStringLiteral("当前表样已经应用!")};
    if (editingWithChanges)
        return DesignProblem{QStringLiteral("当前表样正在编辑状态，请首先保存当前表样，再应用当前表样！")};
    if (layout.IsCover())
        return std::nullopt;
    const int colCount = cell.GetColCount(0);
    if (colCount - 1 < 1)
        return DesignProblem{QStringLiteral("当前表样没有可用列，应用表样，没有任何意义，请核实！")};
    bool hasCaptionColumn = false;
    for (int c = 1; c < colCount; ++c) {
        const QString tag = TagAt(cell, c, layout.StartRow);
        // The start row's tag defines the data column; without it there is nothing to build a
        // table column from.
        if (tag.isEmpty())
            return DesignProblem{QStringLiteral("第") + QString::number(c) +
                                     QStringLiteral("列没有设定数据列，无法应用表样！"),
                                 c, layout.StartRow};
        if (Item(tag, kDesignIsFiexedCol) == QLatin1String("True"))
            hasCaptionColumn = true;
    }
    // A fixed report needs at least one fixed column among its columns; list reports are not held
    // to this.
    if (layout.RepType == kFixedReport && !hasCaptionColumn)
        return DesignProblem{QStringLiteral("当前行列固定表没有固定列，无法应用表样！")};
    return std::nullopt;
}

SelRect SelectionOf(const TCell5 &cell)
{
    SelRect s;
    cell.GetSelectRange(s.Col1, s.Row1, s.Col2, s.Row2);
    // No selected range is reported as four values of 0 or less; the current cell then stands in
    // as a selection of one cell, so the row and column operations can be used without selecting
    // first.
    if (s.Col1 <= 0 && s.Row1 <= 0 && s.Col2 <= 0 && s.Row2 <= 0) {
        s.Col1 = s.Col2 = cell.GetCurrentCol();
        s.Row1 = s.Row2 = cell.GetCurrentRow();
    }
    return s;
}

namespace
{
// The terms of the formula a data cell's tag carries, with its kind; none
// when the cell has no formula or its text is not one the parser reads back
// exactly (such a text is left as it stands).
QList<CellFormulaTerm> FormulaTermsOf(const TagItems &t, int &kind)
{
    // Set before any return, so the caller receives the kind even when the list is empty.
    kind = t.IntItem(kDesignCellCanculateType);
    if (t.Count() < kDesignCellCanculateType || (kind != 1 && kind != 2))
        return {};
    const QString formula = t.Item(kDesignCellFormula).trimmed();
    if (formula.isEmpty())
        return {};
    QList<CellFormulaTerm> terms = ParseCellFormula(formula, kind);
    // The terms are used only if writing them back gives the same text. Otherwise changing one row
    // number would also rewrite parts of the formula that the parser read differently.
    if (MakeCellFormula(terms, kind) != formula)
        return {};
    return terms;
}

// Row number of a term when it reads a row of this template, else 0.
int OwnRowOfTerm(const CellFormulaTerm &term, int kind, const QString &ownCaption)
{
    // Kind 2 terms name the report they read. Such a term counts as our own row just when that
    // name is this template's caption; a row number of another report must not move with ours.
    if (kind == 2 && !SameIdentifier(term.ReportCaption, ownCaption))
        return 0;
    bool ok = false;
    const int row = term.Row.trimmed().toInt(&ok);
    return ok && row > 0 ? row : 0;
}

// Rewrites the rows that the data cells' formulas read, after rows moved;
// newRow gives the new number of an old one.
void MoveFormulaRows(TCell5 &cell, const DesignLayout &layout, const std::function<int(int)> &newRow)
{
    // Must run after the sheet and the layout have both changed: it visits the cells at their new
    // places, while the numbers inside the formulas are still the old ones.
    if (layout.RepType != kFixedReport)
        return;
    const int colCount = cell.GetColCount(0);
    for (int c = 1; c < colCount; ++c)
        for (int r = layout.StartRow; r < layout.TailRow; ++r) {
            const QString tag = TagAt(cell, c, r);
            int kind = 0;
            QList<CellFormulaTerm> terms = FormulaTermsOf(TagItems(tag), kind);
            bool changed = false;
            for (CellFormulaTerm &term : terms)
                if (const int row = OwnRowOfTerm(term, kind, layout.Caption); row > 0 && newRow(row) != row) {
                    term.Row = QString::number(newRow(row));
                    changed = true;
                }
            // Tags whose formulas keep their row numbers are not rewritten.
            if (changed)
                cell.SetCellTag(c, r, 0, SetTagItem(tag, kDesignCellFormula, MakeCellFormula(terms, kind)));
        }
}

void MoveStoredRows(DesignLayout &layout, const std::function<int(int)> &newRow)
{
    // The value -1 marks a stored row that was deleted. It is skipped, so later moves cannot bring
    // the row back.
    for (auto it = layout.RowOfStoredRow.begin(); it != layout.RowOfStoredRow.end(); ++it)
        if (it.value() > 0)
            it.value() = newRow(it.value());
}
} // namespace

// Makes stored and current numbering the same again, so later inserts and deletes are counted from
// this state. Call it when the sheet on screen matches what is stored.
void ResetRowMoves(DesignLayout &layout, int rowCount)
{
    layout.RowOfStoredRow.clear();
    for (int r = 1; r <= rowCount; ++r)
        layout.RowOfStoredRow.insert(r, r);
}

// Gives -1 for a row deleted since the last reset. A row that is not in the map is returned
// unchanged.
int CurrentRowOf(const DesignLayout &layout, int storedRow)
{
    return layout.RowOfStoredRow.value(storedRow, storedRow);
}

// Lists rows of this template alone; a row read by two terms appears twice.
QList<int> RowsReadByCell(const QString &tag, const QString &ownCaption)
{
    int kind = 0;
    QList<int> rows;
    for (const CellFormulaTerm &term : FormulaTermsOf(TagItems(tag), kind))
        if (const int row = OwnRowOfTerm(term, kind, ownCaption); row > 0)
            rows.append(row);
    return rows;
}

std::optional<QString> InsertDesignRows(TCell5 &cell, DesignLayout &layout, const SelRect &sel)
{
    const int n = sel.Row2 - sel.Row1 + 1;
    // Inserting at TailRow would add rows to the data area, which a list report does not allow.
    if (layout.RepType == kListReport && sel.Row1 == layout.TailRow)
        return QStringLiteral("行浮动表不能自由增加数据区记录！");
    cell.InsertRow(sel.Row1, n, 0);
    // Rows put in at StartRow itself belong to the head and push the data down. With HeadRow 1,
    // StartRow 4 and TailRow 10, two rows inserted at 4 give StartRow 6 and TailRow 12.
    if (!layout.IsCover() && layout.HeadRow <= sel.Row1 && sel.Row1 <= layout.StartRow) {
        layout.StartRow += n;
        layout.TailRow += n;
    } else if (!layout.IsCover() && layout.StartRow < sel.Row1 && sel.Row1 <= layout.TailRow) {
        // Inserting below StartRow, up to and including TailRow, enlarges the data area: two rows
        // at 6 or at 10 leave StartRow 4 and give TailRow 12. An insert below TailRow moves no
        // boundary.
        layout.TailRow += n;
        const int editable = TCell5::FindColorIndex(DesignColors::Editable, 1);
        for (int r = sel.Row1; r < sel.Row1 + n; ++r)
            for (int c = 1; c < cell.GetColCount(0); ++c) {
                // The start row lies above the inserted rows in this branch, so its tags are still
                // found at the same row. They tell which columns are not fixed and get the
                // editable colour.
                const QString tag = TagAt(cell, c, layout.StartRow);
                if (!tag.isEmpty() && Item(tag, kDesignIsFiexedCol) == QLatin1String("False"))
                    cell.SetCellBackColor(c, r, 0, editable);
            }
    }
    // The row at the insertion point moves too: with two rows inserted at 5, row 5 becomes 7 and
    // row 4 stays.
    const auto shift = [&](int row) { return row >= sel.Row1 ? row + n : row; };
    MoveFormulaRows(cell, layout, shift);
    MoveStoredRows(layout, shift);
    if (!layout.IsCover())
        MarkHeadTailRows(cell, layout.HeadRow, layout.StartRow, layout.TailRow, 0);
    return std::nullopt;
}

// Row 0 is part of the count, so the count is the number of the first row after the last. No
// existing row changes its number, so neither formulas nor layout need adjusting.
void AppendDesignRows(TCell5 &cell, const SelRect &sel)
{
    cell.InsertRow(cell.GetRowCount(0), sel.Row2 - sel.Row1 + 1, 0);
}

// Refuses before touching the sheet, so a returned reason means nothing has changed. Readers
// outside this sheet are passed in with stored row numbers, because they know the template as it
// was last stored.
std::optional<QString> DeleteDesignRows(TCell5 &cell, DesignLayout &layout, const SelRect &sel,
                                        const QList<RowReader> &otherReaders)
{
    const auto includes = [&](int row) { return row >= sel.Row1 && row <= sel.Row2; };
    // With the boundary rows excluded, a deleted block lies wholly within the head, the data area
    // or the tail, so the adjustment below can go by sel.Row1 alone.
    if (includes(layout.HeadRow))
        return QStringLiteral("不能在表头起始行执行当前操作!");
    if (!layout.IsCover() && includes(layout.StartRow))
        return QStringLiteral("不能在数据起始行执行当前操作!");
    if (!layout.IsCover() && includes(layout.TailRow))
        return QStringLiteral("不能在表尾起始行执行当前操作!");
    // A formula whose row went away would read another row once the rows
    // below close up; only a formula deleted along with its rows may go.
    QStringList readers;
    if (layout.RepType == kFixedReport)
        for (int c = 1; c < cell.GetColCount(0); ++c)
            for (int r = layout.StartRow; r < layout.TailRow; ++r) {
                if (includes(r))
                    continue;
                const QList<int> rows = RowsReadByCell(TagAt(cell, c, r), layout.Caption);
                if (std::any_of(rows.begin(), rows.end(), includes))
                    readers << CellName(c, r);
            }
    // The row may have moved since it was stored, so it is translated first. A row already deleted
    // gives -1 and matches no selection of real rows.
    for (const RowReader &reader : otherReaders)
        if (includes(CurrentRowOf(layout, reader.StoredRow)))
            readers << reader.Cell;
    // Several readers may name the same cell; the message should list it once.
    readers.removeDuplicates();
    if (!readers.isEmpty())
        return readers.join(QStringLiteral("、")) + QStringLiteral("的公式引用了要删除的行，不能删除！");

    const int n = sel.Row2 - sel.Row1 + 1;
    cell.DeleteRow(sel.Row1, n, 0);
    if (!layout.IsCover()) {
        // Rows removed from the head pull the data and the tail up: StartRow 6 and TailRow 12
        // become 4 and 10 when rows 3 and 4 go. Removing data rows moves TailRow alone.
        if (layout.HeadRow <= sel.Row1 && sel.Row1 <= layout.StartRow) {
            layout.StartRow -= n;
            layout.TailRow -= n;
        } else if (layout.StartRow < sel.Row1 && sel.Row1 < layout.TailRow) {
            layout.TailRow -= n;
        }
    }
    // With rows 5 and 6 deleted, 7 becomes 5, 4 stays and 5 becomes -1. The -1 is meant for the
    // stored-row map; the readers check above has already refused a deletion that would put it
    // into a remaining formula.
    const auto close = [&](int row) { return includes(row) ? -1 : row > sel.Row2 ? row - n : row; };
    MoveFormulaRows(cell, layout, close);
    MoveStoredRows(layout, close);
    if (!layout.IsCover())
        MarkHeadTailRows(cell, layout.HeadRow, layout.StartRow, layout.TailRow, 0);
    return std::nullopt;
}

namespace
{
// Marks the data cells of new columns as not set up, since they have no tag yet. Head and tail
// rows keep their look.
void ColorNewColumns(TCell5 &cell, const DesignLayout &layout, int col1, int count)
{
    if (layout.IsCover())
        return;
    const int notSet = TCell5::FindColorIndex(DesignColors::NotSet, 1);
    for (int c = col1; c < col1 + count; ++c)
        for (int r = layout.StartRow; r < layout.TailRow; ++r)
            cell.SetCellBackColor(c, r, 0, notSet);
}
} // namespace

// Unlike rows, columns need no rewriting of formulas: terms name a column by its identifier, not
// by its position.
void InsertDesignCols(TCell5 &cell, const DesignLayout &layout, const SelRect &sel)
{
    const int n = sel.Col2 - sel.Col1 + 1;
    cell.InsertCol(sel.Col1, n, 0);
    ColorNewColumns(cell, layout, sel.Col1, n);
}

void AppendDesignCols(TCell5 &cell, const DesignLayout &layout, const SelRect &sel)
{
    const int n = sel.Col2 - sel.Col1 + 1;
    // Taken before the insert, so it is the number of the first new column, used again for the
    // colouring.
    const int at = cell.GetColCount(0);
    cell.InsertCol(at, n, 0);
    ColorNewColumns(cell, layout, at, n);
}

std::optional<QString> DeleteDesignCols(TCell5 &cell, const DesignLayout &layout, const SelRect &sel,
                                        const QList<ColReader> &otherReaders)
{
    // A formula reads a column by its identifier: once the column is gone
    // every later save and every data save would fail on it.
    QStringList readers;
    if (!layout.IsCover()) {
        const auto includes = [&](int col) { return col >= sel.Col1 && col <= sel.Col2; };
        // Identifiers of the columns about to go, in lower case. If none of them has one, no
        // formula on the sheet can read them and the scan is skipped.
        QSet<QString> deleted;
        for (int c = sel.Col1; c <= sel.Col2; ++c)
            if (const QString name = Item(TagAt(cell, c, layout.StartRow), kDesignFName).trimmed();
                !name.isEmpty())
                deleted.insert(name.toLower());
        const auto reads = [&](const QString &name) { return deleted.contains(name.trimmed().toLower()); };
        const int colCount = cell.GetColCount(0);
        for (int c = 1; c < colCount && !deleted.isEmpty(); ++c) {
            // A formula that goes away together with the column it reads does not block the
            // deletion.
            if (includes(c))
                continue;
            const QString columnTag = TagAt(cell, c, layout.StartRow);
            // A column formula is kept in the start row and applies whatever the report type; cell
            // formulas, checked after it, exist in fixed reports alone.
            if (Item(columnTag, kDesignIsCanculate) == QLatin1String("True")) {
                const QList<ColumnFormulaTerm> terms =
                    ParseColumnFormula(Item(columnTag, kDesignColumnFormula));
                if (std::any_of(terms.begin(), terms.end(),
                                [&](const ColumnFormulaTerm &t) { return reads(t.FName); }))
                    readers << CellName(c, layout.StartRow);
            }
            if (layout.RepType != kFixedReport)
                continue;
            for (int r = layout.StartRow; r < layout.TailRow; ++r) {
                int kind = 0;
                const QList<CellFormulaTerm> terms = FormulaTermsOf(TagItems(TagAt(cell, c, r)), kind);
                // A kind 1 term means this table. A kind 2 term counts only if it names this
                // template, because another report may have a column with the same identifier.
                if (std::any_of(terms.begin(), terms.end(), [&](const CellFormulaTerm &t) {
                        return (kind == 1 || SameIdentifier(t.ReportCaption, layout.Caption)) &&
                               reads(t.FName);
                    }))
                    readers << CellName(c, r);
            }
        }
        // These readers are compared by identifier alone, so the caller must pass in just those
        // that refer to this template.
        for (const ColReader &reader : otherReaders)
            if (reads(reader.FName))
                readers << reader.Cell;
    }
    readers.removeDuplicates();
    if (!readers.isEmpty())
        return readers.join(QStringLiteral("、")) + QStringLiteral("的公式引用了要删除的列，不能删除！");
    cell.DeleteCol(sel.Col1, sel.Col2 - sel.Col1 + 1, 0);
    return std::nullopt;
}

// A range touching row StartRow is refused whatever the kind, because each cell there holds its
// own column's tag. For rows 5 to 6 and columns 2 to 4, kind 0 makes one merged block, kind 1 two
// blocks, one per row, and any other kind three, one per column.
std::optional<QString> MergeDesignCells(TCell5 &cell, const DesignLayout &layout, const SelRect &sel,
                                        int kind)
{
    if (!layout.IsCover() && layout.StartRow >= sel.Row1 && layout.StartRow <= sel.Row2)
        return QStringLiteral("不能在数据起始行执行当前操作!");
    if (kind == 0) {
        cell.MergeCells(sel.Col1, sel.Row1, sel.Col2, sel.Row2, 0);
    } else if (kind == 1) {
        for (int r = sel.Row1; r <= sel.Row2; ++r)
            cell.MergeCells(sel.Col1, r, sel.Col2, r, 0);
    } else {
        for (int c = sel.Col1; c <= sel.Col2; ++c)
            cell.MergeCells(c, sel.Row1, c, sel.Row2, 0);
    }
    return std::nullopt;
}

void UnmergeDesignCells(TCell5 &cell, const SelRect &sel)
{
    for (int c = sel.Col1; c <= sel.Col2; ++c)
        for (int r = sel.Row1; r <= sel.Row2; ++r) {
            int c1, r1, c2, r2;
            cell.GetMergeRange(c, r, c1, r1, c2, r2, 0);
            // A range of one cell is not merged. A merged block that reaches beyond the selection
            // is split as a whole, since its full range is used.
            if (c1 != c2 || r1 != r2)
                cell.UnmergeCells(c1, r1, c2, r2, 0);
        }
}

// The last character is taken to be the percent sign and dropped: "75%" gives 75 and then 0.75.
// Blank text returns nothing, whereas text of the wrong length or without a number returns 0, so
// the caller has to handle the two cases separately.
std::optional<double> ParseZoomText(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    int n = 0;
    if (text.size() >= 2 && text.size() <= 4) {
        bool ok = false;
        n = text.left(text.size() - 1).toInt(&ok);
        if (!ok)
            n = 0;
    }
    return n / 100.0;
}

// Style numbers start at 2 for the first list entry, so index 3 gives 5. Text that is not in the
// list has a negative index and falls back to the thin line.
int BorderStyleOf(const QString &text, int listIndex)
{
    if (text == QStringLiteral("细线") || listIndex < 0)
        return 2;
    return listIndex + 2;
}

void ColorDataCell(TCell5 &cell, int col, int row, const QString &tag)
{
    PaintDesignCell(cell, col, row, 0, tag);
}

// The index starts at 1. A short tag is padded with empty items: setting item 4 of "a|b" to x
// gives "a|b||x". The value must not contain "|", which would shift the items after it.
QString SetTagItem(const QString &tag, int index, const QString &value)
{
    QStringList items = TagItems(tag).Items();
    while (items.size() < index)
        items.append(QString());
    items[index - 1] = value;
    return items.join(kSep);
}

namespace
{
// Replaces every "(" ... ")" group, from the left, by marker; false when a
// group is not closed.
bool ReduceGroups(QString &text, const QString &marker)
{
    for (;;) {
        const qsizetype open = text.indexOf(u'(');
        // A closing bracket left over here has no opening one. Nested groups end here as well: in
        // "((a))" the first ")" closes the group, which leaves "1)" and fails.
        if (open < 0)
            return !text.contains(u')');
        const qsizetype close = text.indexOf(u')', open);
        if (close < 0)
            return false;
        text.replace(open, close - open + 1, marker);
    }
}

// Expects text already reduced to marks. "1+1" passes; "+1", "1+" and "1+-1" fail. Two operands
// side by side are not looked at here.
bool OperatorsBetweenOperands(const QString &text, const QString &operators)
{
    if (text.isEmpty())
        return false;
    if (operators.contains(text.front()) || operators.contains(text.back()))
        return false;
    for (qsizetype i = 1; i < text.size(); ++i)
        if (operators.contains(text.at(i)) && operators.contains(text.at(i - 1)))
            return false;
    return true;
}
} // namespace

// Blank text passes as "no formula"; a caller that needs one has to test for it. "(a)+(b)" is
// reduced to "1+1" before the operators are checked.
bool ColumnFormulaSyntaxOk(const QString &formula)
{
    QString text = formula.trimmed();
    if (text.isEmpty())
        return true;
    if (!ReduceGroups(text, QStringLiteral("1")))
        return false;
    return OperatorsBetweenOperands(text, QStringLiteral("+-"));
}

bool ConditionSyntaxOk(const QString &condition)
{
    QString text = condition.trimmed();
    if (text.isEmpty())
        return true;
    // The groups go first, so that "and" or "or" inside a bracket, perhaps as part of a name, is
    // not taken for an operator.
    if (!ReduceGroups(text, QStringLiteral("T")))
        return false;
    // Both words become one mark, since just their position matters: "(a) and (b)" turns into "T
    // and T" and then "T&T". The equals sign is checked in the same way, so "T=T" passes and "T="
    // fails.
    text.replace(QStringLiteral("and"), QStringLiteral("&"), Qt::CaseInsensitive);
    text.replace(QStringLiteral("or"), QStringLiteral("&"), Qt::CaseInsensitive);
    text.remove(u' ');
    for (const QChar c : text)
        if (c != u'T' && c != u'&' && c != u'=')
            return false;
    return OperatorsBetweenOperands(text, QStringLiteral("&="));
}

bool SameIdentifier(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The last two flags belong together: with sumRequired set and sumAllowed not, any formula that is
// not blank fails, because each term needs a sum in front and each sum is refused.
bool CellFormulaSyntaxOk(const QString &formula, int canculateType, bool sumAllowed, bool sumRequired)
{
    if (formula.trimmed().isEmpty())
        return true;
    static const QRegularExpression rowNumber(QStringLiteral("^\\s*\\d+\\s*$"));
    // Each term becomes "1", each "sum" "S"; the operators stay.
    QString text;
    for (const CellFormulaPiece &piece : SplitCellFormula(formula, canculateType)) {
        switch (piece.Kind) {
        case CellFormulaPieceKind::Term:
            // A term needs a column name and, in kind 2, a report name. The row must be a plain
            // number unless sums are allowed.
            if (piece.Term.FName.trimmed().isEmpty() ||
                (canculateType == 2 && piece.Term.ReportCaption.trimmed().isEmpty()) ||
                (!sumAllowed && !rowNumber.match(piece.Term.Row).hasMatch()))
                return false;
            text += u'1';
            break;
        case CellFormulaPieceKind::Sum:
            if (!sumAllowed)
                return false;
            text += u'S';
            break;
        case CellFormulaPieceKind::Plus:
            text += u'+';
            break;
        case CellFormulaPieceKind::Minus:
            text += u'-';
            break;
        case CellFormulaPieceKind::Unreadable:
            return false;
        }
    }
    // At least one term is needed, and each must directly follow a sum: "S1+S1" passes, "S1+1"
    // fails.
    if (sumRequired) {
        if (!text.contains(u'1'))
            return false;
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text.at(i) == u'1' && (i == 0 || text.at(i - 1) != u'S'))
                return false;
    }
    // A sum has to be followed by a term, and a term must not be followed directly by another term
    // or a sum. "S+1", "11" and "1S1" fail here; the last check then covers the placing of the
    // operators.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'S' && (i + 1 >= text.size() || text.at(i + 1) != u'1'))
            return false;
        if (c == u'1' && i + 1 < text.size() && (text.at(i + 1) == u'1' || text.at(i + 1) == u'S'))
            return false;
    }
    return OperatorsBetweenOperands(text, QStringLiteral("+-"));
}
