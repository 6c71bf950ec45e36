#include "brindle/Updater.h"

#include "brindle/untConsts.h"
#include "platform/AppError.h"
#include "platform/Archive.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <libpq-fe.h>

#include <cstdio>

namespace
{
const QString kNamesRecord = QStringLiteral("cltofl.rec");
const QString kVersionsRecord = QStringLiteral("cltovl.rec");

// How long a publisher waits for another publisher's lock on the table
// when neither the database nor the role sets a bound of its own.
const char *const kDefaultLockTimeout = "SET LOCAL lock_timeout = '60s'";

const char *const kInsertRow = "INSERT INTO Updater (FileOrder, FileName, FileVer, FilePos, FileData1, "
                               "FileData2, FileData3, FileData4, FileData5) "
                               "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)";

// Rolls back unless committed, so a failure anywhere leaves the last
// complete publish in the table.
class PublishTransaction
{
public:
    explicit PublishTransaction(TServerDb &db, QString *reason) : db(db) { open = db.Exec("BEGIN", reason); }
    ~PublishTransaction()
    {
        if (open)
            db.Exec("ROLLBACK");
    }
    bool Began() const { return open; }
    bool Commit(QString *reason)
    {
        open = false;
        return db.Exec("COMMIT", reason);
    }

private:
    TServerDb &db;
    bool open = false;
};

// Takes the table for this publish: a second publisher waits here, a bounded
// time, until the first has committed or rolled back; the application server
// keeps reading the last complete publish meanwhile. Then empties it.
bool ClearTable(TServerDb &db, QString *reason)
{
    const auto bound = db.Value("SHOW lock_timeout", reason);
    if (!bound)
        return false;
    if (*bound == QLatin1String("0") && !db.Exec(kDefaultLockTimeout, reason))
        return false;
    return db.Exec("LOCK TABLE Updater IN EXCLUSIVE MODE", reason) && db.Exec("DELETE FROM Updater", reason);
}

// Stores one row; the chunks go in as binary values.
bool InsertRow(TServerDb &db, int order, const QString &name, const QString &version,
               const QList<QByteArray> &chunks, QString *reason)
{
    const QByteArray texts[] = {QByteArray::number(order), name.toUtf8(), version.toUtf8(),
                                QByteArray::number(chunks.size())};
    const char *values[9] = {};
    int lengths[9] = {};
    int formats[9] = {};
    for (int i = 0; i < 4; ++i)
        values[i] = texts[i].constData();
    for (int c = 0; c < chunks.size() && c < 5; ++c) {
        values[4 + c] = chunks[c].constData();
        lengths[4 + c] = int(chunks[c].size());
        formats[4 + c] = 1;
    }
    PGresult *result = PQexecParams(db.Handle(), kInsertRow, 9, nullptr, values, lengths, formats, 0);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok && reason)
        *reason = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    PQclear(result);
    return ok;
}

// The zip's bytes as the table keeps them: whole below the limit, else five
// chunks of which the last takes the remainder; read straight into the
// chunks, so the zip is held once.
QList<QByteArray> ReadChunks(QFile &zip)
{
    const qint64 size = zip.size();
    const qint64 part = size < brindle::kWholeChunkLimit ? size : size / 5;
    QList<QByteArray> chunks;
    for (int c = 0; c < (size < brindle::kWholeChunkLimit ? 1 : 5); ++c) {
        const qint64 length = c == 4 ? size - 4 * part : part;
        chunks << zip.read(length);
        if (chunks.last().size() != length)
            throw AppError(QStringLiteral("cannot read ") + zip.fileName());
    }
    return chunks;
}

// One entry per line; a record that is missing reads as empty.
QStringList ReadRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void WriteRecord(const QString &path, const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(QStringLiteral("cannot write ") + path + u' ' + file.errorString());
}

// The two records must never describe different runs: the names go first, so
// that a run cut short leaves no names, and the next run fetches everything.
void WriteRecords(const QString &folder, const QStringList &names, const QStringList &versions)
{
    const QString namesPath = JoinPath(folder, kNamesRecord);
    if (QFileInfo::exists(namesPath) && !QFile::remove(namesPath))
        throw AppError(QStringLiteral("cannot remove ") + namesPath);
    WriteRecord(JoinPath(folder, kVersionsRecord), versions);
    WriteRecord(namesPath, names);
}

bool Unchanged(const QStringList &oldNames, const QStringList &oldVersions, const TDownFileRow &row)
{
    for (qsizetype i = 0; i < oldNames.size(); ++i)
        if (oldNames[i].compare(row.FileName, Qt::CaseInsensitive) == 0)
            return oldVersions.value(i) == row.FileVer;
    return false;
}

// rename() replaces a file of the same name in one step and never follows a
// link standing there.
void MoveFilesInto(const QString &from, const QString &to)
{
    const QStringList names = QDir(from).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        if (std::rename(QFile::encodeName(JoinPath(from, name)).constData(),
                        QFile::encodeName(JoinPath(to, name)).constData()) != 0)
            throw AppError(QStringLiteral("cannot move ") + name);
}

void MakeFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("cannot create ") + folder);
}
} // namespace

QString brindle::UpdaterCodeMessage(int code)
{
    switch (code) {
    case kConnectFailed:
        return kMsgConnectFailed;
    case kZipFailed:
        return kMsgZipFailed;
    case kClearFailed:
        return kMsgClearFailed;
    case kStoreFailed:
        return kMsgStoreFailed;
    case kUnzipFailed:
        return kMsgUnzipFailed;
    case kDownloadFailed:
        return kMsgDownloadFailed;
    default:
        return {};
    }
}

TUpdater::TUpdater(const TDBCntInfo &info, UpdaterProgress *progress) : progressWindow(progress)
{
    db.Open(info);
}

TUpdater::~TUpdater() = default;

UpdaterProgress &TUpdater::progress()
{
    static UpdaterProgress silent;
    return progressWindow ? *progressWindow : silent;
}

void TUpdater::AddFile(const QString &path, const QString &version)
{
    files << path;
    versions << version;
}

QString TUpdater::GetZipName(const QString &path)
{
    return QFileInfo(NormalizePath(path)).fileName() + QStringLiteral(".zip");
}

int TUpdater::UploadFiles()
{
    using namespace brindle;
    UpdaterProgress &window = progress();
    window.ClearTexts();
    window.ShowWindow();
    QString reason;
    const auto fail = [&window, &reason](int code) {
        window.ShowFailure(reason);
        return code;
    };
    window.SetMsgText(kStepDbInit);
    window.SetAllStepText(kStepConnecting);
    window.SetAllMax(1);
    if (!db.IsOpen())
        return fail(kConnectFailed);
    PublishTransaction transaction(db, &reason);
    if (!transaction.Began())
        return fail(kConnectFailed);

    window.StepAll();
    window.SetAllStepText(kStepConnected);
    window.ResetAllStep();
    window.SetAllStepText(kStepClearing);
    window.SetAllMax(1);
    if (!ClearTable(db, &reason))
        return fail(kClearFailed);
    window.StepAll();
    window.SetAllStepText(kStepCleared);
    window.SetMsgText(kStepDbInitDone);

    try {
        window.SetMsgText(kStepStoring);
        window.ResetAllStep();
        window.SetAllStepText(kStepOverall);
        window.SetAllMax(int(files.size()));
        const QString temp = JoinPath(ProgramFolder(), QStringLiteral("Temp"));
        MakeFolder(temp);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString name = QFileInfo(NormalizePath(files[i])).fileName();
            const QString zipPath = JoinPath(temp, GetZipName(files[i]));
            window.ResetFileStep();
            window.SetFileStepText(kStepZipping + name);
            if (!ZipOneFile(NormalizePath(files[i]), zipPath)) {
                window.HideWindow();
                return kZipFailed;
            }
            window.SetFileStepText(kStepZipped);
            window.ResetFileStep();
            window.SetFileStepText(kStepStoringFile + name);

            QFile zipFile(zipPath);
            if (!zipFile.open(QIODevice::ReadOnly))
                throw AppError(QStringLiteral("cannot read ") + zipPath);
            // One row travels to the database in one message, which the
            // server takes up to 1 GiB: a bigger zip is refused here, before
            // anything is stored, rather than found out by the clients.
            if (zipFile.size() > kMaxZipBytes) {
                QFile::remove(zipPath);
                throw AppError(QStringLiteral("%1: zipped %2 MiB, more than the %3 MiB a row can hold")
                                   .arg(name)
                                   .arg(zipFile.size() / (1024 * 1024))
                                   .arg(kMaxZipBytes / (1024 * 1024)));
            }
            const QList<QByteArray> chunks = ReadChunks(zipFile);
            zipFile.close();
            if (chunks.size() > 1) {
                window.SetFileMax(int(chunks.size()));
                for (qsizetype c = 0; c < chunks.size(); ++c)
                    window.StepFile();
            }
            if (!InsertRow(db, int(i) + 1, name, versions[i], chunks, &reason))
                throw AppError(reason);
            window.StepFile();

            window.SetFileStepText(kStepDeletingTemp);
            QFile::remove(zipPath);
            window.StepAll();
        }
        if (!transaction.Commit(&reason))
            throw AppError(reason);
    } catch (const AppError &error) {
        reason = error.message();
        return fail(kStoreFailed);
    } catch (const std::exception &error) {
        reason = QString::fromUtf8(error.what());
        return fail(kStoreFailed);
    }
    window.SetMsgText(kStepDone);
    window.HideWindow();
    return kUpdateOk;
}

int TUpdater::DownloadFiles(bool *appServerDown)
{
    using namespace brindle;
    if (appServerDown)
        *appServerDown = false;
    const QString folder = ProgramFolder();
    const QStringList oldNames = ReadRecord(JoinPath(folder, kNamesRecord));
    const QStringList oldVersions = ReadRecord(JoinPath(folder, kVersionsRecord));

    UpdaterProgress &window = progress();
    window.ClearTexts();
    window.SetMsgText(kStepDbInit);
    window.SetAllStepText(kStepConnecting);
    window.SetAllMax(2);
    window.StepAll();

    // The zips arrive in "Temp" while the answer is read: only the rows that
    // changed are written, each as its bytes come.
    const QString temp = JoinPath(folder, QStringLiteral("Temp"));
    const QString target = JoinPath(folder, QStringLiteral("UFiles"));
    TAppSvrInfo server;
    TDownFileAnswer answer;
    bool shown = false;
    if (!GetAppSvrInfo(server)) {
        answer.outcome = TDownFileAnswer::NotConfigured;
    } else if (!QDir().mkpath(temp)) {
        answer.reason = QStringLiteral("cannot create ") + temp;
    } else {
        // The window comes up as the first changed file starts to arrive: a
        // large one takes a while.
        answer = CallGetDownFile(server, temp, [&](const TDownFileRow &row) {
            if (Unchanged(oldNames, oldVersions, row))
                return false;
            if (!shown)
                window.ShowWindow();
            shown = true;
            window.SetFileStepText(kStepDownloading + row.FileName);
            return true;
        });
    }
    if (answer.outcome != TDownFileAnswer::Rows) {
        if (appServerDown)
            *appServerDown = answer.outcome == TDownFileAnswer::ServerDown;
        window.ShowFailure(answer.reason);
        return kConnectFailed;
    }
    const auto removeZips = [&answer] {
        for (const TDownFileRow &row : std::as_const(answer.rows))
            if (!row.ZipPath.isEmpty())
                QFile::remove(row.ZipPath);
    };

    int downloaded = 0;
    try {
        window.StepAll();
        window.SetAllStepText(kStepConnected);
        window.SetMsgText(kStepDbInitDone);
        window.SetMsgText(kStepChecking);
        window.ResetAllStep();
        if (answer.rows.isEmpty()) {
            window.SetMsgText(kStepDone);
            return kUpdateOk;
        }
        window.SetAllStepText(kStepOverall);
        window.SetAllMax(int(answer.rows.size()));
        // Archives are unpacked beside the zips and only whole files are
        // renamed into UFiles, so a run cut short leaves nothing half-made
        // there; what it leaves in the staging folder goes at the next run.
        const QString staging = JoinPath(temp, QStringLiteral("unzip"));
        QDir(staging).removeRecursively();
        MakeFolder(staging);
        MakeFolder(target);
        QStringList newNames;
        QStringList newVersions;
        for (const TDownFileRow &row : std::as_const(answer.rows)) {
            if (!row.Problem.isEmpty())
                throw AppError(row.Problem);
            newNames << row.FileName;
            newVersions << row.FileVer;
            window.SetFileStepText(kStepCheckingFile + row.FileName);
            if (row.ZipPath.isEmpty()) {
                window.StepAll();
                window.SetFileStepText(kStepFileChecked);
                continue;
            }
            if (!shown)
                window.ShowWindow();
            shown = true;
            window.ResetFileStep();
            window.SetFileMax(row.FilePos + 1);
            window.SetFileStepText(kStepDownloading + row.FileName);
            window.StepFile();
            window.SetFileStepText(kStepUnzipping + row.FileName);
            if (UnzipToDir(row.ZipPath, staging) == 0) {
                removeZips();
                QDir(staging).removeRecursively();
                window.HideWindow();
                return kUnzipFailed;
            }
            MoveFilesInto(staging, target);
            window.StepFile();
            window.SetFileStepText(kStepDeletingTemp);
            QFile::remove(row.ZipPath);
            window.StepAll();
            ++downloaded;
        }
        QDir(staging).removeRecursively();
        WriteRecords(folder, newNames, newVersions);
        window.SetMsgText(kStepDone);
        window.HideWindow();
    } catch (const std::exception &error) {
        removeZips();
        window.ShowFailure(QString::fromUtf8(error.what()));
        return kDownloadFailed;
    }
    return downloaded >= 100 ? 1 : downloaded;
}

bool ZipOneFile(const QString &src, const QString &zipName)
{
    if (!QFileInfo(src).isFile())
        return false;
    ArchiveWriter writer(zipName);
    return writer.AddFile(QFileInfo(src).fileName(), src) && writer.Commit();
}

int UnzipToDir(const QString &zipName, const QString &dir)
{
    ArchiveReader reader;
    if (!reader.Open(zipName) || !reader.SkippedNames().isEmpty())
        return 0;
    return std::max(reader.ExtractTo(dir), 0);
}
