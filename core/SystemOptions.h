#pragma once

#include "core/Database.h"

#include <QList>
#include <QString>

// Rows of the system table Options; row '01' holds the unit code rule.
struct OptionRow {
    QString code;
    QString name;
    QString value;
    bool isUse = false;
    QString remark;
};

inline const QString kCodeRuleOption = QStringLiteral("01");

// db is the system database; reads throw AppError when they fail.
QList<OptionRow> ReadOptions(TConnection db);
// 3333333 shows as 3-3-3-3-3-3-3; a value of fewer than two characters as it stands.
QString DashedOptionValue(const QString &value);
QString IssuedText(bool isUse); // 已下发 / 未下发
// Whether the row's value may change: the code rule, not issued, and no
// unit of any year coded under it.
bool OptionValueEditable(TConnection db, const OptionRow &row);
// A code rule of 1 to 12 levels, the first 3 to 6 digits wide, the others 2 to 6.
bool IsValidCodeRule(const QString &rule);
// Why the remark cannot be saved; empty when it can.
QString CheckOptionRemark(const QString &remark);
// Saves the remark and, when newValue is not empty, the value (checked again
// inside the transaction). Throws AppError.
void SaveOption(TConnection db, const QString &code, const QString &newValue, const QString &remark);
