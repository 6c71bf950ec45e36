#include "entry/IdCard.h"

#include "core/Reference.h"
#include "platform/Gbk.h"

bool IsUnknownIdCard(const QString &idNo)
{
    return idNo.startsWith(u'X') || idNo.startsWith(u'x');
}

QString IdCardCompareKey(const QString &idNo)
{
    return idNo.trimmed().toUpper();
}

QString IdCardShortForm(const QString &idNo)
{
    if (idNo.size() != 18)
        return idNo;
    return idNo.left(6) + idNo.mid(8, 9);
}

bool IdCardsMatch15To18(const QString &a, const QString &b)
{
    if (a.size() == 15 && b.size() == 18)
        return IdCardShortForm(b) == a;
    if (a.size() == 18 && b.size() == 15)
        return IdCardShortForm(a) == b;
    return false;
}

bool CheckDuplicateIdCards(int, const QStringList &, const QString &, TErrorListing &, bool &, bool)
{
    return true;
}

QVector<StoredIdCard> FindStoredIdCards(int, const QStringList &)
{
    return {};
}
