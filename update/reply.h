#pragma once
// What the update server's keyed-text reply asks for. Pure: the window applies the decision.

#include <QString>

namespace update {

struct ReplyDecision {
    enum class Outcome {
        NoUpdate,    // no "!=!softpath!=!" value: nothing offered
        NotWritable, // an update is offered but the program's folder cannot be written
        Download,    // a file to fetch and hand over
        Notice,      // a prompt and/or forced notice, each optionally with an address to open
        Unknown,     // neither a file type nor a notice: ignored, the program goes on
    };

    Outcome outcome = Outcome::NoUpdate;
    QString softpath;        // the value as received
    QString bookver;         // the version on offer (informative only)
    QString downloadAddress; // Download: the address to fetch
    bool prompt = false;     // Notice: "提示" at the start
    QString promptAddress;   //   what followed it, opened when not empty
    bool forced = false;     // Notice: "强制" at the start (after a prompt, if any)
    QString forcedAddress;   //   what followed it, opened when not empty
};

// `fixedDrive`: the program's own folder is on a writable, local file system.
ReplyDecision evaluateReply(const QString &reply, bool fixedDrive);

// The file type of an offered address: its last three characters with trailing blanks ignored,
// ASCII letters lowercased, blanks and control characters trimmed. A trailing line break therefore
// spoils the type, a trailing blank does not.
QString offeredFileType(const QString &softpath);

} // namespace update
