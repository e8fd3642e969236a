// Region capture on a real X server (an Xvfb this test starts): a window of the test shows text, the
// user's drag over the overlay is made of real pointer events (xdotool), and the region's text comes
// back from the local OCR service into the panes and onto the clipboard. Esc and a right click leave
// everything as it was.
#include "capturetest.h"
#include "formtest.h"
#include "localservice.h"


#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include <memory>

namespace {

QProcess *xvfb = nullptr;
QString noDisplay = QStringLiteral("not started");

// Xvfb, 1280x800, on a display number it chooses itself (free of races with parallel tests) and
// prints on its standard output.
void startXvfb()
{
    auto *server = new QProcess;
    server->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-br"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                           QStringLiteral("-terminate")}); // ends with its last client
    QByteArray number;
    for (int i = 0; i < 600 && !number.contains('\n') && server->state() != QProcess::NotRunning; ++i) {
        server->waitForReadyRead(100);
        number += server->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        noDisplay = QStringLiteral("Xvfb did not start: ") + server->errorString() + u' '
                    + QString::fromLocal8Bit(server->readAllStandardError());
        server->kill();
        server->waitForFinished();
        delete server;
        return;
    }
    xvfb = server;
    qputenv("DISPLAY", ":" + number.trimmed());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
}

// xdotool's commands, with the test's events running until it is done.
void xdotool(const QStringList &commands)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), commands);
    waitFor([&run] { return run.state() == QProcess::NotRunning; }, 120);
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
}

QString letters(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text.toLower();
}

class CaptureX11 : public FormTest {
protected:
    void SetUp() override
    {
        if (!xvfb)
            GTEST_SKIP() << "no X server for the capture: " << noDisplay.toStdString();
        FormTest::SetUp();
        // A real service, so that no request fails into a modal box on this real display.
        service = std::make_unique<LocalService>(dir.filePath(QStringLiteral("state")));
        ASSERT_FALSE(service->http.isEmpty()) << "localocr did not start";
        writeFile(QStringLiteral("vuzuz.ini"), service->settings());
        // The text to capture, at a known place on the screen.
        text = std::make_unique<QLabel>(QStringLiteral("Capture 4821 Apples"));
        text->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        text->setStyleSheet(QStringLiteral("background: white; color: black; padding: 20px"));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(48);
        text->setFont(font);
        text->setGeometry(100, 150, 640, 120);
        text->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(text.get()));
    }
    std::unique_ptr<LocalService> service;
    std::unique_ptr<QLabel> text;
};

TEST_F(CaptureX11, DraggedRegionIsRecognisedIntoThePanesAndTheClipboard)
{
    const auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QTest::mouseClick(form->CaptureButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([] { return overlay() != nullptr; }, 60)) << "no overlay";
    EXPECT_FALSE(form->isVisible()) << "the window stays up during the capture";
    EXPECT_EQ(overlay()->cursor().shape(), Qt::CrossCursor);
    waitFor([] { return false; }, 1); // the overlay mapped and painted

    // From 20 pixels left of and above the text window to 20 pixels past its far corner.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("80"), QStringLiteral("130"), QStringLiteral("mousedown"),
             QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("200"),
             QStringLiteral("mousemove"), QStringLiteral("760"), QStringLiteral("290"), QStringLiteral("mouseup"),
             QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return overlay() == nullptr && form->isVisible() && form->Button2->isEnabled()
                                     && form->gettxtnum > 0; },
                        120))
        << TForm1::paneText(form->Memo1).toStdString() << messageTexts().join(u'\n').toStdString();

    EXPECT_EQ(form->workbitmap.size(), QSize(680, 160));
    // The text window's white lies inside the region, the desktop's black around it.
    EXPECT_EQ(QColor(form->workbitmap.pixel(30, 30)), QColor(Qt::white));
    EXPECT_EQ(QColor(form->workbitmap.pixel(5, 5)), QColor(Qt::black));
    const QString recognised = TForm1::paneText(form->Memo1);
    EXPECT_EQ(letters(recognised).toStdString(), "capture4821apples");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), recognised.toStdString());
    EXPECT_TRUE(TForm1::paneText(form->Memo2).startsWith(recognised));
    EXPECT_TRUE(messages.empty()) << messageTexts().join(u'\n').toStdString();
}

TEST_F(CaptureX11, EscapeOrRightClickLeavesEverythingAsItWas)
{
    const auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(form->loadpicfile(QStringLiteral(MOLAN_SOURCE_DIR "/samples/sign.bmp")));
    const QImage picture = form->workbitmap;
    const QString pane = TForm1::paneText(form->Memo1);
    const qsizetype messagesBefore = messages.size();

    for (const QStringList &cancel : {QStringList{QStringLiteral("key"), QStringLiteral("Escape")},
                                      QStringList{QStringLiteral("mousemove"), QStringLiteral("300"),
                                                  QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("3")}}) {
        SCOPED_TRACE(cancel.join(u' ').toStdString());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // The key, as the user presses it on the window.
        form->activateWindow();
        waitFor([&] { return form->isActiveWindow(); }, 5);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+a")});
        ASSERT_TRUE(waitFor([] { return overlay() != nullptr; }, 60)) << "no overlay";
        EXPECT_FALSE(form->isVisible());
        waitFor([] { return false; }, 1);
        xdotool(cancel);
        ASSERT_TRUE(waitFor([&] { return overlay() == nullptr && form->isVisible(); }, 60));
        waitFor([] { return false; }, 1);
        EXPECT_EQ(form->workbitmap, picture);
        EXPECT_EQ(TForm1::paneText(form->Memo1).toStdString(), pane.toStdString());
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
        EXPECT_EQ(messages.size(), messagesBefore) << messageTexts().join(u'\n').toStdString();
        EXPECT_TRUE(form->CaptureButton->isEnabled());
    }
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests))
        startXvfb();
    const int result = RUN_ALL_TESTS();
    if (xvfb) {
        xvfb->terminate();
        xvfb->waitForFinished(5000);
        delete xvfb;
    }
    return result;
}
