#include "update/handover.h"

#include "settings/inifile.h"
#include "platform/files.h"
#include "update/checktime.h"
#include "update/download.h"

namespace update {

const QString defaultMainName = QStringLiteral("墨岚提取图片文字转文本.exe");

namespace {
constexpr qint32 smallestProgram = 5120; // anything this small is an error page, not a program
}

bool takeDownload(const UpdateFiles &files)
{
    const QString target = files.downloadTarget();
    if (getfilelen(target) <= smallestProgram) {
        platform::deleteFile(target);
        return false;
    }
    const QString copy = files.updaterCopy();
    platform::deleteFile(copy);
    platform::moveFile(target, copy);
    platform::makeExecutable(copy);
    writeinifile(files.stateFile(), stateSection, QStringLiteral("oldsoftname"), files.executable);
    writeinifile(files.stateFile(), stateSection, QStringLiteral("sjsoftname"), copy);
    return platform::fileExists(copy) && !platform::fileExists(target);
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
    const QString copy = files.updaterCopy();
    const QString state = files.stateFile();
    if (!platform::fileExists(copy))
        return Leftovers::None;
    if (platform::fileExists(state)) {
        const QString zt = readinifile(state, stateSection, QStringLiteral("zt"), {});
        const QString old = readinifile(state, stateSection, QStringLiteral("oldsoftname"), {});
        return zt == stateDownloaded && old == files.executable ? Leftovers::FailedUpdate : Leftovers::None;
    }
    platform::deleteFile(copy);
    for (int retry = 0; platform::fileExists(copy) && retry < retries; ++retry) {
        waits.sleep(500);
        platform::deleteFile(copy);
    }
    return platform::fileExists(copy) ? Leftovers::CopyRemains : Leftovers::Removed;
}

} // namespace update
