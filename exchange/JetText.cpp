/*
 * Turns values into the lines of delimited text that the Jet text driver exchanges, and turns such
 * lines back into values. On the way out a SQLite declaration becomes a Jet type text, that text
 * becomes a kind, and the kind decides how a value is written. On the way in the layout section
 * supplies the columns, the splitter cuts a record into fields, and the column's kind decides how
 * its field is read. Text is GBK inside the lines and QString or UTF-8 outside them. The
 * splitter's buffers are reused from record to record, so its fields must be used up before the
 * next split.
 */
#include "exchange/JetText.h"

#include "core/Database.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/IniFile.h"

#include <QLocale>
#include <QRegularExpression>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace
{
QByteArray numberText(double value)
{
    // Fixed notation with as many digits as the value needs: a peer's driver
    // reads "1234567.891", not "1.234567891e+06", and no digit is lost.
    return QByteArray::number(value, 'f', QLocale::FloatingPointShortest);
}

QByteArray quoted(const QString &text)
{
    QByteArray line;
    AppendJetQuoted(line, ToGbk(text));
    return line;
}

// Bytes below 0x80 mean the same in ASCII, UTF-8 and GBK, so a run that passes can skip
// conversion. The cast matters where char is signed: there a byte such as 0xB0 would be negative
// and pass the test. An empty run counts as ASCII.
bool isAscii(const char *bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}
} // namespace

bool IsAsciiBytes(const char *bytes, qsizetype size)
{
    return isAscii(bytes, size);
}

QByteArray Utf8ToGbk(const char *utf8, qsizetype size)
{
    if (isAscii(utf8, size))
        return QByteArray(utf8, size);
    return ToGbk(QString::fromUtf8(utf8, size));
}

// Scanning single bytes is enough because the second byte of a GBK pair starts at 0x40, so a
// quote, CR or LF cannot be half of a character. For a"b the first run ends with the quote, the
// second quote is added, and the rest follows, which gives "a""b". A CR without an LF after it is
// kept.
void AppendJetQuoted(QByteArray &line, QByteArrayView gbk)
{
    // Appended in runs between the bytes that need care, not byte by byte.
    line += '"';
    const char *p = gbk.data();
    const char *const end = p + gbk.size();
    const char *run = p;
    for (; p < end; ++p) {
        if (*p == '"') {
            line.append(run, p + 1 - run); // the quote, then its double
            line += '"';
            run = p + 1;
        } else if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            line.append(run, p - run); // a line break travels as "\n"
            run = p + 1;
        }
    }
    line.append(run, end - run);
    line += '"';
}

void AppendJetNumber(QByteArray &line, double value)
{
    // Written in place, without a string per value (a pack holds many
    // thousand numbers). Below 1e15 the shortest fixed digits are the same
    // either way; zero is "0" whatever its sign, and larger magnitudes,
    // whose digits Qt pads with zeros, go the general way.
    if (value == 0) {
        line += '0';
        return;
    }
    // NaN and infinity fail this comparison and so also go the general way.
    if (std::abs(value) < 1e15) {
        char digits[64];
        const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
        // A tiny value needs more room than the buffer has: 1e-100 takes about a hundred digits in
        // fixed notation. to_chars then reports an error, nothing is appended here, and numberText
        // below writes the value.
        if (written.ec == std::errc()) {
            line.append(digits, written.ptr - digits);
            return;
        }
    }
    line += numberText(value);
}

// Spacing and case are evened out first, so " Char  Width 50" becomes "char width 50" and matches.
// The width itself is dropped, since it does not change how a field is read or written. Currency
// and decimal are handled as doubles.
std::optional<TTextKind> TextKindOf(const QString &jetType)
{
    const QString type = jetType.simplified().toLower();
    static const QRegularExpression widthForm(QStringLiteral("^(char|text)( width \\d{1,5})?$"));
    if (type == u"integer" || type == u"long" || type == u"short" || type == u"byte")
        return TTextKind::Integer;
    if (type == u"double" || type == u"single" || type == u"float" || type == u"currency" ||
        type == u"decimal")
        return TTextKind::Real;
    if (type == u"bit")
        return TTextKind::Bit;
    if (type == u"datetime" || type == u"date")
        return TTextKind::DateTime;
    if (type == u"longchar" || type == u"memo" || widthForm.match(type).hasMatch())
        return TTextKind::Text;
    return std::nullopt;
}

QString JetTypeOfColumn(const QString &declaredType, bool notNull, const QString &defaultValue)
{
    const QString type = declaredType.simplified().toUpper();
    // An integer column counts as yes/no only when it is both NOT NULL and defaults to 0; if
    // either is missing it stays Integer. A change to how the program declares its yes/no columns
    // must be matched here, or they would be exported as numbers.
    if (type.startsWith(u"INT"))
        return notNull && defaultValue.trimmed() == u"0" ? QStringLiteral("Bit") : QStringLiteral("Integer");
    if (type.startsWith(u"REAL") || type.startsWith(u"DOUBLE") || type.startsWith(u"FLOAT") ||
        type.startsWith(u"NUMERIC") || type.startsWith(u"DECIMAL"))
        return QStringLiteral("Double");
    static const QRegularExpression width(QStringLiteral("^(?:VAR)?CHAR\\s*\\(\\s*(\\d+)\\s*\\)"));
    const QRegularExpressionMatch m = width.match(type);
    // Jet's sized text ends at 255 characters, so VARCHAR(50) becomes "Char Width 50" while
    // VARCHAR(300) falls through to LongChar. LongChar is also the answer for a declaration that
    // matches nothing above.
    if (m.hasMatch() && m.captured(1).toInt() <= 255)
        return QStringLiteral("Char Width ") + m.captured(1);
    return QStringLiteral("LongChar");
}

QString SqliteTypeOf(const QString &jetType)
{
    // An unknown type is held as text. NOCASE makes comparisons on the work table's text columns
    // ignore the case of ASCII letters, and dates share that column type because they are kept as
    // text.
    switch (TextKindOf(jetType).value_or(TTextKind::Text)) {
    case TTextKind::Integer:
    case TTextKind::Bit:
        return QStringLiteral("INTEGER");
    case TTextKind::Real:
        return QStringLiteral("REAL");
    case TTextKind::Text:
    case TTextKind::DateTime:
        break;
    }
    return QStringLiteral("TEXT COLLATE NOCASE");
}

QByteArray JetField(const QVariant &value, TTextKind kind)
{
    // NULL is written as no bytes at all, while an empty string further down becomes a pair of
    // quotes. The splitter relies on that difference to tell the two apart.
    if (!value.isValid() || value.isNull())
        return {};
    switch (kind) {
    case TTextKind::Integer: {
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        // A double is kept away from the integer branch because toLongLong would round it: 2.5
        // would be written as 3. It goes through numberText instead and comes out as 2.5. A text
        // that is no number is written quoted, so its content is kept.
        if (ok && value.typeId() != QMetaType::Double)
            return QByteArray::number(n);
        const double d = value.toDouble(&ok);
        return ok ? numberText(d) : quoted(value.toString());
    }
    case TTextKind::Real: {
        bool ok = false;
        const double d = value.toDouble(&ok);
        return ok ? numberText(d) : quoted(value.toString());
    }
    case TTextKind::Bit:
        return ParseYesNo(value.toString()) ? QByteArrayLiteral("True") : QByteArrayLiteral("False");
    case TTextKind::DateTime:
    case TTextKind::Text:
        break;
    }
    return quoted(value.toString());
}

QByteArray JetHeaderLine(const QList<TTextColumn> &columns)
{
    QByteArray line;
    for (int i = 0; i < columns.size(); ++i) {
        if (i)
            line += ',';
        line += quoted(columns.at(i).Name);
    }
    return line;
}

QByteArray JetLine(const QVariantList &values, const QList<TTextKind> &kinds)
{
    QByteArray line;
    // The kinds set the number of fields, not the values. With three kinds and two values the line
    // still gets two commas, and the last field is empty, that is NULL; values beyond the kinds
    // are left out.
    for (int i = 0; i < kinds.size(); ++i) {
        if (i)
            line += ',';
        line += JetField(i < values.size() ? values.at(i) : QVariant(), kinds.at(i));
    }
    return line;
}

namespace
{
// An empty run is blank too, so an unquoted field of nothing or of spaces alone is read as NULL.
// isspace is defined for unsigned char values, hence the cast for GBK bytes.
bool blank(const char *p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (!std::isspace(static_cast<unsigned char>(p[i])))
            return false;
    return true;
}
} // namespace

// Each turn of the outer loop reads one field starting at i. For 1,"a""b", the first field views
// the record, the second is unquoted into the scratch as a"b, and the comma at the end adds a NULL
// field. An empty record gives one NULL field. The fields are complete only when Ok is returned,
// and the record's bytes must outlive their use.
TSplitResult TJetSplitter::Split(const char *record, qsizetype n)
{
    m_fields.clear();
    // Unquoting never lengthens a field, so the scratch holds every quoted
    // field of the record without moving, and the views stay valid.
    if (qsizetype(m_scratch.size()) < n)
        m_scratch.resize(std::size_t(n));
    char *scratch = m_scratch.data();
    qsizetype written = 0;
    qsizetype i = 0;
    while (true) {
        if (i < n && record[i] == '"') {
            const qsizetype start = written;
            qsizetype j = i + 1;
            while (true) {
                const char *q =
                    j < n ? static_cast<const char *>(std::memchr(record + j, '"', std::size_t(n - j)))
                          : nullptr;
                // The quoted field is still open at the end of the record. Nothing is kept for
                // going on from here: the caller appends the next line and splits the whole record
                // again from its start.
                if (!q)
                    return TSplitResult::NeedMore;
                const qsizetype at = q - record;
                std::memcpy(scratch + written, record + j, std::size_t(at - j));
                written += at - j;
                // Two quotes in a row stand for one quote inside the field, so the search goes on
                // after the pair. A single quote closes the field.
                if (at + 1 < n && record[at + 1] == '"') {
                    scratch[written++] = '"';
                    j = at + 2;
                    continue;
                }
                j = at + 1;
                break;
            }
            // Behind the closing quote just a comma or the end of the record may follow; "a"b is
            // refused.
            if (j < n && record[j] != ',')
                return TSplitResult::Bad;
            m_fields.push_back({scratch + start, written - start, false});
            if (j >= n)
                return TSplitResult::Ok;
            i = j + 1;
        } else {
            const char *comma = static_cast<const char *>(std::memchr(record + i, ',', std::size_t(n - i)));
            const qsizetype end = comma ? comma - record : n;
            // A quote within an unquoted field, as in a"b, is refused rather than taken as text.
            if (std::memchr(record + i, '"', std::size_t(end - i)))
                return TSplitResult::Bad;
            if (blank(record + i, end - i))
                m_fields.push_back({record + i, 0, true});
            else
                m_fields.push_back({record + i, end - i, false});
            if (!comma)
                return TSplitResult::Ok;
            i = end + 1;
        }
        if (i == n) {
            m_fields.push_back({record + n, 0, true});
            return TSplitResult::Ok;
        }
    }
}

// The bytes are copied out because the splitter is local and its scratch goes away on return.
// Unless the result is Ok, fields stays empty.
TSplitResult SplitJetRecord(const QByteArray &record, QList<std::optional<QByteArray>> &fields)
{
    fields.clear();
    TJetSplitter splitter;
    const TSplitResult result = splitter.Split(record.constData(), record.size());
    if (result == TSplitResult::Ok)
        for (const TJetField &field : splitter.Fields())
            fields.append(field.Null ? std::nullopt
                                     : std::optional<QByteArray>(QByteArray(field.Data, field.Size)));
    return result;
}

namespace
{
// Plain decimal numbers, the whole of every pack written by this program,
// are read without Qt's general parser; anything else (a sign '+', a value
// out of range, a word) goes the general way, which decides as before.
template <typename T> bool plainNumber(QByteArrayView text, T &number)
{
    // The number must use up the whole text. For 2.5 read as an integer, from_chars stops at the
    // point after the 2, so the text is not plain and the caller tries the next way.
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && at == end;
}
} // namespace

// Tries the cheap parser first and falls back to Qt's. When the result is false, value may already
// have been overwritten and must not be used.
bool JetScalar(const TJetField &field, TTextKind kind, TJetScalarValue &value)
{
    value = TJetScalarValue();
    if (field.Null)
        return true;
    const QByteArrayView text = QByteArrayView(field.Data, field.Size).trimmed();
    // A quoted field of nothing or of spaces is NULL too in a number or yes/no column, though its
    // Null flag is false.
    if (text.isEmpty())
        return true;
    bool ok = false;
    switch (kind) {
    case TTextKind::Integer: {
        qlonglong n = 0;
        if (plainNumber(text, n)) {
            value = {TJetScalarValue::Integer, n, 0};
            return true;
        }
        n = text.toLongLong(&ok);
        if (ok) {
            value = {TJetScalarValue::Integer, n, 0};
            return true;
        }
        // The driver rounds a fraction into an integer column.
        const double d = text.toDouble(&ok);
        // llround rounds halves away from zero, so 2.5 is stored as 3 and -2.5 as -3. Exponent
        // forms arrive here as well: 1e3 becomes 1000.
        value = {TJetScalarValue::Integer, qlonglong(std::llround(d)), 0};
        return ok;
    }
    case TTextKind::Real: {
        double d = 0;
        // from_chars also accepts words such as "inf" and "nan" for a double, so the finite check
        // sends them on to the general parser.
        if (plainNumber(text, d) && std::isfinite(d)) {
            value = {TJetScalarValue::Real, 0, d};
            return true;
        }
        value = {TJetScalarValue::Real, 0, text.toDouble(&ok)};
        return ok;
    }
    case TTextKind::Bit: {
        const auto is = [&text](const char *word) {
            // The text is compared with the whole word without regard to ASCII case, so "TRUE"
            // matches and "tru" does not. The -1 tells qstrnicmp that word ends with a zero byte.
            return qstrnicmp(text.data(), text.size(), word, -1) == 0;
        };
        if (is("true") || is("yes") || is("1") || is("-1"))
            value = {TJetScalarValue::Integer, 1, 0};
        else if (is("false") || is("no") || is("0"))
            value = {TJetScalarValue::Integer, 0, 0};
        else
            return false;
        return true;
    }
    case TTextKind::Text:
    case TTextKind::DateTime:
        break;
    }
    // Text has no scalar form. Callers handle the text kinds themselves and may pass just their
    // NULL fields, which were answered above.
    return false;
}

bool JetValue(const std::optional<QByteArray> &field, TTextKind kind, QVariant &value)
{
    // A quoted empty text stays an empty string here; just a missing field goes on to JetScalar
    // and becomes an invalid QVariant.
    if (field && (kind == TTextKind::Text || kind == TTextKind::DateTime)) {
        value = FromGbk(*field);
        return true;
    }
    TJetScalarValue scalar;
    const TJetField view = field ? TJetField{field->constData(), field->size(), false} : TJetField{};
    if (!JetScalar(view, kind, scalar))
        return false;
    switch (scalar.Kind) {
    case TJetScalarValue::Null:
        value = QVariant();
        break;
    case TJetScalarValue::Integer:
        // Yes/no values leave as int and other integers as qlonglong, so code that looks at the
        // QVariant's type sees a difference.
        value = kind == TTextKind::Bit ? QVariant(int(scalar.Int)) : QVariant(scalar.Int);
        break;
    case TJetScalarValue::Real:
        value = scalar.Number;
        break;
    }
    return true;
}

void WriteLayoutSection(IniFile &schema, const QString &fileName, const QList<TTextColumn> &columns)
{
    // The old section goes first: ReadLayoutSection reads Col1, Col2 and so on until a key is
    // missing, so keys left from a longer layout would be read as further columns.
    schema.eraseSection(fileName);
    schema.writeString(fileName, QStringLiteral("ColNameHeader"), QStringLiteral("True"));
    // 936 is the Windows code page number of GBK, the encoding in which the header and field
    // functions write.
    schema.writeString(fileName, QStringLiteral("CharacterSet"), QStringLiteral("936"));
    schema.writeString(fileName, QStringLiteral("Format"), QStringLiteral("CSVDelimited"));
    for (int i = 0; i < columns.size(); ++i)
        schema.writeString(fileName, QStringLiteral("Col%1").arg(i + 1),
                           columns.at(i).Name + u' ' + columns.at(i).Type);
}

QList<TTextColumn> ReadLayoutSection(const IniFile &schema, const QString &fileName)
{
    if (!schema.hasSection(fileName))
        throw AppError(QStringLiteral("数据包中缺少%1的格式说明").arg(fileName));
    // Spaces and case are ignored, so "Delimited( , )" passes as well. A missing Format or
    // ColNameHeader key counts as the accepted value.
    const QString format =
        schema.readString(fileName, QStringLiteral("Format"), QStringLiteral("CSVDelimited"))
            .remove(u' ')
            .toLower();
    if (format != u"csvdelimited" && format != u"delimited(,)")
        throw AppError(QStringLiteral("%1的格式不是逗号分隔的文本").arg(fileName));
    const QString header =
        schema.readString(fileName, QStringLiteral("ColNameHeader"), QStringLiteral("True"));
    if (!ParseYesNo(header))
        throw AppError(QStringLiteral("%1没有标题行").arg(fileName));
    // The name may stand in quotes but may not hold a space: "Name" Char Width 100 gives Name and
    // Char Width 100. A line without a type does not match, leaves both parts empty and is refused
    // below.
    static const QRegularExpression colLine(QStringLiteral("^\"?([^\" ]+)\"?\\s+(.+)$"));
    QList<TTextColumn> columns;
    QStringList seen;
    for (int i = 1;; ++i) {
        const QString key = QStringLiteral("Col%1").arg(i);
        // The first gap ends the list: with Col1, Col2 and Col4 two columns are read.
        if (!schema.hasKey(fileName, key))
            break;
        const QRegularExpressionMatch m = colLine.match(schema.readString(fileName, key).trimmed());
        const QString name = m.hasMatch() ? m.captured(1) : QString();
        const QString type = m.hasMatch() ? m.captured(2).simplified() : QString();
        // Names are compared in lower case because SQLite takes Id and ID for the same column, and
        // the work table is created from these names.
        if (!IsValidIdentifier(name) || !TextKindOf(type) || seen.contains(name.toLower()))
            throw AppError(QStringLiteral("%1的列说明不合法：%2").arg(fileName, key));
        seen << name.toLower();
        columns.append({name, type});
    }
    if (columns.isEmpty())
        throw AppError(QStringLiteral("%1的格式说明中没有列").arg(fileName));
    return columns;
}
