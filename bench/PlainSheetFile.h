// A plain reader of a cached sheet file, the raw limit of opening one: the
// file read with read(2) into a buffer kept from one open to the next, its
// length and checksum checked, and its cells decoded into a flat array of
// plain cells (texts as strings, the formula as its text, the format as its
// numbers). It shares no code with the sheet component's reader.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace bench
{

// The zero defaults matter: a cell that the file does not list keeps them.
struct PlainSheetCell {
    double number = 0;
    QString text, tag, formula, choices;
    quint8 kind = 0, error = 0;
    qint32 format[10] = {};
    quint8 borders[6] = {};
    qint32 choiceStyle = 0;
};

// cells is a dense array of rows times cols entries, and a cell's position in the file is its
// index there.
struct PlainSheet {
    qint32 rows = 0, cols = 0;
    std::vector<qint32> heights, widths;
    std::vector<QString> fonts;
    std::vector<qint32> colors, merges;
    std::vector<PlainSheetCell> cells;
};

// One reader serves many files in turn. Read moves p through m_buffer up to end, so two calls must
// not overlap on the same reader. When Read throws, the sheet may be partly filled.
class PlainSheetReader
{
public:
    // Reads path into sheet; throws when the file is not a whole sheet file.
    void Read(const QString &path, PlainSheet &sheet)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open the sheet file");
        // Seeking to the end gives the length; the seek back makes the read start at the first
        // byte.
        const off_t size = ::lseek(fd, 0, SEEK_END);
        ::lseek(fd, 0, SEEK_SET);
        // Shrinking a vector keeps its capacity, so a later file that is no larger needs no new
        // allocation.
        m_buffer.resize(size_t(size));
        const bool read = ::read(fd, m_buffer.data(), size_t(size)) == size;
        ::close(fd);
        // 28 bytes is the least possible: the 8-byte mark, a 4-byte and an 8-byte number, and the
        // checksum of 8. The size is tested before the mark is compared, so memcmp stays inside
        // the buffer.
        if (!read || size < 20 + 8 || std::memcmp(m_buffer.data(), "PMSHEET\0", 8) != 0)
            throw std::runtime_error("not a sheet file");
        p = m_buffer.data() + 8;
        // The last 8 bytes hold the checksum. Leaving them out of the range keeps the decoding
        // from running into them.
        end = m_buffer.data() + size - 8;
        if (get<quint32>() != 2 || get<quint64>() != quint64(end - p))
            throw std::runtime_error("bad sheet file head");
        // Checked before decoding, so that a damaged count is caught before it sizes an array.
        if (checksum(p, end - p) != get64(end))
            throw std::runtime_error("damaged sheet file");

        // The values up to the row count are read only to move p past them. Each type must have
        // the stored width, or everything after it shifts.
        text(); // label
        get<qint32>();
        get<quint8>();
        get<double>();
        get<quint8>();
        for (int i = 0; i < 6 + 4 + 6; ++i)
            get<qint32>();
        text();
        text();
        text();
        get<qint32>();
        get<qint32>();
        sheet.rows = get<qint32>();
        sheet.cols = get<qint32>();
        sheet.heights.resize(size_t(sheet.rows));
        for (qint32 &h : sheet.heights)
            h = get<qint32>();
        sheet.widths.resize(size_t(sheet.cols));
        for (qint32 &w : sheet.widths)
            w = get<qint32>();
        sheet.fonts.resize(size_t(get<qint32>()));
        for (QString &f : sheet.fonts)
            f = text();
        sheet.colors.resize(size_t(get<qint32>()));
        for (qint32 &c : sheet.colors)
            c = get<qint32>();
        // Each merge takes four numbers, so a count of 3 gives 12 entries.
        sheet.merges.resize(size_t(get<qint32>()) * 4);
        for (qint32 &m : sheet.merges)
            m = get<qint32>();
        // assign, unlike resize, also resets cells left from an earlier Read. This is needed
        // because the file lists only some positions.
        sheet.cells.assign(size_t(sheet.rows) * size_t(sheet.cols), {});
        const qint64 used = get<qint64>();
        for (qint64 k = 0; k < used; ++k) {
            const qint64 index = get<qint64>();
            // With 40 rows and 20 columns the valid positions are 0 to 799; 800 is refused before
            // it is used as an index.
            if (index < 0 || index >= qint64(sheet.cells.size()))
                throw std::runtime_error("bad cell position");
            PlainSheetCell &cell = sheet.cells[size_t(index)];
            cell.kind = get<quint8>();
            cell.error = get<quint8>();
            cell.number = get<double>();
            cell.text = text();
            cell.tag = text();
            cell.formula = text();
            for (qint32 &f : cell.format)
                f = get<qint32>();
            for (quint8 &b : cell.borders)
                b = get<quint8>();
            cell.choices = text();
            cell.choiceStyle = get<qint32>();
        }
        if (p != end)
            throw std::runtime_error("trailing data");
    }

private:
    // Copies with memcpy because p may be unaligned. The bytes are taken in the machine's own
    // order.
    template <typename T> T get()
    {
        if (end - p < qsizetype(sizeof(T)))
            throw std::runtime_error("truncated sheet file");
        T v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    // Neither checks the range nor moves p; the caller must have 8 bytes at hand.
    static quint64 get64(const char *at)
    {
        quint64 v;
        std::memcpy(&v, at, 8);
        return v;
    }
    QString text()
    {
        const qint32 n = get<qint32>();
        // Halving the bytes left avoids doubling n, which could overflow. With 10 bytes left, 5
        // characters fit and 6 are refused.
        if (n < 0 || (end - p) / 2 < n)
            throw std::runtime_error("bad text");
        // This constructor copies the characters, so the text survives the buffer's reuse.
        QString s(reinterpret_cast<const QChar *>(p), n);
        p += qsizetype(n) * 2;
        return s;
    }
    // The file's checksum: four lanes of a multiply-xor hash over 8-byte
    // words, folded, then the tail.
    static quint64 checksum(const char *data, qsizetype n)
    {
        const auto mix = [](quint64 &h, quint64 w) {
            h ^= w;
            h *= 0x100000001b3ULL;
            // Multiplying carries changes only towards the high bits; the shift brings them back
            // down.
            h ^= h >> 29;
        };
        const quint64 start = 0xcbf29ce484222325ULL ^ quint64(n);
        quint64 lanes[4] = {start, start ^ 0x9e3779b97f4a7c15ULL, start ^ 0xbf58476d1ce4e5b9ULL,
                            start ^ 0x94d049bb133111ebULL};
        // For 77 bytes this loop runs twice and takes 64, the next loop takes one word of 8, and 5
        // bytes remain for the tail.
        for (; n >= 32; data += 32, n -= 32)
            for (int lane = 0; lane < 4; ++lane)
                mix(lanes[lane], get64(data + 8 * lane));
        quint64 h = lanes[0];
        mix(h, lanes[1]);
        mix(h, lanes[2]);
        mix(h, lanes[3]);
        for (; n >= 8; data += 8, n -= 8)
            mix(h, get64(data));
        quint64 tail = 0;
        std::memcpy(&tail, data, size_t(n));
        // At most 7 bytes remain, so on a little-endian machine the top byte is free for their
        // count. It tells a short tail from one padded with zero bytes.
        mix(h, tail ^ (quint64(n) << 56));
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }

    // Kept between calls for its capacity; p and end point into it.
    std::vector<char> m_buffer;
    const char *p = nullptr;
    const char *end = nullptr;
};

} // namespace bench
