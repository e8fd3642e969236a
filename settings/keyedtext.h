#pragma once
// Keyed text: values written as "!=!key!=!value", one after another. Used by the command line and
// by the replies of the credential service and the update server.

#include <QString>

// The value after the first occurrence of `key` (the whole marker, e.g. "!=!datapath!=!"), up to the
// next "!=!" or the end. Case-sensitive; empty when the key or the text is empty or the key is absent.
QString getparams(const QString &key, const QString &text);

// The batch directory of a command line: the value of the "!=!datapath!=!" marker, found without
// regard to letter case, after blanks and control characters around the whole line are removed.
// The value keeps its letter case, because paths are case-sensitive here.
QString datapathFromCommandLine(const QString &commandLine);
