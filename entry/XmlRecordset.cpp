/*
 * Reads and writes a recordset in the XML form of ADO, where a schema names the fields and each
 * row is one element with its values as attributes. Parsing is a single forward pass that keeps
 * the field definitions, then places each row's attributes by position, under the caller's limits.
 * Rows holds the texts, and Present runs parallel to it to tell an empty value from one that was
 * not given. Writing uses Present again, so that difference survives a round trip.
 */
#include "entry/XmlRecordset.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{
const QString kSchemaNs = QStringLiteral("uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
const QString kTypeNs = QStringLiteral("uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
const QString kRowsetNs = QStringLiteral("urn:schemas-microsoft-com:rowset");
// The part after "#" is the id of the Schema element; the writer has to give the schema that same
// id.
const QString kRowNs = QStringLiteral("#RowsetSchema");

bool Fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}
} // namespace

// Ignores case and returns the first match. The -1 for an unknown name can go straight into Value,
// which answers it with an empty string.
int TXmlRecordset::FieldIndex(const QString &name) const
{
    for (int i = 0; i < Fields.size(); ++i)
        if (Fields[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TXmlRecordset::Value(int row, int field) const
{
    // Checked against the row's own length, not the number of fields, so a short row is no
    // problem.
    if (row < 0 || row >= Rows.size() || field < 0 || field >= Rows[row].size())
        return {};
    return Rows[row][field];
}

QString TXmlRecordset::Value(int row, const QString &name) const
{
    return Value(row, FieldIndex(name));
}

// Two flags enforce the order of schema, data, rows. After a false return the recordset may still
// hold what was read so far, so callers must not use it.
bool ParseXmlRecordset(const QByteArray &data, TXmlRecordset &recordset, QString *error,
                       const TXmlRecordsetLimits &limits)
{
    recordset = {};
    QXmlStreamReader xml(data);
    // Attribute name in the rows -> field position.
    QHash<QString, int> attributeField;
    bool inData = false;
    bool schemaSeen = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Refused at the first sign, so no entity declared in the file is ever put to use.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return Fail(error, QStringLiteral("XML文件含有文档类型定义"));
        if (token == QXmlStreamReader::EndElement) {
            // Rows that follow the closing data element are refused.
            if (xml.namespaceUri() == kRowsetNs && xml.name() == QLatin1String("data"))
                inData = false;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.namespaceUri() == kSchemaNs && xml.name() == QLatin1String("Schema")) {
            schemaSeen = true;
        } else if (xml.namespaceUri() == kSchemaNs && xml.name() == QLatin1String("AttributeType")) {
            if (inData)
                return Fail(error, QStringLiteral("XML文件的字段定义位置不正确"));
            const QString name = attributes.value(QStringLiteral("name")).toString();
            // A field can have two names: rows use the plain one, the recordset shows the rowset
            // one. With name="c1" and a rowset name "En Code", the attribute c1 fills the field
            // "En Code".
            QString shown = attributes.value(kRowsetNs, QStringLiteral("name")).toString();
            if (shown.isEmpty())
                shown = name;
            if (name.isEmpty() || attributeField.contains(name))
                return Fail(error, QStringLiteral("XML文件的字段定义不正确"));
            if (recordset.Fields.size() >= limits.maxFields)
                return Fail(error, QStringLiteral("XML文件的字段过多"));
            attributeField.insert(name, int(recordset.Fields.size()));
            recordset.Fields << shown;
        } else if (xml.namespaceUri() == kRowsetNs && xml.name() == QLatin1String("data")) {
            if (!schemaSeen || recordset.Fields.isEmpty())
                return Fail(error, QStringLiteral("XML文件没有字段定义"));
            inData = true;
        } else if (xml.namespaceUri() == kRowNs && xml.name() == QLatin1String("row")) {
            if (!inData)
                return Fail(error, QStringLiteral("XML文件的数据行位置不正确"));
            if (recordset.Rows.size() >= limits.maxRows)
                return Fail(error, QStringLiteral("XML文件的数据行过多"));
            // Every row gets a slot for each field known so far, so positions line up even when
            // attributes are absent.
            QStringList values(recordset.Fields.size());
            QVector<bool> present(recordset.Fields.size(), false);
            for (const QXmlStreamAttribute &a : attributes) {
                // Attributes with a namespace are not field values and are passed over, while an
                // unknown plain attribute refuses the whole file.
                if (!a.namespaceUri().isEmpty())
                    continue;
                const auto at = attributeField.constFind(a.name().toString());
                if (at == attributeField.constEnd())
                    return Fail(error, QStringLiteral("XML文件的数据行含有未定义的字段%1").arg(a.name()));
                if (a.value().size() > limits.maxValueLength)
                    return Fail(error, QStringLiteral("XML文件的字段值过长"));
                values[*at] = a.value().toString();
                present[*at] = true;
            }
            recordset.Rows << values;
            recordset.Present << present;
        }
    }
    // A syntax error, such as a file cut short, ends the loop through atEnd and is noticed only
    // here. The rows before it are dropped, so half a list is not taken for a whole one.
    if (xml.hasError()) {
        const QString text =
            QStringLiteral("XML文件格式错误（第%1行）：%2").arg(xml.lineNumber()).arg(xml.errorString());
        recordset = {};
        return Fail(error, text);
    }
    if (!schemaSeen || recordset.Fields.isEmpty()) {
        recordset = {};
        return Fail(error, QStringLiteral("XML文件没有字段定义"));
    }
    return true;
}

// Produces the order the parser demands, schema first. Field names become attribute names as they
// are, so they must be valid XML names and differ from each other. A field without an entry in
// types is written as "string".
QByteArray WriteXmlRecordset(const TXmlRecordset &recordset, const QStringList &types)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // Declared before the root element is started, so all four prefixes land on the root and hold
    // for the whole document.
    xml.writeNamespace(kSchemaNs, QStringLiteral("s"));
    xml.writeNamespace(kTypeNs, QStringLiteral("dt"));
    xml.writeNamespace(kRowsetNs, QStringLiteral("rs"));
    xml.writeNamespace(kRowNs, QStringLiteral("z"));
    xml.writeStartElement(QStringLiteral("xml"));
    xml.writeStartElement(kSchemaNs, QStringLiteral("Schema"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("RowsetSchema"));
    xml.writeStartElement(kSchemaNs, QStringLiteral("ElementType"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("row"));
    xml.writeAttribute(QStringLiteral("content"), QStringLiteral("eltOnly"));
    for (int i = 0; i < recordset.Fields.size(); ++i) {
        xml.writeStartElement(kSchemaNs, QStringLiteral("AttributeType"));
        xml.writeAttribute(QStringLiteral("name"), recordset.Fields[i]);
        xml.writeAttribute(kRowsetNs, QStringLiteral("number"), QString::number(i + 1));
        xml.writeAttribute(kRowsetNs, QStringLiteral("nullable"), QStringLiteral("true"));
        // The attribute written next belongs to this empty element; the end element after it
        // closes the AttributeType.
        xml.writeEmptyElement(kSchemaNs, QStringLiteral("datatype"));
        xml.writeAttribute(kTypeNs, QStringLiteral("type"), types.value(i, QStringLiteral("string")));
        xml.writeEndElement();
    }
    xml.writeEmptyElement(kSchemaNs, QStringLiteral("extends"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("rs:rowbase"));
    xml.writeEndElement(); // ElementType
    xml.writeEndElement(); // Schema
    xml.writeStartElement(kRowsetNs, QStringLiteral("data"));
    for (int r = 0; r < recordset.Rows.size(); ++r) {
        xml.writeEmptyElement(kRowNs, QStringLiteral("row"));
        for (int f = 0; f < recordset.Fields.size() && f < recordset.Rows[r].size(); ++f) {
            // Present decides where it covers the field. Otherwise a null string is left out,
            // while an empty but non-null one is written as an empty attribute.
            const bool given = r < recordset.Present.size() && f < recordset.Present[r].size()
                                   ? recordset.Present[r][f]
                                   : !recordset.Rows[r][f].isNull();
            if (given)
                xml.writeAttribute(recordset.Fields[f], recordset.Rows[r][f]);
        }
    }
    xml.writeEndElement(); // data
    xml.writeEndElement(); // xml
    xml.writeEndDocument();
    return out;
}
