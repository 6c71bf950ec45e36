// The check of a value typed into a cell of the data-entry sheet, run as the
// cell editor closes.

#include "core/FieldTypes.h"
#include "core/Reference.h"
#include "entry/DataSheet.h"
#include "entry/SheetAudit.h"
#include "platform/Gbk.h"
#include "platform/sheet/TCell5.h"

namespace
{
const QString kIllegal = QStringLiteral("数据字符非法！");

// A number needs a digit: a lone sign or point passes the character rules
// but is no value and would fail the save.
bool HasDigit(const QString &text)
{
    for (const QChar ch : text)
        if (ch.isDigit())
            return true;
    return false;
}

// An empty result means the value is accepted. The same code 1 covers both lower limits: zero for
// a budget login, -32767 otherwise.
std::optional<QString> IntegerMessage(const QString &text, bool budgetLogin)
{
    switch (CheckIntegerText(text, budgetLogin)) {
    case 0:
        break;
    case 1:
        return budgetLogin ? QStringLiteral("数据不能为负数！") : QStringLiteral("数据不能小于 -32767！");
    case 2:
        return QStringLiteral("数据不能大于 32767！");
    default:
        return kIllegal;
    }
    // Blank text is let through, because CellColumnValue stores a blank number cell as 0. A lone
    // "-" arrives here with code 0 and is refused.
    if (!text.trimmed().isEmpty() && !HasDigit(text))
        return kIllegal;
    return std::nullopt;
}

// The codes differ from those of the integer check: here 1 stands for illegal characters, and a
// negative number lands in the default branch.
std::optional<QString> DecimalMessage(const QString &text, int decimals, bool budgetLogin)
{
    switch (CheckDecimalText(text, decimals, budgetLogin)) {
    case 0:
        break;
    case 1:
        return kIllegal;
    case 2:
        return QStringLiteral("数据整数位长度不能超过14位！");
    case 3:
        return QStringLiteral("数据小数位不能超过%1位！").arg(decimals);
    default:
        return QStringLiteral("数据不能为负数！");
    }
    if (!text.trimmed().isEmpty() && !HasDigit(text))
        return kIllegal;
    return std::nullopt;
}

QString TooLong(int size)
{
    return QStringLiteral("数据长度不能超过%1位！").arg(size);
}
} // namespace

// Judges one value by its column alone, without looking at the sheet. Field types not listed in
// the switch, dates among them, are accepted here.
std::optional<QString> CheckColumnValue(const TColumnInfo &column, const QString &text, int decimals,
                                        bool budgetLogin)
{
    const QString t = text.trimmed();
    switch (column.FieldType) {
    case kFieldInteger:
    case kFieldAutoNumber:
        return IntegerMessage(t, budgetLogin);
    case kFieldSingle:
    case kFieldDouble:
        return DecimalMessage(t, decimals, budgetLogin);
    case kFieldText:
        // Columns quoting StandardDuty are exempt from the length limit, whatever their SizeNum.
        if (column.IsQuate &&
            column.QuoteTable.compare(QStringLiteral("StandardDuty"), Qt::CaseInsensitive) == 0)
            return std::nullopt;
        // The limit is measured by GbkLength, not by QString's own length. A text of exactly
        // SizeNum still passes.
        if (GbkLength(t) > column.SizeNum)
            return TooLong(column.SizeNum);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Returns the message to show, or nothing when the input is accepted. In a list report text is
// also an output: its wide blanks are replaced in the caller's string, even when a message is
// returned.
std::optional<QString> TEntrySheet::CheckCellInput(int col, int row, QString &text) const
{
    const TColumnInfo *info = Column(col);
    if (FRepType == kCoverReport || !info || Cell.GetCellTag(col, 0).trimmed().isEmpty())
        return std::nullopt;
    const bool budget = IsBudgetLogin();
    // Fixed reports leave before the blanks are replaced, so their text stays as typed.
    // CellColumnValue makes the same distinction when saving.
    if (FRepType == kFixedReport)
        return CheckColumnValue(*info, text, FDecimals, budget);
    text = ReplaceWideBlanks(text);
    const QString &t = text;
    // The form of the number is tested first, and only a well-formed one is compared with the
    // other rows. Such a column never reaches CheckColumnValue.
    if (info->IsCheckOnce) {
        if (t.isEmpty())
            return std::nullopt;
        switch (CheckIdCardNo(t, FYear)) {
        case IdCardInvalid:
            return QStringLiteral("身份证号码非法！(可能有非法字符、生日错误或其他错误)");
        case IdCardWrongLength:
            return QStringLiteral("身份证号位数必须为15或者18位！");
        case IdCardUnknownTooLong:
            return QStringLiteral("未知身份证号码不能超过19位！");
        default:
            break;
        }
        // Entries beginning with x or X skip the duplicate search, so several rows may hold the
        // same one.
        if (t.startsWith(u'x', Qt::CaseInsensitive))
            return std::nullopt;
        // The whole data area is searched, including added rows that are not saved yet. The edited
        // row is left out, or confirming an unchanged cell would report itself as a duplicate.
        for (int r = FFirstDataRow; r <= FLastDataRow; ++r)
            if (r != row && Cell.GetCellString(col, r).trimmed() == t)
                return QStringLiteral("身份证号不允许重复！");
        return std::nullopt;
    }
    if (info->FieldType == kFieldDate) {
        // A date the column's style cannot read would only fail the audit
        // at the next save; it is refused while the cell is still open.
        if (!t.isEmpty() && !CheckDateText(info->DateStyle, t))
            return QStringLiteral("日期格式错误！(可能为空或含非法字符)");
        return std::nullopt;
    }
    return CheckColumnValue(*info, t, FDecimals, budget);
}
