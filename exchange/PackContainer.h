#pragma once

// The pack: a zip archive under the pack password whose entries are tables
// as delimited text files ("T.TXT"), every line enciphered with the text-line
// cipher, plus one plain schema file with the text layouts and the section
// [TableNameList]. Data packs carry report data upward, template packs carry
// templates downward; both use this container.
//
// A pack is outside input. The reader takes only flat entry names, only the
// tables the caller accepts, caps sizes, unpacks into a private temporary
// folder, checks every column name of a layout and binds every value.

#include "core/Database.h"
#include "exchange/JetText.h"
#include "platform/Archive.h"
#include "platform/IniFile.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>
#include <vector>

class WorkingFolder;

inline const QString kDataSchemaName = QStringLiteral("SCHEMA.INI");
inline const QString kStyleSchemaName = QStringLiteral("schema.ini");
inline const QString kTableListSection = QStringLiteral("TableNameList");
inline const QString kDecipherFailed = QStringLiteral("文件解密失败,请稍后再试!");
inline const QString kEncipherFailed = QStringLiteral("文件加密失败,请稍后再试!");

enum class TPackKind { Data, Style };

// The keys of [TableNameList]; a missing key reads as empty or 0.
struct TPackSection {
    int Count = 0;
    QStringList Tables;  // Table1 .. Table + Count
    bool IsDept = false; // written in data packs only, read by nobody
    QString UnitCode;    // data packs only
    int Years = 0;
    int BudgetType = 0;
    QString Type; // "Report" or "Style"
};

// One table of a pack being written: the rows of Select (values bound from
// Params) on database Db, then ExtraRows (values in Select's column
// order). The layout takes its types from the columns of LayoutTable.
struct TPackTable {
    QString Name;
    TConnection Db;
    QString Select;
    QVariantList Params;
    QString LayoutTable;
    QList<QVariantList> ExtraRows;
};

// Writes the pack at packPath (a temporary file renamed into place), then
// opens it again with the pack password and compares its entries with the
// table list; a pack that does not read back is deleted. Text files are
// composed in a private temporary folder, so nothing else is written.
// Throws AppError (kEncipherFailed when a text file cannot be written).
void WritePack(const QString &packPath, const QList<TPackTable> &tables, const TPackSection &section,
               TPackKind kind);

// Caps of what a pack may hold; tests may lower them.
ArchiveLimits &PackArchiveLimits();

// The rows of one table read by TPackReader::ReadTable: each value in the
// storage class a work table of the table's layout would give it, held in
// one compact block until the rows are written where they belong.
class TPackRows
{
public:
    const QStringList &Columns() const { return m_columns; }
    qint64 Count() const { return qint64(m_starts.size()); }
    // The UTF-8 text of column in row; a null view when the value is no text.
    QByteArrayView Text(qint64 row, int column) const;
    // The values of row as a work table would give them (a null QVariant
    // for NULL), reading the row once: column c's value goes to
    // values[places[c]], a column whose slot is -1 is passed over.
    void Values(qint64 row, const QList<int> &places, QVariantList &values) const;
    // The rows in the order "ORDER BY Id" gives a work table of them (NULL
    // first, numbers before texts, texts without ASCII case, ties as read);
    // as read when there is no Id column.
    std::vector<qint64> IdOrder() const;

    int IdColumn() const { return m_idColumn; }

private:
    friend class TPackReader;
    friend class TPackRowsCursor;
    const char *Field(qint64 row, int column) const;

    QStringList m_columns;
    int m_idColumn = -1;
    QByteArray m_data;
    std::vector<qint64> m_starts;
};

// A row of a TPackRows picked for a statement, with one value of its own
// (an integer, or NULL when absent).
struct TPackRowPick {
    qint64 Row = 0;
    std::optional<qint64> Extra;
};
// The picked rows as a statement reads them: the table kPackRowsTable with
// the columns of the rows and then the column kPackRowsExtra, both as
// written in a statement. Their names start with "_", as no table of the
// program's and no column of a layout does, so neither can be mistaken.
inline const QString kPackRowsTable = QStringLiteral("\"_pack_rows\"");
inline const QString kPackRowsExtra = QStringLiteral("\"_pack_extra\"");
// Runs statement (typically INSERT ... SELECT ... FROM kPackRowsTable) on
// the database, like any statement of it, with picks readable as
// kPackRowsTable, in the order given;
// "ORDER BY" the rows' Id column reads them in that order, so picks must
// follow TPackRows::IdOrder. The rows reach their table in one statement,
// never through a work table. Throws AppError with SQLite's message.
void ExecuteOverPackRows(TConnection db, const TPackRows &rows, const std::vector<TPackRowPick> &picks,
                         const QString &statement);

class TPackReader
{
public:
    explicit TPackReader(QString packPath);
    ~TPackReader();
    TPackReader(const TPackReader &) = delete;
    TPackReader &operator=(const TPackReader &) = delete;

    // Reads [TableNameList] from the entry whose name contains "schema.ini"
    // (any case). False when the archive cannot be read with the pack
    // password or holds no schema file: a pack of another kind.
    bool ReadSection(TPackSection &section);

    // Checks the entries against tables (the accepted table names; the schema
    // file besides them and nothing else, each name once) and unpacks them
    // into a private temporary folder. Entries of the tolerated tables (listed
    // by the pack, not used by the reader) may be present and stay packed.
    // Throws AppError.
    void Unpack(const QStringList &tables, const QStringList &tolerated = {});

    // Deciphers table's text file and loads it into the work table
    // table + "tmp" of the database's private temporary schema (a work
    // table of that name is replaced). Loading writes none of the database
    // files, so a receipt reads and checks the whole pack and asks its
    // questions before it takes any lock, and a killed run leaves nothing
    // behind. Returns the rows loaded. Throws AppError:
    // kDecipherFailed for a line that is not the cipher's, or the reason a
    // line does not fit its layout.
    qint64 LoadWorkTable(TConnection db, const QString &table);
    // Deciphers and checks table's text file as LoadWorkTable does, failing
    // on the same lines with the same errors, but keeps the rows in memory
    // instead of a work table: a table whose rows nothing reads before they
    // are written is then written once, straight into its own table.
    const TPackRows &ReadTable(const QString &table);
    // The rows ReadTable read for table; nullptr when it read none.
    const TPackRows *ReadRows(const QString &table) const;
    // The checked layout of a table of the unpacked pack. Throws AppError.
    QList<TTextColumn> Layout(const QString &table) const;
    // Column names of a loaded table's layout.
    QStringList WorkColumns(const QString &table) const;
    // True when every line of the loaded table had an integer Id no smaller
    // than the line before: its stored order is then an order by Id.
    bool LoadedInIdOrder(const QString &table) const;
    // A file of the reader's private folder (made by Unpack), which goes
    // with the reader, and which the next start removes after a kill.
    QString PrivateFile(const QString &name) const;

private:
    QString m_path;
    std::unique_ptr<WorkingFolder> m_dir;
    IniFile m_schema;
    QMap<QString, QString> m_files; // lower-case table name -> extracted file
    QMap<QString, QStringList> m_columns;
    QSet<QString> m_inIdOrder;       // lower-case table names
    QMap<QString, TPackRows> m_rows; // lower-case table name -> rows read by ReadTable
};

// Drops the work tables that LoadWorkTable created on the database.
void DropWorkTables(TConnection db, const QStringList &tables);
