#include "entry/AuditEngine.h"

#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"

#include <QDir>

namespace
{
const QString kLineEnd = QStringLiteral("\r\n");
} // namespace

TRpt ReadRpt(int reportId, int index)
{
    TAdoQuery q(index);
    q.Open(QStringLiteral("select TableName, RepNum, ShowStr, UnitType, Id, MoneyUnit, RepType, StartRow "
                          "from ReportM where Id=?"),
           {reportId});
    if (q.Eof())
        throw AppError(QStringLiteral("报表不存在：") + QString::number(reportId));
    TRpt r;
    r.TableName = q.AsString(QStringLiteral("TableName"));
    r.Title = q.AsString(QStringLiteral("RepNum")) + u' ' + q.AsString(QStringLiteral("ShowStr"));
    r.UnitType = q.AsString(QStringLiteral("UnitType"));
    if (r.UnitType.trimmed().isEmpty())
        r.UnitType = QStringLiteral("0");
    r.Id = q.FieldByName(QStringLiteral("Id")).toInt();
    r.MoneyUnit = q.FieldByName(QStringLiteral("MoneyUnit")).toInt();
    r.RepType = q.FieldByName(QStringLiteral("RepType")).toInt();
    r.StartRow = q.FieldByName(QStringLiteral("StartRow")).toInt();
    return r;
}

TErrorListing::TErrorListing(const QString &fullName)
    : fileName(fullName), file(std::make_unique<QFile>(fullName))
{
    QDir().mkpath(QFileInfo(fullName).absolutePath());
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        throw AppError(QStringLiteral("无法创建错误文件：") + fullName + u' ' + file->errorString());
}

TErrorListing::~TErrorListing() = default;

void TErrorListing::WriteLine(const QString &text)
{
    if (!file->isOpen())
        throw AppError(QStringLiteral("错误文件已关闭：") + fileName);
    const QByteArray bytes = ToGbk(text + kLineEnd);
    if (file->write(bytes) != bytes.size() || !file->flush())
        throw AppError(QStringLiteral("写错误文件失败：") + fileName + u' ' + file->errorString());
    ++lines;
}

void TErrorListing::WriteErrorLine(const QString &text, int kind, bool editing)
{
    switch (kind) {
    case kErrorLinePlain:
        WriteLine(text);
        break;
    case kErrorLineNotSaved:
        WriteLine(QString());
        WriteLine(QStringLiteral("★以下数据是错误的数据，请在报表中修改数据后保存，否则不保存错误数据:"));
        WriteLine(QString());
        break;
    case kErrorLineHeader:
        WriteLine(QString());
        WriteLine(editing ? QStringLiteral("★以下数据是错误的数据，如需临时保存数据，请导出Excel:")
                          : QStringLiteral("★以下数据是错误的数据:"));
        WriteLine(QString());
        break;
    default:
        break;
    }
}

void TErrorListing::Close()
{
    if (file->isOpen())
        file->close();
}

QString SafeFileName(const QString &name)
{
    QString safe;
    safe.reserve(name.size());
    for (QChar c : name) {
        const bool bad = c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' ||
                         c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c.unicode() == 0x7f;
        safe += bad ? QChar(u'_') : c;
    }
    safe = safe.trimmed();
    bool onlyDots = true;
    for (QChar c : safe)
        onlyDots = onlyDots && c == u'.';
    if (onlyDots)
        safe = QStringLiteral("_") + safe;
    return safe;
}

QString ErrorListingPath(const QString &fileName)
{
    return JoinPath(GetAppPath() + QStringLiteral("Error"), SafeFileName(fileName));
}

QString StartErrorListing(const QString &fileName)
{
    const QString folder = GetAppPath() + QStringLiteral("Error");
    const QString safe = SafeFileName(fileName);
    DeleteFileIfExists(JoinPath(folder, safe));
    QString fullName;
    if (!EnsureFile(folder, safe, fullName))
        throw AppError(QStringLiteral("无法创建错误文件：") + JoinPath(folder, safe));
    return fullName;
}

bool AuditUnitData(const TRpt &, TAdoQuery &units, int, TErrorListing &, bool,
                   const std::function<void(const QString &)> &)
{
    units.Last();
    units.Next();
    return true;
}
