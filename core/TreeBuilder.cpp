#include "core/TreeBuilder.h"

#include "core/Database.h"
#include "core/Public.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QFileInfo>

#include <cstring>
#include <new>
#include <sqlite3.h>

#include <sys/mman.h>

namespace
{

bool HasLevels(int kind)
{
    return !TreeKindSpecs()[kind].LevelField.isEmpty();
}

// The database of the request, else a private one of the builder (own) on
// its file.
TDatabase &ConnectionFor(const TTreeRequest &request, TDatabase &own)
{
    if (!request.Db.IsNull())
        return *request.Db;
    QString file = request.ConnStr;
    if (QFileInfo(NormalizePath(file)).isRelative())
        file = GetAppPath() + file;
    const QString resolved = ResolvePath(file);
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile() || !own.Open(resolved))
        throw AppError(QStringLiteral("数据库连接失败，请检查系统是否安装完整！"));
    return own;
}

// Blocks of a large tree are whole huge pages where the system has them:
// each page of a fresh mapping costs a fault on first touch (and, under a
// hypervisor, an exit), and a tree of 20,000 units writes about 7 MB of
// them. Smaller blocks are mapped with their pages populated in one call.
constexpr int kHugeBlockSize = 2 * 1024 * 1024;

int roundUpToHuge(int bytes)
{
    return (bytes + kHugeBlockSize - 1) / kHugeBlockSize * kHugeBlockSize;
}

char *mapBlockBytes(size_t size)
{
    if (size % kHugeBlockSize != 0) {
        void *bytes =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (bytes == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<char *>(bytes);
    }
    // Over-mapped by one huge page and trimmed to a boundary, so that the
    // block is made of whole huge pages.
    void *bytes =
        ::mmap(nullptr, size + kHugeBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED)
        throw std::bad_alloc();
    char *const start = static_cast<char *>(bytes);
    const auto address = reinterpret_cast<uintptr_t>(start);
    char *const aligned = start + ((kHugeBlockSize - address % kHugeBlockSize) % kHugeBlockSize);
    if (aligned > start)
        ::munmap(start, size_t(aligned - start));
    if (aligned + size < start + size + kHugeBlockSize)
        ::munmap(aligned + size, size_t(start + size + kHugeBlockSize - (aligned + size)));
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    // Advice only: without huge pages the block is made of small ones, and
    // pages left unpopulated are faulted in when written.
    ::madvise(aligned, size, MADV_HUGEPAGE);
    ::madvise(aligned, size, MADV_POPULATE_WRITE);
#endif
    return aligned;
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
                     QString::number(request.Year) + QStringLiteral(" as curyear"));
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

void TTreeRows::BlockFree::operator()(char *bytes) const
{
    ::munmap(bytes, Size);
}

QString TTreeRows::Text(int node, int item) const
{
    const NodeRef &ref = FNodes[size_t(node)];
    const char *base = FBlocks[size_t(ref.Block)].Bytes.get() + ref.Offset;
    int begin = 0, end = 0;
    if (item > 0)
        std::memcpy(&begin, base + sizeof(int) * size_t(item - 1), sizeof(int));
    std::memcpy(&end, base + sizeof(int) * size_t(item), sizeof(int));
    const char *text = base + sizeof(int) * size_t(FFieldCount + 2);
    return QString::fromUtf8(text + begin, end - begin);
}

std::unique_ptr<TNodeData> TTreeRows::Data(int node) const
{
    QStringList values;
    values.reserve(FFieldCount);
    for (int i = 0; i < FFieldCount; ++i)
        values << Value(node, i);
    return std::make_unique<TNodeData>(std::move(values));
}

TTreeRows BuildTreeRows(const TTreeRequest &request)
{
    const QString sql = TreeStatement(request);
    const TTreeKindSpec &spec = TreeKindSpecs()[request.Kind];
    const QStringList fields = TreeNodeFieldList(request.Kind);
    const bool levels = HasLevels(request.Kind);

    TTreeRows result;
    result.FFieldCount = int(fields.size());

    // Columns of the node values, found once from the statement.
    std::vector<int> columnOfField(fields.size(), -1);
    std::vector<bool> yesNo(fields.size(), false);
    for (int i = 0; i < fields.size(); ++i)
        yesNo[i] = IsYesNoNodeField(fields[i]);
    int keyColumn = -1, captionColumn = -1, levelColumn = -1;
    bool named = false;
    bool columnsMissing = false;
    const QByteArray suffix = spec.CaptionSuffix.toUtf8();

    // The path from the root to the last node: (depth, key, index). A node
    // hangs under the deepest node of the path above its depth whose key
    // begins its own, its nearest existing ancestor; an orphan whose
    // ancestors are missing goes to the root. Keys are compared as UTF-8,
    // where they are stored.
    struct PathEntry {
        int depth;
        const char *key;
        int keyBytes;
        int index;
    };
    std::vector<PathEntry> path;
    // One node's pieces before they are stored: the key, the caption parts,
    // then the values.
    const int items = int(fields.size()) + 2;
    std::vector<const char *> pieceText(size_t(items) + 3);
    std::vector<int> pieceSize(size_t(items) + 3);
    std::vector<int> itemOfPiece(size_t(items) + 3);
    std::vector<int> ends(static_cast<size_t>(items));
    // Blocks grow from 64 KB to 256 KB, then come in huge pages of 2 MB, as
    // the tree does; none is ever copied to grow.
    constexpr int kFirstBlockSize = 64 * 1024, kLargestSmallBlockSize = 256 * 1024;
    const auto mapBlock = [](size_t size) {
        return std::unique_ptr<char[], TTreeRows::BlockFree>(mapBlockBytes(size), TTreeRows::BlockFree{size});
    };
    TDatabase own;
    TDatabase &conn = ConnectionFor(request, own);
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
        int pieces = 0;
        const auto piece = [&](int item, const char *text, int size) {
            pieceText[size_t(pieces)] = text ? text : "";
            pieceSize[size_t(pieces)] = text ? size : 0;
            itemOfPiece[size_t(pieces)] = item;
            ++pieces;
        };
        const auto *keyText = reinterpret_cast<const char *>(sqlite3_column_text(st, keyColumn));
        const int keyBytes = keyText ? sqlite3_column_bytes(st, keyColumn) : 0;
        piece(0, keyText, keyBytes);
        if (request.ShowKey != 0) {
            piece(1, keyText, keyBytes);
            piece(1, " ", 1);
        }
        const auto *captionText = reinterpret_cast<const char *>(sqlite3_column_text(st, captionColumn));
        piece(1, captionText, sqlite3_column_bytes(st, captionColumn));
        piece(1, suffix.constData(), int(suffix.size()));
        for (int i = 0; i < fields.size(); ++i) {
            const int column = columnOfField[i];
            const int type = column < 0 ? SQLITE_NULL : sqlite3_column_type(st, column);
            if (type == SQLITE_NULL) {
                piece(i + 2, nullptr, 0);
            } else if (yesNo[i]) {
                bool yes = false;
                if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                    yes = sqlite3_column_double(st, column) != 0;
                } else {
                    const QString value = ColumnText(st, column).trimmed();
                    yes = ParseYesNo(value) || value.toInt() != 0;
                }
                piece(i + 2, yes ? "True" : "False", yes ? 4 : 5);
            } else {
                const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(st, column));
                piece(i + 2, value, sqlite3_column_bytes(st, column));
            }
        }

        int textBytes = 0;
        for (int p = 0; p < pieces; ++p) {
            textBytes += pieceSize[size_t(p)];
            ends[size_t(itemOfPiece[size_t(p)])] = textBytes;
        }
        const int headBytes = int(sizeof(int)) * items;
        const int need = headBytes + textBytes;
        if (result.FBlocks.empty() || result.FBlocks.back().Size - result.FBlocks.back().Used < need) {
            const int last = result.FBlocks.empty() ? 0 : result.FBlocks.back().Size;
            const int size = last == 0                       ? std::max(kFirstBlockSize, need)
                             : last < kLargestSmallBlockSize ? std::max(last * 4, need)
                                                             : roundUpToHuge(need);
            result.FBlocks.push_back({mapBlock(size_t(size)), size, 0});
        }
        TTreeRows::Block &block = result.FBlocks.back();
        const int offset = block.Used;
        char *out = block.Bytes.get() + offset;
        std::memcpy(out, ends.data(), size_t(headBytes));
        out += headBytes;
        const char *storedKey = out;
        for (int p = 0; p < pieces; ++p) {
            std::memcpy(out, pieceText[size_t(p)], size_t(pieceSize[size_t(p)]));
            out += pieceSize[size_t(p)];
        }
        block.Used += need;

        const int index = result.Count();
        int parent = -1;
        if (levels) {
            const int depth = std::max(1, sqlite3_column_int(st, levelColumn) - request.MinLevel + 1);
            while (!path.empty() &&
                   (path.back().depth >= depth || path.back().keyBytes > keyBytes ||
                    std::memcmp(storedKey, path.back().key, size_t(path.back().keyBytes)) != 0))
                path.pop_back();
            parent = path.empty() ? -1 : path.back().index;
            path.push_back({depth, storedKey, keyBytes, index});
        }
        result.FNodes.push_back({parent, int(result.FBlocks.size()) - 1, offset});
    });
    if (columnsMissing)
        throw AppError(QStringLiteral("sql执行失败！\r") + sql);
    return result;
}
