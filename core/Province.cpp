#include "core/Province.h"

void FillProvinceTable(TConnection systemDb, const QString &text)
{
    TTransaction transaction(systemDb);
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() != 2)
            continue;
        // A code the list holds already is skipped by the statement itself;
        // any other failure ends the fill.
        systemDb->Exec(QStringLiteral("insert or ignore into Province(ProCode,ProName) values(?,?)"),
                       {fields[0], fields[1]});
    }
    transaction.Commit();
}
