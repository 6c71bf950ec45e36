/*
 * Stores and reads query definitions: a header row in SelCondition, with result rows in SelCon_rel
 * and condition rows in SelCon_Con tied to it by SearchId. SaveQueryDefinition checks a definition
 * and writes it as a whole, LoadQueryDefinition reads it back, and LoadSavedQueryNames lists a
 * year's definitions with the text of their reports. The functions at the end translate between
 * what is shown and what is stored: operators, connecting words, condition values and row numbers.
 * The two directions have to stay in step, or a definition would come back with another meaning.
 */
#include "query/SavedQuery.h"

#include "core/Database.h"
#include "core/Reference.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"

namespace
{
// The name and description boxes of the wizard hold at most these many bytes.
constexpr int kMaxNameBytes = 50;
constexpr int kMaxRemarkBytes = 200;
constexpr int kMaxTopNum = 10000;

// Captions must match exactly. An unknown one gives an empty string, not an error.
QString captionToField(const std::vector<TCaptionField> &table, const QString &caption)
{
    for (const TCaptionField &entry : table)
        if (entry.Caption == caption)
            return entry.Field;
    return {};
}

// The case of the stored field does not matter here. An empty result means the field is unknown,
// and CheckQueryDefinition relies on that.
QString fieldToCaption(const std::vector<TCaptionField> &table, const QString &field)
{
    for (const TCaptionField &entry : table)
        if (entry.Field.compare(field, Qt::CaseInsensitive) == 0)
            return entry.Caption;
    return {};
}

// Only adds rows, so deleteRows must run first when a definition is replaced, or old and new rows
// would mix. SeqNum is stored as given and sets the order in which LoadQueryDefinition returns the
// rows.
void writeRows(TConnection db, int id, const TSavedQuery &query)
{
    for (const TSavedQueryResult &r : query.Results)
        db->Exec(
            QStringLiteral("insert into SelCon_rel (SearchId, SeqNum, ColField, ColName, RowNum, ShowStr, "
                           "IfGroup, GroupLevel, IfSort, SortType) values (?,?,?,?,?,?,?,?,?,?)"),
            {id, r.SeqNum, r.ColField, r.ColName, r.RowNum, r.ShowStr, r.IfGroup, r.GroupLevel, r.IfSort,
             r.SortType});
    for (const TSavedQueryCondition &c : query.Conditions)
        db->Exec(
            QStringLiteral("insert into SelCon_Con (SearchId, SeqNum, ColField, ColName, RowNum, Relation, "
                           "ConditionValue, ConnectRelation) values (?,?,?,?,?,?,?,?)"),
            {id, c.SeqNum, c.ColField, c.ColName, c.RowNum, c.Relation, c.ConditionValue, c.ConnectRelation});
}

// Clears the two detail tables only; the header row is left to the caller, which updates or
// deletes it.
void deleteRows(TConnection db, int id)
{
    db->Exec(QStringLiteral("delete from SelCon_rel where SearchId=?"), {id});
    db->Exec(QStringLiteral("delete from SelCon_Con where SearchId=?"), {id});
}
} // namespace

// Returns the first problem found as a message, or nullopt when there is none. The order of the
// checks decides which message appears when several things are wrong.
std::optional<QString> CheckQueryDefinition(const TSavedQuery &query)
{
    if (query.SearchName.trimmed().isEmpty())
        return QStringLiteral("请输入查询条件名称！");
    // The length is counted in GBK bytes, where a Chinese character takes two: 25 of them fill the
    // 50 bytes and a 26th is refused.
    if (GbkLength(query.SearchName) > kMaxNameBytes)
        return QStringLiteral("查询条件名称不能超过%1个字节！").arg(kMaxNameBytes);
    if (GbkLength(query.Remark) > kMaxRemarkBytes)
        return QStringLiteral("查询说明不能超过%1个字节！").arg(kMaxRemarkBytes);
    if (query.BudgetType != 1 && query.BudgetType != 2)
        return QStringLiteral("预算类型不正确！");
    // 0 passes as well and means no limit, since RunResultQuery cuts only when TopNum is above 0.
    if (query.TopNum < 0 || query.TopNum > kMaxTopNum)
        return QStringLiteral("筛选条数应在1到%1之间！").arg(kMaxTopNum);
    // An empty table name may be stored; RunResultQuery does not need it, as it reads the table
    // from the report.
    if (!query.TableName.isEmpty() && !IsValidIdentifier(query.TableName))
        return QStringLiteral("报表数据表名不正确：") + query.TableName;
    for (const TSavedQueryCondition &c : query.Conditions) {
        if (!IsValidIdentifier(c.ColField))
            return QStringLiteral("查询条件的列不正确：") + c.ColField;
        // A relation counts as valid when the vocabulary has a caption for it, which also means it
        // can be shown again later. The connecting word below is tested the same way but may be
        // empty.
        if (RelationCaption(c.Relation).isEmpty())
            return QStringLiteral("查询条件的关系不正确：") + c.Relation;
        if (!c.ConnectRelation.isEmpty() && ConnectCaption(c.ConnectRelation).isEmpty())
            return QStringLiteral("查询条件的连接关系不正确：") + c.ConnectRelation;
    }
    // Group rows are checked too: a unit attribute such as UnitCode is stored in ColField and
    // passes like a column name.
    for (const TSavedQueryResult &r : query.Results)
        if (!IsValidIdentifier(r.ColField))
            return QStringLiteral("查询结果的列不正确：") + r.ColField;
    return std::nullopt;
}

// Year and name identify the definition: an existing one is overwritten and keeps its Id,
// otherwise a new one is added. query.Id is not consulted, so saving a loaded definition under a
// new name adds a second one and leaves the first as it was. Returns the Id written.
int SaveQueryDefinition(TConnection db, const TSavedQuery &query)
{
    if (const auto problem = CheckQueryDefinition(query))
        throw AppError(*problem);
    // Header and detail rows change in one transaction, as a failure after deleteRows would
    // otherwise leave a header without its rows. The check above comes first, so a refused
    // definition changes nothing.
    TTransaction transaction(db);
    TAdoQuery existing(db);
    existing.Open(QStringLiteral("select Id from SelCondition where CurYear=? and SearchName=?"),
                  {query.CurYear, query.SearchName});
    int id = 0;
    if (!existing.IsEmpty()) {
        id = existing.Fields(0).toInt();
        db->Exec(QStringLiteral("update SelCondition set Remark=?, ReportId=?, TableName=?, RepType=?, "
                                "BudgetType=?, IfSpecifyResultCol=?, TopNum=? where Id=?"),
                 {query.Remark, query.ReportId, query.TableName, query.RepType, query.BudgetType,
                  query.IfSpecifyResultCol, query.TopNum, id});
        deleteRows(db, id);
    } else {
        db->Exec(
            QStringLiteral("insert into SelCondition (CurYear, SearchName, Remark, ReportId, TableName, "
                           "RepType, BudgetType, IfSpecifyResultCol, TopNum) values (?,?,?,?,?,?,?,?,?)"),
            {query.CurYear, query.SearchName, query.Remark, query.ReportId, query.TableName, query.RepType,
             query.BudgetType, query.IfSpecifyResultCol, query.TopNum});
        // Must be read before writeRows, whose own inserts would move the last Id on.
        id = int(db->LastInsertId());
    }
    writeRows(db, id, query);
    transaction.Commit();
    return id;
}

// An unknown Id gives nullopt rather than an exception; SavedResultQuery turns that into its own
// message.
std::optional<TSavedQuery> LoadQueryDefinition(TConnection db, int id)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("select * from SelCondition where Id=?"), {id});
    if (q.IsEmpty())
        return std::nullopt;
    TSavedQuery query;
    query.Id = id;
    query.CurYear = q.FieldByName("CurYear").toInt();
    query.SearchName = q.AsString("SearchName");
    query.Remark = q.AsString("Remark");
    query.ReportId = q.FieldByName("ReportId").toInt();
    query.TableName = q.AsString("TableName");
    query.RepType = q.FieldByName("RepType").toInt();
    query.BudgetType = q.FieldByName("BudgetType").toInt();
    query.IfSpecifyResultCol = q.FieldByName("IfSpecifyResultCol").toInt();
    query.TopNum = q.FieldByName("TopNum").toInt();

    // The same query object is opened again for each detail table, so the header's fields have to
    // be copied out before this.
    q.Open(QStringLiteral("select * from SelCon_rel where SearchId=? order by SeqNum"), {id});
    // The values are given by position, so a member added to or moved in TSavedQueryResult needs
    // the same change here.
    for (; !q.Eof(); q.Next())
        query.Results << TSavedQueryResult{q.FieldByName("SeqNum").toInt(),
                                           q.AsString("ColField"),
                                           q.AsString("ColName"),
                                           q.FieldByName("RowNum").toInt(),
                                           q.AsString("ShowStr"),
                                           q.FieldByName("IfGroup").toInt(),
                                           q.FieldByName("GroupLevel").toInt(),
                                           q.FieldByName("IfSort").toInt(),
                                           q.FieldByName("SortType").toInt()};
    q.Open(QStringLiteral("select * from SelCon_Con where SearchId=? order by SeqNum"), {id});
    for (; !q.Eof(); q.Next())
        query.Conditions << TSavedQueryCondition{
            q.FieldByName("SeqNum").toInt(), q.AsString("ColField"), q.AsString("ColName"),
            q.FieldByName("RowNum").toInt(), q.AsString("Relation"), q.AsString("ConditionValue"),
            q.AsString("ConnectRelation")};
    return query;
}

// Removes the detail rows and then the header in one transaction. An Id that does not exist
// removes nothing and raises no error.
void DeleteQueryDefinition(TConnection db, int id)
{
    TTransaction transaction(db);
    deleteRows(db, id);
    db->Exec(QStringLiteral("delete from SelCondition where Id=?"), {id});
    transaction.Commit();
}

// Reads the definitions from the system database and looks up each one's report in the yearly
// database of its own budget type, so one list can draw on both yearly databases.
QList<TcbSelCon> LoadSavedQueryNames(const TSession &session)
{
    QList<TcbSelCon> items;
    TAdoQuery q(session.SystemDb);
    q.Open(QStringLiteral("select * from SelCondition where CurYear=? order by Id"), {session.Year});
    for (; !q.Eof(); q.Next()) {
        TcbSelCon item;
        item.Id = q.AsString("Id");
        item.SearchName = q.AsString("SearchName");
        item.Remark = q.AsString("Remark");
        item.ReportId = q.AsString("ReportId");
        item.RepType = q.AsString("RepType");
        item.BudgetType = q.FieldByName("BudgetType").toInt();
        item.IfSpecifyResultCol = q.FieldByName("IfSpecifyResultCol").toInt();
        item.TopNum = q.FieldByName("TopNum").toInt();
        // A definition of a budget type whose database is not open still
        // lists; it simply has no report text.
        const TConnection yearDb = QueryYearDb(session, item.BudgetType);
        if ((item.BudgetType == 1 || item.BudgetType == 2) && !yearDb.IsNull() && yearDb->Connected()) {
            TAdoQuery report(yearDb);
            report.Open(QStringLiteral("select RepNum, ShowStr, StartRow, MoneyUnit from ReportM where Id=?"),
                        {item.ReportId});
            // When ReportM no longer has the report, the definition is still listed, with
            // ReportText, StartRow and Decimals at their defaults.
            if (!report.IsEmpty()) {
                item.ReportText = report.AsString("RepNum") + QLatin1Char(' ') + report.AsString("ShowStr");
                item.StartRow = report.FieldByName("StartRow").toInt();
                item.Decimals = GetDecimalPlaces(report.FieldByName("MoneyUnit").toInt());
            }
        }
        items << item;
    }
    return items;
}

QString RelationOperator(const QString &caption)
{
    return captionToField(RelationOps(), caption);
}

QString RelationCaption(const QString &sqlOperator)
{
    return fieldToCaption(RelationOps(), sqlOperator);
}

QString ConnectWord(const QString &caption)
{
    return captionToField(ConnectOps(), caption);
}

QString ConnectCaption(const QString &word)
{
    return fieldToCaption(ConnectOps(), word);
}

// The column's caption decides first, so unit type and capital flag are converted whatever
// yesNoColumn says. Each conversion has two outcomes: anything but 行政单位 is stored as 02, and
// anything but 京内 or 是 as False. Other columns keep their value unchanged.
QString StoredConditionValue(const QString &colName, const QString &shown, bool yesNoColumn)
{
    if (colName == kUnitTypeCaption)
        return shown == QStringLiteral("行政单位") ? QStringLiteral("01") : QStringLiteral("02");
    if (colName == kAtBJCaption)
        return shown == QStringLiteral("京内") ? QStringLiteral("True") : QStringLiteral("False");
    if (yesNoColumn)
        return shown == QStringLiteral("是") ? QStringLiteral("True") : QStringLiteral("False");
    return shown;
}

// Reverses StoredConditionValue. The truth test ignores case, so true and TRUE both count, but a
// stored 1 would show as 否 or 京外. A unit type other than 01 shows as 事业单位.
QString ShownConditionValue(const QString &colName, const QString &stored, bool yesNoColumn)
{
    const bool isTrue = stored.toUpper() == QStringLiteral("TRUE");
    if (colName == kUnitTypeCaption)
        return stored == QStringLiteral("01") ? QStringLiteral("行政单位") : QStringLiteral("事业单位");
    if (colName == kAtBJCaption)
        return isTrue ? QStringLiteral("京内") : QStringLiteral("京外");
    if (yesNoColumn)
        return isTrue ? QStringLiteral("是") : QStringLiteral("否");
    return stored;
}

// Numbers the rows from the report's first data row: with startRow 5, sheet row 7 gives 7 - 5 + 1
// = 3, so the choice begins with "3 ". FixedRowFromChoice needs the number to stand before the
// first blank.
QString FixedRowChoice(int sheetRow, int startRow, const QString &showStr)
{
    return QString::number(sheetRow - startRow + 1) + QLatin1Char(' ') + showStr;
}

// Reads the number before the first blank and undoes the offset: 3 with startRow 5 gives 3 + 5 - 1
// = 7. Later blanks in the text do no harm, and a choice that does not begin with a number gives
// nullopt. startRow must be the one the choice was made with.
std::optional<int> FixedRowFromChoice(const QString &choice, int startRow)
{
    bool ok = false;
    const int n = choice.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return n + startRow - 1;
}
