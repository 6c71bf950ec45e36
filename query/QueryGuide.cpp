/*
 * Turns the wizard's ticks and grid texts into checked titles, stored conditions and finally a
 * result query. The working data sits in TQueryGuideState: AllCols holds the candidate columns,
 * Titles the chosen cells as text, and ResultCols the matching columns, index by index. Headings
 * and row captions begin with a number followed by a blank, and LeadingNumber takes that number
 * back out of the text, so both formats have to stay in step with it. For a fixed-row report
 * ParseSortFields has to fill SortCols before GuideResultQuery reads it.
 */
#include "query/QueryGuide.h"

#include "core/Database.h"
#include "core/Reference.h"
#include "core/ReportKind.h"
#include "core/Vocabulary.h"
#include "query/SavedQuery.h"

namespace
{
// The two words are compared literally by TGuideColumn::Fixed(), so they must keep this spelling.
// A null field converts to 0 and so gives "False".
QString YesNoText(const QVariant &value)
{
    return value.toInt() != 0 ? QStringLiteral("True") : QStringLiteral("False");
}
} // namespace

// Cuts the trimmed text at its first blank: "3 Amount" gives "3". Text without a blank comes back
// whole and empty text stays empty. Nothing checks that the result is numeric, so callers compare
// it with a ColNum or test the conversion.
QString LeadingNumber(const QString &text)
{
    return text.trimmed().section(QLatin1Char(' '), 0, 0);
}

QVector<TGuideColumn> ReadGuideColumns(TConnection db, const QString &reportId, QString *keyColNum)
{
    TAdoQuery query(db);
    query.Open(QStringLiteral("select rc.* from ReportM rm, ReportCol rc where rc.ReportId=? and "
                              "rm.Id=rc.ReportId and not (rm.RepType=0 and rc.FieldType=2 and "
                              "rc.IsFiexedCol=0) order by rc.ColNum"),
               {reportId.toInt()});
    QVector<TGuideColumn> columns;
    // Cleared before the loop so that a value from an earlier report cannot survive when no column
    // here is marked.
    if (keyColNum)
        keyColNum->clear();
    for (; !query.Eof(); query.Next()) {
        columns.append({query.AsString(QStringLiteral("ColNum")), query.AsString(QStringLiteral("FName")),
                        query.AsString(QStringLiteral("FieldType")),
                        query.AsString(QStringLiteral("Caption")),
                        query.AsString(QStringLiteral("DateStyle")),
                        YesNoText(query.FieldByName(QStringLiteral("IsFiexedCol")))});
        // Each marked column overwrites the one before it. The column has already been appended at
        // this point, so last() is the current record.
        if (keyColNum && query.FieldByName(QStringLiteral("IsCheckOnce")).toInt() != 0)
            *keyColNum = columns.last().ColNum;
    }
    return columns;
}

QStringList ReadFixedRowCaptions(TConnection db, const QString &reportId, int startRow)
{
    TAdoQuery query(db);
    query.Open(QStringLiteral("select RowNum, ShowStr from ReportFiexedRow where ReportId=? order by RowNum"),
               {reportId.toInt()});
    QStringList captions;
    // Converts the sheet row into a number counted from 1: RowNum 7 with startRow 5 is offered as
    // "3 ...". GuideResultQuery does the reverse when it reads the number back.
    for (; !query.Eof(); query.Next())
        captions << QString::number(query.Fields(0).toInt() - startRow + 1) + QLatin1Char(' ') +
                        query.Fields(1).toString();
    return captions;
}

// Titles and ResultCols are sized and filled together, so index i means the same cell in both.
// Column and Title start out as the same heading.
void TitlesFromFloatingTicks(TQueryGuideState &state, const QVector<int> &tickedColumns)
{
    if (tickedColumns.isEmpty())
        return;
    state.Titles.resize(tickedColumns.size());
    state.ResultCols.resize(tickedColumns.size());
    for (int i = 0; i < tickedColumns.size(); ++i) {
        // value() returns an empty column for a position outside AllCols, where operator[] would
        // be an invalid access.
        const TGuideColumn column = state.AllCols.value(tickedColumns[i]);
        state.Titles[i].Column = column.Heading();
        state.Titles[i].Title = column.Heading();
        state.ResultCols[i] = column;
    }
}

// Joins both captions into the default title: heading "3 Amount" and row "2 Total" give "3
// Amount-2 Total". ResultCols is not touched here; ResultColsFromTitles brings it into line with
// the new titles.
void TitlesFromFixedTicks(TQueryGuideState &state, const QVector<TTickedCell> &ticked)
{
    if (ticked.isEmpty())
        return;
    state.Titles.resize(ticked.size());
    for (int i = 0; i < ticked.size(); ++i)
        state.Titles[i] = {ticked[i].Heading, ticked[i].RowCaption,
                           ticked[i].Heading + QLatin1Char('-') + ticked[i].RowCaption};
}

// Compares each title with those after it, both trimmed, so "A", "B", "A " reports rows 1 and 3.
// Rows are handled from the top, which means that this duplicate is reported even if row 2 is
// empty.
std::optional<QString> CheckGuideTitles(const QVector<TGuideTitle> &titles)
{
    for (int n = 0; n < titles.size(); ++n) {
        const QString title = titles[n].Title.trimmed();
        if (title.isEmpty())
            return QStringLiteral("第%1行的标题名不允许为空！").arg(n + 1);
        for (int m = n + 1; m < titles.size(); ++m)
            if (titles[m].Title.trimmed() == title)
                return QStringLiteral("第%1行的标题名和第%2行的标题名重复！").arg(n + 1).arg(m + 1);
    }
    return std::nullopt;
}

// Looks up each title's column by the number in its heading, because the titles may have been
// reordered or removed since the ticks were read. The first candidate with that ColNum is taken.
void ResultColsFromTitles(TQueryGuideState &state)
{
    state.ResultCols.resize(state.Titles.size());
    for (int i = 0; i < state.Titles.size(); ++i) {
        const QString colNum = LeadingNumber(state.Titles[i].Column);
        for (const TGuideColumn &column : std::as_const(state.AllCols))
            if (column.ColNum == colNum) {
                state.ResultCols[i] = column;
                break;
            }
    }
}

void RemoveResultColumn(TQueryGuideState &state, const QString &colNum)
{
    if (state.Titles.size() == 1) {
        state.Titles.clear();
        return;
    }
    // Runs from the end so that a removal does not shift entries still to be visited. The same
    // index is removed from both lists to keep them parallel, and the size test covers a Titles
    // list that is shorter.
    for (int i = state.ResultCols.size() - 1; i >= 0; --i)
        if (state.ResultCols[i].ColNum == colNum) {
            state.ResultCols.removeAt(i);
            if (i < state.Titles.size())
                state.Titles.removeAt(i);
        }
}

QString ConditionColumnChoices(const QString &repType, bool withResultCells,
                               const QVector<TGuideColumn> &columns)
{
    const bool floating = repType == QStringLiteral("1");
    QStringList choices{kUnitCodeCaption};
    if (!floating)
        choices << kUnitTypeCaption;
    choices << kAtBJCaption;
    // A fixed-row report offers its columns whether or not there are result cells. Headings are
    // used as choices so that the ColNum can be read back from the chosen text.
    if (withResultCells || !floating)
        for (const TGuideColumn &column : columns)
            if (!column.Fixed())
                choices << column.Heading();
    return choices.join(QLatin1Char('\t'));
}

QStringList GroupEntries(const QString &repType, const QString &keyTitle, const QString &codeLevels)
{
    // The dash is the separator at which GroupChoice splits the entry again.
    const QString unit = QString::fromUtf16(QueryGroupFields[2].Caption) + QLatin1Char('-');
    if (repType == QStringLiteral("1")) {
        QStringList entries;
        if (!keyTitle.isEmpty())
            entries << keyTitle;
        entries << QString::fromUtf16(QueryGroupFields[1].Caption) << unit + LevelNames()[0];
        return entries;
    }
    QStringList entries{QString::fromUtf16(QueryGroupFields[0].Caption),
                        QString::fromUtf16(QueryGroupFields[1].Caption)};
    // The level names stop at ten levels; a longer rule offers those ten.
    const int levels = std::min<int>(codeLevels.size(), int(LevelNames().size()) - 1);
    for (int level = 0; level <= levels; ++level)
        entries << unit + LevelNames()[level];
    return entries;
}

// Reverses GroupEntries. For a unit entry the level is the index of its name in LevelNames, so
// "预算单位-基层" becomes UnitCode with level 0. The other entries carry no level and return 0.
TGroupChoice GroupChoice(const QString &entry, const QString &keyTitle, const QString &keyFName)
{
    const QString text = entry.trimmed();
    const QString unit = QString::fromUtf16(QueryGroupFields[2].Caption);
    if (text.contains(unit)) {
        // Takes everything after the first dash. A text that matches no level name ends in the
        // empty choice below, not in level 0.
        const QString level = text.section(QLatin1Char('-'), 1);
        for (int i = 0; i < int(LevelNames().size()); ++i)
            if (LevelNames()[i] == level)
                return {QString::fromLatin1(QueryGroupFields[2].Field), i};
        return {};
    }
    // Tested before the fixed captions, so a key column titled 是否在京 is still grouped by its own
    // field.
    if (!keyTitle.isEmpty() && text == keyTitle)
        return {keyFName, 0};
    for (const TQueryGroupField &field : QueryGroupFields)
        if (text == QString::fromUtf16(field.Caption))
            return {QString::fromLatin1(field.Field), 0};
    return {};
}

void MoveKeyColumnFirst(TQueryGuideState &state, const QString &keyColNum)
{
    // Both lists are moved with the same index below, so they must have equal length first;
    // otherwise the move in ResultCols could go out of range.
    if (state.ResultCols.size() != state.Titles.size())
        ResultColsFromTitles(state);
    for (int i = 0; i < state.Titles.size(); ++i)
        if (LeadingNumber(state.Titles[i].Column) == keyColNum) {
            // move() keeps the order of the other rows: with the key in third place, A, B, K
            // becomes K, A, B. Without a match nothing changes.
            state.Titles.move(i, 0);
            state.ResultCols.move(i, 0);
            return;
        }
}

// Blanks count as empty. The connector counts as content, so a row holding only a connector is not
// an empty row.
bool TGuideCondition::Empty() const
{
    for (const QString *text : {&Column, &Row, &Relation, &Value, &Connect})
        if (!text->trimmed().isEmpty())
            return false;
    return true;
}

// Chooses the permitted characters by field type. "12.5" gives 1 for type 1 but 0 for type 3,
// because only the latter accepts a point. Empty text passes for the types tested here;
// CheckGuideConditions has already refused empty values by then. Types without a branch accept any
// text.
int CheckConditionValue(const QString &value, const QString &fieldType, const QString &dateStyle)
{
    const QString text = value.trimmed();
    const QString type = fieldType.trimmed();
    const auto only = [&](const QString &allowed) {
        for (const QChar c : text)
            if (!c.isDigit() && !allowed.contains(c))
                return false;
        return true;
    };
    if (type == QStringLiteral("1") || type == QStringLiteral("5"))
        return only(QStringLiteral("+-")) ? 0 : 1;
    if (type == QStringLiteral("3") || type == QStringLiteral("4"))
        return only(QStringLiteral("+-.")) ? 0 : 2;
    if (type == QStringLiteral("7"))
        return text.isEmpty() || CheckDateText(dateStyle.toInt(), text) ? 0 : 3;
    return 0;
}

namespace
{
// These columns describe the unit and not a cell of the report, so a condition on them needs no
// row. The comparison is exact, so the caller passes trimmed text.
bool IsUnitAttributeColumn(const QString &column)
{
    return column == kUnitCodeCaption || column == kUnitTypeCaption || column == kAtBJCaption;
}

// The pointer refers into the caller's vector and is valid only while that vector is unchanged. It
// is null when no column has the leading number.
const TGuideColumn *GuideColumn(const QVector<TGuideColumn> &columns, const QString &conditionColumn)
{
    const QString colNum = LeadingNumber(conditionColumn);
    for (const TGuideColumn &column : columns)
        if (column.ColNum == colNum)
            return &column;
    return nullptr;
}

// Goes through the rows from the top and, within a row, column, fixed row, relation and value in
// that order; the first gap gives the message. The connector is not examined.
std::optional<QString> EmptyCellFault(const QVector<TGuideCondition> &rows, const QString &repType)
{
    for (int r = 0; r < rows.size(); ++r) {
        const TGuideCondition &row = rows[r];
        const QString n = QString::number(r + 1);
        if (row.Empty()) {
            // An empty first row ends the check without looking at later rows. An empty row
            // further down is a fault, because StoredGuideConditions would stop there and drop the
            // rows behind it.
            if (r == 0)
                return std::nullopt;
            return QStringLiteral("第%1行查询条件不允许为空！").arg(n);
        }
        const QString column = row.Column.trimmed();
        if (column.isEmpty())
            return QStringLiteral("第%1行查询条件的[条件列]不允许为空！").arg(n);
        if (repType == QStringLiteral("0") && row.Row.trimmed().isEmpty() && !IsUnitAttributeColumn(column))
            return QStringLiteral("第%1行查询条件的[对应行]不允许为空！").arg(n);
        if (row.Relation.trimmed().isEmpty())
            return QStringLiteral("第%1行查询条件的[关系]不允许为空！").arg(n);
        if (row.Value.trimmed().isEmpty())
            return QStringLiteral("第%1行查询条件的[值]不允许为空！").arg(n);
    }
    return std::nullopt;
}
} // namespace

std::optional<QString> CheckTopNumberText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("筛选的数据数不能为空！");
    // Only text that parses as an integer can be reported as negative. Zero passes, as does text
    // that does not parse.
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (ok && value < 0)
        return QStringLiteral("筛选的数据数不能小于0！");
    return std::nullopt;
}

std::optional<QString> CheckGuideConditions(const QVector<TGuideCondition> &rows, const QString &repType,
                                            const QVector<TGuideColumn> &columns,
                                            const std::function<bool(const QString &)> &yesNo)
{
    // Runs over all rows first, so an empty cell in row 3 is reported before an unsuitable
    // relation in row 1. The loop below can therefore rely on filled cells, unless the first row
    // is empty.
    if (std::optional<QString> fault = EmptyCellFault(rows, repType))
        return fault;
    const QStringList threeRelations{QStringLiteral("等于"), QStringLiteral("不等于"),
                                     QStringLiteral("类似于")};
    const QStringList twoRelations{QStringLiteral("等于"), QStringLiteral("不等于")};
    for (int r = 0; r < rows.size(); ++r) {
        const QString n = QString::number(r + 1);
        const QString column = rows[r].Column.trimmed();
        const QString relation = rows[r].Relation.trimmed();
        const QString onlyThree =
            QStringLiteral("第%1行查询条件的[关系]只能选'等于','不等于','类似于'！").arg(n);
        if (column == kUnitCodeCaption) {
            if (!threeRelations.contains(relation))
                return onlyThree;
            continue;
        }
        // The two captions are tested first, so yesNo is asked only about other columns. These
        // rows leave the loop before the value check, as does the unit code above.
        if (column == kUnitTypeCaption || column == kAtBJCaption || yesNo(LeadingNumber(column))) {
            if (!twoRelations.contains(relation))
                return QStringLiteral("第%1行查询条件的[关系]只能选'等于','不等于'！").arg(n);
            continue;
        }
        const TGuideColumn *record = GuideColumn(columns, column);
        // A column that is not among the candidates has no type to check against, so its relation
        // and value are accepted as they are.
        if (!record)
            continue;
        if (record->FieldType == QStringLiteral("2") && !threeRelations.contains(relation))
            return onlyThree;
        // Type 2 has passed the three-relation test above and type 6 may use every relation. For
        // the remaining types 类似于 is refused.
        if (record->FieldType != QStringLiteral("2") && record->FieldType != QStringLiteral("6") &&
            relation == QStringLiteral("类似于"))
            return QStringLiteral("第%1行查询条件的[关系]不能选'类似于'！").arg(n);
        switch (CheckConditionValue(rows[r].Value, record->FieldType, record->DateStyle)) {
        case 1:
            return QStringLiteral("第%1行查询条件的[值]只能填整数！").arg(n);
        case 2:
            return QStringLiteral("第%1行查询条件的[值]只能填浮点数！").arg(n);
        case 3:
            return QStringLiteral("第%1行查询条件的[值]日期格式不正确！").arg(n);
        default:
            break;
        }
    }
    return std::nullopt;
}

// Converts row by row and does not report faults, so CheckGuideConditions belongs before it.
// SeqNum counts from 1 in grid order. ColName keeps the text as typed, while the lookups use the
// trimmed column.
QVector<TSavedQueryCondition> StoredGuideConditions(const QVector<TGuideCondition> &rows,
                                                    const QString &repType, int startRow,
                                                    const QVector<TGuideColumn> &columns,
                                                    const std::function<bool(const QString &)> &yesNo)
{
    QVector<TSavedQueryCondition> stored;
    for (int r = 0; r < rows.size() && !rows[r].Empty(); ++r) {
        const TGuideCondition &row = rows[r];
        const QString column = row.Column.trimmed();
        TSavedQueryCondition condition;
        condition.SeqNum = r + 1;
        condition.ColName = row.Column;
        if (column == kUnitCodeCaption)
            condition.ColField = QStringLiteral("UnitCode");
        else if (column == kUnitTypeCaption)
            condition.ColField = QStringLiteral("UnitTypeCode");
        else if (column == kAtBJCaption)
            condition.ColField = QStringLiteral("IsAtBJ");
        else if (const TGuideColumn *record = GuideColumn(columns, column))
            condition.ColField = record->FName;
        // A row choice that cannot be converted is stored as -1. Floating-row reports and
        // conditions without a row keep the struct's own default.
        if (repType == QStringLiteral("0") && !row.Row.trimmed().isEmpty())
            condition.RowNum = FixedRowFromChoice(row.Row.trimmed(), startRow).value_or(-1);
        condition.Relation = RelationOperator(row.Relation.trimmed());
        condition.ConnectRelation = ConnectWord(row.Connect.trimmed());
        condition.ConditionValue = StoredConditionValue(column, row.Value, yesNo(LeadingNumber(column)));
        stored.append(condition);
    }
    return stored;
}

void ParseSortFields(TQueryGuideState &state, const QString &sortText)
{
    state.SortCols.clear();
    // Skipping empty parts lets a doubled or trailing ";" pass without adding an entry. The single
    // titles are not trimmed, so they must match a cell's title exactly.
    for (const QString &title : sortText.trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QStringList entry;
        for (const TGuideTitle &guideTitle : std::as_const(state.Titles))
            if (guideTitle.Title == title) {
                entry = QStringList{title, LeadingNumber(guideTitle.Row)};
                break;
            }
        // Appended even when no title matched, which keeps the entries in step with the text:
        // "A;X" with X unknown gives one filled and one empty entry.
        state.SortCols.append(entry);
    }
}

namespace
{
bool IsSortTitle(const TQueryGuideState &state, const QString &title)
{
    // value(0) copes with the empty entries that ParseSortFields leaves for unknown titles.
    for (const QStringList &entry : std::as_const(state.SortCols))
        if (entry.value(0) == title)
            return true;
    return false;
}

// The column of a title: its own result column when the arrays are parallel,
// else the candidate of its ColNum.
TGuideColumn TitleColumn(const TQueryGuideState &state, int index)
{
    const QString colNum = LeadingNumber(state.Titles[index].Column);
    // Comparing the ColNum as well as the size detects a ResultCols left over from an earlier
    // order of titles; the candidates are then searched instead.
    if (index < state.ResultCols.size() && state.ResultCols[index].ColNum == colNum)
        return state.ResultCols[index];
    for (const TGuideColumn &column : std::as_const(state.AllCols))
        if (column.ColNum == colNum)
            return column;
    return {};
}
} // namespace

// Copies the report data and settings, resolves the group entry, then appends one cell per title
// in title order. TitleColumn supplies the field name, so ResultCols need not be current.
TResultQuery GuideResultQuery(const TQueryGuideState &state, const TGuideRunSettings &settings,
                              const TQueryConditions &conditions)
{
    TResultQuery query;
    query.ReportId = state.ReportId;
    query.RepType = state.RepType.toInt();
    query.TableName = state.TableName;
    query.BudgetType = state.BudgetType;
    query.TopNum = settings.TopNum;
    query.Descending = settings.Descending;
    query.Conditions = conditions;
    query.GroupTitle = settings.GroupText.trimmed();
    const TGroupChoice group = GroupChoice(query.GroupTitle, settings.KeyTitle, settings.KeyFName);
    query.GroupField = group.Field;
    query.GroupLevel = group.Level;
    const bool fixed = query.RepType == kFixedReport;
    // Only a floating-row report can be grouped by its key. The empty test prevents a missing
    // group text from matching a missing key title.
    const bool byKey = !fixed && !settings.KeyTitle.isEmpty() && query.GroupTitle == settings.KeyTitle;
    const QStringList listSortTitles =
        settings.SortText.trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (int i = 0; i < state.Titles.size(); ++i) {
        const TGuideTitle &title = state.Titles[i];
        if (byKey && LeadingNumber(title.Column) == settings.KeyColNum)
            continue;
        TResultCell cell;
        cell.FName = TitleColumn(state, i).FName;
        cell.Title = title.Title;
        if (fixed) {
            bool ok = false;
            const int n = LeadingNumber(title.Row).toInt(&ok);
            // Turns the caption's number back into a sheet row: "3 Total" with StartRow 5 gives 7.
            // Without a leading number the row is -1.
            cell.RowNum = ok ? n + settings.StartRow - 1 : -1;
            // Fixed-row cells take their sort mark from SortCols, the others directly from the
            // settings' sort text, so only the former depend on ParseSortFields.
            cell.Sort = IsSortTitle(state, title.Title);
        } else {
            cell.Sort = listSortTitles.contains(title.Title);
        }
        query.Cells.append(cell);
    }
    return query;
}
