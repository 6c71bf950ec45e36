/*
 * Reads the Options table, formats its values for display and guards changes to them. The value of
 * the unit code rule can change only while it is not issued and no unit exists.
 * OptionValueEditable answers that for a caller, and SaveOption repeats the test inside its
 * transaction, since the earlier answer may be out of date by then.
 */
#include "core/SystemOptions.h"

#include "core/Database.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"

QList<OptionRow> ReadOptions(TConnection db)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral(
        "select Sys_Code, Sys_Name, Sys_Value, IsUse, Remark from Options order by Sys_Code asc"));
    QList<OptionRow> rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.append({q.AsString("Sys_Code"), q.AsString("Sys_Name"), q.AsString("Sys_Value"),
                     q.FieldByName("IsUse").toInt() != 0, q.AsString("Remark")});
    return rows;
}

QString DashedOptionValue(const QString &value)
{
    if (value.size() < 2)
        return value;
    QStringList digits;
    for (const QChar c : value)
        digits << QString(c);
    return digits.join(QLatin1Char('-'));
}

QString IssuedText(bool isUse)
{
    return isUse ? QStringLiteral("已下发") : QStringLiteral("未下发");
}

namespace
{

bool AnyUnits(TConnection db)
{
    return db->Value(QStringLiteral("select count(*) from Unit")).toInt() > 0;
}

} // namespace

bool OptionValueEditable(TConnection db, const OptionRow &row)
{
    if (row.code != kCodeRuleOption || row.isUse)
        return false;
    return !AnyUnits(db);
}

bool IsValidCodeRule(const QString &rule)
{
    if (rule.isEmpty() || rule.size() > 12)
        return false;
    for (int i = 0; i < rule.size(); ++i) {
        const int width = rule.at(i).digitValue();
        // digitValue gives -1 for a character that is no digit, so the lower bound rejects those
        // too: "32" passes, "22" fails on its first level and "3a" on its second.
        if (width < (i == 0 ? 3 : 2) || width > 6)
            return false;
    }
    return true;
}

QString CheckOptionRemark(const QString &remark)
{
    return GbkLength(remark) > 200 ? QStringLiteral("备注文字不能超过100个字") : QString();
}

void SaveOption(TConnection db, const QString &code, const QString &newValue, const QString &remark)
{
    TTransaction transaction(db);
    // An empty newValue saves the remark alone, which an issued option allows too; the stored
    // value cannot be cleared this way.
    if (newValue.isEmpty()) {
        db->Exec(QStringLiteral("update Options set Remark=? where Sys_Code=?"), {remark, code});
    } else {
        TAdoQuery row(db);
        row.Open(QStringLiteral("select IsUse from Options where Sys_Code=?"), {code});
        // A code without a row is refused like a used one. The throw leaves the transaction
        // uncommitted, so its destructor rolls back.
        if (code != kCodeRuleOption || row.IsEmpty() || row.FieldByName("IsUse").toInt() != 0 || AnyUnits(db))
            throw AppError(QStringLiteral("编码格式已经使用，不能修改！"));
        if (!IsValidCodeRule(newValue))
            throw AppError(QStringLiteral("编码格式不正确！"));
        db->Exec(QStringLiteral("update Options set Sys_Value=?, Remark=? where Sys_Code=?"),
                 {newValue, remark, code});
    }
    transaction.Commit();
}
