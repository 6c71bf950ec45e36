/*
 * Stores an analysis definition across three tables and puts it back together on reading. The
 * header row's Id links everything: value rows carry it as AnalyseId, and conditions carry both it
 * and the Id of their value row as ResultId. Insert and update share one helper for the value rows
 * and conditions, so the header must exist and its Id be known before that helper runs. The
 * functions at the end turn grid captions into the stored texts and check stored operators; the
 * read and write functions do not call them, so a definition must already hold stored forms when
 * it is written.
 */
#include "query/AnalyseTables.h"

#include "core/Database.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"

QList<TAnalyse> ListAnalyses(TConnection db, int year)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("select Id,GatherName from TotalAnalyse where CurYear=?"), {year});
    QList<TAnalyse> list;
    for (; !q.Eof(); q.Next())
        list.append({q.Fields(0).toString(), q.Fields(1).toString()});
    return list;
}

// One query object serves all three statements in turn, so the header fields are copied out before
// the next Open replaces the result.
std::optional<TAnalyseDefinition> ReadAnalyse(TConnection db, int id)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("select * from TotalAnalyse where Id=?"), {id});
    if (q.IsEmpty())
        return std::nullopt;
    TAnalyseDefinition d;
    d.Id = id;
    d.CurYear = q.FieldByName(QStringLiteral("CurYear")).toInt();
    d.GatherName = q.AsString(QStringLiteral("GatherName"));
    d.Remark = q.AsString(QStringLiteral("Remark"));
    d.ReferCol = q.AsString(QStringLiteral("ReferCol"));
    d.ReferColName = q.AsString(QStringLiteral("ReferColName"));
    d.ReferMax = q.AsString(QStringLiteral("ReferMax"));
    d.ReferMin = q.AsString(QStringLiteral("ReferMin"));
    d.ReferLevel = q.FieldByName(QStringLiteral("ReferLevel")).toInt();
    d.GatherCol = q.AsString(QStringLiteral("GatherCol"));
    d.GatherColName = q.AsString(QStringLiteral("GatherColName"));
    d.GatherMax = q.AsString(QStringLiteral("GatherMax"));
    d.GatherMin = q.AsString(QStringLiteral("GatherMin"));
    d.GatherLevel = q.FieldByName(QStringLiteral("GatherLevel")).toInt();
    d.TopNum = q.FieldByName(QStringLiteral("TopNum")).toInt();
    d.OrderValue = q.AsString(QStringLiteral("OrderValue"));

    // Sorting by Id gives the same order as SeqNum, because InsertValueRows adds the rows of a
    // definition in list order.
    q.Open(QStringLiteral("select * from TotalAnalyse_rel where AnalyseId=? order by Id"), {id});
    for (; !q.Eof(); q.Next()) {
        TAnalyseValueRow r;
        r.Id = q.FieldByName(QStringLiteral("Id")).toInt();
        r.SeqNum = q.FieldByName(QStringLiteral("SeqNum")).toInt();
        r.GatherValue = q.AsString(QStringLiteral("GatherValue"));
        r.ReferValue = q.AsString(QStringLiteral("ReferValue"));
        r.YearId = q.FieldByName(QStringLiteral("YearId")).toInt();
        r.ReportId = q.AsString(QStringLiteral("ReportId"));
        r.TableName = q.AsString(QStringLiteral("TableName"));
        r.BudgetType = q.AsString(QStringLiteral("BudgetType"));
        r.ColField = q.AsString(QStringLiteral("ColField"));
        r.ColName = q.AsString(QStringLiteral("ColName"));
        r.RowNum = q.FieldByName(QStringLiteral("RowNum")).toInt();
        r.SortType = q.FieldByName(QStringLiteral("SortType")).toInt();
        d.Rows.append(r);
    }

    // One statement fetches the conditions of all value rows together. Within a ResultId they
    // arrive by SeqNum, so appending them below keeps each row's own order.
    q.Open(QStringLiteral("select * from TotalAnalyse_Con where AnalyseId=? order by ResultId, SeqNum"),
           {id});
    for (; !q.Eof(); q.Next()) {
        const int resultId = q.FieldByName(QStringLiteral("ResultId")).toInt();
        TAnalyseCondition c;
        c.SeqNum = q.FieldByName(QStringLiteral("SeqNum")).toInt();
        c.ColField = q.AsString(QStringLiteral("ColField"));
        c.ColName = q.AsString(QStringLiteral("ColName"));
        c.RowNum = q.FieldByName(QStringLiteral("RowNum")).toInt();
        c.Relation = q.AsString(QStringLiteral("Relation"));
        c.ConditionValue = q.AsString(QStringLiteral("ConditionValue"));
        c.RelationNext = q.AsString(QStringLiteral("RelationNext"));
        // Value rows are matched by Id, not by position: with rows of Id 7 and 9, a condition with
        // ResultId 9 goes to the second one. A condition whose ResultId belongs to none of the
        // rows is left out of the result.
        for (TAnalyseValueRow &r : d.Rows)
            if (r.Id == resultId)
                r.Conditions.append(c);
    }
    return d;
}

namespace
{
// Every value row followed by its own conditions, so Ids grow in grid order.
void InsertValueRows(TConnection db, int analyseId, const TAnalyseDefinition &d)
{
    for (int i = 0; i < d.Rows.size(); ++i) {
        const TAnalyseValueRow &r = d.Rows[i];
        // The SeqNum written is the list position, and the Id and SeqNum held in r are ignored.
        // Reordering d.Rows is therefore enough to reorder the saved rows.
        db->Exec(QStringLiteral("Insert into TotalAnalyse_rel(AnalyseId,SeqNum,GatherValue,ReferValue,YearId,"
                                "ReportId,TableName,BudgetType,ColField,ColName,RowNum,SortType) "
                                "values(?,?,?,?,?,?,?,?,?,?,?,?)"),
                 {analyseId, i + 1, r.GatherValue, r.ReferValue, r.YearId, r.ReportId, r.TableName,
                  r.BudgetType, r.ColField, r.ColName, r.RowNum, r.SortType});
        // Must be read before the first condition is inserted, since each insert into
        // TotalAnalyse_Con changes the last Id. Reading it later would attach conditions to the
        // wrong value row.
        const int resultId = int(db->LastInsertId());
        for (int j = 0; j < r.Conditions.size(); ++j) {
            const TAnalyseCondition &c = r.Conditions[j];
            db->Exec(
                QStringLiteral("Insert into TotalAnalyse_Con(ResultId,AnalyseId,SeqNum,ColField,ColName,"
                               "RowNum,Relation,ConditionValue,RelationNext) values (?,?,?,?,?,?,?,?,?)"),
                {resultId, analyseId, j + 1, c.ColField, c.ColName, c.RowNum, c.Relation, c.ConditionValue,
                 c.RelationNext});
        }
    }
}
} // namespace

int InsertAnalyse(TConnection db, const TAnalyseDefinition &d)
{
    TTransaction transaction(db);
    db->Exec(QStringLiteral("Insert into TotalAnalyse(CurYear,GatherName,Remark,ReferCol,ReferColName,"
                            "ReferMax,ReferMin,ReferLevel,GatherCol,GatherColName,GatherMax,GatherMin,"
                            "GatherLevel,TopNum,OrderValue) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
             {d.CurYear, d.GatherName, d.Remark, d.ReferCol, d.ReferColName, d.ReferMax, d.ReferMin,
              d.ReferLevel, d.GatherCol, d.GatherColName, d.GatherMax, d.GatherMin, d.GatherLevel, d.TopNum,
              d.OrderValue});
    // The new header Id has to be taken here, before the helper inserts rows of its own. The Id
    // inside d plays no part.
    const int analyseId = int(db->LastInsertId());
    InsertValueRows(db, analyseId, d);
    transaction.Commit();
    return analyseId;
}

// Value rows are not updated in place but deleted and inserted again, so their Ids are different
// afterwards. Ids from an earlier ReadAnalyse must not be used after this call.
void UpdateAnalyse(TConnection db, int id, const TAnalyseDefinition &d)
{
    TTransaction transaction(db);
    TAdoQuery existing(db);
    // An SQL update that matches no row is not an error. Without this check, a definition deleted
    // in the meantime would get new value rows and conditions with no header above them.
    existing.Open(QStringLiteral("select Id from TotalAnalyse where Id=?"), {id});
    if (existing.IsEmpty())
        throw AppError(QStringLiteral("数据分析已不存在！"));
    db->Exec(QStringLiteral("update TotalAnalyse set CurYear=?,Remark=?,ReferCol=?,ReferColName=?,"
                            "ReferMax=?,ReferMin=?,ReferLevel=?,GatherCol=?,GatherColName=?,GatherMax=?,"
                            "GatherMin=?,GatherLevel=?,TopNum=?,OrderValue=? where Id=?"),
             {d.CurYear, d.Remark, d.ReferCol, d.ReferColName, d.ReferMax, d.ReferMin, d.ReferLevel,
              d.GatherCol, d.GatherColName, d.GatherMax, d.GatherMin, d.GatherLevel, d.TopNum, d.OrderValue,
              id});
    // The old rows have to go before the new ones are added: both carry the same AnalyseId, so a
    // later delete would remove the new ones too, and no delete would leave both sets to be read
    // back.
    db->Exec(QStringLiteral("delete from TotalAnalyse_Con where AnalyseId=?"), {id});
    db->Exec(QStringLiteral("delete from TotalAnalyse_rel where AnalyseId=?"), {id});
    InsertValueRows(db, id, d);
    transaction.Commit();
}

// No Id is excluded from the search, so a definition that is already saved finds its own name as
// taken. A caller that saves an existing definition has to allow for that.
bool AnalyseNameTaken(TConnection db, const QString &name, int year)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("select Id from TotalAnalyse where GatherName=? and CurYear=?"), {name, year});
    return !q.IsEmpty();
}

// An Id without a header is not refused, unlike in UpdateAnalyse: the statements then match
// nothing there and the call ends normally.
void DeleteAnalyse(TConnection db, int id)
{
    TTransaction transaction(db);
    db->Exec(QStringLiteral("delete from TotalAnalyse_Con where AnalyseId=?"), {id});
    db->Exec(QStringLiteral("delete from TotalAnalyse_rel where AnalyseId=?"), {id});
    db->Exec(QStringLiteral("delete from TotalAnalyse where Id=?"), {id});
    transaction.Commit();
}

QString StoredRelation(const QString &caption)
{
    // The caption must match exactly, with no trimming and no case folding. An empty result is the
    // caller's sign that the caption is unknown.
    for (const TCaptionField &op : RelationOps())
        if (op.Caption == caption)
            return op.Field;
    return {};
}

QString StoredConnector(const QString &caption)
{
    if (caption.isEmpty())
        return {};
    // The order of ConnectOps matters here. The first entry is recognised by its caption, and any
    // other non-empty text gets the field of the last entry, so an unknown caption is not
    // reported.
    return caption == ConnectOps().front().Caption ? ConnectOps().front().Field : ConnectOps().back().Field;
}

QString StoredConditionValue(const QString &colField, const QString &shown, const QStringList &unitTypeNames)
{
    // The position in unitTypeNames decides, not the wording. With an empty list, or a text that
    // is not the first name, the result is "02".
    if (colField.compare(QLatin1String("UnitTypeCode"), Qt::CaseInsensitive) == 0)
        return !unitTypeNames.isEmpty() && shown == unitTypeNames.first() ? QStringLiteral("01")
                                                                          : QStringLiteral("02");
    if (colField.compare(QLatin1String("IsAtBJ"), Qt::CaseInsensitive) == 0)
        return shown == QStringLiteral("京内") ? QStringLiteral("True") : QStringLiteral("False");
    return shown;
}

bool IsStoredRelation(const QString &op)
{
    // More lenient than StoredRelation: surrounding blanks and case do not count, so " like " is
    // accepted as LIKE. The text itself is not normalised for the caller.
    for (const TCaptionField &relation : RelationOps())
        if (relation.Field.compare(op.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
