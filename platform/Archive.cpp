#include "platform/Archive.h"

#include "platform/Gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdio>

namespace
{
bool IsAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

QByteArray EncodeEntryName(const QString &name)
{
    const QByteArray ascii = name.toLatin1();
    if (IsAscii(ascii) && QString::fromLatin1(ascii) == name)
        return ascii;
    return ToGbk(name);
}

QString OpenErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString LibzipError(zip_t *archive)
{
    return QString::fromLocal8Bit(zip_strerror(archive));
}

struct ZipFileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
} // namespace

bool IsFlatEntryName(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    if (name.contains(u'/') || name.contains(u'\\') || name.contains(u':'))
        return false;
    for (QChar c : name)
        if (c.unicode() < 0x20)
            return false;
    return true;
}

struct ArchiveReader::Impl {
    zip_t *archive = nullptr;
    QList<QPair<QString, zip_uint64_t>> entries; // flat names and their indexes
    QStringList skipped;

    ~Impl()
    {
        if (archive)
            zip_discard(archive);
    }
};

ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::Close()
{
    d.reset();
}

bool ArchiveReader::Open(const QString &zipFile, const QString &password, const ArchiveLimits &limits)
{
    Close();
    m_error.clear();
    m_limits = limits;
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(zipFile).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        m_error = OpenErrorText(code);
        return false;
    }
    d = std::make_unique<Impl>();
    d->archive = archive;
    if (!password.isEmpty() && zip_set_default_password(archive, ToGbk(password).constData()) != 0) {
        m_error = LibzipError(archive);
        Close();
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > limits.maxEntries) {
        m_error = QStringLiteral("too many entries");
        Close();
        return false;
    }
    QSet<QString> seen;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        const char *strict = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_STRICT);
        if (!raw)
            continue;
        // The strict form equals the raw bytes only when the entry is flagged
        // UTF-8 (or plain ASCII); anything else was written in GBK.
        const QByteArray rawBytes(raw);
        const QString name =
            (strict && rawBytes == QByteArray(strict)) ? QString::fromUtf8(rawBytes) : FromGbk(rawBytes);
        const QString key = name.toLower();
        if (!IsFlatEntryName(name) || seen.contains(key)) {
            d->skipped.append(name);
            continue;
        }
        seen.insert(key);
        d->entries.append({name, zip_uint64_t(i)});
    }
    return true;
}

QStringList ArchiveReader::EntryNames() const
{
    QStringList names;
    if (d)
        for (const auto &entry : d->entries)
            names.append(entry.first);
    return names;
}

QStringList ArchiveReader::SkippedNames() const
{
    return d ? d->skipped : QStringList();
}

bool ArchiveReader::Read(const QString &name, QByteArray &data)
{
    data.clear();
    if (!d) {
        m_error = QStringLiteral("archive not open");
        return false;
    }
    for (const auto &entry : d->entries) {
        if (entry.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(d->archive, entry.second, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            m_error = LibzipError(d->archive);
            return false;
        }
        if (qint64(stat.size) > m_limits.maxEntrySize) {
            m_error = QStringLiteral("entry too large: ") + name;
            return false;
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(d->archive, entry.second, 0));
        if (!file) {
            m_error = LibzipError(d->archive);
            return false;
        }
        data.resize(qsizetype(stat.size));
        qint64 done = 0;
        while (done < qint64(stat.size)) {
            const zip_int64_t got = zip_fread(file.get(), data.data() + done, stat.size - zip_uint64_t(done));
            if (got <= 0)
                break;
            done += got;
        }
        // Reading one byte past the end makes libzip check the CRC, which is
        // how a wrong traditional password shows up.
        char extra = 0;
        const zip_int64_t tail = zip_fread(file.get(), &extra, 1);
        if (done != qint64(stat.size) || tail != 0) {
            m_error = QString::fromLocal8Bit(zip_file_strerror(file.get()));
            data.clear();
            return false;
        }
        return true;
    }
    m_error = QStringLiteral("no such entry: ") + name;
    return false;
}

bool ArchiveReader::ReadAll(QList<ArchiveEntry> &entries, const ArchiveNameFilter &filter)
{
    entries.clear();
    qint64 total = 0;
    for (const QString &name : EntryNames()) {
        if (filter && !filter(name))
            continue;
        ArchiveEntry entry{name, {}};
        if (!Read(name, entry.data)) {
            entries.clear();
            return false;
        }
        total += entry.data.size();
        if (total > m_limits.maxTotalSize) {
            m_error = QStringLiteral("archive too large");
            entries.clear();
            return false;
        }
        entries.append(std::move(entry));
    }
    return true;
}

int ArchiveReader::ExtractTo(const QString &dir, const ArchiveNameFilter &filter)
{
    if (!QFileInfo(dir).isDir()) {
        m_error = QStringLiteral("no such folder: ") + dir;
        return -1;
    }
    QStringList written;
    qint64 total = 0;
    const auto fail = [&]() {
        for (const QString &path : written)
            QFile::remove(path);
        return -1;
    };
    for (const QString &name : EntryNames()) {
        if (filter && !filter(name))
            continue;
        QByteArray data;
        if (!Read(name, data))
            return fail();
        total += data.size();
        if (total > m_limits.maxTotalSize) {
            m_error = QStringLiteral("archive too large");
            return fail();
        }
        const QString path = QDir(dir).filePath(name);
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
            m_error = out.errorString();
            return fail();
        }
        written.append(path);
    }
    return int(written.size());
}

std::unique_ptr<QTemporaryDir> ExtractToTemporaryFolder(const QString &zipFile, const QString &password,
                                                        const ArchiveNameFilter &filter, QString *error,
                                                        int *count)
{
    auto folder = std::make_unique<QTemporaryDir>();
    ArchiveReader reader;
    int extracted = -1;
    if (!folder->isValid()) {
        if (error)
            *error = folder->errorString();
        return nullptr;
    }
    QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!reader.Open(zipFile, password) || (extracted = reader.ExtractTo(folder->path(), filter)) < 0) {
        if (error)
            *error = reader.ErrorText();
        return nullptr;
    }
    if (count)
        *count = extracted;
    return folder;
}

ArchiveWriter::ArchiveWriter(QString zipFile, QString password)
    : m_path(std::move(zipFile)), m_password(std::move(password))
{
}

ArchiveWriter::~ArchiveWriter() = default;

bool ArchiveWriter::accept(const QString &name)
{
    if (!IsFlatEntryName(name)) {
        m_error = QStringLiteral("entry name with a folder: ") + name;
        return false;
    }
    for (const Pending &p : m_entries)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) {
            m_error = QStringLiteral("duplicate entry: ") + name;
            return false;
        }
    return true;
}

bool ArchiveWriter::AddData(const QString &name, const QByteArray &data)
{
    if (!accept(name))
        return false;
    m_entries.append({name, data, {}});
    return true;
}

bool ArchiveWriter::AddFile(const QString &name, const QString &sourcePath)
{
    if (!accept(name))
        return false;
    if (!QFileInfo(sourcePath).isFile()) {
        m_error = QStringLiteral("no such file: ") + sourcePath;
        return false;
    }
    m_entries.append({name, {}, sourcePath});
    return true;
}

bool ArchiveWriter::Commit()
{
    // libzip writes the whole archive to a temporary file next to the target
    // and renames it when zip_close succeeds; building into our own temporary
    // name first keeps a half-built archive away from the target even when
    // libzip's own replace fails.
    const QString temporary = m_path + QStringLiteral(".part");
    QFile::remove(temporary);
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(temporary).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        m_error = OpenErrorText(code);
        return false;
    }
    const QByteArray password = ToGbk(m_password);
    const auto fail = [&]() {
        m_error = LibzipError(archive);
        zip_discard(archive);
        QFile::remove(temporary);
        return false;
    };
    for (const Pending &entry : m_entries) {
        zip_source_t *source =
            entry.sourcePath.isEmpty()
                ? zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0)
                : zip_source_file(archive, QFile::encodeName(entry.sourcePath).constData(), 0, -1);
        if (!source)
            return fail();
        const QByteArray name = EncodeEntryName(entry.name);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(source);
            return fail();
        }
        if (m_compressionLevel > 0 && zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE,
                                                               zip_uint32_t(m_compressionLevel)) != 0)
            return fail();
        if (!m_password.isEmpty() && zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE,
                                                             password.constData()) != 0)
            return fail();
    }
    if (zip_close(archive) != 0)
        return fail();
    if (m_entries.isEmpty() && !QFileInfo::exists(temporary)) {
        // libzip writes no file for an empty archive; an empty zip is 22 bytes.
        QSaveFile empty(temporary);
        static const char endRecord[22] = {'P', 'K', 5, 6};
        if (!empty.open(QIODevice::WriteOnly) || empty.write(endRecord, 22) != 22 || !empty.commit()) {
            m_error = empty.errorString();
            return false;
        }
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData()) != 0) {
        m_error = QStringLiteral("cannot replace ") + m_path;
        QFile::remove(temporary);
        return false;
    }
    return true;
}
