#pragma once
// A private D-Bus session bus for a test, and the fake portal on it (tests/capture/fakeportal.cpp).

#include <QProcess>
#include <QString>

namespace testsupport {

class PrivateBus {
public:
    // Starts dbus-daemon; address() is empty when it could not start.
    PrivateBus()
    {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        for (int i = 0; i < 600 && !line.contains('\n'); ++i) {
            daemon.waitForReadyRead(100);
            line += daemon.readAllStandardOutput();
        }
        bus = QString::fromUtf8(line).trimmed();
    }
    ~PrivateBus()
    {
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
    }
    QString address() const { return bus; }

private:
    QProcess daemon;
    QByteArray line;
    QString bus;
};

// The fake portal answering every request in `mode` ("success:FILE", "foreign:FILE", "name:PATH",
// "cancel", "refuse", "silent")
// on the bus at `address`; the pictures it hands over go to `folder`. started() says whether it
// holds the portal's name.
class FakePortal {
public:
    FakePortal(const QString &address, const QString &mode, const QString &folder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(MOLAN_BINARY_DIR "/tests/fakeportal"), {mode, folder});
        QByteArray output;
        for (int i = 0; i < 600 && !output.contains("ready"); ++i) {
            if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning)
                break;
            output += process.readAllStandardOutput();
        }
        ready = output.contains("ready");
    }
    ~FakePortal()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    bool started() const { return ready; }

private:
    QProcess process;
    bool ready = false;
};

} // namespace testsupport
