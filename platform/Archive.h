#pragma once

// Zip archives with the traditional PKWARE password, as packs and backups
// travel between installations. Only flat archives are accepted: an entry
// whose name holds a folder part (or is "..", absolute, or a drive name) is
// never read nor written anywhere. Names are stored as raw GBK bytes without
// the UTF-8 flag unless pure ASCII, and read back by the flag: UTF-8 when it
// is set, GBK otherwise. Sizes are capped so that a
// crafted archive cannot fill memory or disk.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// The defaults fit the largest archive the program exchanges (a backup of its
// databases); packs are a few MB and pass PackLimits(). The total counts the
// bytes of every wanted entry and is checked before anything is written.
struct ArchiveLimits {
    qint64 maxEntrySize = qint64(256) * 1024 * 1024;
    qint64 maxTotalSize = qint64(512) * 1024 * 1024;
    int maxEntries = 1000;
};
ArchiveLimits PackLimits();

struct ArchiveEntry {
    QString name;
    QByteArray data;
};

// Decides per entry name whether it is wanted; an empty filter takes all.
using ArchiveNameFilter = std::function<bool(const QString &name)>;

// True for a plain file name: no "/" or "\", not "." or "..", no drive.
bool IsFlatEntryName(const QString &name);

class ArchiveReader
{
public:
    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    // Opens zipFile; the password (empty for none) applies to every entry.
    bool Open(const QString &zipFile, const QString &password = {}, const ArchiveLimits &limits = {});
    void Close();
    const QString &ErrorText() const { return m_error; }

    // Flat entry names in archive order; entries with folder parts are left
    // out and listed by SkippedNames().
    QStringList EntryNames() const;
    QStringList SkippedNames() const;

    // Reads one entry completely; false on a wrong password, damage or a size
    // over the limits.
    bool Read(const QString &name, QByteArray &data);
    // Reads the wanted entries; all or nothing.
    bool ReadAll(QList<ArchiveEntry> &entries, const ArchiveNameFilter &filter = {});
    // Writes the wanted entries as files into the existing folder dir: all are
    // read and staged first, then renamed into place, so a failure (damage,
    // caps) leaves dir as it was. A name that stands in dir as a symbolic link
    // is refused, never written through. Returns the number of files written,
    // -1 on failure.
    int ExtractTo(const QString &dir, const ArchiveNameFilter &filter = {});

private:
    // The wanted entry names, refused (false, ErrorText) when one entry or
    // their declared total passes the caps.
    bool wantedWithinCaps(const ArchiveNameFilter &filter, QStringList &wanted);

    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_error;
    ArchiveLimits m_limits;
    QString m_path; // for the extra handles of ExtractTo
    QString m_password;
};

class ArchiveWriter
{
public:
    // Nothing touches zipFile before Commit(); Commit writes a temporary file
    // beside it and renames it over the old one.
    explicit ArchiveWriter(QString zipFile, QString password = {});
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter &) = delete;
    ArchiveWriter &operator=(const ArchiveWriter &) = delete;

    // name must be flat (IsFlatEntryName); a repeated name is refused.
    bool AddData(const QString &name, const QByteArray &data);
    bool AddFile(const QString &name, const QString &sourcePath);
    bool Commit();
    const QString &ErrorText() const { return m_error; }
    // Deflate level 1..9 of the entries; 0 keeps the library's default. With
    // a level each entry is deflated on a few threads as soon as it is added
    // (a file must be complete then), while the caller prepares the next;
    // entries carry the level bits of their flags as zip sets them. Set it
    // before adding entries.
    void SetCompressionLevel(int level) { m_compressionLevel = level; }

private:
    struct Pending {
        QString name;
        QByteArray data;
        QString sourcePath;
    };
    struct Deflating;
    bool accept(const QString &name);
    void startDeflating(qsizetype index);
    void waitForDeflating();

    QString m_path;
    QString m_password;
    QList<Pending> m_entries;
    QString m_error;
    int m_compressionLevel = 0;
    std::vector<std::unique_ptr<Deflating>> m_deflating; // by entry, while a level is set
};
