#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class TAdoConnection;

// The shipped databases, described once in code. The program creates
// "System_Querrin.mdb" and "Tem_Querrin.mdb" from these definitions when it
// seeds a program folder, and the start-up upgrade brings older files up to
// them (missing tables and columns are added). To add a table or column, add
// it to the definition in Schema.cpp with the schema version it appears in
// and raise that database's version.

struct ColumnDef {
    ColumnDef(QString columnName, QString columnType, int sinceVersion = 1)
        : name(std::move(columnName)), type(std::move(columnType)), since(sinceVersion)
    {
    }
    QString name;
    QString type; // SQLite column definition after the name, e.g. "TEXT COLLATE NOCASE NOT NULL DEFAULT ''"
    int since = 1;
};

struct TableDef {
    TableDef(QString tableName, QList<ColumnDef> tableColumns, QStringList tableConstraints = {},
             QStringList tableIndexes = {}, QStringList defaultRowColumns = {},
             QList<QVariantList> defaultRows = {}, int sinceVersion = 1)
        : name(std::move(tableName)), columns(std::move(tableColumns)),
          constraints(std::move(tableConstraints)), indexes(std::move(tableIndexes)),
          rowColumns(std::move(defaultRowColumns)), rows(std::move(defaultRows)), since(sinceVersion)
    {
    }
    QString name;
    QList<ColumnDef> columns;
    QStringList constraints;  // table constraints, e.g. "PRIMARY KEY (a, b)"
    QStringList indexes;      // full CREATE INDEX statements
    QStringList rowColumns;   // columns of the default rows
    QList<QVariantList> rows; // default rows, inserted when the table is created
    int since = 1;
};

struct DatabaseSchema {
    QString fileName;
    int version = 1;
    QList<TableDef> tables;

    const TableDef *table(const QString &name) const; // any case
};

const DatabaseSchema &SystemSchema(); // "System_Querrin.mdb"
const DatabaseSchema &YearlySchema(); // "Tem_Querrin.mdb", copied to every yearly database

QString CreateTableSql(const TableDef &table);
// Creates a new database file at path with every table and default row.
// Throws AppError; an existing file is not touched.
void CreateDatabaseFile(const DatabaseSchema &schema, const QString &path);
// The schema version the file records (PRAGMA user_version); 0 for none.
int StoredSchemaVersion(TAdoConnection &conn);
// Whether the database open on conn is one of ours: a non-empty file that
// records a schema version, or (older files) holds the definition's first
// table. An empty file or someone else's database is never taken for a new
// one of ours.
bool IsOurDatabase(TAdoConnection &conn, const DatabaseSchema &schema);
// Brings the database open on conn up to schema when the version it records
// is older: missing tables (with their default rows), columns and indexes,
// then the new version, all in one transaction. Returns whether anything was
// applied. Throws AppError, with nothing changed, when the file is not ours
// or a statement fails (the text says which file and why).
bool UpgradeToSchema(TAdoConnection &conn, const DatabaseSchema &schema);
