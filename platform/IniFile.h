#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A Windows profile file ("[Section]" / "Key=Value" lines, GBK text).
// Sections and keys compare without case, values are trimmed, the order of
// sections and keys is kept, and lines that are neither (comments, blank
// lines) survive a rewrite of the file.
class IniFile
{
public:
    IniFile() = default;
    explicit IniFile(const QString &path);

    // Reads the file; a missing file gives an empty profile (false).
    bool load(const QString &path);
    // Writes through a temporary file and a rename. Uses the loaded path when empty.
    bool save(const QString &path = QString()) const;
    const QString &path() const { return filePath; }

    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = QString()) const;
    bool hasKey(const QString &section, const QString &key) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void eraseSection(const QString &section);
    bool hasSection(const QString &section) const;
    QStringList keys(const QString &section) const;

    // One-shot helpers: open, do one operation, close (Windows profile calls).
    static QString Read(const QString &path, const QString &section, const QString &key,
                        const QString &defaultValue = QString());
    static bool Write(const QString &path, const QString &section, const QString &key, const QString &value);

private:
    struct Line {
        QString key;   // empty for comments and blank lines
        QString value; // or the raw text of a comment line
        bool isEntry = false;
    };
    struct Section {
        QString name;
        QList<Line> lines;
    };
    Section *findSection(const QString &name);
    const Section *findSection(const QString &name) const;

    QString filePath;
    QList<Line> preamble;
    QList<Section> sectionList;
};
