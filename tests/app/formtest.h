/*
 * Shared harness for window tests. A global gtest environment builds one Application for the whole
 * run. Before that it chooses the offscreen platform unless xcb is already set, and points
 * XDG_CONFIG_HOME at a temporary folder. FormProbe re-exports the window's protected handlers,
 * widgets and fields through using-declarations so tests can call and inspect them. FormTest gives
 * each test a fresh temporary folder with a settings file and an empty noupdate file, a default
 * executable path inside it, and an observer that records message texts and icons in order.
 * Windows come from makeForm once SetUp has written those files.
 */
#pragma once
// A TForm1 on the offscreen platform, living in a temporary "executable folder" with its own
// settings file, so that no test touches the network beyond closed loopback ports or the user's files.

#include "app/application.h"
#include "app/messages.h"
#include "app/tform1.h"
#include "tests/support/files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Registered once for the whole program, so all tests share one Application; the environment
// variables are set before it is constructed so the platform choice takes effect.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A test with a real display of its own (an Xvfb its main started) keeps the xcb platform.
        if (qgetenv("QT_QPA_PLATFORM") != "xcb")
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // User settings written during the run land in config's temporary folder, which
        // QTemporaryDir removes when the environment is destroyed, so choices kept by one test are
        // seen by later tests.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        // Static because the application keeps argc by reference and argv for its whole lifetime.
        static int argc = 1;
        static char name[] = "molanocr-test";
        static char *argv[] = {name, nullptr};
        application = std::make_unique<Application>(argc, argv);
    }
    // Destroys the Application while config's folder still exists.
    void TearDown() override { application.reset(); }
    QTemporaryDir config;
    std::unique_ptr<Application> application;
};

// Inline so every file including this header shares one registration; gtest owns the new
// environment and runs its SetUp before any test.
inline QtEnvironment *const qtEnvironment =
    static_cast<QtEnvironment *>(::testing::AddGlobalTestEnvironment(new QtEnvironment));

// The window with its handlers, components and fields open to the tests, under their own names.
class FormProbe : public TForm1 {
public:
    using TForm1::TForm1;
    using TForm1::FormCreate;
    using TForm1::FormShow;
    using TForm1::FormDestroy;
    using TForm1::writesoftreg;
    using TForm1::Button1Click;
    using TForm1::Button5Click;
    using TForm1::loadpicfile;
    using TForm1::Image1MouseDown;
    using TForm1::Image1MouseMove;
    using TForm1::Image1MouseUp;
    using TForm1::ScrollBox1MouseWheelDown;
    using TForm1::ScrollBox1MouseWheelUp;
    using TForm1::Label11Click;
    using TForm1::getapikey;
    using TForm1::Button3Click;
    using TForm1::jpgtotxt;
    using TForm1::Button2Click;
    using TForm1::Memo2MouseDown;
    using TForm1::MenuItem1Click;
    using TForm1::N3Click;
    using TForm1::N5Click;
    using TForm1::Timer1Timer;
    using TForm1::testupsoft;
    using TForm1::jcnewversion;
    using TForm1::idhttpget;
    using TForm1::fileftpdown;
    using TForm1::Timer19Timer;
    using TForm1::Timer4Timer;
    using TForm1::addPaneLine;
    using TForm1::Panel1;
    using TForm1::Panel6;
    using TForm1::Button1;
    using TForm1::Button5;
    using TForm1::Button2;
    using TForm1::Button3;
    using TForm1::Edit1;
    using TForm1::Label10;
    using TForm1::Label11;
    using TForm1::ScrollBox1;
    using TForm1::Image1;
    using TForm1::Panel4;
    using TForm1::Memo1;
    using TForm1::Memo2;
    using TForm1::Panel3;
    using TForm1::label13;
    using TForm1::Panel5;
    using TForm1::PopupMenu2;
    using TForm1::MenuItem1;
    using TForm1::N3;
    using TForm1::N5;
    using TForm1::ParagraphsItem;
    using TForm1::CopyTableItem;
    using TForm1::SavePdfItem;
    using TForm1::Timer1;
    using TForm1::Timer4;
    using TForm1::Timer19;
    using TForm1::IdHTTP1;
    using TForm1::IdHTTP2;
    using TForm1::IdHTTP3;
    using TForm1::updataname;
    using TForm1::bookWinClass;
    using TForm1::datapath;
    using TForm1::softuppath;
    using TForm1::qzsjfilelist;
    using TForm1::exepath;
    using TForm1::APIKey;
    using TForm1::SecretKey;
    using TForm1::sjfile;
    using TForm1::sjbatfile;
    using TForm1::uptimefile;
    using TForm1::workbitmap;
    using TForm1::gettxtnum;
    using TForm1::services;
    using TForm1::openDialogAnswer;
    using TForm1::saveDialogAnswer;
    using TForm1::uploadFailure;
    using TForm1::CaptureButton;
    using TForm1::LanguageBox;
    using TForm1::CodesBox;
    using TForm1::CaptureButtonClick;
    using TForm1::captureBackend;
    using TForm1::portalTimeout;
};

struct Message {
    QString text;
    BoxIcon icon;
};

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        exe = dir.filePath(QStringLiteral("molanocr"));
        // Every service on a closed loopback port: requests fail at once and quietly.
        writeFile(QStringLiteral("vuzuz.ini"),
                  "[server]\r\napi=\r\noauth=127.0.0.1:1\r\nocr=127.0.0.1:1\r\nupdate=127.0.0.1:1\r\n");
        writeFile(QStringLiteral("noupdate"), "");
        // Appends each shown message in arrival order; TearDown clears the observer so the lambda,
        // which captures this, never outlives the fixture.
        setMessageObserver([this](const QString &text, BoxIcon icon) { messages.push_back({text, icon}); });
    }
    void TearDown() override { setMessageObserver({}); }

    void writeFile(const QString &name, const QByteArray &bytes) { testsupport::writeFile(dir.filePath(name), bytes); }
    // An empty argument falls back to exe; any other path lets a test start a window from a
    // different folder.
    std::unique_ptr<FormProbe> makeForm(const QString &executable = {})
    {
        return std::make_unique<FormProbe>(executable.isEmpty() ? exe : executable);
    }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message &m : messages)
            texts << m.text;
        return texts;
    }

    QTemporaryDir dir;
    QString exe;
    std::vector<Message> messages;
};
