#include "core/TreeBuilder.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/Public.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"

namespace
{

bool HasLevels(int kind)
{
    return !TreeKindSpecs()[kind].LevelField.isEmpty();
}

int ConnectionFor(const QString &connStr)
{
    const QString file = connStr.isEmpty() ? gConnString : connStr;
    const int index = AppSvr.IndexOfDatabase(file);
    if (index >= 0)
        return index;
    if (!AppSvr.ConnectDatabase(file, "admin", AppSvr.ADOConn_tmp))
        throw AppError(QStringLiteral("数据库连接失败，请检查系统是否安装完整！"));
    return kTmpConn;
}

} // namespace

QString NodeValueText(const QString &field, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (IsYesNoNodeField(field)) {
        const QString text = value.toString().trimmed();
        return YesNoText(ParseYesNo(text) || text.toInt() != 0);
    }
    return value.toString();
}

QString TreeStatement(const TTreeRequest &request)
{
    if (request.Kind < 0 || request.Kind >= int(TreeKindSpecs().size()))
        throw AppError(QStringLiteral("tree kind out of range"));
    const TTreeKindSpec &spec = TreeKindSpecs()[request.Kind];
    if (request.Kind == tkUnits && request.RawSql)
        return request.Where;
    QString base = spec.Sql;
    if (request.Kind == tkReports)
        base.replace(QStringLiteral("[years.CurYear]"),
                     QString::number(gCurYear) + QStringLiteral(" as curyear"));
    // Only the columns the nodes keep are read: unit rows are wide, and the
    // tree of a large year is built often.
    QStringList columns = TreeNodeFieldList(request.Kind);
    for (const QString &extra : {spec.KeyField, spec.CaptionField, spec.LevelField})
        if (!extra.isEmpty() && !columns.contains(extra, Qt::CaseInsensitive))
            columns << extra;
    QString sql = "select " + columns.join(',') + " from (" + base + ") as aTreeTable";
    const bool levelFilter = request.MinLevel >= 2 && HasLevels(request.Kind);
    if (!request.Where.isEmpty())
        sql += " where " + request.Where + (levelFilter ? " and " : "");
    else if (levelFilter)
        sql += " where ";
    if (levelFilter)
        sql += spec.LevelField + ">=" + QString::number(request.MinLevel);
    sql += " order by " + spec.KeyField;
    return sql;
}

TTreeRows BuildTreeRows(const TTreeRequest &request)
{
    const QString sql = TreeStatement(request);
    const TTreeKindSpec &spec = TreeKindSpecs()[request.Kind];
    const QStringList fields = TreeNodeFieldList(request.Kind);

    TTreeRows result;
    QStringList emptyValues;
    for (int i = 0; i < fields.size(); ++i)
        emptyValues << QString();
    result.RootData = std::make_unique<TNodeData>(emptyValues);

    TAdoQuery query(ConnectionFor(request.ConnStr));
    query.Open(sql, request.Params);
    if (query.IsEmpty())
        return result;
    result.Empty = false;

    std::vector<int> columnOfField;
    for (const QString &field : fields)
        columnOfField.push_back(query.FieldIndex(field));
    const int keyColumn = query.FieldIndex(spec.KeyField);
    const int captionColumn = query.FieldIndex(spec.CaptionField);
    const int levelColumn = HasLevels(request.Kind) ? query.FieldIndex(spec.LevelField) : -1;
    if (keyColumn < 0 || captionColumn < 0 || (HasLevels(request.Kind) && levelColumn < 0))
        throw AppError(QStringLiteral("sql执行失败！\r") + sql);

    // Slot d holds the node last added at depth d (1-based below the root).
    std::vector<int> lastAtDepth(1, -1);
    result.Nodes.reserve(query.RecordCount());
    for (query.First(); !query.Eof(); query.Next()) {
        QString caption = query.Fields(captionColumn).toString();
        if (request.ShowKey != 0)
            caption = query.Fields(keyColumn).toString() + " " + caption;
        caption += spec.CaptionSuffix;

        QStringList values;
        values.reserve(fields.size());
        for (int i = 0; i < fields.size(); ++i)
            values << (columnOfField[i] >= 0 ? NodeValueText(fields[i], query.Fields(columnOfField[i]))
                                             : QString());

        TTreeNodeRow node;
        node.Caption = caption;
        node.Data = std::make_unique<TNodeData>(std::move(values));
        const int index = int(result.Nodes.size());
        if (levelColumn >= 0) {
            const int depth = std::max(1, query.Fields(levelColumn).toInt() - request.MinLevel + 1);
            if (int(lastAtDepth.size()) <= depth)
                lastAtDepth.resize(depth + 1, -1);
            // A level that skips one hangs under whatever the slot above still
            // holds from earlier rows; an empty slot means the root.
            node.Parent = lastAtDepth[depth - 1];
            lastAtDepth[depth] = index;
        }
        result.Nodes.push_back(std::move(node));
    }
    return result;
}
