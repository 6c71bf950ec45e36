#include "entry/FormulaEngine.h"

#include "core/Reference.h"
#include "platform/AppError.h"
#include "templates/Tags.h"

namespace
{
// Yes/no columns of Unit: stored as 0/1, compared by conditions as the texts
// the old datasets wrote.
bool IsUnitYesNoField(const QString &name)
{
    static const QStringList names{QStringLiteral("isdept"), QStringLiteral("isleaf"),
                                   QStringLiteral("isatbj")};
    return names.contains(name);
}
} // namespace

TUnitRecord TUnitRecord::FromQuery(const TAdoQuery &query)
{
    TUnitRecord record;
    if (query.Eof())
        return record;
    const QStringList &names = query.FieldNames();
    for (int i = 0; i < names.size(); ++i) {
        const QString name = names.at(i).toLower();
        const QVariant v = query.Fields(i);
        QString text = v.isValid() ? v.toString() : QString();
        if (IsUnitYesNoField(name) && v.isValid())
            text = YesNoText(ParseYesNo(text));
        record.fields.insert(name, text);
    }
    return record;
}

TUnitRecord TUnitRecord::Read(int unitId)
{
    TAdoQuery query(kSysConn);
    query.Open(QStringLiteral("select * from Unit where ID=?"), {unitId});
    return FromQuery(query);
}

std::optional<QString> TUnitRecord::Field(const QString &name) const
{
    const auto it = fields.constFind(name.toLower());
    if (it == fields.constEnd())
        return std::nullopt;
    return *it;
}

bool EvalEditCondition(const QString &condition, const TUnitRecord &unitRecord)
{
    return ::EvalEditCondition(condition, [&](const QString &field) { return unitRecord.Field(field); });
}

bool EvalEditCondition(const QString &condition, const TAdoQuery &unitRecord)
{
    return EvalEditCondition(condition, TUnitRecord::FromQuery(unitRecord));
}

double CombineFormulaTerms(const QVector<FormulaTermValue> &terms, int decimals)
{
    double value = 0;
    QString previous;
    for (int i = 0; i < terms.size(); ++i) {
        if (i == 0)
            value = terms[i].Value;
        else if (previous == u"+")
            value += terms[i].Value;
        else if (previous == u"-")
            value -= terms[i].Value;
        previous = terms[i].Method.trimmed();
    }
    return RoundFloat(value, decimals);
}

void CalcUnitFormulas(int, int, int, int, const QString &) {}

void CalcDependentFormulas(int, int, int, const QString &, const FormulaCellKeys &, int, const TUnitRecord &)
{
}

QuotedFormulaValue CalcQuotedFormulas(int, int, int, int, int, const QString &)
{
    return {};
}
