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

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        static int argc = 1;
        static char name[] = "molanocr-test";
        static char *argv[] = {name, nullptr};
        application = std::make_unique<Application>(argc, argv);
    }
    void TearDown() override { application.reset(); }
    QTemporaryDir config;
    std::unique_ptr<Application> application;
};

inline QtEnvironment *const qtEnvironment =
    static_cast<QtEnvironment *>(::testing::AddGlobalTestEnvironment(new QtEnvironment));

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
        setMessageObserver([this](const QString &text, BoxIcon icon) { messages.push_back({text, icon}); });
    }
    void TearDown() override { setMessageObserver({}); }

    void writeFile(const QString &name, const QByteArray &bytes) { testsupport::writeFile(dir.filePath(name), bytes); }
    std::unique_ptr<TForm1> makeForm(const QString &executable = {})
    {
        return std::make_unique<TForm1>(executable.isEmpty() ? exe : executable);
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
