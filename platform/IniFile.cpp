#include "platform/IniFile.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"

#include <QFile>
#include <QSaveFile>

namespace
{
// Sections and keys of a profile file match whatever their case or blanks.
bool SameName(const QString &stored, const QString &asked)
{
    return stored.compare(asked.trimmed(), Qt::CaseInsensitive) == 0;
}
} // namespace

IniFile::IniFile(const QString &path)
{
    load(path);
}

bool IniFile::load(const QString &path)
{
    filePath = ResolvePath(path);
    preamble.clear();
    sectionList.clear();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = FromGbk(file.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    Section *current = nullptr;
    for (QString raw : lines) {
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        const QString trimmed = raw.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.contains(QLatin1Char(']'))) {
            const QString name = trimmed.mid(1, trimmed.indexOf(QLatin1Char(']')) - 1).trimmed();
            sectionList.append({name, {}});
            current = &sectionList.last();
            continue;
        }
        Line line;
        const int eq = raw.indexOf(QLatin1Char('='));
        if (eq > 0 && !trimmed.startsWith(QLatin1Char(';')) && current) {
            line.key = raw.left(eq).trimmed();
            line.value = raw.mid(eq + 1).trimmed();
            line.isEntry = !line.key.isEmpty();
        }
        if (!line.isEntry)
            line.value = raw;
        (current ? current->lines : preamble).append(line);
    }
    return true;
}

bool IniFile::save(const QString &path) const
{
    const QString target = path.isEmpty() ? filePath : ResolvePath(path);
    if (target.isEmpty())
        return false;
    QString text;
    auto writeLine = [&text](const Line &line) {
        text += line.isEntry ? line.key + QLatin1Char('=') + line.value : line.value;
        text += QLatin1String("\r\n");
    };
    for (const Line &line : preamble)
        writeLine(line);
    for (const Section &section : sectionList) {
        text += QLatin1Char('[') + section.name + QLatin1String("]\r\n");
        for (const Line &line : section.lines)
            writeLine(line);
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(ToGbk(text));
    return file.commit();
}

IniFile::Section *IniFile::findSection(const QString &name)
{
    for (Section &section : sectionList)
        if (SameName(section.name, name))
            return &section;
    return nullptr;
}

const IniFile::Section *IniFile::findSection(const QString &name) const
{
    return const_cast<IniFile *>(this)->findSection(name);
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    if (const Section *s = findSection(section))
        for (const Line &line : s->lines)
            if (line.isEntry && SameName(line.key, key))
                return line.value;
    return defaultValue;
}

bool IniFile::hasKey(const QString &section, const QString &key) const
{
    if (const Section *s = findSection(section))
        for (const Line &line : s->lines)
            if (line.isEntry && SameName(line.key, key))
                return true;
    return false;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    Section *s = findSection(section);
    if (!s) {
        sectionList.append({section.trimmed(), {}});
        s = &sectionList.last();
    }
    for (Line &line : s->lines)
        if (line.isEntry && SameName(line.key, key)) {
            line.value = value.trimmed();
            return;
        }
    // After the last entry, so blank lines that separate sections stay at the end.
    int at = s->lines.size();
    while (at > 0 && !s->lines[at - 1].isEntry && s->lines[at - 1].value.trimmed().isEmpty())
        --at;
    s->lines.insert(at, Line{key.trimmed(), value.trimmed(), true});
}

void IniFile::eraseSection(const QString &section)
{
    sectionList.removeIf([&section](const Section &s) { return SameName(s.name, section); });
}

bool IniFile::hasSection(const QString &section) const
{
    return findSection(section) != nullptr;
}

QStringList IniFile::keys(const QString &section) const
{
    QStringList out;
    if (const Section *s = findSection(section))
        for (const Line &line : s->lines)
            if (line.isEntry)
                out << line.key;
    return out;
}

QString IniFile::Read(const QString &path, const QString &section, const QString &key,
                      const QString &defaultValue)
{
    IniFile ini(path);
    return ini.readString(section, key, defaultValue);
}

bool IniFile::Write(const QString &path, const QString &section, const QString &key, const QString &value)
{
    IniFile ini(path);
    ini.writeString(section, key, value);
    return ini.save();
}
