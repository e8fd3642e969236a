// A screenshot request to a fake portal on a private session bus: the picture it hands over, the
// user's cancel, a refusal, silence, and no portal at all.
#include "capture/portal.h"
#include "tests/capture/privatebus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

class PortalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "portal-test";
        static char *argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
        bus = std::make_unique<testsupport::PrivateBus>();
    }
    static void TearDownTestSuite()
    {
        bus.reset();
        application.reset();
    }
    void SetUp() override
    {
        if (bus->address().isEmpty())
            GTEST_SKIP() << "dbus-daemon could not start a private session bus";
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus->address(), QStringLiteral("portal-test-%1").arg(++connections)));
        ASSERT_TRUE(connection->isConnected());
    }
    void TearDown() override
    {
        if (connection)
            QDBusConnection::disconnectFromBus(connection->name());
    }

    // What a request ends with: which signal, and its argument.
    struct Outcome {
        QString signal;
        QImage picture;
        QString message;
    };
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
        while (!ended && clock.elapsed() < timeout.count() + 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Nothing more may arrive after the end.
        const QString ending = outcome.signal;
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
    QTemporaryDir dir;
};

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
    EXPECT_EQ(outcome.picture.convertToFormat(QImage::Format_RGB32), drawn);
    EXPECT_TRUE(QDir(handed).isEmpty()) << "the portal's file is left behind";
}

TEST_F(PortalTest, CancelRefusalAndSilenceEachEndTheRequest)
{
    struct Case {
        QString mode;
        QString signal;
        QString message;
        std::chrono::milliseconds limit; // only silence waits it out
    };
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
    EXPECT_TRUE(capture::silenceMessage(10s).contains(QStringLiteral("10 秒")));
}

TEST_F(PortalTest, NoPortalOnTheBusSaysSo)
{
    const Outcome outcome = request(60s);
    EXPECT_EQ(outcome.signal.toStdString(), "failed");
    EXPECT_TRUE(outcome.message.startsWith(capture::unreachableMessage({}).left(10))) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("org.freedesktop.portal.Desktop"))) << outcome.message.toStdString();
}

} // namespace
