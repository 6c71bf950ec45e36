#pragma once

// A recordset persisted in the rowset XML form (a schema of the row's
// attributes, then one z:row element per record, an absent attribute being
// a null), as other systems hand over their unit and employee lists.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

struct TXmlRecordset {
    QStringList Fields;             // field names in schema order
    QVector<QStringList> Rows;      // values by field position; null is an empty text
    QVector<QVector<bool>> Present; // whether each value was given (false: null)

    int FieldIndex(const QString &name) const; // -1 when absent (any case)
    // Value of field `name` in row `row`; empty for an absent field or a null.
    QString Value(int row, const QString &name) const;
    QString Value(int row, int field) const;
};

// Caps on what one file may hold, so that an outside file cannot fill memory.
struct TXmlRecordsetLimits {
    int maxRows = 200000;
    int maxFields = 200;
    int maxValueLength = 4000;
};

// Parses data; false with a message in *error when it is not such a
// recordset (malformed XML, no schema, rows outside the schema, over the
// caps). Rows before the failure are dropped.
bool ParseXmlRecordset(const QByteArray &data, TXmlRecordset &recordset, QString *error = nullptr,
                       const TXmlRecordsetLimits &limits = {});

// Writes a recordset in the same form (tests, benchmarks, and anything that
// hands data on). Fields of `types` ("string", "int", "dateTime", "r8"…) by
// position, "string" when absent.
QByteArray WriteXmlRecordset(const TXmlRecordset &recordset, const QStringList &types = {});
