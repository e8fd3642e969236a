#include "update/handover.h"

#include "platform/files.h"
#include "settings/inifile.h"
#include "update/checktime.h"
#include "update/download.h"

#include <QCryptographicHash>
#include <QFile>

namespace update {

const QString defaultMainName = QStringLiteral("墨岚提取图片文字转文本.exe");

namespace {

constexpr qint32 smallestProgram = 5120; // anything this small is an error page, not a program

// What the offered program is, recorded before the hand-over so that a later start can tell that the
// program at the old path is already the new one.
const QString sizeKey = QStringLiteral("sjsoftsize");
const QString hashKey = QStringLiteral("sjsoftsha256");

QString sha256Hex(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString state(const UpdateFiles &files, const QString &key)
{
    return readinifile(files.stateFile(), stateSection, key, {});
}

// The update of this program finished its download and was handed over.
bool handedOverFromHere(const UpdateFiles &files)
{
    return state(files, QStringLiteral("zt")) == stateDownloaded
           && state(files, QStringLiteral("oldsoftname")) == files.executable;
}

// ... and the program now running from the old path is the offered one.
bool offeredProgramInPlace(const UpdateFiles &files)
{
    const QString size = state(files, sizeKey);
    const QString hash = state(files, hashKey);
    return handedOverFromHere(files) && !hash.isEmpty()
           && size == QString::number(platform::fileSize(files.executable)) && hash == sha256Hex(files.executable);
}

} // namespace

Taken takeDownload(const UpdateFiles &files, const std::function<bool(const QString &path)> &verified)
{
    const QString target = files.downloadTarget();
    if (getfilelen(target) <= smallestProgram) {
        platform::deleteFile(target);
        return Taken::Discarded;
    }
    if (!verified(target)) {
        platform::deleteFile(target);
        platform::deleteFile(files.stateFile());
        return Taken::Unverified;
    }
    const QString copy = files.updaterCopy();
    platform::deleteFile(copy);
    platform::moveFile(target, copy);
    platform::makeExecutable(copy);
    const QString state = files.stateFile();
    writeinifile(state, stateSection, sizeKey, QString::number(platform::fileSize(copy)));
    writeinifile(state, stateSection, hashKey, sha256Hex(copy));
    writeinifile(state, stateSection, QStringLiteral("oldsoftname"), files.executable);
    writeinifile(state, stateSection, QStringLiteral("sjsoftname"), copy);
    return platform::fileExists(copy) && !platform::fileExists(target) ? Taken::Ready : Taken::Discarded;
}

ReplacementResult replaceOldProgram(const UpdateFiles &files, const Waits &waits, int retries)
{
    ReplacementResult result;
    const QString state = files.stateFile();
    if (!platform::fileExists(state))
        return result;

    QString old = readinifile(state, stateSection, QStringLiteral("oldsoftname"), {});
    if (old.isEmpty())
        old = files.exepath + defaultMainName;
    result.oldProgram = old;
    writeinifile(state, stateSection, QStringLiteral("启动"), uptimeText(QDateTime::currentDateTime()));

    // The old program's file is left in place until it can be replaced in one step.
    for (int retry = 0; platform::isRunningExecutable(old) && retry < retries; ++retry) {
        waits.sleep(1000);
        waits.processMessages();
    }
    if (platform::isRunningExecutable(old)) {
        result.outcome = Replacement::StillRunning;
        return result;
    }

    // copyFile writes beside the target and renames over it: the old program stays whole until then.
    const bool copied = platform::copyFile(files.executable, old);
    platform::makeExecutable(old);
    waits.sleep(500);
    waits.processMessages();
    if (!copied || platform::fileSize(old) != platform::fileSize(files.executable)) {
        result.outcome = Replacement::CopyFailed;
        return result;
    }
    platform::deleteFile(state);
    waits.processMessages();
    waits.sleep(500);
    result.outcome = Replacement::Replaced;
    return result;
}

Leftovers startupLeftovers(const UpdateFiles &files, const Waits &waits, int retries)
{
    platform::deleteFile(platform::partialCopyPath(files.executable));
    const QString copy = files.updaterCopy();
    const QString state = files.stateFile();
    if (platform::fileExists(state)) {
        if (offeredProgramInPlace(files))
            platform::deleteFile(state);
        else if (!platform::fileExists(copy))
            return Leftovers::None;
        else
            return handedOverFromHere(files) ? Leftovers::FailedUpdate : Leftovers::None;
    }
    if (!platform::fileExists(copy))
        return Leftovers::None;
    platform::deleteFile(copy);
    for (int retry = 0; platform::fileExists(copy) && retry < retries; ++retry) {
        waits.sleep(500);
        platform::deleteFile(copy);
    }
    return platform::fileExists(copy) ? Leftovers::CopyRemains : Leftovers::Removed;
}

} // namespace update
