#include "entry/IdCard.h"

#include "core/Database.h"
#include "core/FieldTypes.h"
#include "core/Reference.h"
#include "platform/Gbk.h"
#include "templates/Apply.h"

#include <sqlite3.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

namespace
{
// The lookups read the ID columns through their key and short-form indexes,
// so a check costs the same in a year of a few rows or of many. Tables
// applied before those indexes existed get them here, once: one look at the
// schema per lookup, no statement when they are there.
void EnsureIdCardIndexes(TConnection db, const QVector<IdCardSource> &sources)
{
    TDatabase *conn = &*db;
    QSet<QString> existing;
    for (const QString &name : conn->IndexNames())
        existing.insert(name.toLower());
    for (const IdCardSource &s : sources) {
        const QStringList names = IdCardIndexNames(s.Table, s.IdColumn);
        if (std::all_of(names.cbegin(), names.cend(),
                        [&](const QString &name) { return existing.contains(name.toLower()); }))
            continue;
        for (const QString &sql : IdCardIndexStatements(s.Table, s.IdColumn))
            conn->Exec(sql);
    }
}

QString JsonTexts(const QStringList &values)
{
    // A JSON array of strings, written directly: a save builds one of every
    // ID number of the sheet, and the JSON document classes took a tenth of
    // the whole lookup.
    QString json;
    json.reserve(2 + values.size() * 24);
    json += u'[';
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            json += u',';
        json += u'"';
        const QString &value = values[i];
        if (std::none_of(value.cbegin(), value.cend(), [](QChar c) {
                return c.unicode() == u'"' || c.unicode() == u'\\' || c.unicode() < 0x20;
            })) {
            json += value; // an ID number: nothing to escape
            json += u'"';
            continue;
        }
        for (QChar c : value) {
            const char16_t u = c.unicode();
            if (u == u'"' || u == u'\\') {
                json += u'\\';
                json += c;
            } else if (u < 0x20) {
                json += QStringLiteral("\\u%1").arg(int(u), 4, 16, QChar(u'0'));
            } else {
                json += c;
            }
        }
        json += u'"';
    }
    json += u']';
    return json;
}

QString ColumnText(sqlite3_stmt *st, int i)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)),
                             sqlite3_column_bytes(st, i));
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
    // Built in place: the audit takes the short form of every number.
    QString shortForm(15, Qt::Uninitialized);
    std::copy_n(idNo.constData(), 6, shortForm.data());
    std::copy_n(idNo.constData() + 8, 9, shortForm.data() + 6);
    return shortForm;
}

bool IdCardsMatch15To18(const QString &a, const QString &b)
{
    if (a.size() == 15 && b.size() == 18)
        return IdCardShortForm(b) == a;
    if (a.size() == 18 && b.size() == 15)
        return IdCardShortForm(a) == b;
    return false;
}

QVector<IdCardSource> IdCardSources(TConnection db, int yearId)
{
    // Straight from the statements (kept prepared): the lookup runs on
    // every save.
    TDatabase *conn = &*db;
    struct Column {
        int Report;
        QString Table, Title, Name;
    };
    QVector<Column> idColumns;
    conn->ForEachRow(QStringLiteral("select r.Id, r.TableName, r.RepNum, r.ShowStr, c.FName from ReportM r "
                                    "join ReportCol c on c.ReportId = r.Id "
                                    "where r.RepType=1 and c.IsCheckOnce<>0 and r.YearId=? and r.IsApply<>0 "
                                    "and r.AdaptScope=0 order by r.Id, c.ColNum"),
                     {yearId}, [&](sqlite3_stmt *st) {
                         idColumns.append({sqlite3_column_int(st, 0), ColumnText(st, 1),
                                           ColumnText(st, 2) + u' ' + ColumnText(st, 3), ColumnText(st, 4)});
                     });
    QVector<IdCardSource> sources;
    if (idColumns.isEmpty())
        return sources;
    // The name and serial columns of those reports.
    QHash<int, QString> nameColumns, serialColumns;
    conn->ForEachRow(
        QStringLiteral("select c.ReportId, c.FName, c.FieldType from ReportCol c join ReportM r on r.Id = "
                       "c.ReportId where r.RepType=1 and r.YearId=? and r.IsApply<>0 and r.AdaptScope=0 and "
                       "((c.FieldType=2 and c.IsQuate=0 and c.IsCheckOnce=0) or c.FieldType=5) "
                       "order by c.ReportId, c.ColNum"),
        {yearId}, [&](sqlite3_stmt *st) {
            const int report = sqlite3_column_int(st, 0);
            const int type = sqlite3_column_int(st, 2);
            if (type == kFieldText && !nameColumns.contains(report))
                nameColumns.insert(report, ColumnText(st, 1));
            if (type == kFieldAutoNumber)
                serialColumns.insert(report, ColumnText(st, 1));
        });
    QSet<QString> tables;
    for (const QString &t : conn->TableNames())
        tables.insert(t.toLower());
    for (const Column &c : std::as_const(idColumns)) {
        if (!tables.contains(c.Table.toLower()) || !IsValidIdentifier(c.Table))
            continue; // not applied on this file
        IdCardSource s;
        s.Table = c.Table;
        s.ReportTitle = c.Title;
        s.IdColumn = c.Name;
        s.NameColumn = nameColumns.value(c.Report);
        s.SerialColumn = serialColumns.value(c.Report);
        sources << s;
    }
    return sources;
}

QVector<StoredIdCard> FindStoredIdCards(TConnection db, int yearId, const QStringList &keys,
                                        const IdCardLookupSkip &skip)
{
    QVector<StoredIdCard> found;
    if (keys.isEmpty())
        return found;
    // Plain keys match plain numbers; the 15-character form of an 18-digit key
    // matches a stored 15-digit number; a 15-digit key matches the short form
    // of a stored 18-digit number.
    QStringList plain;
    QStringList fifteenOfKeys; // 15-character forms of the 18-digit keys
    QStringList shortKeys;
    for (const QString &k : keys) {
        const QString key = IdCardCompareKey(k);
        plain << key;
        if (key.size() == 18)
            fifteenOfKeys << IdCardShortForm(key);
        else if (key.size() == 15)
            shortKeys << key;
    }
    plain.removeDuplicates();
    shortKeys.removeDuplicates();
    {
        // A 15-character form that is itself a key is found as a plain key.
        const QSet<QString> plainSet(plain.cbegin(), plain.cend());
        fifteenOfKeys.removeIf([&](const QString &k) { return plainSet.contains(k); });
        fifteenOfKeys.removeDuplicates();
    }
    const QVector<IdCardSource> sources = IdCardSources(db, yearId);
    if (sources.isEmpty())
        return found;
    EnsureIdCardIndexes(db, sources);

    // The tables holding any 15-character number: only they are probed for
    // the 15-character forms, which halves the probes of a year of 18-digit
    // numbers. One statement, each answer one step of its partial index
    // (named: left to itself the planner walks a whole plain index instead).
    QSet<int> withFifteen;
    if (!fifteenOfKeys.isEmpty()) {
        QStringList probes;
        for (int k = 0; k < sources.size(); ++k)
            probes << QStringLiteral("select %1 from (select 1 from %2 t indexed by %3 where %4 limit 1)")
                          .arg(QString::number(k), QuoteIdentifier(sources[k].Table),
                               QuoteIdentifier(IdCardIndexNames(sources[k].Table, sources[k].IdColumn).at(2)),
                               IdCardFifteenCondition(QStringLiteral("t.") +
                                                      QuoteIdentifier(sources[k].IdColumn)));
        constexpr int kProbesPerStatement = 200;
        for (int from = 0; from < probes.size(); from += kProbesPerStatement)
            db->ForEachRow(probes.mid(from, kProbesPerStatement).join(QStringLiteral(" union all ")), {},
                           [&](sqlite3_stmt *st) { withFifteen.insert(sqlite3_column_int(st, 0)); });
    }

    // One statement for every source, the keys bound as JSON arrays: the
    // text is the same on every save while the year's tables keep their
    // kind of numbers, so it stays prepared. Each key probes the table's
    // index ("cross join" keeps the keys outside). ?1 plain keys, ?2 short
    // keys, ?3 the unit whose rows of the skipped table are left out, ?4 the
    // 15-character forms of the 18-digit keys.
    constexpr int kSourcesPerStatement = 100; // three selects each, well inside SQLite's compound limit
    const QVariantList params{JsonTexts(plain), JsonTexts(shortKeys), skip.UnitId, JsonTexts(fifteenOfKeys)};
    for (int from = 0; from < sources.size(); from += kSourcesPerStatement) {
        QStringList selects;
        const int to = std::min<int>(int(sources.size()), from + kSourcesPerStatement);
        for (int k = from; k < to; ++k) {
            const IdCardSource &s = sources[k];
            const QString id = QStringLiteral("t.") + QuoteIdentifier(s.IdColumn);
            const QString head =
                QStringLiteral(
                    "select %1, t.UnitId, coalesce(u.UnitCode, t.UnitCode), t.Id, %2, %3, %4, u.Name from "
                    "k%6 k cross join %5 t on %7 = k.value left join Unit u on u.ID = t.UnitId")
                    .arg(QString::number(k), id,
                         s.NameColumn.isEmpty() ? QStringLiteral("''")
                                                : QStringLiteral("t.") + QuoteIdentifier(s.NameColumn),
                         s.SerialColumn.isEmpty() ? QStringLiteral("null")
                                                  : QStringLiteral("t.") + QuoteIdentifier(s.SerialColumn),
                         QuoteIdentifier(s.Table));
            const QString own = !skip.Table.isEmpty() && s.Table.compare(skip.Table, Qt::CaseInsensitive) == 0
                                    ? QStringLiteral(" where t.UnitId<>?3")
                                    : QString();
            selects << head.arg(QStringLiteral("1"), IdCardKeyExpression(id)) + own;
            if (withFifteen.contains(k))
                selects << head.arg(QStringLiteral("4"), IdCardKeyExpression(id)) +
                               QStringLiteral(" where ") + IdCardFifteenCondition(id) +
                               (own.isEmpty() ? QString() : QStringLiteral(" and t.UnitId<>?3"));
            selects << head.arg(QStringLiteral("2"), IdCardShortFormExpression(id)) + own;
        }
        // Each list of keys is read out of its JSON once per statement, not
        // once per table. Without the skipped table among the sources ?3 is
        // unused and its value simply not bound.
        const QString sql = QStringLiteral("with k1 as materialized (select value from json_each(?1)), "
                                           "k2 as materialized (select value from json_each(?2)), "
                                           "k4 as materialized (select value from json_each(?4)) ") +
                            selects.join(QStringLiteral(" union all "));
        db->ForEachRow(sql, params, [&](sqlite3_stmt *st) {
            const IdCardSource &s = sources[sqlite3_column_int(st, 0)];
            StoredIdCard c;
            c.Table = s.Table;
            c.ReportTitle = s.ReportTitle;
            c.UnitId = sqlite3_column_int(st, 1);
            c.UnitCode = ColumnText(st, 2);
            c.RowId = sqlite3_column_int(st, 3);
            c.IdNo = ColumnText(st, 4).trimmed();
            c.PersonName = ColumnText(st, 5).trimmed();
            c.Serial = ColumnText(st, 6);
            c.UnitName = ColumnText(st, 7);
            found << c;
        });
    }
    return found;
}

bool CheckDuplicateIdCards(TConnection db, int year, int yearId, const QStringList &excludedCodes,
                           const QString &unitCode, TErrorListing &listing, bool &possibleSame,
                           bool receiving)
{
    const QVector<IdCardSource> sources = IdCardSources(db, yearId);
    if (sources.isEmpty())
        return true;
    const QStringList tables = db->TableNames();

    QSet<QString> received;
    QHash<QString, QString> unitNames;
    {
        TAdoQuery q(db);
        q.Open(QStringLiteral("select UnitCode, Name from Unit where CurYear=?"), {year});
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
            TAdoQuery q(db);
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
