#include "entry/SheetAudit.h"

#include "entry/AuditEngine.h"

namespace
{
bool AllDigits(const QString &text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}
} // namespace

int CheckIntegerText(const QString &text, bool budgetLogin)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool negative = false;
    if (t.startsWith(u'+')) {
        t.remove(0, 1);
    } else if (t.startsWith(u'-')) {
        if (budgetLogin)
            return 1;
        negative = true;
        t.remove(0, 1);
    }
    if (!AllDigits(t))
        return 3;
    if (t.size() <= 4)
        return 0;
    if (t.size() == 5 && t <= QStringLiteral("32767"))
        return 0;
    return negative ? 1 : 2;
}

int CheckDecimalText(const QString &text, int decimals, bool budgetLogin)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    if (budgetLogin && t.startsWith(u'-'))
        return 4;
    if (t.startsWith(u'+') || t.startsWith(u'-'))
        t.remove(0, 1);
    for (QChar c : t)
        if ((c < u'0' || c > u'9') && c != u'.')
            return 1;
    const qsizetype point = t.indexOf(u'.');
    const QString integerPart = point < 0 ? t : t.left(point);
    if (integerPart.size() > 14)
        return 2;
    if (point >= 0 && t.size() - point - 1 > decimals)
        return 3;
    return 0;
}

QString SheetListingName(const TSheetAuditState &state)
{
    return SafeFileName(state.UnitName + u'[' + state.UnitCode + u']' + state.TabCaption +
                        QStringLiteral("错误数据.txt"));
}

TSheetAuditResult CheckData(TCell5 &, const TSheetAuditState &)
{
    return {};
}

TSheetAuditResult CheckFloatData(TCell5 &, const TSheetAuditState &, bool)
{
    return {};
}
