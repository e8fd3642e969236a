// Region capture: the window steps aside, the user picks a region of a screen, and the region is
// taken in like a pasted picture and recognised at once; its text also goes to the clipboard.
#include "app/tform1.h"

#include "app/messages.h"
#include "capture/session.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QShortcut>

#include <stdexcept>

namespace {
// Time for the hidden window to leave the screen before the screen is taken.
constexpr std::chrono::milliseconds leaveScreen{300};
} // namespace

void TForm1::buildCapture()
{
    CaptureButton = new QPushButton(QStringLiteral("截图识别"), Panel6);
    CaptureButton->setToolTip(QStringLiteral("截取屏幕上的一块区域并识别其中的文字 (Ctrl+Alt+A)"));
    // After every designed control: the token button and its edit may still appear at 632 and 726.
    CaptureButton->setGeometry(975, 10, 75, 25);
    connect(CaptureButton, &QPushButton::clicked, this, [this] { guarded([this] { CaptureButtonClick(); }); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A), this), &QShortcut::activated, this, [this] {
        if (CaptureButton->isVisible() && CaptureButton->isEnabled())
            CaptureButton->click();
    });
    try {
        const capture::StartRequest request = capture::startRequest(QCoreApplication::arguments());
        captureAtStart = request.requested;
        captureBackend = request.forced;
    } catch (const std::invalid_argument &error) {
        showErrorBox(QString::fromUtf8(error.what()));
    }
}

void TForm1::startCapture()
{
    capturingFromStart = true;
    guarded([this] { CaptureButtonClick(); });
}

void TForm1::CaptureButtonClick()
{
    if (captureSession)
        return;
    const capture::Backend backend =
        capture::chooseBackend(captureBackend, QProcessEnvironment::systemEnvironment());
    if (backend == capture::Backend::X11 && !hasDisplay()) {
        // No one could see the overlay: say so rather than wait for a selection that never comes.
        captureFailed(capture::noDisplayMessage());
        return;
    }
    auto *session = new capture::Session(backend, portalTimeout, this);
    captureSession = session;
    CaptureButton->setEnabled(false);
    // Queued: the overlay's own event has ended before the window takes over (and may block on the
    // recognition).
    connect(session, &capture::Session::picked, this, [this](const QImage &region) {
        guarded([this, region] { captureTaken(region); });
    }, Qt::QueuedConnection);
    connect(session, &capture::Session::cancelled, this, [this] { guarded([this] { captureCancelled(); }); },
            Qt::QueuedConnection);
    connect(session, &capture::Session::failed, this,
            [this](const QString &message) { guarded([this, message] { captureFailed(message); }); },
            Qt::QueuedConnection);
    hide();
    QTimer::singleShot(leaveScreen, session, &capture::Session::start);
}

void TForm1::endCapture()
{
    if (captureSession)
        captureSession->deleteLater();
    captureSession = nullptr;
    CaptureButton->setEnabled(true);
}

void TForm1::captureTaken(const QImage &region)
{
    endCapture();
    capturingFromStart = false;
    show(); // a start in the overlay shows the window for the first time here
    takeImage(region.copy());
    Button2Click();
    if (!uploadFailure && !Memo1->toPlainText().isEmpty())
        QGuiApplication::clipboard()->setText(paneText(Memo1)); // CR LF line ends, as the copy command
}

void TForm1::captureCancelled()
{
    endCapture();
    if (capturingFromStart) {
        closeMainWindow(); // nothing was asked of the program but this capture
        return;
    }
    show();
}

void TForm1::captureFailed(const QString &message)
{
    endCapture();
    if (capturingFromStart) {
        showMessage(message);
        closingExitCode = 1;
        closeMainWindow();
        return;
    }
    show();
    showMessage(message);
}
