#pragma once
// Settings (INI) files with the profile-file rules the program relies on: section and key names
// match without regard to case; values lose surrounding blanks and one pair of matching quotes and
// are cut to 2047 characters; writes replace in place, append new keys at the end of their section
// and new sections at the end of the file. Files are in the ANSI code page unless they start with
// the UTF-16LE byte-order mark, in which case they are read and rewritten as UTF-16LE.
// Neither routine ever fails: reads fall back to the default, failed writes change nothing.

#include <QString>

QString readinifile(const QString &inifile, const QString &section, const QString &key,
                    const QString &defaultValue);
void writeinifile(const QString &inifile, const QString &section, const QString &key, const QString &value);
