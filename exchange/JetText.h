#pragma once

// Delimited text tables with their layout in SCHEMA.INI, in the form the Jet
// text driver writes and reads: a header line of quoted column names, one
// comma-separated line per row, text quoted with inner quotes doubled, NULL
// as an empty field, yes/no as True/False, GBK bytes. The layout section of
// a file names its columns and their types ("Col1=Id Integer",
// "Col2=Name Char Width 100"), so the reader never guesses.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

class IniFile;

enum class TTextKind { Integer, Real, Bit, Text, DateTime };

struct TTextColumn {
    QString Name;
    QString Type; // as the driver writes it: "Integer", "Double", "Bit", "Char Width 50", "LongChar"
};

// Kind of a Jet type text; nullopt for a type the driver does not know.
std::optional<TTextKind> TextKindOf(const QString &jetType);
// Jet type text of a SQLite column (declared type, NOT NULL, default value).
// Yes/no columns are the program's "INTEGER NOT NULL DEFAULT 0".
QString JetTypeOfColumn(const QString &declaredType, bool notNull, const QString &defaultValue);
// SQLite column type in which a work table holds a column of that Jet type.
QString SqliteTypeOf(const QString &jetType);

// GBK bytes of a SQLite text (UTF-8), without a detour through QString for
// the ASCII ones.
QByteArray Utf8ToGbk(const char *utf8, qsizetype size);
bool IsAsciiBytes(const char *bytes, qsizetype size);
// A text field: quoted, inner quotes doubled, CR LF as LF.
void AppendJetQuoted(QByteArray &line, QByteArrayView gbk);
// A number in fixed notation with the digits it needs.
void AppendJetNumber(QByteArray &line, double value);

// One field as the driver writes it (GBK).
QByteArray JetField(const QVariant &value, TTextKind kind);
QByteArray JetHeaderLine(const QList<TTextColumn> &columns);
QByteArray JetLine(const QVariantList &values, const QList<TTextKind> &kinds);

// Splits one record. A quoted field may hold line breaks: NeedMore asks for
// the next line to be appended (joined by "\n"). Fields: nullopt for an empty
// unquoted field (NULL), else the field's bytes without quotes.
enum class TSplitResult { Ok, NeedMore, Bad };
TSplitResult SplitJetRecord(const QByteArray &record, QList<std::optional<QByteArray>> &fields);
// A field's value for a column of that kind; false when it does not fit.
bool JetValue(const std::optional<QByteArray> &field, TTextKind kind, QVariant &value);

// The same split without a copy per field, for tables of many rows: each
// field views the record (or, quoted, the splitter's own buffer) and stays
// valid until the next Split.
struct TJetField {
    const char *Data = nullptr;
    qsizetype Size = 0;
    bool Null = true; // an empty unquoted field
};
class TJetSplitter
{
public:
    TSplitResult Split(const char *record, qsizetype size);
    const std::vector<TJetField> &Fields() const { return m_fields; }

private:
    std::vector<TJetField> m_fields;
    std::vector<char> m_scratch;
};
// The value of a field of a number or yes/no column (not text); false when
// it does not fit, as JetValue.
struct TJetScalarValue {
    enum Kind { Null, Integer, Real } Kind = Null;
    qlonglong Int = 0;
    double Number = 0;
};
bool JetScalar(const TJetField &field, TTextKind kind, TJetScalarValue &value);

// The layout section of fileName in a schema file.
void WriteLayoutSection(IniFile &schema, const QString &fileName, const QList<TTextColumn> &columns);
// Reads and checks the layout of fileName (section name compared without
// case); throws AppError when it is missing, not comma-delimited, or names a
// column that is no plain identifier or a type the driver does not know.
QList<TTextColumn> ReadLayoutSection(const IniFile &schema, const QString &fileName);
