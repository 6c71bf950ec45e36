/*
 * Keeps, inside a database file, a table of links whose rows each name a table that lives in
 * another file, and tells whether a file holds or links a province table. LinkTable checks both
 * files, writes the record through a handle of its own and then makes the connections open on the
 * target attach their sources. recordedSource shortens the path that is stored and sourceFileOf
 * turns it back into a full one, so the two must change together.
 */
#include "core/Database.h"
#include "core/DatabaseInternal.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace dbdetail
{
QString linkTableDdl()
{
    // NOCASE on the primary key makes two link names that differ only in ASCII case collide. IF
    // NOT EXISTS lets LinkTable run this before each insert.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (LinkName TEXT NOT NULL COLLATE NOCASE PRIMARY KEY, "
                          "RemoteTable TEXT NOT NULL COLLATE NOCASE, SourceDb TEXT NOT NULL)")
        .arg(QLatin1String(kLinkTableName));
}

QStringList mainTables(sqlite3 *db)
{
    QStringList names;
    // The underscore is a wildcard in LIKE, so it is escaped; otherwise a table such as "sqliteX1"
    // would be left out with SQLite's own. No error is passed on: a failed read, or a null db,
    // just ends the list early.
    runSql(db,
           QStringLiteral(
               "select name from main.sqlite_master where type='table' and name not like 'sqlite\\_%' "
               "escape '\\' order by name"),
           {}, nullptr, [&names](sqlite3_stmt *st) { names << columnValue(st, 0).toString(); });
    return names;
}

QList<LinkRecord> links(sqlite3 *db)
{
    QList<LinkRecord> out;
    // The link table is created with the first link, so a file without it simply has no links.
    if (!mainTables(db).contains(QLatin1String(kLinkTableName), Qt::CaseInsensitive))
        return out;
    runSql(db,
           QStringLiteral("select LinkName, RemoteTable, SourceDb from main.%1 order by rowid")
               .arg(QLatin1String(kLinkTableName)),
           {}, nullptr, [&out](sqlite3_stmt *st) {
               out.append({columnValue(st, 0).toString(), columnValue(st, 1).toString(),
                           columnValue(st, 2).toString()});
           });
    return out;
}

// Links keep the source's bare file name when it sits beside the yearly
// file, so a program folder can move as a whole.
QString recordedSource(const QString &sourceFile, const QString &targetFile)
{
    const QFileInfo source(sourceFile);
    // With the target D:/p/b.db, the source D:/p/a.db is recorded as "a.db", while D:/q/a.db keeps
    // its full path.
    if (source.absolutePath() == QFileInfo(targetFile).absolutePath())
        return source.fileName();
    return source.absoluteFilePath();
}

// Reverses recordedSource: a bare name is looked up in the folder where targetFile is now, not
// where it was when the link was made.
QString sourceFileOf(const QString &recorded, const QString &targetFile)
{
    if (QFileInfo(recorded).isAbsolute())
        return canonicalFile(recorded);
    return canonicalFile(JoinPath(QFileInfo(targetFile).absolutePath(), recorded));
}
} // namespace dbdetail

using namespace dbdetail;

namespace
{
// A connection already open on the file sees its own open transaction (a
// table created in it); a separate handle would be locked out of the changed
// schema until the commit. Throws AppError when the file cannot be opened.
sqlite3 *handleFor(TDatabases &svr, const QString &file, Handle &owned)
{
    if (TDatabase *db = svr.OfFile(file))
        return db->Handle();
    QString error;
    // Only a handle opened here goes into owned, which closes it at the end of the caller's scope.
    // The handle of an open connection stays with that connection.
    owned.db = openHandle(file, false, &error);
    if (!owned.db)
        throw AppError(error);
    return owned.db;
}
} // namespace

bool TDatabases::HasProvinceTable(const QString &fileName)
{
    const QString resolved = ResolvePath(fileName);
    if (!QFileInfo(resolved).isFile())
        throw AppError(QStringLiteral("找不到文件") + fileName);
    Handle owned;
    sqlite3 *db = handleFor(*this, canonicalFile(resolved), owned);
    for (const QString &name : mainTables(db))
        if (name.toUpper() == QLatin1String("PROVINCE"))
            return true;
    // Linked tables are not in the file's own sqlite_master, so the link records are searched as
    // well.
    for (const LinkRecord &link : links(db))
        if (link.linkName.toUpper() == QLatin1String("PROVINCE"))
            return true;
    return false;
}

void TDatabases::LinkTable(const QString &sourceDb, const QString &targetDb, const QString &remoteTable,
                           const QString &linkName)
{
    if (remoteTable.compare(linkName, Qt::CaseInsensitive) != 0)
        throw AppError(QStringLiteral("链接表的名称必须与源表相同: ") + linkName);
    const QString sourceResolved = ResolvePath(sourceDb);
    const QString targetResolved = ResolvePath(targetDb);
    if (!QFileInfo(sourceResolved).isFile())
        throw AppError(QStringLiteral("找不到文件") + sourceDb);
    if (!QFileInfo(targetResolved).isFile())
        throw AppError(QStringLiteral("找不到文件") + targetDb);
    const QString source = canonicalFile(sourceResolved);
    const QString target = canonicalFile(targetResolved);
    QString error;
    {
        // The scope closes a handle opened on the source before the target is opened.
        Handle src;
        if (!mainTables(handleFor(*this, source, src)).contains(remoteTable, Qt::CaseInsensitive))
            throw AppError(QStringLiteral("源数据库中没有表") + remoteTable);
    }
    {
        // The record is written through a separate handle even when a connection has the target
        // open. It is closed at the end of this scope, before those connections attach the new
        // source.
        Handle tgt{openHandle(target, false, &error)};
        if (!tgt.db)
            throw AppError(error);
        const QStringList existing = mainTables(tgt.db);
        bool clash = existing.contains(linkName, Qt::CaseInsensitive) &&
                     linkName.compare(QLatin1String(kLinkTableName), Qt::CaseInsensitive) != 0;
        for (const LinkRecord &link : links(tgt.db))
            clash = clash || link.linkName.compare(linkName, Qt::CaseInsensitive) == 0;
        if (clash)
            throw AppError(QStringLiteral("表") + linkName + QStringLiteral("已经存在"));
        // The table must exist before the insert is prepared; when creating it fails, || skips the
        // insert and error keeps the first message.
        if (!runSql(tgt.db, linkTableDdl(), {}, &error) ||
            !runSql(tgt.db,
                    QStringLiteral("insert into %1 (LinkName, RemoteTable, SourceDb) values (?, ?, ?)")
                        .arg(QLatin1String(kLinkTableName)),
                    {linkName, remoteTable, recordedSource(source, target)}, &error))
            throw AppError(error);
    }
    // Connections already open on the target take up the new link without being reopened. The
    // comparison relies on target being canonical.
    TDatabase *all[] = {&ADOConn, &ADOConn_Yu, &ADOConn_Jue, &ADOConn_tmp};
    for (TDatabase *c : all)
        if (c->Connected() && c->FileName() == target)
            c->attachLinkedSources();
}
