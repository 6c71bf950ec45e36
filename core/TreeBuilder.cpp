#include "core/TreeBuilder.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/Public.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace
{

bool HasLevels(int kind)
{
    return !TreeKindSpecs()[kind].LevelField.isEmpty();
}

// The connection already open on the file, else a private one of the
// builder (own): neither the scratch connection nor the connection string
// that other code reads is touched.
TAdoConnection &ConnectionFor(const QString &connStr, TAdoConnection &own)
{
    QString file = connStr.isEmpty() ? gConnString : connStr;
    const int index = AppSvr.IndexOfDatabase(file);
    if (index >= 0)
        return *AppSvr.Connection(index);
    if (QFileInfo(NormalizePath(file)).isRelative())
        file = GetAppPath() + file;
    const QString resolved = ResolvePath(file);
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile() || !own.Open(resolved))
        throw AppError(QStringLiteral("数据库连接失败，请检查系统是否安装完整！"));
    return own;
}

QString ColumnText(sqlite3_stmt *st, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(st, column)) : QString();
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
    const bool levels = HasLevels(request.Kind);

    TTreeRows result;
    result.RootData = std::make_unique<TNodeData>(QStringList(fields.size(), QString()));

    // Columns of the node values, found once from the statement.
    std::vector<int> columnOfField(fields.size(), -1);
    std::vector<bool> yesNo(fields.size(), false);
    for (int i = 0; i < fields.size(); ++i)
        yesNo[i] = IsYesNoNodeField(fields[i]);
    int keyColumn = -1, captionColumn = -1, levelColumn = -1;
    bool named = false;
    bool columnsMissing = false;

    // The path from the root to the last node: (depth, key, index). A node
    // hangs under the deepest node of the path above its depth whose key
    // begins its own, its nearest existing ancestor; an orphan whose
    // ancestors are missing goes to the root.
    struct PathEntry {
        int depth;
        QString key;
        int index;
    };
    std::vector<PathEntry> path;

    TAdoConnection own(-1);
    TAdoConnection &conn = ConnectionFor(request.ConnStr, own);
    // Nothing may be thrown out of the stepping: the statement is reset after it.
    conn.ForEachRow(sql, request.Params, [&](sqlite3_stmt *st) {
        if (columnsMissing)
            return;
        if (!named) {
            named = true;
            const int n = sqlite3_column_count(st);
            auto find = [&](const QString &name) {
                for (int c = 0; c < n; ++c)
                    if (name.compare(QString::fromUtf8(sqlite3_column_name(st, c)), Qt::CaseInsensitive) == 0)
                        return c;
                return -1;
            };
            for (int i = 0; i < fields.size(); ++i)
                columnOfField[i] = find(fields[i]);
            keyColumn = find(spec.KeyField);
            captionColumn = find(spec.CaptionField);
            levelColumn = levels ? find(spec.LevelField) : -1;
            columnsMissing = keyColumn < 0 || captionColumn < 0 || (levels && levelColumn < 0);
            if (columnsMissing)
                return;
        }
        const QString key = ColumnText(st, keyColumn);
        QString caption = ColumnText(st, captionColumn);
        if (request.ShowKey != 0)
            caption = key + QLatin1Char(' ') + caption;
        caption += spec.CaptionSuffix;

        QStringList values;
        values.reserve(fields.size());
        for (int i = 0; i < fields.size(); ++i) {
            const int column = columnOfField[i];
            if (column < 0 || sqlite3_column_type(st, column) == SQLITE_NULL) {
                values << QString();
            } else if (yesNo[i]) {
                const QString text = ColumnText(st, column).trimmed();
                values << YesNoText(ParseYesNo(text) || text.toInt() != 0);
            } else {
                values << ColumnText(st, column);
            }
        }

        TTreeNodeRow node;
        node.Caption = std::move(caption);
        node.Data = std::make_unique<TNodeData>(std::move(values));
        const int index = int(result.Nodes.size());
        if (levels) {
            const int depth = std::max(1, sqlite3_column_int(st, levelColumn) - request.MinLevel + 1);
            while (!path.empty() && (path.back().depth >= depth || !key.startsWith(path.back().key)))
                path.pop_back();
            node.Parent = path.empty() ? -1 : path.back().index;
            path.push_back({depth, key, index});
        }
        result.Nodes.push_back(std::move(node));
    });
    if (columnsMissing)
        throw AppError(QStringLiteral("sql执行失败！\r") + sql);
    result.Empty = result.Nodes.empty();
    return result;
}
