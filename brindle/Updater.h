#pragma once

// The updater: publishes update files into the server database's table
// Updater, and brings the changed ones down to a client through the
// application server.

#include "brindle/ConnectionSettings.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What the updater tells its progress window; the window of the library
// implements it, logic-only callers leave it out.
class UpdaterProgress
{
public:
    virtual ~UpdaterProgress() = default;
    virtual void ShowWindow() {}
    virtual void HideWindow() {}
    virtual void ClearTexts() {}
    virtual void SetMsgText(const QString &) {}
    virtual void SetFileStepText(const QString &) {}
    virtual void SetAllStepText(const QString &) {}
    virtual void SetAllMax(int) {}
    virtual void SetFileMax(int) {}
    virtual void StepAll() {}
    virtual void StepFile() {}
    virtual void ResetAllStep() {}
    virtual void ResetFileStep() {}
    // reason: why, in the words of the server or the system; may be empty.
    virtual void ShowFailure(const QString & /*reason*/) {}
};

namespace brindle
{
// Result codes of the updater.
enum UpdaterCode : int {
    kUpdateOk = 0,
    kConnectFailed = 200,
    kZipFailed = 201,
    kClearFailed = 202,
    kStoreFailed = 203,
    kUnzipFailed = 204,
    kDownloadFailed = 205,
};
// A zipped file this big or bigger is stored in five chunks.
inline constexpr qint64 kWholeChunkLimit = 524288;
// The largest zip a row can take: its chunks reach the database together.
inline constexpr qint64 kMaxZipBytes = qint64(1000) * 1024 * 1024;
// The message of a failure code; empty for success and counts.
QString UpdaterCodeMessage(int code);
} // namespace brindle

class TUpdater
{
public:
    // Tests the settings and opens the server database when they pass.
    TUpdater(const TDBCntInfo &info, UpdaterProgress *progress = nullptr);
    ~TUpdater();
    TUpdater(const TUpdater &) = delete;
    TUpdater &operator=(const TUpdater &) = delete;

    // Whether the connection test at construction failed (the caller says so).
    bool ConnectionTestFailed() const { return !db.IsOpen(); }

    void AddFile(const QString &path, const QString &version);
    static QString GetZipName(const QString &path);

    // Replaces the rows of Updater by the added files, all or nothing:
    // 0, or 200, 201, 202, 203.
    int UploadFiles();

    // Downloads the changed files into "UFiles": the number downloaded (1
    // from 100 on), or 200, 204, 205. appServerDown tells a caller that the
    // application server did not answer at all (the question about it).
    int DownloadFiles(bool *appServerDown = nullptr);

private:
    UpdaterProgress &progress();

    TServerDb db;
    UpdaterProgress *progressWindow;
    QStringList files;
    QStringList versions;
};

// A new archive at zipName holding the file src under its bare name; the old
// archive is replaced only when the new one is complete. false when nothing
// was stored (a missing source changes nothing).
bool ZipOneFile(const QString &src, const QString &zipName);
// Extracts every entry into the existing folder dir, replacing files of the
// same names: the number extracted, 0 when nothing was, also when any entry
// would leave the folder (then nothing is written).
int UnzipToDir(const QString &zipName, const QString &dir);

// One row of the application server's answer. Its zip is written to a file
// as it arrives, never held whole.
struct TDownFileRow {
    QString FileName;
    QString FileVer;
    int FilePos = 0;
    QString ZipPath; // the chunks FileData1..FilePos joined; empty when not fetched
    QString Problem; // why the row cannot be used; empty when it can
};

// Reads getDownFile's answer as it arrives: per row a line of JSON naming
// the row and the sizes of its chunks, then the chunks' bytes; at the end
// the line {"End": rows}. The rows that wanted() accepts are written to
// zipFolder/FileName.zip; the others' bytes are passed over.
class TDownFileReader
{
public:
    using Wanted = std::function<bool(const TDownFileRow &)>;
    TDownFileReader(const QString &zipFolder, Wanted wanted);
    ~TDownFileReader();
    TDownFileReader(const TDownFileReader &) = delete;
    TDownFileReader &operator=(const TDownFileReader &) = delete;

    // false when the answer is not a data packet or a zip cannot be
    // written (reason tells which); nothing more is taken then.
    bool Feed(const char *data, qsizetype size);
    // true when the answer ended whole.
    bool Finish();
    // Removes the zips written, for an answer that failed.
    void Discard();

    QList<TDownFileRow> rows;
    QString reason;

private:
    bool takeLine();
    bool fail(const QString &why);

    QString folder;
    Wanted wanted;
    QByteArray line;
    qint64 remaining = 0; // bytes of the current row still to come
    std::unique_ptr<QFile> zip;
    QSet<QString> zipPaths;
    bool ended = false;
    bool failed = false;
};

// The application server's getDownFile: its rows, or why there are none.
struct TDownFileAnswer {
    enum Outcome { Rows, NotConfigured, ServerDown, Failed } outcome = Failed;
    QList<TDownFileRow> rows;
    QString reason;
};
// An answer that fails leaves no zip behind.
TDownFileAnswer CallGetDownFile(const TAppSvrInfo &server, const QString &zipFolder,
                                const TDownFileReader::Wanted &wanted);
