#include "exchange/JetText.h"

#include "core/AppSvr.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/IniFile.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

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

bool isAscii(const char *bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}
} // namespace

bool IsAsciiBytes(const QByteArray &bytes)
{
    return isAscii(bytes.constData(), bytes.size());
}

QByteArray Utf8ToGbk(const char *utf8, qsizetype size)
{
    if (isAscii(utf8, size))
        return QByteArray(utf8, size);
    return ToGbk(QString::fromUtf8(utf8, size));
}

void AppendJetQuoted(QByteArray &line, const QByteArray &gbk)
{
    line += '"';
    const char *p = gbk.constData();
    const qsizetype n = gbk.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '"')
            line += "\"\"";
        else if (c == '\r' && i + 1 < n && p[i + 1] == '\n')
            continue; // a line break travels as "\n"
        else
            line += c;
    }
    line += '"';
}

void AppendJetNumber(QByteArray &line, double value)
{
    line += numberText(value);
}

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
    if (type.startsWith(u"INT"))
        return notNull && defaultValue.trimmed() == u"0" ? QStringLiteral("Bit") : QStringLiteral("Integer");
    if (type.startsWith(u"REAL") || type.startsWith(u"DOUBLE") || type.startsWith(u"FLOAT") ||
        type.startsWith(u"NUMERIC") || type.startsWith(u"DECIMAL"))
        return QStringLiteral("Double");
    static const QRegularExpression width(QStringLiteral("^(?:VAR)?CHAR\\s*\\(\\s*(\\d+)\\s*\\)"));
    const QRegularExpressionMatch m = width.match(type);
    if (m.hasMatch() && m.captured(1).toInt() <= 255)
        return QStringLiteral("Char Width ") + m.captured(1);
    return QStringLiteral("LongChar");
}

QString SqliteTypeOf(const QString &jetType)
{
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
    if (!value.isValid() || value.isNull())
        return {};
    switch (kind) {
    case TTextKind::Integer: {
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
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
    for (int i = 0; i < kinds.size(); ++i) {
        if (i)
            line += ',';
        line += JetField(i < values.size() ? values.at(i) : QVariant(), kinds.at(i));
    }
    return line;
}

TSplitResult SplitJetRecord(const QByteArray &record, QList<std::optional<QByteArray>> &fields)
{
    fields.clear();
    const qsizetype n = record.size();
    const char *p = record.constData();
    qsizetype i = 0;
    while (true) {
        if (i < n && p[i] == '"') {
            QByteArray field;
            qsizetype j = i + 1;
            while (true) {
                if (j >= n)
                    return TSplitResult::NeedMore;
                if (p[j] == '"') {
                    if (j + 1 < n && p[j + 1] == '"') {
                        field += '"';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                field += p[j++];
            }
            if (j < n && p[j] != ',')
                return TSplitResult::Bad;
            fields.append(field);
            if (j >= n)
                return TSplitResult::Ok;
            i = j + 1;
        } else {
            qsizetype j = record.indexOf(',', i);
            const QByteArray field = record.mid(i, (j < 0 ? n : j) - i);
            if (field.contains('"'))
                return TSplitResult::Bad;
            if (field.trimmed().isEmpty())
                fields.append(std::nullopt);
            else
                fields.append(field);
            if (j < 0)
                return TSplitResult::Ok;
            i = j + 1;
        }
        if (i == n) {
            fields.append(std::nullopt);
            return TSplitResult::Ok;
        }
    }
}

bool JetValue(const std::optional<QByteArray> &field, TTextKind kind, QVariant &value)
{
    if (!field) {
        value = QVariant();
        return true;
    }
    const QByteArray text = field->trimmed();
    bool ok = false;
    switch (kind) {
    case TTextKind::Integer: {
        if (text.isEmpty()) {
            value = QVariant();
            return true;
        }
        const qlonglong n = text.toLongLong(&ok);
        if (ok) {
            value = n;
            return true;
        }
        // The driver rounds a fraction into an integer column.
        const double d = text.toDouble(&ok);
        value = qlonglong(std::llround(d));
        return ok;
    }
    case TTextKind::Real: {
        if (text.isEmpty()) {
            value = QVariant();
            return true;
        }
        value = text.toDouble(&ok);
        return ok;
    }
    case TTextKind::Bit: {
        const QString t = QString::fromLatin1(text).toLower();
        if (t.isEmpty()) {
            value = QVariant();
            return true;
        }
        static const QStringList yes{"true", "yes", "1", "-1"};
        static const QStringList no{"false", "no", "0"};
        if (!yes.contains(t) && !no.contains(t))
            return false;
        value = yes.contains(t) ? 1 : 0;
        return true;
    }
    case TTextKind::Text:
    case TTextKind::DateTime:
        break;
    }
    value = FromGbk(*field);
    return true;
}

void WriteLayoutSection(IniFile &schema, const QString &fileName, const QList<TTextColumn> &columns)
{
    schema.eraseSection(fileName);
    schema.writeString(fileName, QStringLiteral("ColNameHeader"), QStringLiteral("True"));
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
    static const QRegularExpression colLine(QStringLiteral("^\"?([^\" ]+)\"?\\s+(.+)$"));
    QList<TTextColumn> columns;
    QStringList seen;
    for (int i = 1;; ++i) {
        const QString key = QStringLiteral("Col%1").arg(i);
        if (!schema.hasKey(fileName, key))
            break;
        const QRegularExpressionMatch m = colLine.match(schema.readString(fileName, key).trimmed());
        const QString name = m.hasMatch() ? m.captured(1) : QString();
        const QString type = m.hasMatch() ? m.captured(2).simplified() : QString();
        if (!IsValidIdentifier(name) || !TextKindOf(type) || seen.contains(name.toLower()))
            throw AppError(QStringLiteral("%1的列说明不合法：%2").arg(fileName, key));
        seen << name.toLower();
        columns.append({name, type});
    }
    if (columns.isEmpty())
        throw AppError(QStringLiteral("%1的格式说明中没有列").arg(fileName));
    return columns;
}
