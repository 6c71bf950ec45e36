/*
 * Writes tables into a password-protected archive of enciphered text files with a schema file, and
 * reads such archives back. Writing exports each table's query, records its layout, adds the file,
 * and accepts the archive after reading it back. Reading goes in steps: Unpack checks the entries
 * and extracts them, then a table is loaded into a temporary work table or kept as a compact block
 * of rows in memory. SQL reads a block through a virtual table that ExecuteOverPackRows makes
 * available for one statement at a time. The private folder, the schema and the loaded rows belong
 * to the reader and are looked up by lower-case table name.
 */
#include "exchange/PackContainer.h"

#include "core/Backup.h"
#include "core/Cipher.h"
#include "core/Database.h"
#include "core/Public.h"
#include "exchange/JetText.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"
#include "platform/WorkingFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

namespace
{
TDatabase &connected(TConnection db)
{
    if (db.IsNull() || !db->Connected())
        throw AppError(QStringLiteral("数据库未连接"));
    return *db;
}

// TCipherWriter and readTextTable both take the key from here, so the two directions use the same
// GBK bytes.
QByteArray cipherKey()
{
    return ToGbk(CipherKeySetting());
}

// Enciphered lines, written in blocks.
class TCipherWriter
{
public:
    // The buffer has twice the room of the flush limit, so that the line which passes 65536 bytes
    // usually fits without a new allocation.
    explicit TCipherWriter(const QString &path) : m_file(path), m_key(cipherKey())
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw AppError(kEncipherFailed);
        m_buffer.reserve(1 << 17);
    }
    void Line(const QByteArray &plain)
    {
        AppendScrambled(m_buffer, plain, m_key, NextCipherSeed());
        m_buffer += "\r\n";
        if (m_buffer.size() >= (1 << 16))
            Flush();
    }
    // Must be called after the last line. There is no destructor that flushes, so up to a block of
    // lines would otherwise be missing from the file. The error is asked after closing because
    // QFile may hold bytes back until then.
    void Close()
    {
        Flush();
        m_file.close();
        if (m_file.error() != QFile::NoError)
            throw AppError(kEncipherFailed);
    }

private:
    void Flush()
    {
        if (m_file.write(m_buffer) != m_buffer.size())
            throw AppError(kEncipherFailed);
        m_buffer.clear();
    }
    QFile m_file;
    QByteArray m_key;
    QByteArray m_buffer;
};

// Lines of a file read in large blocks; each line keeps its "\n".
class TLineReader
{
public:
    explicit TLineReader(QFile &file) : m_file(file) {}
    // The next line with its line end; the view lasts until the next call.
    bool Next(QByteArrayView &line)
    {
        while (true) {
            // Searches from the first byte not yet handed out. When no line end is in the buffer,
            // another block is read and the search starts again at the same line.
            const qsizetype end = m_buffer.indexOf('\n', m_at);
            if (end >= 0) {
                line = QByteArrayView(m_buffer.constData() + m_at, end + 1 - m_at);
                m_at = end + 1;
                return true;
            }
            const QByteArray more = m_file.read(1 << 20);
            if (more.isEmpty()) {
                if (m_at >= m_buffer.size())
                    return false;
                // The last line may lack its "\n". It moves to m_last because the view must
                // outlive the clearing of the buffer, and the next call then finds nothing left
                // and returns false.
                m_last = m_buffer.mid(m_at);
                m_buffer.clear();
                m_at = 0;
                line = m_last;
                return true;
            }
            // The unread tail is put before the new block, so a line cut by the block's edge comes
            // out whole. This moves the bytes, which is why a view handed out earlier ends here.
            m_buffer = m_buffer.mid(m_at) + more;
            m_at = 0;
        }
    }

private:
    QFile &m_file;
    QByteArray m_buffer;
    QByteArray m_last;
    qsizetype m_at = 0;
};

QMap<QString, QString> layoutTypes(TDatabase &db, const QString &table)
{
    QMap<QString, QString> types;
    db.ForEachRow(QStringLiteral("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?)"),
                  {table}, [&types](sqlite3_stmt *st) {
                      types.insert(ColumnValue(st, 0).toString().toLower(),
                                   JetTypeOfColumn(ColumnValue(st, 1).toString(),
                                                   ColumnValue(st, 2).toInt() != 0,
                                                   ColumnValue(st, 3).toString()));
                  });
    return types;
}

// One field of the current row, read in the column's storage class so that
// no value goes through a variant and a text through more than one copy; a
// storage class the kind does not expect goes the general way.
void appendField(QByteArray &line, sqlite3_stmt *st, int i, TTextKind kind)
{
    const int type = sqlite3_column_type(st, i);
    // Nothing is appended for NULL; the comma that the caller writes makes it an empty field.
    if (type == SQLITE_NULL)
        return;
    if (type == SQLITE_INTEGER && kind == TTextKind::Integer) {
        // Written in place: a pack holds many thousand of them.
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(st, i));
        line.append(digits, written.ptr - digits);
    } else if ((type == SQLITE_FLOAT || type == SQLITE_INTEGER) && kind == TTextKind::Real) {
        AppendJetNumber(line, sqlite3_column_double(st, i));
    } else if (type == SQLITE_TEXT && (kind == TTextKind::Text || kind == TTextKind::DateTime)) {
        // The text is fetched before its size, because sqlite3_column_text may convert the value
        // and sqlite3_column_bytes then reports the size of the result.
        const char *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        const int size = sqlite3_column_bytes(st, i);
        // ASCII is the same in GBK: quoted straight from SQLite's text.
        if (IsAsciiBytes(utf8, size))
            AppendJetQuoted(line, QByteArrayView(utf8, size));
        else
            AppendJetQuoted(line, Utf8ToGbk(utf8, size));
    } else {
        // Yes/no columns come this way too: their stored integer is turned into True or False by
        // JetField.
        QVariant value;
        switch (type) {
        case SQLITE_INTEGER:
            value = qlonglong(sqlite3_column_int64(st, i));
            break;
        case SQLITE_FLOAT:
            value = sqlite3_column_double(st, i);
            break;
        default:
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)),
                                      sqlite3_column_bytes(st, i));
        }
        line += JetField(value, kind);
    }
}

QList<TTextColumn> exportTable(const TPackTable &table, const QString &path)
{
    TDatabase &db = connected(table.Db);
    // The types come from LayoutTable when it is set and otherwise from the table called Name,
    // while the columns themselves come from the query.
    const QMap<QString, QString> types =
        layoutTypes(db, table.LayoutTable.isEmpty() ? table.Name : table.LayoutTable);
    QList<TTextColumn> columns;
    QList<TTextKind> kinds;
    // Fills columns and kinds in step, so that one index serves both. A result column that the
    // layout table lacks, such as a computed one, is exported as LongChar.
    const auto name = [&](const QStringList &names) {
        for (const QString &column : names) {
            const QString type = types.value(column.toLower(), QStringLiteral("LongChar"));
            columns.append({column, type});
            kinds.append(TextKindOf(type).value_or(TTextKind::Text));
        }
    };
    TCipherWriter out(path);
    // The header line comes from the first row's statement; rows are written
    // as they are stepped, never held.
    bool named = false;
    QByteArray line;
    db.ForEachRow(table.Select, table.Params, [&](sqlite3_stmt *st) {
        const int count = sqlite3_column_count(st);
        if (!named) {
            QStringList names;
            for (int i = 0; i < count; ++i)
                names << QString::fromUtf8(sqlite3_column_name(st, i));
            name(names);
            out.Line(JetHeaderLine(columns));
            named = true;
        }
        line.resize(0); // keeps its storage for the next row
        for (int i = 0; i < count; ++i) {
            if (i)
                line += ',';
            appendField(line, st, i, kinds.at(i));
        }
        out.Line(line);
    });
    // A query without rows has not called the lambda above, so the header is still missing. It
    // must be written even then: readTextTable refuses a file without any line.
    if (!named) {
        // No rows: the names still come from the statement.
        TAdoQuery empty(table.Db);
        empty.Open(table.Select, table.Params);
        name(empty.FieldNames());
        out.Line(JetHeaderLine(columns));
    }
    // Extra rows follow the header and the query's rows and use the same kinds, so their values
    // must stand in the order of the query's columns.
    for (const QVariantList &row : table.ExtraRows)
        out.Line(JetLine(row, kinds));
    out.Close();
    return columns;
}

QString schemaNameOf(TPackKind kind)
{
    return kind == TPackKind::Data ? kDataSchemaName : kStyleSchemaName;
}

// A missing key or one that is no number gives 0.
int sectionInt(const IniFile &ini, const QString &key)
{
    return ini.readString(kTableListSection, key).toInt();
}
} // namespace

ArchiveLimits &PackArchiveLimits()
{
    // One changeable set for the whole program. WritePack's check, ReadSection and Unpack ask for
    // it when they open an archive, so a changed limit acts from the next opening on.
    static ArchiveLimits limits{qint64(256) * 1024 * 1024, qint64(1024) * 1024 * 1024, 2000};
    return limits;
}

// Exports the tables first and the schema last, since the schema needs the columns that each
// export returns. Errors are thrown as AppError.
void WritePack(const QString &packPath, const QList<TPackTable> &tables, const TPackSection &section,
               TPackKind kind)
{
    // Declared before the writer, so it is destroyed after it: the files in this folder are still
    // there while the writer goes away.
    QTemporaryDir work;
    if (!work.isValid())
        throw AppError(kEncipherFailed);
    const QString schemaName = schemaNameOf(kind);
    const QString target = NormalizePath(packPath);
    const QString password = PackPasswordSetting();
    ArchiveWriter writer(target, password);
    // Packs are written at the strongest deflate level, as peers write them;
    // each text file is deflated while the next one is exported.
    writer.SetCompressionLevel(9);
    QStringList names;
    IniFile schema;
    // The file does not exist yet; loading ties the object to the path that save writes to further
    // down.
    schema.load(JoinPath(work.path(), schemaName));
    for (const TPackTable &table : tables) {
        const QString fileName = table.Name + QStringLiteral(".TXT");
        // exportTable runs first as an argument, so the text file is complete and closed before
        // its layout is recorded and before AddFile gets it.
        WriteLayoutSection(schema, fileName, exportTable(table, JoinPath(work.path(), fileName)));
        names << fileName;
        if (!writer.AddFile(fileName, JoinPath(work.path(), fileName)))
            throw AppError(writer.ErrorText());
    }
    schema.writeString(kTableListSection, QStringLiteral("Count"), QString::number(tables.size()));
    // ReadSection reads Count and then Table1 up to that number, so both must agree with the list
    // written here.
    for (int i = 0; i < tables.size(); ++i)
        schema.writeString(kTableListSection, QStringLiteral("Table%1").arg(i + 1), tables.at(i).Name);
    if (kind == TPackKind::Data) {
        schema.writeString(kTableListSection, QStringLiteral("IsDept"), section.IsDept ? "1" : "0");
        schema.writeString(kTableListSection, QStringLiteral("UnitCode"), section.UnitCode);
    }
    schema.writeString(kTableListSection, QStringLiteral("Years"), QString::number(section.Years));
    schema.writeString(kTableListSection, QStringLiteral("BudgetType"), QString::number(section.BudgetType));
    schema.writeString(kTableListSection, QStringLiteral("Type"), section.Type);
    if (!schema.save())
        throw AppError(QStringLiteral("无法写入") + schemaName);

    // The old pack is removed just before the new one is committed. An error while exporting or
    // saving the schema has thrown by then and does not reach this removal.
    if (QFileInfo::exists(target)) {
        SetFileAttr(target, 2);
        if (!QFile::remove(target))
            throw AppError(QStringLiteral("无法删除已有的打包文件：") + target);
    }
    // The schema comes last in names as well as in the archive, because the check below compares
    // the entry list including its order.
    names << schemaName;
    if (!writer.AddFile(schemaName, JoinPath(work.path(), schemaName)) || !writer.Commit())
        throw AppError(QStringLiteral("打包文件写入失败：") + writer.ErrorText());

    // Only a pack that reads back with the password and lists exactly the
    // tables is left for the caller to report as done.
    ArchiveReader check;
    QByteArray stored;
    QFile schemaFile(JoinPath(work.path(), schemaName));
    // The steps depend on each other from left to right and stop at the first failure. Comparing
    // the stored schema byte for byte shows that the password opens the content, not just the list
    // of names.
    const bool readable = check.Open(target, password, PackArchiveLimits()) && check.EntryNames() == names &&
                          check.Read(schemaName, stored) && schemaFile.open(QIODevice::ReadOnly) &&
                          stored == schemaFile.readAll();
    // Closed before the removal, because Windows does not delete a file that is still open.
    check.Close();
    if (!readable) {
        QFile::remove(target);
        throw AppError(QStringLiteral("打包文件校验失败,没有生成打包文件"));
    }
}

TPackReader::TPackReader(QString packPath) : m_path(NormalizePath(packPath)) {}

TPackReader::~TPackReader() = default;

// Reads just the schema, without extracting the tables. Failure is told by false, not by an
// exception, and leaves the section at its default values. The first entry whose name contains
// SCHEMA.INI is taken, which is looser than Unpack, where the whole name must match.
bool TPackReader::ReadSection(TPackSection &section)
{
    section = TPackSection();
    ArchiveReader reader;
    if (!reader.Open(m_path, PackPasswordSetting(), PackArchiveLimits()))
        return false;
    QString schemaEntry;
    for (const QString &name : reader.EntryNames())
        if (name.toUpper().contains(QStringLiteral("SCHEMA.INI"))) {
            schemaEntry = name;
            break;
        }
    QByteArray data;
    if (schemaEntry.isEmpty() || !reader.Read(schemaEntry, data))
        return false;
    // The folder is made when first needed and shared with Unpack and PrivateFile.
    if (!m_dir)
        m_dir = NewUnpackFolder();
    const QString copy = JoinPath(m_dir->path(), QStringLiteral("section.ini"));
    QFile file(copy);
    // IniFile loads from a path, so the bytes take the way through a file. It is closed before
    // loading so that the content has reached the disk, and removed right afterwards.
    if (!m_dir->isValid() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    file.close();
    IniFile ini(copy);
    QFile::remove(copy);
    section.Type = ini.readString(kTableListSection, QStringLiteral("Type"));
    section.UnitCode = ini.readString(kTableListSection, QStringLiteral("UnitCode"));
    section.IsDept = ParseYesNo(ini.readString(kTableListSection, QStringLiteral("IsDept")));
    section.Count = sectionInt(ini, QStringLiteral("Count"));
    section.Years = sectionInt(ini, QStringLiteral("Years"));
    section.BudgetType = sectionInt(ini, QStringLiteral("BudgetType"));
    // Count comes from the pack, so the loop is bounded by the entry limit: -5 reads no name and a
    // huge number stops at maxEntries. section.Count keeps the number as it was written. A missing
    // key adds an empty name, which Unpack skips.
    const int listed = qBound(0, section.Count, PackArchiveLimits().maxEntries);
    for (int i = 1; i <= listed; ++i)
        section.Tables << ini.readString(kTableListSection, QStringLiteral("Table%1").arg(i));
    return true;
}

// Accepts a pack only if its entries are one schema, each wanted table once, and otherwise just
// tolerated tables. All names are checked before anything is extracted, so a refused pack leaves
// no files behind. Layout, LoadWorkTable and ReadTable need a successful call first.
void TPackReader::Unpack(const QStringList &tables, const QStringList &tolerated)
{
    ArchiveReader reader;
    if (!reader.Open(m_path, PackPasswordSetting(), PackArchiveLimits()))
        throw AppError(QStringLiteral("无法打开数据包：") + reader.ErrorText());
    if (!reader.SkippedNames().isEmpty())
        throw AppError(QStringLiteral("数据包中含有带路径的文件：") + reader.SkippedNames().first());
    // Keyed by lower-case file name, so a table asked for twice, or in different case, counts
    // once.
    QMap<QString, QString> wanted; // lower-case file name -> table
    for (const QString &table : tables)
        if (!table.isEmpty())
            wanted.insert((table + QStringLiteral(".TXT")).toLower(), table);
    QSet<QString> passed;
    for (const QString &table : tolerated)
        passed.insert((table + QStringLiteral(".TXT")).toLower());
    QMap<QString, QString> found; // table -> entry name
    QString schemaEntry;
    for (const QString &name : reader.EntryNames()) {
        const QString lower = name.toLower();
        if (lower == u"schema.ini" && schemaEntry.isEmpty()) {
            schemaEntry = name;
        } else if (wanted.contains(lower) && !found.contains(wanted.value(lower))) {
            // An entry that matches a wanted table already found falls through to the error, so
            // two names that differ just in case are refused.
            found.insert(wanted.value(lower), name);
        } else if (passed.contains(lower) && !wanted.contains(lower)) {
            // Taking the name out lets a tolerated file pass once; a second one is refused. Such a
            // file is not extracted.
            passed.remove(lower);
        } else {
            throw AppError(QStringLiteral("数据包中含有不应有的文件：") + name);
        }
    }
    if (schemaEntry.isEmpty())
        throw AppError(QStringLiteral("数据包中缺少") + kStyleSchemaName);
    for (const QString &table : std::as_const(wanted))
        if (!found.contains(table))
            throw AppError(QStringLiteral("数据包中缺少") + table + QStringLiteral(".TXT"));

    if (!m_dir)
        m_dir = NewUnpackFolder();
    if (!m_dir->isValid())
        throw AppError(QStringLiteral("无法建立临时文件夹"));
    // Holds the names exactly as the archive spells them, because the filter compares them with
    // case.
    QSet<QString> extract{schemaEntry};
    for (const QString &name : std::as_const(found))
        extract.insert(name);
    if (reader.ExtractTo(m_dir->path(), [&extract](const QString &name) { return extract.contains(name); }) <
        0)
        throw AppError(QStringLiteral("数据包已损坏：") + reader.ErrorText());
    // Files of an earlier call are forgotten. From here on a table is found by its lower-case
    // name, whatever the spelling of its entry.
    m_files.clear();
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        m_files.insert(it.key().toLower(), JoinPath(m_dir->path(), it.value()));
    if (!m_schema.load(JoinPath(m_dir->path(), schemaEntry)))
        throw AppError(QStringLiteral("无法读取") + schemaEntry);
}

namespace
{
// Deciphers a table's text file and splits and converts each line for its
// layout, handing every value of a row to sink (Null, Integer, Real, Text,
// then EndRow). A text's bytes are UTF-8; lasting tells that they stay put
// until EndRow. Returns whether the Id column, when there is one, came in
// ascending integers. Throws AppError: kDecipherFailed for a line that is
// not the cipher's, the line's number for one that does not fit.
template <typename Sink>
bool readTextTable(const QString &path, const QString &fileName, const QList<TTextColumn> &layout, Sink &sink)
{
    QList<TTextKind> kinds;
    int idColumn = -1;
    for (const TTextColumn &c : layout) {
        // The first column called Id is the one watched. kinds has not grown yet for this column,
        // so its size is the column's index.
        if (idColumn < 0 && c.Name.compare(QStringLiteral("Id"), Qt::CaseInsensitive) == 0)
            idColumn = int(kinds.size());
        kinds << TextKindOf(c.Type).value_or(TTextKind::Text);
    }
    bool inIdOrder = idColumn >= 0;
    // The smallest possible number, so that the first Id passes the comparison whatever it is.
    qlonglong lastId = std::numeric_limits<qlonglong>::min();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(kDecipherFailed);
    const QByteArray key = cipherKey();
    const auto misfit = [&](qint64 lineNo) {
        return AppError(QStringLiteral("%1第%2行与格式不符").arg(fileName).arg(lineNo));
    };
    qint64 lineNo = 0;
    QByteArray plain;
    QByteArray record; // a record whose quoted field goes on over lines
    bool pending = false;
    bool header = true;
    TJetSplitter splitter;
    TJetScalarValue scalar;
    TLineReader lines(file);
    QByteArrayView line;
    while (lines.Next(line)) {
        ++lineNo;
        // The line feed is taken off before the carriage return, the reverse of how they stand in
        // the file. A last line without either is accepted.
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        // A line of fewer than two bytes is refused as well, so a blank line, even at the end of
        // the file, stops the reading.
        if (UnscrambleInto(line.data(), line.size(), key, plain) != UnscrambleStatus::Ok || line.size() < 2)
            throw AppError(kDecipherFailed);
        // The line end removed above is put back between the parts: 1,"a and b" become one record
        // whose text field holds a line break.
        if (pending)
            record.append('\n').append(plain);
        // The split fields point into record or plain. Neither is changed before the next line is
        // deciphered, so the fields last for the whole row although pending is already reset.
        const QByteArray &text = pending ? record : plain;
        const TSplitResult split = splitter.Split(text.constData(), text.size());
        if (split == TSplitResult::NeedMore) {
            if (!pending)
                record = plain;
            pending = true;
            continue;
        }
        pending = false;
        const std::vector<TJetField> &fields = splitter.Fields();
        // Checked for the header as well: its number of fields must match the layout, though its
        // names are not compared.
        if (split == TSplitResult::Bad || qsizetype(fields.size()) != layout.size())
            throw misfit(lineNo);
        if (header) {
            // The header names the layout's columns; the layout decides.
            header = false;
            continue;
        }
        for (int i = 0; i < int(fields.size()); ++i) {
            const TJetField &field = fields[std::size_t(i)];
            const TTextKind kind = kinds.at(i);
            // A NULL text is left to JetScalar, which answers NULL for any kind, so the sink gets
            // one call for each column.
            if (!field.Null && (kind == TTextKind::Text || kind == TTextKind::DateTime)) {
                // Order is vouched for just with integer Ids; a text Id gives that up for the
                // whole table.
                if (i == idColumn)
                    inIdOrder = false;
                // Text goes on as it came: ASCII bytes are already UTF-8. The
                // field's bytes stay put until the row ends.
                if (IsAsciiBytes(field.Data, field.Size)) {
                    sink.Text(i, field.Data, field.Size, true);
                } else {
                    // fromRawData saves a copy of the GBK bytes. The converted text lives just
                    // until the end of this block, so the sink is told with false that it must
                    // copy.
                    const QByteArray utf8 = FromGbk(QByteArray::fromRawData(field.Data, field.Size)).toUtf8();
                    sink.Text(i, utf8.constData(), utf8.size(), false);
                }
                continue;
            }
            if (!JetScalar(field, kind, scalar))
                throw misfit(lineNo);
            if (i == idColumn) {
                // Equal neighbours are allowed. Ids 3, 5, 5 keep the flag, a following 4 clears
                // it, and so does a NULL. Once cleared it stays so.
                inIdOrder = inIdOrder && scalar.Kind == TJetScalarValue::Integer && scalar.Int >= lastId;
                lastId = scalar.Int;
            }
            switch (scalar.Kind) {
            case TJetScalarValue::Null:
                sink.Null(i);
                break;
            case TJetScalarValue::Integer:
                sink.Integer(i, scalar.Int);
                break;
            case TJetScalarValue::Real:
                sink.Real(i, scalar.Number);
                break;
            }
        }
        sink.EndRow();
    }
    // Either a quoted field was still open when the file ended, or there was not even a header
    // line.
    if (pending || lineNo == 0)
        throw misfit(lineNo);
    return inIdOrder;
}

// Stored values: a type byte, then 8 bytes of number or 4 bytes of length
// and the text's bytes.
enum : char { kStoredNull, kStoredInteger, kStoredReal, kStoredText };

// Rows appended to a TPackRows block.
class TRowsSink
{
public:
    // Holds references to the row block's bytes and starts, so both must outlive the sink. It
    // ignores the column index and depends on one call per column in column order, since the block
    // records no columns. The row (7, "ab", NULL) takes 9 + 7 + 1 = 17 bytes, so the next row
    // starts at 17.
    TRowsSink(QByteArray &data, std::vector<qint64> &starts) : m_data(data), m_starts(starts)
    {
        m_starts.push_back(0);
    }
    void Null(int) { m_data.append(kStoredNull); }
    void Integer(int, qlonglong value) { number(kStoredInteger, &value); }
    void Real(int, double value) { number(kStoredReal, &value); }
    void Text(int, const char *utf8, qsizetype size, bool)
    {
        const qint32 length = qint32(size);
        m_data.append(kStoredText);
        m_data.append(reinterpret_cast<const char *>(&length), sizeof length);
        m_data.append(utf8, size);
    }
    void EndRow() { m_starts.push_back(m_data.size()); }
    // The start pushed for the row that never came.
    void Finish() { m_starts.pop_back(); }

private:
    template <typename T> void number(char type, const T *value)
    {
        // Written in the machine's own byte order, as the block stays in memory and readStored
        // copies it back the same way.
        m_data.append(type);
        m_data.append(reinterpret_cast<const char *>(value), sizeof *value);
    }
    QByteArray &m_data;
    std::vector<qint64> &m_starts;
};

// The stored value at p and the place of the next.
struct TStoredValue {
    char Type = kStoredNull;
    qlonglong Int = 0;
    double Real = 0;
    const char *Text = nullptr;
    qint32 Size = 0;
};
// Reads one value and returns where the next begins. Just the members that belong to the type are
// set; the others keep what they held. Text points into the block, so it is good only while the
// block is neither changed nor freed.
const char *readStored(const char *p, TStoredValue &value)
{
    value.Type = *p++;
    switch (value.Type) {
    case kStoredInteger:
        // Values follow each other without padding, so a number may stand at any address; memcpy
        // reads it where a plain pointer access would need alignment.
        std::memcpy(&value.Int, p, sizeof value.Int);
        return p + sizeof value.Int;
    case kStoredReal:
        std::memcpy(&value.Real, p, sizeof value.Real);
        return p + sizeof value.Real;
    case kStoredText:
        std::memcpy(&value.Size, p, sizeof value.Size);
        value.Text = p + sizeof value.Size;
        return value.Text + value.Size;
    default:
        return p;
    }
}

// SQLite's order of stored values under NOCASE: NULL, numbers, texts.
int compareStored(const TStoredValue &a, const TStoredValue &b)
{
    const auto rank = [](char type) { return type == kStoredNull ? 0 : type == kStoredText ? 2 : 1; };
    if (rank(a.Type) != rank(b.Type))
        return rank(a.Type) < rank(b.Type) ? -1 : 1;
    if (a.Type == kStoredText) {
        const int common = qMin(a.Size, b.Size);
        for (int i = 0; i < common; ++i) {
            const int x = std::tolower(static_cast<unsigned char>(a.Text[i]));
            const int y = std::tolower(static_cast<unsigned char>(b.Text[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a.Size == b.Size ? 0 : a.Size < b.Size ? -1 : 1;
    }
    // Two integers are compared as such, because large ones that differ by one can become the same
    // double.
    if (a.Type == kStoredInteger && b.Type == kStoredInteger)
        return a.Int == b.Int ? 0 : a.Int < b.Int ? -1 : 1;
    if (a.Type == kStoredNull)
        return 0;
    const double x = a.Type == kStoredInteger ? double(a.Int) : a.Real;
    const double y = b.Type == kStoredInteger ? double(b.Int) : b.Real;
    return x == y ? 0 : x < y ? -1 : 1;
}
} // namespace

QList<TTextColumn> TPackReader::Layout(const QString &table) const
{
    // The table must have been unpacked, and its name must be a plain identifier because the work
    // table's name is formed from it.
    if (!m_files.contains(table.toLower()) || !IsValidIdentifier(table))
        throw AppError(QStringLiteral("数据包中缺少") + table + QStringLiteral(".TXT"));
    return ReadLayoutSection(m_schema, table + QStringLiteral(".TXT"));
}

// Reads the file into a block, then copies the block into a temporary table named after the table
// with "tmp" added, and returns the number of rows. The block is local and freed on return;
// ReadTable is the way to keep one.
qint64 TPackReader::LoadWorkTable(TConnection db, const QString &table)
{
    const QList<TTextColumn> layout = Layout(table);
    QStringList definitions;
    QStringList names;
    TPackRows rows;
    for (const TTextColumn &c : layout) {
        definitions << QuoteIdentifier(c.Name) + u' ' + SqliteTypeOf(c.Type);
        names << QuoteIdentifier(c.Name);
        rows.m_columns << c.Name;
    }
    TDatabase &database = connected(db);
    // The old flag goes before reading, so a load that fails does not leave a claim about order
    // behind.
    m_inIdOrder.remove(table.toLower());
    TRowsSink sink(rows.m_data, rows.m_starts);
    const bool inIdOrder =
        readTextTable(m_files.value(table.toLower()), table + QStringLiteral(".TXT"), layout, sink);
    sink.Finish();
    const QString work = QStringLiteral("temp.") + QuoteIdentifier(table + QStringLiteral("tmp"));
    // The old work table is dropped only now, after the whole file was read, so a file that does
    // not fit its layout throws before the table is touched.
    database.Exec(QStringLiteral("DROP TABLE IF EXISTS ") + work);
    database.Exec(QStringLiteral("CREATE TEMP TABLE %1 (%2)")
                      .arg(QuoteIdentifier(table + QStringLiteral("tmp")), definitions.join(u',')));
    // The rows go in as read, in one statement.
    std::vector<TPackRowPick> picks(std::size_t(rows.Count()));
    // Each row is picked once in file order, so the work table receives the rows in that order.
    for (std::size_t i = 0; i < picks.size(); ++i)
        picks[i].Row = qint64(i);
    ExecuteOverPackRows(
        db, rows, picks,
        QStringLiteral("INSERT INTO %1 SELECT %2 FROM %3").arg(work, names.join(u','), kPackRowsTable));
    m_columns.insert(table.toLower(), rows.m_columns);
    if (inIdOrder)
        m_inIdOrder.insert(table.toLower());
    return rows.Count();
}

// Keeps the rows in the reader instead of a work table. The earlier rows are dropped before the
// file is read, so after a failure ReadRows gives nullptr rather than old data. Whether the file
// was in Id order is not used here, because IdOrder checks that itself.
const TPackRows &TPackReader::ReadTable(const QString &table)
{
    const QList<TTextColumn> layout = Layout(table);
    TPackRows rows;
    for (const TTextColumn &c : layout) {
        if (rows.m_idColumn < 0 && c.Name.compare(QStringLiteral("Id"), Qt::CaseInsensitive) == 0)
            rows.m_idColumn = int(rows.m_columns.size());
        rows.m_columns << c.Name;
    }
    m_rows.remove(table.toLower());
    TRowsSink sink(rows.m_data, rows.m_starts);
    readTextTable(m_files.value(table.toLower()), table + QStringLiteral(".TXT"), layout, sink);
    sink.Finish();
    // The block grew with spare room, which is given back since it will be kept and not extended.
    rows.m_data.squeeze();
    m_columns.insert(table.toLower(), rows.m_columns);
    return *m_rows.insert(table.toLower(), std::move(rows));
}

// Gives nullptr until ReadTable has succeeded for the table; LoadWorkTable does not fill this.
const TPackRows *TPackReader::ReadRows(const QString &table) const
{
    const auto found = m_rows.constFind(table.toLower());
    return found == m_rows.cend() ? nullptr : &*found;
}

// Just the start of a row is recorded, so the values before the column are read over one by one.
// The row and column must exist. To read several columns of a row, Values does it in one pass.
const char *TPackRows::Field(qint64 row, int column) const
{
    const char *p = m_data.constData() + m_starts[std::size_t(row)];
    TStoredValue value;
    for (int i = 0; i < column; ++i)
        p = readStored(p, value);
    return p;
}

// A number or NULL gives a null view, with no conversion to text. The bytes are UTF-8 and belong
// to the block.
QByteArrayView TPackRows::Text(qint64 row, int column) const
{
    TStoredValue value;
    readStored(Field(row, column), value);
    return value.Type == kStoredText ? QByteArrayView(value.Text, value.Size) : QByteArrayView();
}

// places gives the slot in values for each column, and -1 or a missing entry skips the column.
// With places 2, -1, 0 the first column goes to values[2] and the third to values[0]. values must
// already be long enough for the slots.
void TPackRows::Values(qint64 row, const QList<int> &places, QVariantList &values) const
{
    const char *p = m_data.constData() + m_starts[std::size_t(row)];
    TStoredValue value;
    for (int column = 0; column < m_columns.size(); ++column) {
        // Skipped columns are read too, because that is how p reaches the next value.
        p = readStored(p, value);
        const int slot = column < places.size() ? places.at(column) : -1;
        if (slot < 0)
            continue;
        switch (value.Type) {
        case kStoredInteger:
            values[slot] = QVariant(value.Int);
            break;
        case kStoredReal:
            values[slot] = QVariant(value.Real);
            break;
        case kStoredText:
            values[slot] = QVariant(QString::fromUtf8(value.Text, value.Size));
            break;
        default:
            values[slot] = QVariant();
        }
    }
}

// Returns row numbers, not Ids: for Ids 5, 2, 5 the result is 1, 0, 2. Without an Id column the
// rows keep their file order.
std::vector<qint64> TPackRows::IdOrder() const
{
    std::vector<qint64> order(m_starts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = qint64(i);
    if (m_idColumn < 0)
        return order;
    // The Ids are decoded once here, so a comparison need not walk through the row again.
    std::vector<TStoredValue> ids(order.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        readStored(Field(qint64(i), m_idColumn), ids[i]);
    const auto before = [&ids](qint64 a, qint64 b) {
        return compareStored(ids[std::size_t(a)], ids[std::size_t(b)]) < 0;
    };
    // A file already in order costs one pass. The stable sort leaves rows with equal Ids in file
    // order.
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    return order;
}

// Tells about the last LoadWorkTable of this table; ReadTable does not set it.
bool TPackReader::LoadedInIdOrder(const QString &table) const
{
    return m_inIdOrder.contains(table.toLower());
}

QString TPackReader::PrivateFile(const QString &name) const
{
    // The folder exists only after ReadSection or Unpack has made it, so one of them must have
    // run.
    if (!m_dir || !m_dir->isValid())
        throw AppError(QStringLiteral("无法创建临时文件夹！"));
    return m_dir->filePath(name);
}

// The columns in file order, set by LoadWorkTable and ReadTable; an empty list for a table that
// neither has loaded.
QStringList TPackReader::WorkColumns(const QString &table) const
{
    return m_columns.value(table.toLower());
}

void DropWorkTables(TConnection db, const QStringList &tables)
{
    // Without a connection there is nothing to drop, because SQLite's temporary tables end with
    // their connection. That lets cleanup code call this at any time.
    if (db.IsNull() || !db->Connected())
        return;
    for (const QString &table : tables)
        if (IsValidIdentifier(table))
            db->Exec(QStringLiteral("DROP TABLE IF EXISTS temp.") +
                     QuoteIdentifier(table + QStringLiteral("tmp")));
}

// The picked rows as an eponymous virtual table: a statement reads them
// straight from the block, in the order of the picks.
namespace
{
// Borrowed pointers that are set just while ExecuteOverPackRows runs its statement.
struct TPackRowsSource {
    const TPackRows *Rows = nullptr;
    const std::vector<TPackRowPick> *Picks = nullptr;
};

// What a database keeps of the picked-rows tables: one module for each list
// of columns, registered with the connection's handle when first needed and
// never changed, so that a statement the database keeps prepared always
// reads the columns it was prepared on; the rows come from Current, which
// holds the rows of the one statement running over them.
struct TPackRowsHost {
    struct Module {
        TPackRowsHost *Host = nullptr;
        QStringList Columns;
        int IdColumn = -1;
        QString Table; // the name a statement uses, quoted
    };
    TPackRowsSource Current;
    // SQLite is given the address of a Module, so each is allocated on its own: the vector may
    // grow without moving it.
    std::vector<std::unique_ptr<Module>> Modules;

    const Module &ModuleFor(sqlite3 *db, const TPackRows &rows);
};

// Derived from sqlite3_vtab, so the pointer SQLite hands back can be cast to this type to reach
// the module.
struct TPackRowsTable : sqlite3_vtab {
    const TPackRowsHost::Module *Module = nullptr;
};
} // namespace

// Walks the picks and keeps the current row decoded, so reading several columns does not walk the
// block again. Its source is a copy of the two pointers; the rows and picks behind them must
// outlive the cursor.
class TPackRowsCursor : public sqlite3_vtab_cursor
{
public:
    explicit TPackRowsCursor(TPackRowsSource source) : m_source(source)
    {
        m_values.resize(std::size_t(source.Rows->Columns().size()));
    }
    void Seek(std::size_t at)
    {
        m_at = at;
        // Past the last pick, or with no picks, there is no row to decode. SQLite asks for Eof
        // before it reads a column.
        if (Eof())
            return;
        const TPackRows &rows = *m_source.Rows;
        const char *p = rows.m_data.constData() + rows.m_starts[std::size_t((*m_source.Picks)[at].Row)];
        for (TStoredValue &value : m_values)
            p = readStored(p, value);
    }
    void Next() { Seek(m_at + 1); }
    bool Eof() const { return m_at >= m_source.Picks->size(); }
    std::size_t At() const { return m_at; }
    void Result(sqlite3_context *context, int column) const
    {
        // The column after the row's own is the extra one that rowsConnect declares last. It
        // carries the pick's number, or NULL when the pick has none.
        if (std::size_t(column) >= m_values.size()) {
            const std::optional<qint64> &extra = (*m_source.Picks)[m_at].Extra;
            if (extra)
                sqlite3_result_int64(context, *extra);
            else
                sqlite3_result_null(context);
            return;
        }
        const TStoredValue &value = m_values[std::size_t(column)];
        switch (value.Type) {
        case kStoredInteger:
            sqlite3_result_int64(context, value.Int);
            break;
        case kStoredReal:
            sqlite3_result_double(context, value.Real);
            break;
        case kStoredText:
            // SQLITE_STATIC hands the text over without a copy. That holds because the block stays
            // unchanged until the statement has finished.
            sqlite3_result_text64(context, value.Text, sqlite3_uint64(value.Size), SQLITE_STATIC,
                                  SQLITE_UTF8);
            break;
        default:
            sqlite3_result_null(context);
        }
    }

private:
    TPackRowsSource m_source;
    std::vector<TStoredValue> m_values;
    std::size_t m_at = 0;
};

namespace
{
// Declares the columns in the block's order with the extra one at the end, which is the numbering
// TPackRowsCursor::Result counts on. They carry no types, so they have no affinity to convert
// values by in comparisons. rowsDisconnect frees the table made here.
int rowsConnect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **table, char **)
{
    const auto *module = static_cast<const TPackRowsHost::Module *>(aux);
    QStringList columns;
    for (const QString &name : module->Columns)
        columns << QuoteIdentifier(name);
    columns << kPackRowsExtra;
    const QByteArray declaration = (QStringLiteral("CREATE TABLE x(") + columns.join(u',') + u')').toUtf8();
    const int rc = sqlite3_declare_vtab(db, declaration.constData());
    if (rc != SQLITE_OK)
        return rc;
    auto *made = new TPackRowsTable();
    made->Module = module;
    *table = made;
    return SQLITE_OK;
}

int rowsDisconnect(sqlite3_vtab *table)
{
    // The cast gives delete the real type, which the C struct with no virtual destructor cannot
    // supply.
    delete static_cast<TPackRowsTable *>(table);
    return SQLITE_OK;
}

// Offers a full scan and takes over no condition, so SQLite tests the WHERE terms itself. With no
// rows current a count of 1000 stands in for the estimate.
int rowsBestIndex(sqlite3_vtab *table, sqlite3_index_info *info)
{
    const TPackRowsHost::Module &module = *static_cast<TPackRowsTable *>(table)->Module;
    const TPackRows *rows = module.Host->Current.Rows;
    const qint64 count = rows ? rows->Count() : 1000;
    info->estimatedCost = double(count);
    info->estimatedRows = count;
    // The picks come in Id order, as SQLite would sort them ascending.
    if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == module.IdColumn && module.IdColumn >= 0 &&
        !info->aOrderBy[0].desc)
        info->orderByConsumed = 1;
    return SQLITE_OK;
}

// Outside ExecuteOverPackRows, or when the current rows have other columns, opening fails, so a
// statement that is still prepared cannot read rows that are gone.
int rowsOpen(sqlite3_vtab *table, sqlite3_vtab_cursor **cursor)
{
    const TPackRowsHost::Module &module = *static_cast<TPackRowsTable *>(table)->Module;
    const TPackRowsSource source = module.Host->Current;
    // Read only by the statement ExecuteOverPackRows runs, on rows of the
    // module's columns.
    if (!source.Rows || !source.Picks || source.Rows->Columns() != module.Columns)
        return SQLITE_ERROR;
    *cursor = new TPackRowsCursor(source);
    return SQLITE_OK;
}

int rowsClose(sqlite3_vtab_cursor *cursor)
{
    delete static_cast<TPackRowsCursor *>(cursor);
    return SQLITE_OK;
}

// Starts a scan. In a join SQLite may call it many times on one cursor, so it goes back to the
// first pick each time.
int rowsFilter(sqlite3_vtab_cursor *cursor, int, const char *, int, sqlite3_value **)
{
    static_cast<TPackRowsCursor *>(cursor)->Seek(0);
    return SQLITE_OK;
}

int rowsNext(sqlite3_vtab_cursor *cursor)
{
    static_cast<TPackRowsCursor *>(cursor)->Next();
    return SQLITE_OK;
}

int rowsEof(sqlite3_vtab_cursor *cursor)
{
    return static_cast<TPackRowsCursor *>(cursor)->Eof() ? 1 : 0;
}

int rowsColumn(sqlite3_vtab_cursor *cursor, sqlite3_context *context, int column)
{
    static_cast<TPackRowsCursor *>(cursor)->Result(context, column);
    return SQLITE_OK;
}

// The rowid is the place in the picks, not the row number, so a row picked twice has two rowids.
int rowsRowid(sqlite3_vtab_cursor *cursor, sqlite_int64 *rowid)
{
    *rowid = sqlite_int64(static_cast<TPackRowsCursor *>(cursor)->At());
    return SQLITE_OK;
}

// Without xCreate the module serves just as an eponymous table, usable by its module name with no
// CREATE VIRTUAL TABLE. Without xUpdate the table is read-only.
const sqlite3_module kPackRowsModule = {
    0,              // iVersion
    nullptr,        // xCreate: eponymous only
    rowsConnect,    // xConnect
    rowsBestIndex,  // xBestIndex
    rowsDisconnect, // xDisconnect
    rowsDisconnect, // xDestroy
    rowsOpen,       // xOpen
    rowsClose,      // xClose
    rowsFilter,     // xFilter
    rowsNext,       // xNext
    rowsEof,        // xEof
    rowsColumn,     // xColumn
    rowsRowid,      // xRowid
    nullptr,        // xUpdate
    nullptr,        // xBegin
    nullptr,        // xSync
    nullptr,        // xCommit
    nullptr,        // xRollback
    nullptr,        // xFindFunction
    nullptr,        // xRename
    nullptr,        // xSavepoint
    nullptr,        // xRelease
    nullptr,        // xRollbackTo
    nullptr,        // xShadowName
};

// Returns the module for this list of columns, or registers one named by its place, _pack_rows_1
// being the first. The names must match in order and case. A module's IdColumn is that of the rows
// it was first made for.
const TPackRowsHost::Module &TPackRowsHost::ModuleFor(sqlite3 *db, const TPackRows &rows)
{
    for (const std::unique_ptr<Module> &module : Modules)
        if (module->Columns == rows.Columns())
            return *module;
    auto module = std::make_unique<Module>();
    module->Host = this;
    module->Columns = rows.Columns();
    module->IdColumn = rows.IdColumn();
    const QString name = QStringLiteral("_pack_rows_%1").arg(Modules.size() + 1);
    module->Table = u'"' + name + u'"';
    // SQLite keeps the module's address but gets no destructor for it, because the host owns it.
    // If registration fails the module is freed here and not added to the list.
    if (sqlite3_create_module_v2(db, name.toUtf8().constData(), &kPackRowsModule, module.get(), nullptr) !=
        SQLITE_OK)
        throw AppError(QString::fromUtf8(sqlite3_errmsg(db)));
    Modules.push_back(std::move(module));
    return *Modules.back();
}
} // namespace

// Runs one statement in which kPackRowsTable stands for the picked rows. rows and picks are
// borrowed until it returns. Calls on one database must not be nested, because the inner one would
// clear the rows of the outer one.
void ExecuteOverPackRows(TConnection db, const TPackRows &rows, const std::vector<TPackRowPick> &picks,
                         const QString &statement)
{
    TDatabase &database = connected(db);
    std::shared_ptr<void> &kept = database.Kept("packRows");
    // The host is kept with the database so that its modules last from call to call. A
    // shared_ptr<void> made this way still destroys it as a TPackRowsHost.
    if (!kept)
        kept = std::make_shared<TPackRowsHost>();
    // Held here: a connection that closes drops what it keeps.
    const std::shared_ptr<void> held = kept;
    auto *host = static_cast<TPackRowsHost *>(held.get());
    const TPackRowsHost::Module &module = host->ModuleFor(database.Handle(), rows);
    // Clears the current rows on leaving, also when Exec throws, so that no pointer to the
    // caller's rows stays behind.
    struct Current {
        TPackRowsHost *Host;
        ~Current() { Host->Current = {}; }
    } current{host};
    // Set before Exec, since preparing the statement asks for the row count and running it opens a
    // cursor on these rows.
    host->Current = {&rows, &picks};
    QString sql = statement;
    // replace changes the string it is called on, hence the copy. Every occurrence is replaced, so
    // a statement may read the rows more than once, each time through a cursor of its own.
    database.Exec(sql.replace(kPackRowsTable, module.Table));
}
