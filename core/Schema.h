#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class TDatabase;

// The shipped databases, described once in code. The program creates
// "System_Querrin.mdb" and "Tem_Querrin.mdb" from these definitions when it
// seeds a program folder, and the start-up upgrade brings older files up to
// them. Every table, column and index carries the schema version it appears
// in; a database lists its upgrade steps in version order, and its version is
// that of its last step. To add a table, column or index, add it to the
// definition in Schema.cpp with the next version and add that version's step.

struct ColumnDef {
    ColumnDef(QString columnName, QString columnType, int sinceVersion = 1)
        : name(std::move(columnName)), type(std::move(columnType)), since(sinceVersion)
    {
    }
    QString name;
    QString type; // SQLite column definition after the name, e.g. "TEXT COLLATE NOCASE NOT NULL DEFAULT ''"
    int since = 1;
};

// An index or trigger of a table: its full CREATE statement.
struct IndexDef {
    IndexDef(QString statement, int sinceVersion = 1) : sql(std::move(statement)), since(sinceVersion) {}
    QString sql;
    int since = 1;
};

struct TableDef {
    TableDef(QString tableName, QList<ColumnDef> tableColumns, QStringList tableConstraints = {},
             QList<IndexDef> tableIndexes = {}, QStringList defaultRowColumns = {},
             QList<QVariantList> defaultRows = {}, int sinceVersion = 1)
        : name(std::move(tableName)), columns(std::move(tableColumns)),
          constraints(std::move(tableConstraints)), indexes(std::move(tableIndexes)),
          rowColumns(std::move(defaultRowColumns)), rows(std::move(defaultRows)), since(sinceVersion)
    {
    }
    QString name;
    QList<ColumnDef> columns;
    QStringList constraints;  // table constraints, e.g. "PRIMARY KEY (a, b)"
    QList<IndexDef> indexes;  // created with the table, after it
    QStringList rowColumns;   // columns of the default rows
    QList<QVariantList> rows; // default rows, inserted when the table is created
    int since = 1;
};

struct DatabaseSchema;

// One step of a database's upgrade: what a file of the version before needs
// to become a file of `version`. Steps run in one transaction, in order.
struct SchemaStep {
    int version;
    void (*apply)(TDatabase &conn, const DatabaseSchema &schema, int version);
};

struct DatabaseSchema {
    QString fileName;
    int version = 1; // the last step's
    QList<TableDef> tables;
    QList<SchemaStep> steps; // in ascending version, the first one 1

    const TableDef *table(const QString &name) const; // any case
};

const DatabaseSchema &SystemSchema(); // "System_Querrin.mdb"
const DatabaseSchema &YearlySchema(); // "Tem_Querrin.mdb", copied to every yearly database

QString CreateTableSql(const TableDef &table);
// Creates a new database file at path with every table and default row.
// Throws AppError; an existing file is not touched.
void CreateDatabaseFile(const DatabaseSchema &schema, const QString &path);
// The schema version the file records (PRAGMA user_version); 0 for none.
int StoredSchemaVersion(TDatabase &conn);
// Whether the database open on conn is one of ours: a non-empty file that
// records a schema version, or (older files) holds the definition's first
// table. An empty file or someone else's database is never taken for a new
// one of ours.
bool IsOurDatabase(TDatabase &conn, const DatabaseSchema &schema);
// The step of most versions: what the definition gives `version` (tables,
// with their default rows, indexes and triggers; columns; indexes of tables
// that exist), each where the file lacks it. Tables of earlier versions that
// a file lacks come too, whole. Version 1 also catches up files from before
// versions were recorded.
void AddDefinitionOf(TDatabase &conn, const DatabaseSchema &schema, int version);
// Brings the database open on conn up to schema when the version it records
// is older: the steps after that version in order, then the new version, all
// in one transaction. Returns whether anything was applied. Throws AppError,
// with nothing changed, when the file is not ours, records a version newer
// than the program's, or a step fails (the text names the file and says why).
bool UpgradeToSchema(TDatabase &conn, const DatabaseSchema &schema);
