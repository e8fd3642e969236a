// The self-update: the throttled check, the download and the three-process replacement.
#include "app/tform1.h"

#include "app/busycursor.h"
#include "app/messages.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "settings/inifile.h"
#include "update/checktime.h"
#include "update/download.h"
#include "update/handover.h"
#include "update/reply.h"
#include "update/signature.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

namespace {

// The last update check's time, kept in uptimefile under this section and key.
const QString uptimeSection = QStringLiteral("qzsoftup");
const QString uptimeKey = QStringLiteral("uptime");

// The update's waits (the updater's retries, the start-up's wait for a finishing updater) last as
// designed. The environment variable MOLANOCR_TEST_WAIT_MS, set only by the tests, gives the
// milliseconds that stand for each designed second, so that an end-to-end update runs quickly.
int scaledWait(int ms)
{
    // Computed once per process. For example, MOLANOCR_TEST_WAIT_MS=10 turns a designed 3000 ms
    // wait into 30 ms. An unset, unparsable or negative value gives 1000, which leaves waits
    // unchanged.
    static const int perSecond = [] {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue("MOLANOCR_TEST_WAIT_MS", &ok);
        return ok && value >= 0 ? value : 1000;
    }();
    // The product is taken in 64 bits because a long wait times 1000 can pass the int range before
    // the division.
    return int(qint64(ms) * perSecond / 1000);
}

// Gives the update code a sleep that follows the test scaling, plus a way to process pending
// events during its waits.
update::Waits updateWaits()
{
    return {[](int ms) { QThread::msleep(scaledWait(ms)); }, [] { QCoreApplication::processEvents(); }};
}

} // namespace

// panel5OverClient is set before applyAlignments so the layout places Panel5 over the client area;
// raise then puts it above its siblings.
void TForm1::showUpdateOverlay()
{
    panel5OverClient = true;
    applyAlignments();
    Panel5->raise();
    Panel5->show();
}

void TForm1::testupsoft()
{
    Timer19->stop();
    // A running executable whose name contains updataname is the updater copy, which never checks
    // for updates itself.
    if (executable.contains(updataname))
        return;
    const QString url = softuppath + QStringLiteral("softupdate/softup.asp") + QStringLiteral("?bookid=qzpicocr&filever=")
                        + version;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime last = update::lastCheckTime(readinifile(uptimefile, uptimeSection, uptimeKey, {}), now);
    if (!update::checkDue(last, now))
        return;
    // Stamped before asking, so a failed or interrupted check also waits its five days.
    writeinifile(uptimefile, uptimeSection, uptimeKey, update::uptimeText(now));
    jcnewversion(url);
}

// The offer is judged together with whether the program can be replaced: it must be on a fixed
// drive, with room to create a file beside it.
void TForm1::jcnewversion(const QString &url)
{
    using Outcome = update::ReplyDecision::Outcome;
    const auto stamp = [this] {
        writeinifile(uptimefile, uptimeSection, uptimeKey, update::uptimeText(QDateTime::currentDateTime()));
    };
    try {
        const update::ReplyDecision decision = update::evaluateReply(
            idhttpget(url), platform::isFixedDrive(executable) && platform::canCreateFileIn(exepath));
        // softpath is kept for every outcome; only Download replaces it with the download address.
        sjfile = decision.softpath;
        if (decision.outcome == Outcome::NoUpdate) {
            Panel5->hide();
            // The second stamp records the time the reply arrived; testupsoft's earlier stamp
            // covers the failing paths.
            stamp();
            return;
        }
        showUpdateOverlay();
        switch (decision.outcome) {
        // Returns without a new stamp, so the stamp written before asking still decides when the
        // next check is due.
        case Outcome::NotWritable:
            showMessage(QStringLiteral("检测到有新版本，但由于本软件是保存在光盘等不可写，因此不能进行升级"));
            Panel5->hide();
            return;
        case Outcome::Download:
            sjfile = decision.downloadAddress;
            // The download runs later from Timer19's own event, so this method returns with the
            // overlay still showing.
            Timer19->start();
            break;
        case Outcome::Notice:
            // A reply can ask for both the prompt and the forced close; the forced part ends the
            // program after its message.
            if (decision.prompt) {
                if (!decision.promptAddress.isEmpty())
                    platform::openAddress(decision.promptAddress);
                Panel5->hide();
                showMessage(QStringLiteral("检测到有新版本，请下载升级使用，谢谢"));
            }
            if (decision.forced) {
                if (!decision.forcedAddress.isEmpty())
                    platform::openAddress(decision.forcedAddress);
                showMessage(QStringLiteral("检测到有新版本，请下载升级后才能使用，谢谢"));
                closeMainWindow();
            }
            break;
        case Outcome::Unknown: // nothing this program knows how to act on: it goes on as it is
        case Outcome::NoUpdate:
            Panel5->hide();
            break;
        }
        stamp();
    } catch (const std::exception &) {
        // Any exception while judging or acting on the reply only removes the overlay.
        Panel5->hide();
    }
}

QString TForm1::idhttpget(const QString &url)
{
    BusyCursor busy;
    // Both timeouts are 15 s. The reply bytes are decoded from the ANSI code page.
    IdHTTP2.setReadTimeout(15000);
    IdHTTP2.setConnectTimeout(15000);
    try {
        return platform::fromAnsi(IdHTTP2.get(url));
    } catch (const std::exception &) {
        return {}; // a failed check looks like no offer: it stays silent
    }
}

void TForm1::fileftpdown(const QString &address, const QString &target)
{
    BusyCursor busy;
    update::fileftpdown(IdHTTP2, address, target, qzsjfilelist, [this] { showUpdateOverlay(); });
}

void TForm1::Timer19Timer()
{
    Timer19->stop();
    const update::UpdateFiles files{executable, exepath, updataname};
    sjbatfile = files.downloadTarget();
    // Removes any earlier file at the target, so only this download can lie there.
    platform::deleteFile(sjbatfile);
    fileftpdown(sjfile, sjbatfile);
    // A key named in the settings is resolved against the executable's directory; without a name,
    // an empty path is passed to trustedKeys.
    const QString extraKey = services.updatekey.isEmpty() ? QString() : QDir(exepath).absoluteFilePath(services.updatekey);
    const auto signedByTrustedKey = [&](const QString &path) {
        BusyCursor busy;
        return update::updateFileSigned(IdHTTP2, sjfile, path, update::trustedKeys(extraKey));
    };
    // Only Ready goes on: the updater copy is started in the program's directory and this window
    // closes so the process ends.
    switch (update::takeDownload(files, signedByTrustedKey)) {
    case update::Taken::Discarded:
        Panel5->hide();
        return;
    case update::Taken::Unverified:
        Panel5->hide();
        showMessage(QStringLiteral("更新文件校验失败，已取消本次更新"));
        return;
    case update::Taken::Ready:
        break;
    }
    sjbatfile = files.updaterCopy();
    platform::startProgram(sjbatfile, exepath);
    closeMainWindow();
}

void TForm1::Timer4Timer()
{
    Timer4->stop();
    // Every outcome closes the window afterwards; only Replaced first starts the program at
    // result.oldProgram.
    const update::ReplacementResult result = update::replaceOldProgram({executable, exepath, updataname}, updateWaits());
    switch (result.outcome) {
    case update::Replacement::NoState: // started by hand: there is nothing to replace
        break;
    case update::Replacement::StillRunning:
        showMessage(QStringLiteral("主文件替换失败，关闭所有打开的主程序或重启动电脑，然后请双击vezavure.exe文件手动升级!"));
        break;
    case update::Replacement::CopyFailed:
        showMessage(QStringLiteral("复制主程序失败，关闭所有打开的主程序或重启动电脑，然后请双击vezavure.exe文件手动升级!"));
        break;
    case update::Replacement::Replaced:
        platform::startProgram(result.oldProgram, exepath);
        break;
    }
    closeMainWindow();
}

void TForm1::startupLeftovers()
{
    // Only FailedUpdate is reported; every other result lets the start-up go on silently.
    if (update::startupLeftovers({executable, exepath, updataname}, updateWaits()) == update::Leftovers::FailedUpdate)
        showMessage(QStringLiteral("自动升级失败，重启动电脑后，双击vezavure.exe进行升级!"));
}
