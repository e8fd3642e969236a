// Region capture through the desktop portal: a fake portal on a private session bus answers with a
// PNG, a cancel, a refusal or nothing, and the window (and the program started with --capture)
// behaves accordingly.
#include "capturetest.h"
#include "formtest.h"
#include "tests/capture/privatebus.h"

#include "capture/portal.h"
#include "capture/session.h"

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

class CapturePortal : public FormTest {
protected:
    static void SetUpTestSuite()
    {
        bus = std::make_unique<testsupport::PrivateBus>();
        // The program's session bus is this private one (read when it is first used).
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
    }
    static void TearDownTestSuite() { bus.reset(); }
    void SetUp() override
    {
        if (bus->address().isEmpty())
            GTEST_SKIP() << "dbus-daemon could not start a private session bus";
        FormTest::SetUp();
    }
    // Only a test of silence waits out the portal's limit; the others must never meet it, even in a
    // sanitizer build on a busy machine.
    std::unique_ptr<FormProbe> shownForm(std::chrono::milliseconds portalTimeout = 60s)
    {
        auto form = makeForm();
        form->captureBackend = capture::Backend::Portal;
        form->portalTimeout = portalTimeout;
        form->show();
        return form;
    }
    static inline std::unique_ptr<testsupport::PrivateBus> bus;
};

TEST_F(CapturePortal, PngFromThePortalBecomesThePictureAndIsRecognised)
{
    // The desktop the portal hands over: the offscreen screen's size, a red block on white.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QImage desktop(screen, QImage::Format_RGB32);
    desktop.fill(Qt::white);
    QPainter(&desktop).fillRect(100, 80, 200, 100, QColor(200, 30, 30));
    const QString png = dir.filePath(QStringLiteral("desktop.png"));
    ASSERT_TRUE(desktop.save(png, "PNG"));
    testsupport::FakePortal portal(bus->address(), QStringLiteral("success:") + png, dir.path());
    ASSERT_TRUE(portal.started());
    const auto form = shownForm();
    messages.clear();

    form->CaptureButtonClick();
    ASSERT_TRUE(waitFor([] { return overlay() != nullptr; }, 60)) << messageTexts().join(u'\n').toStdString();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Screenshot 1.png")))) << "the portal's file is left";
    QTest::mousePress(overlay(), Qt::LeftButton, {}, {90, 70});
    QTest::mouseMove(overlay(), {200, 150});
    QTest::mouseRelease(overlay(), Qt::LeftButton, {}, {310, 190});
    ASSERT_TRUE(waitFor([&] { return overlay() == nullptr && form->isVisible(); }, 60));

    EXPECT_EQ(form->workbitmap.convertToFormat(QImage::Format_RGB32), desktop.copy(90, 70, 220, 120));
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(220, 120));
    // Recognised at once, a token asked for first as none is held: the services are closed ports
    // here, so both requests fail and say so.
    ASSERT_EQ(messages.size(), 2u) << messageTexts().join(u'\n').toStdString();
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("获取token出错"))) << messages[0].text.toStdString();
    EXPECT_TRUE(messages[1].text.startsWith(QStringLiteral("识别请求失败:"))) << messages[1].text.toStdString();

    // Enter takes the whole screen.
    messages.clear();
    form->CaptureButtonClick();
    ASSERT_TRUE(waitFor([] { return overlay() != nullptr; }, 60));
    QTest::keyClick(overlay(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return overlay() == nullptr && form->isVisible(); }, 60));
    EXPECT_EQ(form->workbitmap.convertToFormat(QImage::Format_RGB32), desktop);
}

TEST_F(CapturePortal, APictureAtTwiceTheScreensSizeKeepsEveryDevicePixelOfTheRegion)
{
    // What a portal returns on a screen at scale 2: two picture pixels to a unit of the overlay.
    QImage desktop(QGuiApplication::primaryScreen()->geometry().size() * 2, QImage::Format_RGB32);
    for (int y = 0; y < desktop.height(); ++y)
        for (int x = 0; x < desktop.width(); ++x)
            desktop.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 7 * 30));
    const QString png = dir.filePath(QStringLiteral("desktop.png"));
    ASSERT_TRUE(desktop.save(png, "PNG"));
    testsupport::FakePortal portal(bus->address(), QStringLiteral("success:") + png, dir.path());
    ASSERT_TRUE(portal.started());
    const auto form = shownForm();

    form->CaptureButtonClick();
    ASSERT_TRUE(waitFor([] { return overlay() != nullptr; }, 60));
    QTest::mousePress(overlay(), Qt::LeftButton, {}, {310, 190});
    QTest::mouseRelease(overlay(), Qt::LeftButton, {}, {90, 70}); // dragged up and to the left
    ASSERT_TRUE(waitFor([&] { return overlay() == nullptr && form->isVisible(); }, 60));
    EXPECT_EQ(form->workbitmap.convertToFormat(QImage::Format_RGB32), desktop.copy(180, 140, 440, 240));
}

TEST_F(CapturePortal, CancelRefusalAndSilence)
{
    struct Case {
        QString mode;
        QStringList messages;
        std::chrono::milliseconds limit = 60s;
    };
    const Case cases[] = {
        {QStringLiteral("cancel"), {}},
        {QStringLiteral("refuse"), {capture::refusedMessage()}},
        {QStringLiteral("silent"), {capture::silenceMessage(500ms)}, 500ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        testsupport::FakePortal portal(bus->address(), c.mode, dir.path());
        ASSERT_TRUE(portal.started());
        const auto form = shownForm(c.limit);
        ASSERT_TRUE(form->loadpicfile(QStringLiteral(MOLAN_SOURCE_DIR "/samples/sign.bmp")));
        const QImage picture = form->workbitmap;
        messages.clear();
        form->CaptureButtonClick();
        EXPECT_FALSE(form->isVisible());
        ASSERT_TRUE(waitFor([&] { return form->isVisible() && form->CaptureButton->isEnabled(); }, 60));
        EXPECT_EQ(overlay(), nullptr);
        EXPECT_EQ(messageTexts().join(u'\n').toStdString(), c.messages.join(u'\n').toStdString());
        EXPECT_EQ(form->workbitmap, picture);
    }
    EXPECT_TRUE(capture::silenceMessage(10s).contains(QStringLiteral("10 秒")));
}

TEST_F(CapturePortal, ProgramStartedForACaptureEndsWhenItIsCancelledOrCannotGoOn)
{
    const QString program = dir.filePath(QStringLiteral("molanocr"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), program));
    struct Case {
        QString mode;
        QString option;
        int exitCode;
        QString message;
    };
    const Case cases[] = {
        {QStringLiteral("cancel"), QStringLiteral("--capture=portal"), 0, {}},
        {QStringLiteral("refuse"), QStringLiteral("--capture=portal"), 1, capture::refusedMessage()},
        // No display at all: no one could see an overlay on X11.
        {QStringLiteral("cancel"), QStringLiteral("--capture=x11"), 1, capture::noDisplayMessage()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.option + u' ' + c.mode).toStdString());
        testsupport::FakePortal portal(bus->address(), c.mode, dir.path());
        ASSERT_TRUE(portal.started());
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        run.setProcessEnvironment(environment);
        run.start(program, {c.option});
        ASSERT_TRUE(run.waitForFinished(120000));
        EXPECT_EQ(run.exitCode(), c.exitCode);
        const QString errors = QString::fromUtf8(run.readAllStandardError());
        if (c.message.isEmpty())
            EXPECT_FALSE(errors.contains(applicationTitle)) << "a message on a cancel: " << errors.toStdString();
        else
            EXPECT_TRUE(errors.contains(c.message)) << errors.toStdString();
    }
}

} // namespace
