// The sheet file: our own format, private to the program.
//
//   "PMSHEET\0"  magic, 8 bytes
//   quint32      format version (2)
//   quint64      payload length
//   payload      one sheet: little-endian integers and doubles, texts as a
//                32-bit UTF-16 length and the UTF-16 units
//   8 bytes      checksum of the payload (ChecksumOf), little-endian
//
// Fonts are stored by face name and colours by value, so a file opens in any
// workbook whatever its tables hold. A file is parsed and checked completely
// before the target sheet is touched.

#include "platform/SpareList.h"
#include "platform/sheet/SheetFormula.h"
#include "platform/sheet/TCell5.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sheet;

namespace
{

const QByteArray Magic("PMSHEET\0", 8);
// 2: the checksum in four lanes. Only the cache of drawn templates is kept in
// these files, so a file of version 1 is simply drawn anew.
constexpr quint32 FormatVersion = 2;
constexpr qint64 MaxFileSize = 512LL * 1024 * 1024;
constexpr qint64 MaxCells = 16LL * 1024 * 1024;
constexpr int HashSize = 8;

// Catches damaged and cut files, not forgery: a 64-bit multiply-xor hash over
// 8-byte words, fast enough for every cached sheet. Four lanes take turns
// over the words, so the processor works on four multiplies at once instead
// of waiting on one chain; the lanes are folded together at the end. The
// payload may come in pieces of any size: a file is checked as it is
// written.
class Checksum
{
public:
    explicit Checksum(quint64 size)
    {
        const quint64 start = 0xcbf29ce484222325ULL ^ size;
        m_lanes[0] = start;
        m_lanes[1] = start ^ 0x9e3779b97f4a7c15ULL;
        m_lanes[2] = start ^ 0xbf58476d1ce4e5b9ULL;
        m_lanes[3] = start ^ 0x94d049bb133111ebULL;
    }
    void add(const char *p, qsizetype n)
    {
        if (m_pending > 0) {
            const qsizetype take = std::min<qsizetype>(BlockSize - m_pending, n);
            memcpy(m_block + m_pending, p, size_t(take));
            m_pending += take;
            p += take;
            n -= take;
            if (m_pending < BlockSize)
                return;
            mixBlock(m_block);
            m_pending = 0;
        }
        // The lanes in locals: kept in the object, each would be stored and
        // loaded again around every word, the bytes being free to alias it.
        quint64 a = m_lanes[0], b = m_lanes[1], c = m_lanes[2], d = m_lanes[3];
        for (; n >= BlockSize; p += BlockSize, n -= BlockSize) {
            mix(a, word(p));
            mix(b, word(p + 8));
            mix(c, word(p + 16));
            mix(d, word(p + 24));
        }
        m_lanes[0] = a;
        m_lanes[1] = b;
        m_lanes[2] = c;
        m_lanes[3] = d;
        memcpy(m_block, p, size_t(n));
        m_pending = n;
    }
    QByteArray result() const
    {
        quint64 h = m_lanes[0];
        mix(h, m_lanes[1]);
        mix(h, m_lanes[2]);
        mix(h, m_lanes[3]);
        const char *p = m_block;
        qsizetype left = m_pending;
        for (; left >= 8; p += 8, left -= 8)
            mix(h, word(p));
        quint64 tail = 0;
        memcpy(&tail, p, size_t(left));
        mix(h, tail ^ (quint64(left) << 56));
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        const quint64 le = qToLittleEndian(h);
        return QByteArray(reinterpret_cast<const char *>(&le), 8);
    }

private:
    static constexpr qsizetype BlockSize = 32;
    static void mix(quint64 &h, quint64 w)
    {
        h ^= w;
        h *= 0x100000001b3ULL;
        h ^= h >> 29;
    }
    static quint64 word(const char *p)
    {
        quint64 w;
        memcpy(&w, p, 8);
        return w;
    }
    void mixBlock(const char *p)
    {
        for (int lane = 0; lane < 4; ++lane)
            mix(m_lanes[lane], word(p + 8 * lane));
    }
    quint64 m_lanes[4];
    char m_block[BlockSize];
    qsizetype m_pending = 0;
};

QByteArray ChecksumOf(QByteArrayView data)
{
    Checksum sum(quint64(data.size()));
    sum.add(data.constData(), data.size());
    return sum.result();
}

// Takes the bytes of a file in order, a buffer at a time; false stops the
// writing.
using Sink = std::function<bool(const char *, qsizetype)>;

// Plain byte coding. A writer without a sink only counts, so a file's head
// is measured first; then it is coded into one small buffer that goes to the
// sink whenever it is full, so what is handed on is still in the
// processor's cache.
class Writer
{
public:
    Writer() = default; // counts only
    Writer(char *buffer, qsizetype capacity, const Sink &sink) : out(buffer), cap(capacity), sink(&sink) {}
    qsizetype size() const { return used; }
    // False once the sink refused a buffer (nothing more goes to it).
    bool ok() const { return !failed; }

    void append(const void *data, qsizetype n)
    {
        used += n;
        if (!out)
            return;
        const char *p = static_cast<const char *>(data);
        while (n > cap - filled) {
            const qsizetype part = cap - filled;
            memcpy(out + filled, p, size_t(part));
            filled = cap;
            p += part;
            n -= part;
            flush();
        }
        memcpy(out + filled, p, size_t(n));
        filled += n;
    }
    // Bytes coded elsewhere, handed on a buffer's size at a time: the
    // buffer is filled up first, the rest goes to the sink in place.
    void pass(const char *p, qsizetype n)
    {
        const qsizetype first = out ? std::min(n, cap - filled) : n;
        append(p, first);
        if (first == n)
            return;
        p += first;
        n -= first;
        used += n;
        flush();
        while (n > 0 && !failed) {
            const qsizetype part = std::min(n, cap);
            failed = !(*sink)(p, part);
            p += part;
            n -= part;
        }
    }
    // Hands on what the buffer holds.
    bool flush()
    {
        if (filled > 0 && !failed)
            failed = !(*sink)(out, filled);
        filled = 0;
        return !failed;
    }
    template <typename T> Writer &raw(T v)
    {
        const T le = qToLittleEndian(v);
        append(&le, sizeof le);
        return *this;
    }
    Writer &operator<<(qint32 v) { return raw(v); }
    Writer &operator<<(quint32 v) { return raw(v); }
    Writer &operator<<(qint64 v) { return raw(v); }
    Writer &operator<<(quint64 v) { return raw(v); }
    Writer &operator<<(quint8 v) { return raw(v); }
    Writer &operator<<(bool v) { return raw(quint8(v ? 1 : 0)); }
    Writer &operator<<(double v)
    {
        quint64 bits;
        memcpy(&bits, &v, sizeof bits);
        return raw(bits);
    }
    Writer &operator<<(const QString &v)
    {
        raw(qint32(v.size()));
        if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian)
            append(v.constData(), v.size() * 2); // not utf16(): it copies a literal's text
        else
            for (QChar ch : v)
                raw(quint16(ch.unicode()));
        return *this;
    }
    Writer &operator<<(const QStringList &v)
    {
        raw(qint32(v.size()));
        for (const QString &t : v)
            *this << t;
        return *this;
    }

private:
    char *out = nullptr;
    qsizetype cap = 0;
    const Sink *sink = nullptr;
    qsizetype used = 0;   // every byte appended
    qsizetype filled = 0; // of the buffer
    bool failed = false;
};

// What a cell takes in the file besides its texts: position, kind, error,
// number, three text lengths, ten format fields, the borders, the choice
// list's length and its style.
constexpr qsizetype FormatFieldBytes = 10 * 4 + BorderSideCount;
constexpr qsizetype FixedCellBytes = 8 + 1 + 1 + 8 + 3 * 4 + FormatFieldBytes + 4 + 4;

// Little-endian coding at p, for cells coded straight into a buffer; each
// returns the position after what it wrote.
template <typename T> char *Put(char *p, T v)
{
    static_assert(std::is_arithmetic_v<T>);
    if constexpr (std::is_same_v<T, double>) {
        quint64 bits;
        memcpy(&bits, &v, sizeof bits);
        return Put(p, bits);
    } else {
        const T le = qToLittleEndian(v);
        memcpy(p, &le, sizeof le);
        return p + sizeof le;
    }
}
char *PutText(char *p, const QString &text)
{
    p = Put(p, qint32(text.size()));
    if (text.isEmpty()) // most tags and choice lists: no call to memcpy
        return p;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        // constData, not utf16(): the latter copies a literal's text to end
        // it with a zero, once per cell.
        memcpy(p, text.constData(), size_t(text.size()) * 2);
        return p + text.size() * 2;
    }
    for (QChar ch : text)
        p = Put(p, quint16(ch.unicode()));
    return p;
}

class Reader
{
public:
    // Reads `data` in place: the bytes must outlive the reader.
    explicit Reader(QByteArrayView data) : p(data.data()), end(data.data() + data.size()) {}
    explicit Reader(QByteArray &&) = delete;
    bool ok = true;
    bool atEnd() const { return p == end; }
    template <typename T> Reader &raw(T &v)
    {
        if (!ok || end - p < qsizetype(sizeof v)) {
            ok = false;
            v = T{};
            return *this;
        }
        memcpy(&v, p, sizeof v);
        v = qFromLittleEndian(v);
        p += sizeof v;
        return *this;
    }
    Reader &operator>>(qint32 &v) { return raw(v); }
    Reader &operator>>(quint32 &v) { return raw(v); }
    Reader &operator>>(qint64 &v) { return raw(v); }
    Reader &operator>>(quint64 &v) { return raw(v); }
    Reader &operator>>(quint8 &v) { return raw(v); }
    Reader &operator>>(bool &v)
    {
        quint8 b;
        raw(b);
        if (b > 1)
            ok = false;
        v = b != 0;
        return *this;
    }
    Reader &operator>>(double &v)
    {
        quint64 bits;
        raw(bits);
        memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v))
            ok = false;
        return *this;
    }
    Reader &operator>>(QString &v)
    {
        qint32 n;
        raw(n);
        if (!ok || n < 0 || (end - p) / 2 < n) {
            ok = false;
            v.clear();
            return *this;
        }
        if (n == 0) {
            v = QString();
            return *this;
        }
        v.resize(n);
        QChar *out = v.data();
        if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            memcpy(out, p, size_t(n) * 2);
            p += qsizetype(n) * 2;
        } else {
            for (qint32 k = 0; k < n; ++k, p += 2)
                out[k] = QChar(char16_t(quint8(p[0]) | (quint8(p[1]) << 8)));
        }
        return *this;
    }
    Reader &operator>>(QStringList &v)
    {
        qint32 n;
        raw(n);
        v.clear();
        if (!ok || n < 0 || (end - p) / 4 < n) {
            ok = false;
            return *this;
        }
        for (qint32 k = 0; k < n && ok; ++k) {
            QString t;
            *this >> t;
            v << t;
        }
        return *this;
    }

private:
    const char *p;
    const char *end;
};

} // namespace

class SheetFileIo
{
public:
    // The whole file (header, payload, checksum) to `sink`, in order; false
    // when the sink refused a piece or the cells did not come out at the
    // size they were measured at (the file must then be thrown away).
    static bool Encode(const SheetData &s, const Sink &sink);
    // Fills `out` and the font/colour lists; false with a reason on any fault.
    static bool Decode(QByteArrayView payload, SheetData &out, QString &error);

private:
    struct Tables {
        QHash<int, qint32> fontSlot, colorSlot;
        QStringList fontNames;
        QList<qint32> colors;
        qint64 usedCells = 0; // cells that differ from a blank one
        // Those cells as the file holds them, coded while the tables are
        // gathered: walked a second time, the cells, their formats and
        // formulas were fetched from memory again.
        const char *cellBytes = nullptr;
        qsizetype cellSize = 0;
    };
    static Tables Gather(const SheetData &s);
    static void WriteHead(Writer &out, const SheetData &s, const Tables &t);
};

SheetFileIo::Tables SheetFileIo::Gather(const SheetData &s)
{
    // Fonts and colours of every cell, blank ones included, in cell order:
    // their order is the order of the tables in the file, so a cell's slots
    // are known when it is reached.
    Tables t;
    const CellFormat blank;
    int seenFont = -1, seenColor = 0;
    qint32 fontOut = 0, colorOut = -1;
    // The fixed fields of the format last coded, coded once: neighbouring
    // cells mostly hold the same shared format.
    char formatBytes[FormatFieldBytes];
    const CellFormat *formatCoded = nullptr;
    // Kept per thread, unless a huge sheet grew it: freed, a block at the
    // top of the heap is given back to the system and faulted in again by
    // the next save.
    thread_local std::unique_ptr<char[]> buffer;
    thread_local qsizetype capacity = 0;
    constexpr qsizetype MaxKeptBytes = 8 * 1024 * 1024;
    if (capacity > MaxKeptBytes) {
        buffer.reset();
        capacity = 0;
    }
    qsizetype used = 0;
    for (qsizetype i = 0; i < s.cells.size(); ++i) {
        const SheetCell &cell = s.cells[i];
        const CellFormat &f = *cell.format;
        if (f.font != seenFont || f.backColor != seenColor) {
            seenFont = f.font;
            seenColor = f.backColor;
            auto font = t.fontSlot.constFind(f.font);
            if (font == t.fontSlot.constEnd()) {
                font = t.fontSlot.insert(f.font, qint32(t.fontNames.size()));
                t.fontNames << TCell5::GetFontName(f.font);
            }
            fontOut = *font;
            colorOut = -1;
            if (f.backColor != 0) {
                auto color = t.colorSlot.constFind(f.backColor);
                if (color == t.colorSlot.constEnd()) {
                    color = t.colorSlot.insert(f.backColor, qint32(t.colors.size()));
                    t.colors << qint32(TCell5::GetColor(f.backColor));
                }
                colorOut = *color;
            }
            formatCoded = nullptr;
        }
        if (cell.kind == ValueKind::Empty && cell.tag.isEmpty() && !cell.formula && f == blank)
            continue;
        ++t.usedCells;
        const qsizetype bound = FixedCellBytes +
                                2 * (cell.text.size() + cell.tag.size() + f.choiceList.size()) +
                                (cell.formula ? 2 * cell.formula->textSizeBound() : 0);
        if (capacity - used < bound) {
            const qsizetype grown = std::max(2 * capacity, used + bound + 64 * 1024);
            std::unique_ptr<char[]> bigger(new char[size_t(grown)]);
            if (used > 0)
                memcpy(bigger.get(), buffer.get(), size_t(used));
            buffer = std::move(bigger);
            capacity = grown;
        }
        char *p = buffer.get() + used;
        p = Put(p, qint64(i));
        p = Put(p, quint8(cell.kind));
        p = Put(p, quint8(cell.error));
        p = Put(p, cell.number);
        p = PutText(p, cell.text);
        p = PutText(p, cell.tag);
        if (cell.formula) {
            // Written in place behind its length, once its length is known.
            char *const text = p + 4;
            char *const after = cell.formula->writeText(text);
            Q_ASSERT(after - text <= 2 * cell.formula->textSizeBound());
            if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
                for (char *unit = text; unit < after; unit += 2)
                    std::swap(unit[0], unit[1]);
            Put(p, qint32((after - text) / 2));
            p = after;
        } else {
            p = Put(p, qint32(0));
        }
        if (&f != formatCoded) {
            formatCoded = &f;
            char *q = Put(formatBytes, fontOut);
            q = Put(q, qint32(f.fontSize));
            q = Put(q, qint32(f.fontStyle));
            q = Put(q, qint32(f.align));
            q = Put(q, qint32(f.textStyle));
            q = Put(q, qint32(f.inputMode));
            q = Put(q, qint32(f.dataType));
            q = Put(q, qint32(f.decimals));
            q = Put(q, qint32(f.dateFormat));
            q = Put(q, colorOut);
            memcpy(q, f.borders.data(), f.borders.size());
        }
        memcpy(p, formatBytes, FormatFieldBytes);
        p += FormatFieldBytes;
        p = PutText(p, f.choiceList);
        p = Put(p, qint32(f.choiceStyle));
        used = p - buffer.get();
    }
    t.cellBytes = buffer.get();
    t.cellSize = used;
    return t;
}

void SheetFileIo::WriteHead(Writer &out, const SheetData &s, const Tables &t)
{
    out << s.label << qint32(s.editMode) << s.gridLines << s.screenScale << s.exportSwitch;
    out << qint32(s.currentCol) << qint32(s.currentRow) << qint32(s.selection.col1)
        << qint32(s.selection.row1) << qint32(s.selection.col2) << qint32(s.selection.row2);
    out << qint32(s.freezeRowFirst) << qint32(s.freezeRowLast) << qint32(s.freezeColFirst)
        << qint32(s.freezeColLast);
    out << qint32(s.paperSize) << qint32(s.paperOrient) << qint32(s.marginTop) << qint32(s.marginLeft)
        << qint32(s.marginBottom) << qint32(s.marginRight);
    out << s.footerLeft << s.footerCentre << s.footerRight;
    out << qint32(s.printHeaderFirst) << qint32(s.printHeaderLast);

    out << qint32(s.rowCount) << qint32(s.colCount);
    for (int h : s.rowHeights)
        out << qint32(h);
    for (int w : s.colWidths)
        out << qint32(w);
    out << t.fontNames;
    out << qint32(t.colors.size());
    for (qint32 c : t.colors)
        out << c;
    out << qint32(s.merges.size());
    for (const CellRange &m : s.merges)
        out << qint32(m.col1) << qint32(m.row1) << qint32(m.col2) << qint32(m.row2);
    out << t.usedCells;
}

bool SheetFileIo::Encode(const SheetData &s, const Sink &sink)
{
    const Tables tables = Gather(s);
    Writer measure;
    WriteHead(measure, s, tables);
    const qsizetype length = measure.size() + tables.cellSize;
    const qsizetype headSize = Magic.size() + 4 + 8;

    // The checksum takes the payload on its way to the sink.
    Checksum sum{quint64(length)};
    qsizetype passed = 0;
    const Sink checked = [&](const char *p, qsizetype n) {
        const qsizetype from = std::max<qsizetype>(headSize - passed, 0);
        const qsizetype to = std::min<qsizetype>(headSize + length - passed, n);
        if (from < to)
            sum.add(p + from, to - from);
        passed += n;
        return sink(p, n);
    };
    // Kept per thread: freed, a block at the top of the heap is given back
    // to the system and faulted in again by the next save. Small enough to
    // stay in the core's own cache, large enough that a sheet of a megabyte
    // or two takes a handful of writes (a write each 64 KB cost about 7%
    // more on tmpfs).
    constexpr qsizetype BufferSize = 256 * 1024;
    thread_local const std::unique_ptr<char[]> buffer(new char[BufferSize]);
    Writer out(buffer.get(), BufferSize, checked);
    out.append(Magic.constData(), Magic.size());
    out << FormatVersion << quint64(length);
    WriteHead(out, s, tables);
    out.pass(tables.cellBytes, tables.cellSize);
    if (out.size() != headSize + length || !out.flush())
        return false;
    const QByteArray checksum = sum.result();
    out.append(checksum.constData(), checksum.size());
    return out.flush();
}

bool SheetFileIo::Decode(QByteArrayView payload, SheetData &s, QString &error)
{
    Reader in(payload);
    auto fail = [&](const char *why) {
        error = QString::fromUtf8(why);
        return false;
    };
    auto ok = [&] { return in.ok; };

    qint32 editMode, curCol, curRow, sc1, sr1, sc2, sr2, fr1, fr2, fc1, fc2;
    qint32 paper, orient, mt, ml, mb, mr, ph1, ph2;
    in >> s.label >> editMode >> s.gridLines >> s.screenScale >> s.exportSwitch;
    in >> curCol >> curRow >> sc1 >> sr1 >> sc2 >> sr2 >> fr1 >> fr2 >> fc1 >> fc2;
    in >> paper >> orient >> mt >> ml >> mb >> mr;
    in >> s.footerLeft >> s.footerCentre >> s.footerRight >> ph1 >> ph2;
    qint32 rows, cols;
    in >> rows >> cols;
    if (!ok())
        return fail("truncated sheet header");
    if (rows < 0 || cols < 0 || qint64(rows) * cols > MaxCells)
        return fail("sheet size out of range");
    if (editMode != 1 && editMode != 2)
        return fail("bad edit mode");
    if (!(s.screenScale > 0.0 && s.screenScale <= 20.0))
        return fail("bad zoom");
    if (paper != PaperA3 && paper != PaperA4 && paper != PaperA5)
        return fail("bad paper size");
    if (orient != OrientPortrait && orient != OrientLandscape)
        return fail("bad paper orientation");
    for (qint32 m : {mt, ml, mb, mr})
        if (m < 0 || m > 2000)
            return fail("bad margin");
    s.editMode = editMode;
    s.paperSize = paper;
    s.paperOrient = orient;
    s.marginTop = mt;
    s.marginLeft = ml;
    s.marginBottom = mb;
    s.marginRight = mr;
    s.freezeRowFirst = fr1;
    s.freezeRowLast = fr2;
    s.freezeColFirst = fc1;
    s.freezeColLast = fc2;
    s.printHeaderFirst = ph1;
    s.printHeaderLast = ph2;
    s.rowCount = rows;
    s.colCount = cols;

    s.rowHeights.resize(rows);
    s.colWidths.resize(cols);
    for (int &h : s.rowHeights) {
        qint32 v;
        in >> v;
        if (v < 0 || v > 10000)
            return fail("bad row height");
        h = v;
    }
    for (int &w : s.colWidths) {
        qint32 v;
        in >> v;
        if (v < 0 || v > 10000)
            return fail("bad column width");
        w = v;
    }
    QStringList fontNames;
    in >> fontNames;
    qint32 colorCount;
    in >> colorCount;
    if (!ok() || colorCount < 0 || colorCount > 1 << 20)
        return fail("bad colour table");
    QList<qint32> colors;
    for (qint32 k = 0; k < colorCount; ++k) {
        qint32 c;
        in >> c;
        if (c < 0 || c > 0xFFFFFF)
            return fail("bad colour");
        colors << c;
    }
    qint32 mergeCount;
    in >> mergeCount;
    if (!ok() || mergeCount < 0 || mergeCount > MaxCells)
        return fail("bad merge table");
    s.merges.clear();
    for (qint32 k = 0; k < mergeCount; ++k) {
        qint32 c1, r1, c2, r2;
        in >> c1 >> r1 >> c2 >> r2;
        const CellRange m{c1, r1, c2, r2};
        if (c1 < 0 || r1 < 0 || c1 > c2 || r1 > r2 || c2 >= cols || r2 >= rows || m.isSingleCell())
            return fail("bad merge");
        s.merges << m;
    }
    if (!ok())
        return fail("truncated tables");
    if (rows > 0 && cols > 0) {
        auto clampTo = [](int v, int hi) { return std::clamp(v, 0, std::max(hi, 0)); };
        s.currentCol = clampTo(curCol, cols - 1);
        s.currentRow = clampTo(curRow, rows - 1);
        s.selection = CellRange{clampTo(std::min(sc1, sc2), cols - 1), clampTo(std::min(sr1, sr2), rows - 1),
                                clampTo(std::max(sc1, sc2), cols - 1), clampTo(std::max(sr1, sr2), rows - 1)};
    }

    // The storage of the sheet an earlier open replaced, when it is large
    // enough: a fresh grid of a megabyte is mapped anew and faulted in.
    s.cells = TakeSpareList<SheetCell>(qsizetype(rows) * cols);
    s.cells.resize(qsizetype(rows) * cols);
    qint64 used;
    in >> used;
    if (!ok() || used < 0 || used > qint64(rows) * cols)
        return fail("bad cell count");
    // Until the whole file is known valid, a format's font is its slot in
    // the file's font table and its colour the slot + 1 (0: none). A format
    // equal to the previous cell's or the one above's is shared with it.
    qint64 previous = -1;
    CellFormatRef previousFormat;
    CellFormat f;
    for (qint64 k = 0; k < used; ++k) {
        qint64 index;
        quint8 kind, err;
        QString formula;
        in >> index;
        if (!ok() || index <= previous || index >= qint64(rows) * cols)
            return fail("bad cell position");
        SheetCell &cell = s.cells[index];
        in >> kind >> err >> cell.number >> cell.text >> cell.tag >> formula;
        if (kind > quint8(ValueKind::Number) || err > quint8(FormulaError::Syntax))
            return fail("bad cell value");
        cell.kind = ValueKind(kind);
        cell.error = FormulaError(err);
        if (!formula.isEmpty()) {
            auto compiled = SheetFormula::Compile(formula);
            if (!compiled)
                return fail("bad formula");
            cell.formula = FormulaRef(std::move(*compiled));
        }
        qint32 font, size, style, align, textStyle, input, dataType, decimals, dateFormat, color, choiceStyle;
        in >> font >> size >> style >> align >> textStyle >> input >> dataType >> decimals >> dateFormat >>
            color;
        for (quint8 &b : f.borders) {
            in >> b;
            if (b > 8)
                return fail("bad border");
        }
        in >> f.choiceList >> choiceStyle;
        if (!ok())
            return fail("truncated cell");
        if (font < 0 || font >= fontNames.size() || color < -1 || color >= colors.size() || size < 0 ||
            size > 4000 || decimals < -1 || decimals > 30)
            return fail("bad cell format");
        f.font = font;
        f.backColor = color + 1;
        f.fontSize = size;
        f.fontStyle = style;
        f.align = align;
        f.textStyle = textStyle;
        f.inputMode = input;
        f.dataType = dataType;
        f.decimals = decimals;
        f.dateFormat = dateFormat;
        f.choiceStyle = choiceStyle;
        if (index == previous + 1 && *previousFormat == f)
            cell.format = previousFormat;
        else if (index >= cols && *s.cells[index - cols].format == f)
            cell.format = s.cells[index - cols].format;
        else
            cell.format = CellFormatRef(f);
        previousFormat = cell.format;
        previous = index;
    }
    if (!ok() || !in.atEnd())
        return fail("trailing data");

    // Only now, with the whole file valid, do the shared tables grow.
    QVector<int> fontIndex, colorIndex;
    for (const QString &name : fontNames)
        fontIndex << std::max(0, TCell5::FindFontIndex(name, 1));
    for (qint32 c : colors)
        colorIndex << TCell5::FindColorIndex(c, 1);
    // Cells left out of the file take the font of the table's first slot.
    QHash<const void *, CellFormatRef> program;
    const void *lastRead = &program; // no format's identity
    CellFormatRef lastProgram;
    for (SheetCell &cell : s.cells) {
        if (cell.format.identity() != lastRead) {
            lastRead = cell.format.identity();
            auto it = program.constFind(lastRead);
            if (it == program.constEnd()) {
                CellFormat g = *cell.format;
                g.font = fontIndex.value(g.font, 0);
                g.backColor = g.backColor == 0 ? 0 : colorIndex[g.backColor - 1];
                it = program.insert(lastRead, CellFormatRef(g));
            }
            lastProgram = it.value();
        }
        cell.format = lastProgram;
    }
    return true;
}

namespace
{
// Every byte to fd; empty on success, else why.
QString WriteAll(int fd, const char *p, qsizetype left)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return QString::fromLocal8Bit(strerror(n < 0 ? errno : EIO));
        p += n;
        left -= n;
    }
    return {};
}

// Gives the unnamed file fd a free name of the form "<target>.XXXXXX" in
// temp; false when the system cannot (no /proc, a file system without
// links), errno telling why.
bool NameUnnamedFile(int fd, const QByteArray &target, QByteArray &temp)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target + '.';
        for (int i = 0; i < 6; ++i)
            temp += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Writes a new file beside `fileName` by write(fd) and renames it over the
// old one: readers see the old file or the new one, never a part. The new file
// is written unnamed where the system allows, so a program killed while
// writing leaves no stray file beside the sheets; it is named only once
// whole, just before the rename. The data is not forced to disk: a sheet
// file is checked completely when it is opened, and one that a power cut
// damaged is refused and drawn again, so a flush would only slow every save.
// write(fd) may be called a second time, on a file of another kind, and must
// then write the same bytes. Empty on success, else why.
QString ReplaceFile(const QString &fileName, const std::function<QString(int fd)> &write)
{
    const QByteArray target = QFile::encodeName(fileName);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    QByteArray temp;
    QString error;
    const int unnamed = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (unnamed >= 0) {
        ::fchmod(unnamed, 0644);
        error = write(unnamed);
        const bool named = error.isEmpty() && NameUnnamedFile(unnamed, target, temp);
        if (error.isEmpty() && !named)
            temp.clear(); // try again below with a named file
        if (::close(unnamed) != 0 && error.isEmpty() && named)
            error = QString::fromLocal8Bit(strerror(errno));
        if (!error.isEmpty()) {
            if (named)
                ::unlink(temp.constData());
            return error;
        }
    }
    if (temp.isEmpty()) {
        temp = target + ".XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return QString::fromLocal8Bit(strerror(errno));
        ::fchmod(fd, 0644);
        error = write(fd);
        if (::close(fd) != 0 && error.isEmpty())
            error = QString::fromLocal8Bit(strerror(errno));
    }
    if (error.isEmpty() && ::rename(temp.constData(), target.constData()) != 0)
        error = QString::fromLocal8Bit(strerror(errno));
    if (!error.isEmpty())
        ::unlink(temp.constData());
    return error;
}
} // namespace

void RemoveInterruptedSheetFiles(const QString &folder)
{
    // The suffix is what NameUnnamedFile and mkostemp put after the name.
    static const QRegularExpression leftover(QStringLiteral("^.+\\.rep\\.[A-Za-z0-9]{6}$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        if (leftover.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
}

int TCell5::SaveFile(const QString &fileName, int sheet, int /*flags*/)
{
    const int i = ResolveSheet(sheet);
    if (i < 0) {
        lastFileError = QStringLiteral("no sheet %1").arg(sheet);
        return 0;
    }
    const SheetData &data = Sheet(i);
    const auto write = [&](int fd) {
        QString written;
        const bool encoded = SheetFileIo::Encode(data, [&](const char *p, qsizetype n) {
            written = WriteAll(fd, p, n);
            return written.isEmpty();
        });
        return encoded || !written.isEmpty() ? written : QStringLiteral("the sheet could not be encoded");
    };
    if (const QString error = ReplaceFile(fileName, write); !error.isEmpty()) {
        lastFileError = QStringLiteral("%1: %2").arg(fileName, error);
        return 0;
    }
    lastFileError.clear();
    return 1;
}

int TCell5::OpenFile(const QString &fileName, int /*flags*/, int sheet)
{
    const int i = ResolveSheet(sheet);
    if (i < 0) {
        lastFileError = QStringLiteral("no sheet %1").arg(sheet);
        return 0;
    }
    auto refuse = [&](const QString &why) {
        lastFileError = QStringLiteral("%1: %2").arg(fileName, why);
        return 0;
    };
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    if (file.size() > MaxFileSize)
        return refuse(QStringLiteral("file too large"));
    // The bytes go into storage kept from one open to the next (up to
    // kMaxSpareBytes): a buffer the size of a sheet file is mapped afresh by
    // the allocator and its pages faulted in on every open otherwise.
    thread_local QByteArray spareBytes;
    QByteArray bytes = std::exchange(spareBytes, QByteArray());
    const auto keepBytes = qScopeGuard([&] {
        if (bytes.isDetached() && bytes.capacity() <= kMaxSpareBytes)
            spareBytes = std::move(bytes);
    });
    bytes.resize(file.size());
    const qint64 got = file.read(bytes.data(), bytes.size());
    if (got < 0)
        return refuse(file.errorString());
    bytes.resize(got);
    const qsizetype headSize = Magic.size() + 4 + 8;
    if (bytes.size() < headSize + HashSize || !bytes.startsWith(Magic))
        return refuse(QStringLiteral("not a sheet file"));
    // The reader keeps pointers into what it reads: it must read `bytes`
    // itself, never a temporary copy that dies at the end of the statement.
    Reader head(QByteArrayView(bytes).sliced(Magic.size(), 12));
    quint32 version;
    quint64 length;
    head >> version >> length;
    if (version != FormatVersion)
        return refuse(QStringLiteral("unsupported sheet file version %1").arg(version));
    if (length != quint64(bytes.size() - headSize - HashSize))
        return refuse(QStringLiteral("damaged sheet file (length)"));
    const QByteArrayView payload = QByteArrayView(bytes).sliced(headSize, qsizetype(length));
    if (ChecksumOf(payload) != bytes.right(HashSize))
        return refuse(QStringLiteral("damaged sheet file (checksum)"));
    SheetData loaded;
    QString why;
    if (!SheetFileIo::Decode(payload, loaded, why))
        return refuse(QStringLiteral("damaged sheet file (%1)").arg(why));

    // The tab caption belongs to the workbook, not to the drawn sheet.
    loaded.label = sheets[i]->label;
    KeepSpareList(std::move(sheets[i]->cells));
    *sheets[i] = std::move(loaded);
    lastFileError.clear();
    sheetReplaced(i);
    return 1;
}
