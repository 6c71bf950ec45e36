#include "platform/Archive.h"

#include "platform/Gbk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace
{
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

// libzip's text, or ours when libzip has none (its "No error" would tell the
// user that a refused archive was fine).
QString OrOurs(const char *libzipText, const QString &ours)
{
    const QString text = QString::fromLocal8Bit(libzipText ? libzipText : "");
    return text.isEmpty() || text == u"No error" ? ours : text;
}

QString LibzipError(zip_t *archive, const QString &ours = QStringLiteral("damaged or unreadable archive"))
{
    return OrOurs(zip_strerror(archive), ours);
}

// libzip sets the UTF-8 flag on every name that happens to be valid UTF-8,
// raw GBK bytes included, and has no call to clear it. We write no UTF-8
// names, so the flag comes off every entry, in the central directory and in
// the local headers, after libzip has written the archive. Entries deflated
// here get the level bits (1-2) of their general purpose flags the way zip
// writes them, since libzip only sets them for what it compresses itself.
bool FinishEntryFlags(const QString &path, quint16 deflateLevelBits, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        error = file.errorString();
        return false;
    }
    const auto fail = [&] {
        error = QStringLiteral("cannot finish archive names: ") + path;
        return false;
    };
    auto le16 = [](const QByteArray &b, qsizetype at) {
        return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8;
    };
    auto le32 = [&](const QByteArray &b, qsizetype at) { return le16(b, at) | le16(b, at + 2) << 16; };
    auto rewrite = [&](qint64 at, bool deflated) {
        uchar flags[2];
        if (!file.seek(at) || file.read(reinterpret_cast<char *>(flags), 2) != 2)
            return false;
        quint16 value = quint16(flags[0] | flags[1] << 8);
        quint16 wanted = quint16(value & ~0x0800);
        if (deflated && deflateLevelBits)
            wanted = quint16((wanted & ~0x0006) | deflateLevelBits);
        if (wanted == value)
            return true;
        flags[0] = uchar(wanted & 0xFF);
        flags[1] = uchar(wanted >> 8);
        return file.seek(at) && file.write(reinterpret_cast<const char *>(flags), 2) == 2;
    };
    const qint64 size = file.size();
    const qint64 tailStart = std::max<qint64>(0, size - (22 + 65535));
    if (!file.seek(tailStart))
        return fail();
    const QByteArray tail = file.readAll();
    const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || tail.size() - end < 22)
        return fail();
    const quint32 count = le16(tail, end + 10);
    const qint64 directory = le32(tail, end + 16);
    const qint64 directorySize = le32(tail, end + 12);
    if (!file.seek(directory))
        return fail();
    const QByteArray dir = file.read(directorySize);
    qsizetype at = 0;
    for (quint32 i = 0; i < count; ++i) {
        if (dir.size() - at < 46 || !dir.mid(at, 4).startsWith("PK\x01\x02"))
            return fail();
        const qint64 local = le32(dir, at + 42);
        const bool deflated = le16(dir, at + 10) == ZIP_CM_DEFLATE;
        if (!rewrite(directory + at + 8, deflated) || !rewrite(local + 6, deflated))
            return fail();
        at += 46 + le16(dir, at + 28) + le16(dir, at + 30) + le16(dir, at + 32);
    }
    if (!file.flush())
        return fail();
    return true;
}

// The general purpose level bits zip writes for a deflate level.
quint16 DeflateLevelBits(int level)
{
    if (level <= 0)
        return 0;
    return level > 7 ? 0x0002 : level < 3 ? 0x0004 : 0;
}

// An entry deflated ahead of the archive: libzip takes it as it stands (its
// stat says deflated, with size and CRC) and only encrypts and stores it.
struct Deflated {
    QByteArray data;
    quint32 crc = 0;
    qint64 size = 0;
    time_t mtime = 0;
    qsizetype offset = 0;
    QString error;
    zip_error_t zipError;
    Deflated() { zip_error_init(&zipError); }
    ~Deflated() { zip_error_fini(&zipError); }
    Deflated(const Deflated &) = delete;
    Deflated &operator=(const Deflated &) = delete;
};

zip_int64_t DeflatedSource(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *d = static_cast<Deflated *>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        d->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const qsizetype n =
            qsizetype(std::min<zip_uint64_t>(length, zip_uint64_t(d->data.size() - d->offset)));
        memcpy(data, d->data.constData() + d->offset, size_t(n));
        d->offset += n;
        return n;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &d->zipError);
        if (!st)
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                    ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
        st->size = zip_uint64_t(d->size);
        st->comp_size = zip_uint64_t(d->data.size());
        st->crc = d->crc;
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->mtime = d->mtime;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&d->zipError, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&d->zipError, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Entries up to this size are deflated whole by libdeflate, about twice as
// fast as zlib at the same level and a little smaller; larger ones stream
// through zlib, so that no entry is held whole in memory.
constexpr qint64 kWholeDeflateLimit = qint64(64) * 1024 * 1024;

struct CompressorFree {
    void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};

bool DeflateWhole(const char *input, qsizetype size, int level, Deflated &out)
{
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(std::clamp(level, 1, 9)));
    if (!compressor) {
        out.error = QStringLiteral("cannot start compressing");
        return false;
    }
    out.data.resize(qsizetype(libdeflate_deflate_compress_bound(compressor.get(), size_t(size))));
    const size_t written = libdeflate_deflate_compress(compressor.get(), input, size_t(size), out.data.data(),
                                                       size_t(out.data.size()));
    if (written == 0) {
        out.error = QStringLiteral("cannot compress");
        return false;
    }
    out.data.resize(qsizetype(written));
    out.data.squeeze();
    out.crc = quint32(libdeflate_crc32(0, input, size_t(size)));
    out.size = size;
    return true;
}

// Raw deflate of data or of the file at path, with its CRC and size.
bool DeflateEntry(const QByteArray &data, const QString &path, int level, Deflated &out)
{
    if (path.isEmpty() && data.size() <= kWholeDeflateLimit) {
        out.mtime = std::time(nullptr);
        return DeflateWhole(data.constData(), data.size(), level, out);
    }
    if (!path.isEmpty() && QFileInfo(path).size() <= kWholeDeflateLimit) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            out.error = QStringLiteral("cannot read ") + path;
            return false;
        }
        out.mtime = QFileInfo(file).lastModified().toSecsSinceEpoch();
        const QByteArray whole = file.readAll();
        if (file.error() != QFile::NoError) {
            out.error = QStringLiteral("cannot read ") + path;
            return false;
        }
        return DeflateWhole(whole.constData(), whole.size(), level, out);
    }
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        out.error = QStringLiteral("cannot start compressing");
        return false;
    }
    QFile file;
    if (!path.isEmpty()) {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly)) {
            deflateEnd(&z);
            out.error = QStringLiteral("cannot read ") + path;
            return false;
        }
        out.mtime = QFileInfo(file).lastModified().toSecsSinceEpoch();
    } else {
        out.mtime = std::time(nullptr);
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    QByteArray chunk;
    qsizetype at = 0;
    bool ok = true;
    for (bool last = false; ok && !last;) {
        const char *input = nullptr;
        qsizetype n = 0;
        if (path.isEmpty()) {
            n = std::min<qsizetype>(data.size() - at, 1 << 20);
            input = data.constData() + at;
            at += n;
            last = at >= data.size();
        } else {
            chunk = file.read(1 << 20);
            if (file.error() != QFile::NoError) {
                out.error = QStringLiteral("cannot read ") + path;
                ok = false;
                break;
            }
            input = chunk.constData();
            n = chunk.size();
            last = file.atEnd();
        }
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(input), size_t(n));
        out.size += n;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
        z.avail_in = uInt(n);
        int rc;
        do {
            const qsizetype used = out.data.size();
            out.data.resize(used + std::max<qsizetype>(1 << 16, n / 2));
            z.next_out = reinterpret_cast<Bytef *>(out.data.data() + used);
            z.avail_out = uInt(out.data.size() - used);
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.data.resize(out.data.size() - qsizetype(z.avail_out));
        } while (rc == Z_OK && (z.avail_in > 0 || (last && rc != Z_STREAM_END)));
        if (rc == Z_STREAM_ERROR || (last && rc != Z_STREAM_END)) {
            out.error = QStringLiteral("cannot compress ") + path;
            ok = false;
        }
    }
    deflateEnd(&z);
    out.crc = quint32(crc);
    return ok;
}

struct ZipFileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
} // namespace

ArchiveLimits PackLimits()
{
    return {qint64(32) * 1024 * 1024, qint64(64) * 1024 * 1024, 1000};
}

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
    m_path = zipFile;
    m_password = password;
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

namespace
{
// Opens entry index of archive for reading once its declared size is known
// and within maxSize; null with error set otherwise.
std::unique_ptr<zip_file_t, ZipFileCloser> OpenEntry(zip_t *archive, zip_uint64_t index, const QString &name,
                                                     qint64 maxSize, zip_stat_t &stat, QString &error)
{
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        error = LibzipError(archive, QStringLiteral("damaged entry: ") + name);
        return nullptr;
    }
    if (qint64(stat.size) > maxSize) {
        error = QStringLiteral("entry too large: ") + name;
        return nullptr;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        error = LibzipError(archive, QStringLiteral("cannot read entry: ") + name);
    return file;
}

// Reads entry index of archive completely, held to its declared size and CRC.
bool ReadEntry(zip_t *archive, zip_uint64_t index, const QString &name, qint64 maxSize, QByteArray &data,
               QString &error)
{
    data.clear();
    zip_stat_t stat;
    std::unique_ptr<zip_file_t, ZipFileCloser> file = OpenEntry(archive, index, name, maxSize, stat, error);
    if (!file)
        return false;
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
        error = OrOurs(zip_file_strerror(file.get()), QStringLiteral("damaged entry: ") + name);
        data.clear();
        return false;
    }
    return true;
}

// Writes entry index of archive as a new file at path, never through a link
// standing there, a piece at a time so that memory does not grow with the
// entry; held to its declared size and CRC like ReadEntry.
bool ExtractEntry(zip_t *archive, zip_uint64_t index, const QString &name, qint64 maxSize,
                  const QString &path, QString &error)
{
    zip_stat_t stat;
    std::unique_ptr<zip_file_t, ZipFileCloser> file = OpenEntry(archive, index, name, maxSize, stat, error);
    if (!file)
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    QFile out;
    if (fd < 0 || !out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        error = QStringLiteral("cannot write ") + path;
        return false;
    }
    QByteArray piece(qsizetype(1) << 20, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), piece.data(), zip_uint64_t(piece.size()));
        if (got < 0) {
            error = OrOurs(zip_file_strerror(file.get()), QStringLiteral("damaged entry: ") + name);
            return false;
        }
        if (got == 0)
            break;
        done += got;
        if (done > qint64(stat.size)) {
            error = QStringLiteral("damaged entry: ") + name;
            return false;
        }
        if (out.write(piece.constData(), got) != got) {
            error = QStringLiteral("cannot write ") + path;
            return false;
        }
    }
    if (done != qint64(stat.size)) {
        error = QStringLiteral("damaged entry: ") + name;
        return false;
    }
    if (!out.flush()) {
        error = QStringLiteral("cannot write ") + path;
        return false;
    }
    out.close();
    return true;
}
} // namespace

bool ArchiveReader::Read(const QString &name, QByteArray &data)
{
    data.clear();
    if (!d) {
        m_error = QStringLiteral("archive not open");
        return false;
    }
    for (const auto &entry : d->entries)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return ReadEntry(d->archive, entry.second, entry.first, m_limits.maxEntrySize, data, m_error);
    m_error = QStringLiteral("no such entry: ") + name;
    return false;
}

bool ArchiveReader::wantedWithinCaps(const ArchiveNameFilter &filter, QStringList &wanted)
{
    wanted.clear();
    if (!d) {
        m_error = QStringLiteral("archive not open");
        return false;
    }
    // Declared sizes first: a crafted archive is refused before a byte is
    // read. Read() then holds every entry to its declared size (and CRC).
    qint64 total = 0;
    for (const auto &entry : d->entries) {
        if (filter && !filter(entry.first))
            continue;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(d->archive, entry.second, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            m_error = LibzipError(d->archive, QStringLiteral("damaged entry: ") + entry.first);
            return false;
        }
        if (qint64(stat.size) > m_limits.maxEntrySize) {
            m_error = QStringLiteral("entry too large: ") + entry.first;
            return false;
        }
        total += qint64(stat.size);
        if (total > m_limits.maxTotalSize) {
            m_error = QStringLiteral("archive too large");
            return false;
        }
        wanted << entry.first;
    }
    return true;
}

bool ArchiveReader::ReadAll(QList<ArchiveEntry> &entries, const ArchiveNameFilter &filter)
{
    entries.clear();
    QStringList wanted;
    if (!wantedWithinCaps(filter, wanted))
        return false;
    for (const QString &name : wanted) {
        ArchiveEntry entry{name, {}};
        if (!Read(name, entry.data)) {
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
    QStringList wanted;
    if (!wantedWithinCaps(filter, wanted))
        return -1;
    const QDir target(dir);
    const auto refuseLinks = [&]() {
        for (const QString &name : wanted)
            if (QFileInfo(target.filePath(name)).isSymLink()) {
                m_error = QStringLiteral("refused to write through a symbolic link: ") + name;
                return false;
            }
        return true;
    };
    if (!refuseLinks())
        return -1;
    // Staged in a private folder inside dir, so the final moves are renames
    // within one file system; the folder goes with everything left in it.
    QTemporaryDir staging(target.filePath(QStringLiteral(".extract-XXXXXX")));
    if (!staging.isValid()) {
        m_error = staging.errorString();
        return -1;
    }
    // Entries are read and written on a few threads, each with its own handle
    // on the archive (a libzip archive is not shared between threads).
    QList<zip_uint64_t> indexes;
    for (const QString &name : wanted)
        for (const auto &entry : d->entries)
            if (entry.first == name)
                indexes << entry.second;
    QStringList errors(wanted.size());
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    const QString folder = staging.path();
    const qint64 maxSize = m_limits.maxEntrySize;
    const auto work = [&](zip_t *archive) {
        for (qsizetype i; !failed && (i = next++) < wanted.size();) {
            if (!ExtractEntry(archive, indexes.at(i), wanted.at(i), maxSize,
                              QDir(folder).filePath(wanted.at(i)), errors[i]))
                failed = true;
        }
    };
    std::vector<std::thread> helpers;
    const qsizetype extra =
        std::min<qsizetype>(wanted.size(), std::clamp<int>(int(std::thread::hardware_concurrency()), 1, 4)) -
        1;
    for (qsizetype t = 0; t < extra && !m_path.isEmpty(); ++t)
        helpers.emplace_back([&] {
            int code = 0;
            zip_t *own = zip_open(QFile::encodeName(m_path).constData(), ZIP_RDONLY, &code);
            if (!own)
                return; // the other threads read its share
            if (m_password.isEmpty() || zip_set_default_password(own, ToGbk(m_password).constData()) == 0)
                work(own);
            zip_discard(own);
        });
    work(d->archive);
    for (std::thread &helper : helpers)
        helper.join();
    for (const QString &error : std::as_const(errors))
        if (!error.isEmpty()) {
            m_error = error;
            return -1;
        }
    // Checked again just before the moves; rename() replaces a name, it never
    // follows a link standing there.
    if (!refuseLinks())
        return -1;
    for (const QString &name : wanted)
        if (::rename(QFile::encodeName(QDir(staging.path()).filePath(name)).constData(),
                     QFile::encodeName(target.filePath(name)).constData()) != 0) {
            m_error = QStringLiteral("cannot write ") + target.filePath(name);
            return -1;
        }
    return int(wanted.size());
}

ArchiveWriter::ArchiveWriter(QString zipFile, QString password)
    : m_path(std::move(zipFile)), m_password(std::move(password))
{
}

// One entry being deflated on a thread of its own; at most a few deflate at
// once, the others wait for a slot.
struct ArchiveWriter::Deflating {
    Deflated result;
    std::thread thread;
};

namespace
{
std::counting_semaphore<64> &DeflateSlots()
{
    static std::counting_semaphore<64> available(
        std::clamp<int>(int(std::thread::hardware_concurrency()), 1, 4));
    return available;
}
} // namespace

ArchiveWriter::~ArchiveWriter()
{
    waitForDeflating();
}

void ArchiveWriter::startDeflating(qsizetype index)
{
    if (m_compressionLevel <= 0)
        return;
    m_deflating.resize(size_t(m_entries.size()));
    auto job = std::make_unique<Deflating>();
    Deflated *result = &job->result;
    // The entry is copied: the list may grow while the thread runs.
    job->thread = std::thread([entry = m_entries.at(index), level = m_compressionLevel, result] {
        DeflateSlots().acquire();
        DeflateEntry(entry.data, entry.sourcePath, level, *result);
        DeflateSlots().release();
    });
    m_deflating[size_t(index)] = std::move(job);
}

void ArchiveWriter::waitForDeflating()
{
    for (const auto &job : m_deflating)
        if (job && job->thread.joinable())
            job->thread.join();
}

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
    startDeflating(m_entries.size() - 1);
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
    startDeflating(m_entries.size() - 1);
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
    // With a level, every entry was deflated ahead (entries added before the
    // level was set are started now); libzip only encrypts and stores them.
    std::vector<Deflated *> deflated;
    if (m_compressionLevel > 0) {
        m_deflating.resize(size_t(m_entries.size()));
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            if (!m_deflating[size_t(i)])
                startDeflating(i);
        waitForDeflating();
        for (const auto &job : m_deflating) {
            if (!job->result.error.isEmpty()) {
                m_error = job->result.error;
                zip_discard(archive);
                QFile::remove(temporary);
                return false;
            }
            deflated.push_back(&job->result);
        }
    }
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Pending &entry = m_entries.at(i);
        zip_source_t *source =
            !deflated.empty() ? zip_source_function(archive, DeflatedSource, deflated[size_t(i)])
            : entry.sourcePath.isEmpty()
                ? zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0)
                : zip_source_file(archive, QFile::encodeName(entry.sourcePath).constData(), 0, -1);
        if (!source)
            return fail();
        const QByteArray name = EncodeEntryName(entry.name);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_RAW);
        if (index < 0) {
            zip_source_free(source);
            return fail();
        }
        if (!m_password.isEmpty() && zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE,
                                                             password.constData()) != 0)
            return fail();
    }
    if (zip_close(archive) != 0)
        return fail();
    if (!m_entries.isEmpty() && !FinishEntryFlags(temporary, DeflateLevelBits(m_compressionLevel), m_error)) {
        QFile::remove(temporary);
        return false;
    }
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
