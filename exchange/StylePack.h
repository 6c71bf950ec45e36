#pragma once

// Template packs: the applied templates of a business year and budget type
// written as a pack, and a pack received in place of the year's templates,
// each copied under new ids and applied.

#include "core/Session.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TCell5;

// The ten template tables and the import settings, in pack order.
const QStringList &StylePackTables();

// One applied template offered for packing.
struct TStyList {
    int Id = 0;
    QString Caption;
    QString ShowStr;
    QString TableName;
    QString RepNum;
};

// Applied templates of the year and budget type by RepNum; empty for a
// budget type whose yearly database the year lacks.
QList<TStyList> LoadStyleList(const TSession &session);
// "2008年住房改革支出预算表样.RAR" / "…决算表样.RAR".
QString StylePackFileName(int year, int budgetType);
// Whether an applied template of the year and budget type was packed before.
// Throws AppError when unread: the window must not skip its question then.
bool StylesPackedBefore(const TSession &session);
// Writes the pack of the templates ids, then marks them packed. Throws
// AppError; a failed marking deletes the pack (kStyleMarkFailed).
void PackStyles(const QList<int> &ids, const TSession &session, const QString &packPath);
inline const QString kStyleMarkFailed = QStringLiteral("数据库操作失败,请稍后再试!");

// The header of a template pack checked for a receiving budget type. Refusal
// holds the message to show; an empty Tables list with an empty Refusal
// means no file was found.
struct TStyleHeader {
    QStringList Tables;  // accepted names (the eleven, in pack order)
    QStringList Ignored; // other names the pack lists; never used
    QString Refusal;
};
TStyleHeader ReadStyleHeader(const QString &packPath, const TSession &session);

// Templates of the year and budget type that an import replaces, as
// "RepNum ShowStr", applied or not; and the number of applied ones (0 when
// the year lacks the database). Both throw AppError when unread.
QStringList StylesToReplace(const TSession &session);
int CountAppliedStyles(const TSession &session);

// The receipt of a template pack in two steps, so that the questions come
// between a pack fully read and checked and the one transaction that
// replaces the templates, and none of them keeps a file locked.
class TStyleReceiveRun
{
public:
    TStyleReceiveRun(QString packPath, TStyleHeader header, TSession session);
    ~TStyleReceiveRun();
    TStyleReceiveRun(const TStyleReceiveRun &) = delete;
    TStyleReceiveRun &operator=(const TStyleReceiveRun &) = delete;

    // Unpacks, deciphers and loads the pack into the connection's temporary
    // work tables and checks its names; writes no database file. Throws
    // AppError (kDecipherFailed for a bad line).
    void Load();
    // Replaces every template of the year and budget type by the pack's, in
    // one transaction on that budget type's connection: deletes the old
    // templates (with their data tables), copies each packed template under a
    // new id (all ids translated), applies it through `cell`, copies the
    // import settings. Returns the new ids. Throws AppError; nothing is
    // changed then and no cached sheet of a new id stays.
    QList<int> Import(TCell5 &cell);

private:
    QString m_path;
    TStyleHeader m_header;
    TSession m_session;
    bool m_loaded = false;
};

// Load and Import at once.
QList<int> ImportStyles(const QString &packPath, const TStyleHeader &header, const TSession &session,
                        TCell5 &cell);
