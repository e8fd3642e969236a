#include "settings/inifile.h"

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/lines.h"
#include "platform/textfile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

constexpr qsizetype maxValueLength = 2047;
constexpr qint64 maxFileSize = 16 * 1024 * 1024; // far beyond any settings file; larger is not one

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

QString trimmedBlanks(QStringView text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

// The section name of a "[name]" line, or a null string when the line opens no section.
QString sectionName(const QString &line)
{
    const QString trimmed = trimmedBlanks(line);
    if (!trimmed.startsWith(u'['))
        return {};
    const qsizetype close = trimmed.indexOf(u']');
    return trimmedBlanks(QStringView(trimmed).mid(1, close < 0 ? -1 : close - 1));
}

bool isSection(const QString &line) { return trimmedBlanks(line).startsWith(u'['); }

// The key of a "key=value" line; empty when the line holds none.
QString keyOf(const QString &line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QString() : trimmedBlanks(QStringView(line).left(eq));
}

bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool load(const QString &path, IniText &ini)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return false;
    ini = parseIni(file.readAll());
    return true;
}

// Index range [begin, end) of the section's body, or begin = -1 when the section is absent.
std::pair<qsizetype, qsizetype> findSection(const IniText &ini, const QString &section)
{
    for (qsizetype i = 0; i < ini.lines.size(); ++i) {
        if (!isSection(ini.lines[i]) || !sameName(sectionName(ini.lines[i]), section))
            continue;
        qsizetype end = i + 1;
        while (end < ini.lines.size() && !isSection(ini.lines[end]))
            ++end;
        return {i + 1, end};
    }
    return {-1, -1};
}

QString unquoted(const QString &value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

IniText parseIni(const QByteArray &bytes)
{
    IniText ini;
    QString text;
    if (bytes.startsWith("\xFF\xFE")) {
        ini.utf16 = true;
        text = platform::decodeText(bytes);
    } else {
        text = platform::fromAnsi(bytes);
    }
    // Marks left at the front (a UTF-8 mark when the code page is UTF-8, or a repeated one) go
    // too: the rewritten file carries at most its own mark, so a second one would read as the
    // mark next time and move the first line.
    while (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    ini.lines = platform::splitLines(text);
    if (ini.lines == QStringList{QString()}) // a lone line break holds no line
        ini.lines.clear();
    return ini;
}

QByteArray serializeIni(const IniText &ini)
{
    const QString text = ini.lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    if (!ini.utf16)
        return platform::toAnsi(text);
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes;
}

QString iniValue(const IniText &ini, const QString &section, const QString &key, const QString &defaultValue)
{
    if (key.isEmpty())
        return defaultValue;
    const auto [begin, end] = findSection(ini, section);
    for (qsizetype i = begin; begin >= 0 && i < end; ++i) {
        const QString &line = ini.lines[i];
        if (!sameName(keyOf(line), key))
            continue;
        const QString value = unquoted(trimmedBlanks(QStringView(line).mid(line.indexOf(u'=') + 1)));
        return value.left(maxValueLength);
    }
    return defaultValue;
}

void setIniValue(IniText &ini, const QString &section, const QString &key, const QString &value)
{
    const QString line = key + u'=' + value;
    const auto [begin, end] = findSection(ini, section);
    if (begin < 0) {
        ini.lines << u'[' + section + u']' << line;
        return;
    }
    qsizetype found = -1, lastFilled = begin - 1;
    for (qsizetype i = begin; i < end; ++i) {
        if (!trimmedBlanks(ini.lines[i]).isEmpty())
            lastFilled = i;
        if (found < 0 && sameName(keyOf(ini.lines[i]), key))
            found = i;
    }
    if (found >= 0)
        ini.lines[found] = line;
    else
        ini.lines.insert(lastFilled + 1, line);
}

QString readinifile(const QString &inifile, const QString &section, const QString &key,
                    const QString &defaultValue)
{
    IniText ini;
    if (key.isEmpty() || !platform::fileExists(inifile) || !load(inifile, ini))
        return defaultValue;
    return iniValue(ini, section, key, defaultValue);
}

void writeinifile(const QString &inifile, const QString &section, const QString &key, const QString &value)
{
    if (inifile.isEmpty() || key.isEmpty() || !inifile.contains(u'/'))
        return;
    const QString folder = QFileInfo(inifile).absolutePath();
    if (!platform::makeFolders(folder))
        return;
    IniText ini;
    if (QFileInfo::exists(inifile) && !load(inifile, ini))
        return;
    setIniValue(ini, section, key, value);
    const QByteArray bytes = serializeIni(ini);
    // Replaced whole, so an interrupted or failed write never leaves half a file; a failure stays silent.
    platform::replaceFile(inifile, bytes);
}
