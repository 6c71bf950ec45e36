#include "entry/IdCard.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/Reference.h"
#include "platform/Gbk.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

namespace
{
QString ShortFormSql(const QString &column)
{
    const QString t = QStringLiteral("trim(") + column + u')';
    return QStringLiteral("(case when length(") + t + QStringLiteral(")=18 then substr(") + t +
           QStringLiteral(",1,6)||substr(") + t + QStringLiteral(",9,9) end)");
}

QString KeySql(const QString &column)
{
    return QStringLiteral("upper(trim(") + column + QStringLiteral("))");
}

// The lookups of the sheet audit read these two expressions through
// indexes, so a check costs the same in a year of a few rows or of many.
void EnsureIdCardIndexes(int index, const IdCardSource &source)
{
    const QString table = QuoteIdentifier(source.Table);
    const QString column = QuoteIdentifier(source.IdColumn);
    TAdoConnection *conn = AppSvr.Connection(index);
    conn->Execute(QStringLiteral("create index if not exists ") +
                  QuoteIdentifier(source.Table + u'_' + source.IdColumn + QStringLiteral("_IdKey")) +
                  QStringLiteral(" on ") + table + u'(' + KeySql(column) + u')');
    conn->Execute(QStringLiteral("create index if not exists ") +
                  QuoteIdentifier(source.Table + u'_' + source.IdColumn + QStringLiteral("_IdShort")) +
                  QStringLiteral(" on ") + table + u'(' + ShortFormSql(column) + u')');
}

QString Placeholders(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += i ? QStringLiteral(",?") : QStringLiteral("?");
    return text;
}

bool InSubtree(const QString &code, const QString &unitCode)
{
    return unitCode.isEmpty() || code.startsWith(unitCode);
}
} // namespace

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

QVector<IdCardSource> IdCardSources(int index)
{
    QVector<IdCardSource> sources;
    TAdoQuery q(index);
    q.Open(QStringLiteral("select r.Id, r.TableName, r.RepNum, r.ShowStr, c.FName from ReportM r "
                          "join ReportCol c on c.ReportId = r.Id "
                          "where r.RepType=1 and c.IsCheckOnce<>0 and r.YearId=? and r.IsApply<>0 "
                          "and r.AdaptScope=0 order by r.Id, c.ColNum"),
           {gYearId});
    const QStringList tables = AppSvr.Connection(index)->TableNames();
    TAdoQuery cols(index);
    for (q.First(); !q.Eof(); q.Next()) {
        IdCardSource s;
        s.Table = q.AsString(QStringLiteral("TableName"));
        if (!tables.contains(s.Table, Qt::CaseInsensitive) || !IsValidIdentifier(s.Table))
            continue; // not applied on this file
        s.ReportTitle = q.AsString(QStringLiteral("RepNum")) + u' ' + q.AsString(QStringLiteral("ShowStr"));
        s.IdColumn = q.AsString(QStringLiteral("FName"));
        cols.Open(
            QStringLiteral("select FName, FieldType from ReportCol where ReportId=? and "
                           "((FieldType=2 and IsQuate=0 and IsCheckOnce=0) or FieldType=5) order by ColNum"),
            {q.FieldByName(QStringLiteral("Id"))});
        for (cols.First(); !cols.Eof(); cols.Next()) {
            const int type = cols.FieldByName(QStringLiteral("FieldType")).toInt();
            if (type == 2 && s.NameColumn.isEmpty())
                s.NameColumn = cols.AsString(QStringLiteral("FName"));
            if (type == 5)
                s.SerialColumn = cols.AsString(QStringLiteral("FName"));
        }
        sources << s;
    }
    return sources;
}

QVector<StoredIdCard> FindStoredIdCards(int index, const QStringList &keys)
{
    QVector<StoredIdCard> found;
    if (keys.isEmpty())
        return found;
    // Plain keys match plain numbers; the 15-character form of an 18-digit key
    // matches a stored 15-digit number; a 15-digit key matches the short form
    // of a stored 18-digit number.
    QStringList plain;
    QStringList shortKeys;
    for (const QString &k : keys) {
        const QString key = IdCardCompareKey(k);
        plain << key;
        if (key.size() == 18)
            plain << IdCardShortForm(key);
        else if (key.size() == 15)
            shortKeys << key;
    }
    plain.removeDuplicates();
    shortKeys.removeDuplicates();
    constexpr int kChunk = 400;
    for (const IdCardSource &s : IdCardSources(index)) {
        EnsureIdCardIndexes(index, s);
        const QString id = QStringLiteral("t.") + QuoteIdentifier(s.IdColumn);
        const QString select =
            QStringLiteral("select t.UnitId, coalesce(u.UnitCode, t.UnitCode), t.Id, ") + id +
            QStringLiteral(" as IdNo, ") +
            (s.NameColumn.isEmpty() ? QStringLiteral("''")
                                    : QStringLiteral("t.") + QuoteIdentifier(s.NameColumn)) +
            QStringLiteral(" as PersonName, ") +
            (s.SerialColumn.isEmpty() ? QStringLiteral("null")
                                      : QStringLiteral("t.") + QuoteIdentifier(s.SerialColumn)) +
            QStringLiteral(" as Serial, u.Name as UnitName from ") + QuoteIdentifier(s.Table) +
            QStringLiteral(" t left join Unit u on u.ID = t.UnitId where ");
        auto run = [&](const QString &expression, const QStringList &values) {
            for (int from = 0; from < values.size(); from += kChunk) {
                const QStringList part = values.mid(from, kChunk);
                QVariantList params;
                for (const QString &v : part)
                    params << v;
                TAdoQuery q(index);
                q.Open(select + expression + QStringLiteral(" in (") + Placeholders(int(part.size())) + u')',
                       params);
                for (q.First(); !q.Eof(); q.Next()) {
                    StoredIdCard c;
                    c.Table = s.Table;
                    c.ReportTitle = s.ReportTitle;
                    c.UnitId = q.Fields(0).toInt();
                    c.UnitCode = q.Fields(1).toString();
                    c.RowId = q.Fields(2).toInt();
                    c.IdNo = q.Fields(3).toString().trimmed();
                    c.PersonName = q.Fields(4).toString().trimmed();
                    c.Serial = q.Fields(5).toString();
                    c.UnitName = q.Fields(6).toString();
                    found << c;
                }
            }
        };
        run(KeySql(id), plain);
        run(ShortFormSql(id), shortKeys);
    }
    return found;
}

bool CheckDuplicateIdCards(int connectionIndex, const QStringList &excludedCodes, const QString &unitCode,
                           TErrorListing &listing, bool &possibleSame, bool receiving)
{
    const QVector<IdCardSource> sources = IdCardSources(connectionIndex);
    if (sources.isEmpty())
        return true;
    const QStringList tables = AppSvr.Connection(connectionIndex)->TableNames();

    QSet<QString> received;
    QHash<QString, QString> unitNames;
    {
        TAdoQuery q(connectionIndex);
        q.Open(QStringLiteral("select UnitCode, Name from Unit where CurYear=?"), {gCurYear});
        for (q.First(); !q.Eof(); q.Next())
            unitNames.insert(q.Fields(0).toString(), q.Fields(1).toString());
        if (receiving && tables.contains(QStringLiteral("UnitTmp"), Qt::CaseInsensitive)) {
            q.Open(QStringLiteral("select UnitCode, Name from UnitTmp"));
            for (q.First(); !q.Eof(); q.Next()) {
                received.insert(q.Fields(0).toString());
                unitNames.insert(q.Fields(0).toString(), q.Fields(1).toString());
            }
        }
    }
    const QSet<QString> excluded(excludedCodes.begin(), excludedCodes.end());

    struct Row {
        QString Code;
        QString Person;
        QString Id;
        QString Key;
    };
    QVector<Row> rows;
    for (const IdCardSource &s : sources) {
        QStringList readTables{s.Table};
        if (receiving && tables.contains(s.Table + QStringLiteral("Tmp"), Qt::CaseInsensitive))
            readTables << s.Table + QStringLiteral("Tmp");
        for (const QString &table : readTables) {
            const bool stored = table == s.Table;
            const QSet<QString> &leaveOut = receiving && stored ? received : excluded;
            const QString id = QuoteIdentifier(s.IdColumn);
            TAdoQuery q(connectionIndex);
            q.Open(QStringLiteral("select UnitCode, ") +
                   (s.NameColumn.isEmpty() ? QStringLiteral("''") : QuoteIdentifier(s.NameColumn)) +
                   QStringLiteral(", ") + id + QStringLiteral(" from ") + QuoteIdentifier(table) +
                   QStringLiteral(" where ") + id + QStringLiteral(" is not null"));
            for (q.First(); !q.Eof(); q.Next()) {
                const QString code = q.Fields(0).toString();
                const QString idNo = q.Fields(2).toString().trimmed();
                if (idNo.isEmpty() || IsUnknownIdCard(idNo) || leaveOut.contains(code))
                    continue;
                rows << Row{code, q.Fields(1).toString().trimmed(), idNo, IdCardCompareKey(idNo)};
            }
        }
    }

    auto line = [&](const Row &r) {
        return r.Code + u' ' + unitNames.value(r.Code) + u',' + r.Person + u',' + r.Id;
    };
    auto writeGroups = [&](const std::map<QString, QVector<int>> &groups) {
        QVector<QVector<int>> chosen;
        for (const auto &[key, members] : groups) {
            if (members.size() < 2)
                continue;
            if (std::any_of(members.begin(), members.end(),
                            [&](int i) { return InSubtree(rows[i].Code, unitCode); }))
                chosen << members;
        }
        return chosen;
    };

    std::map<QString, QVector<int>> byNumber;
    std::map<QString, QVector<int>> byPerson;
    for (int i = 0; i < rows.size(); ++i) {
        byNumber[rows[i].Key].append(i);
        byPerson[rows[i].Person + u'\x1f' + IdCardShortForm(rows[i].Key)].append(i);
    }

    bool ok = true;
    const QVector<QVector<int>> duplicates = writeGroups(byNumber);
    if (!duplicates.isEmpty()) {
        listing.WriteLine(QStringLiteral("★以下身份证号码重复:"));
        listing.WriteLine(QString());
        for (const QVector<int> &group : duplicates)
            for (int i : group)
                listing.WriteLine(line(rows[i]));
        ok = false;
    }
    const QVector<QVector<int>> same = writeGroups(byPerson);
    if (!same.isEmpty()) {
        if (!possibleSame) {
            possibleSame = true;
            listing.WriteLine(QString());
            listing.WriteLine(QStringLiteral("★以下15位和18位身份证可能为同一人,但不是必需条件,可以忽略！"));
            listing.WriteLine(QString());
        }
        for (const QVector<int> &group : same)
            for (int i : group)
                listing.WriteLine(line(rows[i]));
    }
    return ok;
}
