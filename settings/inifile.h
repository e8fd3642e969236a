#pragma once
// Settings (INI) files with the profile-file rules the program relies on: section and key names
// match without regard to case; values lose surrounding blanks and one pair of matching quotes and
// are cut to 2047 characters; writes replace in place, append new keys at the end of their section
// and new sections at the end of the file. Files are in the ANSI code page unless they start with
// the UTF-16LE byte-order mark, in which case they are read and rewritten as UTF-16LE.
// Neither routine ever fails: reads fall back to the default, failed writes change nothing.

#include <QByteArray>
#include <QString>
#include <QStringList>

// A settings file's text as lines, and whether it is kept in UTF-16LE.
struct IniText {
    QStringList lines;
    bool utf16 = false;
};

// The file's bytes as lines: UTF-16LE after its mark, else the ANSI code page; every leading
// byte-order mark dropped; CR LF, CR and LF all end a line.
IniText parseIni(const QByteArray &bytes);
// The lines joined with CR LF (and one at the end), in the encoding they were read in.
QByteArray serializeIni(const IniText &ini);

// The value of the key in the section (names without regard to case), or the default.
QString iniValue(const IniText &ini, const QString &section, const QString &key, const QString &defaultValue);
// Replaces the key's first line in the section, or appends it after the section's last filled
// line, or appends the section with it at the end.
void setIniValue(IniText &ini, const QString &section, const QString &key, const QString &value);

QString readinifile(const QString &inifile, const QString &section, const QString &key,
                    const QString &defaultValue);
void writeinifile(const QString &inifile, const QString &section, const QString &key, const QString &value);
