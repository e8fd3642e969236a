// A screenshot request to a fake portal on a private session bus: the picture it hands over, the
// user's cancel, a refusal, silence, and no portal at all.
#include "capture/portal.h"
#include "tests/capture/privatebus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// One QCoreApplication and one private bus serve the whole suite. Each test gets its own named
// connection to that bus.
class PortalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // These are static because QCoreApplication keeps references to argc and argv, so they
        // must outlive the application.
        static int argc = 1;
        static char name[] = "portal-test";
        static char *argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
        bus = std::make_unique<testsupport::PrivateBus>();
    }
    static void TearDownTestSuite()
    {
        // The bus and the application are torn down in the reverse of their creation order.
        bus.reset();
        application.reset();
    }
    void SetUp() override
    {
        // An empty address means the private bus never started. The test is skipped rather than
        // failed.
        if (bus->address().isEmpty())
            GTEST_SKIP() << "dbus-daemon could not start a private session bus";
        // The counter gives each connection a new name. connectToBus returns any existing
        // connection that has the same name, so a reused name would hand back the previous test's
        // connection.
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus->address(), QStringLiteral("portal-test-%1").arg(++connections)));
        ASSERT_TRUE(connection->isConnected());
    }
    void TearDown() override
    {
        // The connection is null when SetUp skipped before creating it.
        if (connection)
            QDBusConnection::disconnectFromBus(connection->name());
    }

    // What a request ends with: which signal, and its argument.
    struct Outcome {
        QString signal;
        QImage picture;
        QString message;
    };
    // Runs one PortalScreenshot until it emits taken, cancelled or failed, records that signal,
    // and then checks that no second signal follows.
    Outcome request(std::chrono::milliseconds timeout)
    {
        capture::PortalScreenshot shot(*connection, timeout);
        Outcome outcome;
        bool ended = false;
        QObject::connect(&shot, &capture::PortalScreenshot::taken, [&](const QImage &picture) {
            outcome = {QStringLiteral("taken"), picture, {}};
            ended = true;
        });
        QObject::connect(&shot, &capture::PortalScreenshot::cancelled, [&] {
            outcome = {QStringLiteral("cancelled"), {}, {}};
            ended = true;
        });
        QObject::connect(&shot, &capture::PortalScreenshot::failed, [&](const QString &message) {
            outcome = {QStringLiteral("failed"), {}, message};
            ended = true;
        });
        shot.start();
        QElapsedTimer clock;
        clock.start();
        // The wait is the request's own timeout plus a minute, so the class's timeout fires first.
        // Events are pumped in 20 ms slices.
        while (!ended && clock.elapsed() < timeout.count() + 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Nothing more may arrive after the end.
        const QString ending = outcome.signal;
        // ended is reset and events are pumped for a further 300 ms. Any late signal would set it
        // again.
        ended = false;
        clock.restart();
        while (clock.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(ended) << "a second signal followed " << ending.toStdString();
        return outcome;
    }

    static inline std::unique_ptr<QCoreApplication> application;
    static inline std::unique_ptr<testsupport::PrivateBus> bus;
    static inline int connections = 0;
    std::unique_ptr<QDBusConnection> connection;
    // Each test gets its own temporary directory, which is removed with the fixture.
    QTemporaryDir dir;
};

// In success mode the fake portal copies the PNG into the handed folder and names that copy.
TEST_F(PortalTest, TakenPictureIsReadFromThePngAndItsFileDeleted)
{
    QImage drawn(320, 200, QImage::Format_RGB32);
    drawn.fill(Qt::white);
    QPainter(&drawn).fillRect(40, 30, 100, 60, QColor(200, 30, 30));
    const QString png = dir.filePath(QStringLiteral("desktop.png"));
    ASSERT_TRUE(drawn.save(png, "PNG"));
    const QString handed = dir.filePath(QStringLiteral("handed"));
    QDir().mkpath(handed);
    testsupport::FakePortal portal(bus->address(), QStringLiteral("success:") + png, handed);
    ASSERT_TRUE(portal.started());

    const Outcome outcome = request(60s);
    ASSERT_EQ(outcome.signal.toStdString(), "taken") << outcome.message.toStdString();
    // The decoded picture may come back in another format, so it is converted before the pixels
    // are compared.
    EXPECT_EQ(outcome.picture.convertToFormat(QImage::Format_RGB32), drawn);
    EXPECT_TRUE(QDir(handed).isEmpty()) << "the portal's file is left behind";
}

// Only the file the portal plainly made for this request is deleted, and only once it was read: a
// regular file named directly, owned by this user, written after the request went out. Anything
// else is read when it is a picture and left in place; a FIFO, a device or a folder is not opened,
// so nothing hangs.
TEST_F(PortalTest, OnlyTheFileMadeForThisRequestIsDeleted)
{
    QImage drawn(64, 48, QImage::Format_RGB32);
    drawn.fill(QColor(30, 120, 200));
    const QString png = dir.filePath(QStringLiteral("desktop.png"));
    ASSERT_TRUE(drawn.save(png, "PNG"));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("not a picture") > 0);
    text.close();
    const QString old = dir.filePath(QStringLiteral("important.png"));
    ASSERT_TRUE(QFile::copy(png, old));
    // Written an hour ago, the way a user's own picture was.
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    // Access and modification times are set an hour back, so the file predates the request.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(old).constData(), hourAgo, 0), 0);
    // A link to a picture that is in every other way fresh: its stamp lies ahead.
    const QString fresh = dir.filePath(QStringLiteral("fresh.png"));
    ASSERT_TRUE(QFile::copy(png, fresh));
    // Times an hour ahead make the target look fresh, while the portal names the link instead of
    // the target.
    const timespec ahead[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(fresh).constData(), ahead, 0), 0);
    const QString link = dir.filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(fresh, link));
    const QString fifo = dir.filePath(QStringLiteral("fifo.png"));
    // Opening a FIFO with no writer would block, so this case checks that the file is not opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.png"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A device that would feed without end (where this user may make one).
    const QString device = dir.filePath(QStringLiteral("zero.png"));
    // Making a device usually needs privilege. When mknod fails, haveDevice is false and that case
    // is skipped.
    const bool haveDevice = ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    const QString handed = dir.filePath(QStringLiteral("handed"));
    QDir().mkpath(handed);

    // picture says whether taken is expected. kept lists the paths that must still exist
    // afterwards.
    const struct {
        const char *name;
        QString mode;
        bool picture;
        QStringList kept;
    } cases[] = {
        {"a user's picture", QStringLiteral("name:") + old, true, {old}},
        {"a text file", QStringLiteral("name:") + notes, false, {notes}},
        {"a link", QStringLiteral("name:") + link, true, {link, fresh}},
        {"a FIFO", QStringLiteral("name:") + fifo, false, {fifo}},
        {"a device", QStringLiteral("name:") + device, false, {device}},
        {"a folder", QStringLiteral("name:") + folder, false, {folder}},
        {"a fresh file that is no picture", QStringLiteral("success:") + notes, false,
         {handed + QStringLiteral("/Screenshot 1.png")}},
        {"a fresh picture of another user", QStringLiteral("foreign:") + png, true,
         {handed + QStringLiteral("/Screenshot 1.png")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The foreign mode chowns the copy to another user, which only root may do.
        if ((c.mode.startsWith(QStringLiteral("foreign:")) && ::getuid() != 0) || (c.mode.endsWith(device) && !haveDevice))
            continue; // only root can hand a file to another user or make a device
        // The mode is fixed when the fake portal starts, so each case starts its own portal.
        testsupport::FakePortal portal(bus->address(), c.mode, handed);
        ASSERT_TRUE(portal.started());
        const Outcome outcome = request(60s);
        if (c.picture) {
            ASSERT_EQ(outcome.signal.toStdString(), "taken") << outcome.message.toStdString();
            EXPECT_EQ(outcome.picture.convertToFormat(QImage::Format_RGB32), drawn);
        } else {
            EXPECT_EQ(outcome.signal.toStdString(), "failed");
            // The message only has to begin with the fixed part of unreadableMessage. Details
            // about the file may follow.
            EXPECT_TRUE(outcome.message.startsWith(capture::unreadableMessage({}))) << outcome.message.toStdString();
        }
        for (const QString &file : c.kept)
            EXPECT_TRUE(QFileInfo(file).exists() || QFileInfo(file).isSymLink()) << file.toStdString() << " was deleted";
        // Each new fake portal numbers its copy "Screenshot 1.png" again, so leftovers are cleared
        // before the next case.
        for (const QString &left : QDir(handed).entryList(QDir::Files))
            QFile::remove(handed + u'/' + left);
    }
}

TEST_F(PortalTest, CancelRefusalAndSilenceEachEndTheRequest)
{
    struct Case {
        QString mode;
        QString signal;
        QString message;
        std::chrono::milliseconds limit; // only silence waits it out
    };
    // Cancel is expected to give cancelled with no message, refuse to give failed with
    // refusedMessage, and silent to give failed with silenceMessage for the limit.
    const Case cases[] = {
        {QStringLiteral("cancel"), QStringLiteral("cancelled"), {}, 60s},
        {QStringLiteral("refuse"), QStringLiteral("failed"), capture::refusedMessage(), 60s},
        {QStringLiteral("silent"), QStringLiteral("failed"), capture::silenceMessage(300ms), 300ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        testsupport::FakePortal portal(bus->address(), c.mode, dir.path());
        ASSERT_TRUE(portal.started());
        const Outcome outcome = request(c.limit);
        EXPECT_EQ(outcome.signal.toStdString(), c.signal.toStdString());
        EXPECT_EQ(outcome.message.toStdString(), c.message.toStdString());
    }
    // The silence message is expected to state the timeout in seconds.
    EXPECT_TRUE(capture::silenceMessage(10s).contains(QStringLiteral("10 秒")));
}

TEST_F(PortalTest, NoPortalOnTheBusSaysSo)
{
    // No FakePortal is started, so nothing owns the portal's service name on the private bus.
    const Outcome outcome = request(60s);
    EXPECT_EQ(outcome.signal.toStdString(), "failed");
    // Only the first ten characters are compared, since the rest of the message carries the bus
    // error text.
    EXPECT_TRUE(outcome.message.startsWith(capture::unreachableMessage({}).left(10))) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("org.freedesktop.portal.Desktop"))) << outcome.message.toStdString();
}

} // namespace
