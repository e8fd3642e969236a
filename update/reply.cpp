/*
 * Turns the server's keyed-text reply into a ReplyDecision without acting on it. evaluateReply
 * pulls the softpath and bookver values with getparams. It then picks an outcome in a fixed order:
 * no softpath, an unwritable folder, a file type from offeredFileType, and finally the two leading
 * marks.
 */
#include "update/reply.h"

#include "settings/keyedtext.h"

namespace update {
namespace {

// True for space and C0 controls (up to 0x20), and for DEL together with the C1 range (0x7f to
// 0x9f).
bool isBlankOrControl(QChar c) { return c.unicode() <= 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f); }

QString trimmedBlanksAndControls(const QString &text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && isBlankOrControl(text[start]))
        ++start;
    while (end > start && isBlankOrControl(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString withoutTrailingBlanks(QString text)
{
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

QString asciiLower(QString text)
{
    for (QChar &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return text;
}

} // namespace

QString offeredFileType(const QString &softpath)
{
    // Trailing spaces are dropped before the cut and other blanks after it: "a.ZIP " gives "zip",
    // while "a.zip\n" cuts to "ip\n" and trims to "ip".
    return trimmedBlanksAndControls(asciiLower(withoutTrailingBlanks(softpath).right(3)));
}

ReplyDecision evaluateReply(const QString &reply, bool fixedDrive)
{
    ReplyDecision decision;
    decision.softpath = getparams(QStringLiteral("!=!softpath!=!"), reply);
    decision.bookver = getparams(QStringLiteral("!=!bookver!=!"), reply);
    if (decision.softpath.isEmpty())
        return decision;
    // This check comes before the file type, so an unwritable folder wins even when the offer is
    // only a notice.
    if (!fixedDrive) {
        decision.outcome = ReplyDecision::Outcome::NotWritable;
        return decision;
    }

    const QString type = offeredFileType(decision.softpath);
    if (type == u"exe" || type == u"rar" || type == u"zip") {
        decision.outcome = ReplyDecision::Outcome::Download;
        decision.downloadAddress = withoutTrailingBlanks(decision.softpath); // a URL holds no raw blank
        return decision;
    }

    QString rest = decision.softpath;
    const QString promptMark = QStringLiteral("提示");
    const QString forcedMark = QStringLiteral("强制");
    if (rest.startsWith(promptMark)) {
        rest.remove(0, promptMark.size());
        decision.prompt = true;
        decision.promptAddress = rest;
    }
    // This is tested after the prompt mark is removed. A value starting with both marks sets both
    // flags, and forcedAddress is what follows the pair. With the marks in reverse order, the
    // prompt mark stays inside forcedAddress.
    if (rest.startsWith(forcedMark)) {
        rest.remove(0, forcedMark.size());
        decision.forced = true;
        decision.forcedAddress = rest;
    }
    decision.outcome = decision.prompt || decision.forced ? ReplyDecision::Outcome::Notice
                                                          : ReplyDecision::Outcome::Unknown;
    return decision;
}

} // namespace update
