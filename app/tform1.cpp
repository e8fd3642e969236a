/*
 * Builds and runs the main window. The constructor sets names and the data folder, then lays the
 * widgets out at fixed positions. It wires every button, menu item and timer through guarded, so
 * an exception ends in the error box, and then runs FormCreate. The first show runs FormShow,
 * which chooses between the update check, the token, a batch run from the data folder and the
 * picture named on the command line. One event filter serves picture dragging, the viewer's wheel,
 * the all-results pane's menu keys and the project link; closing emits closed, which main turns
 * into the exit.
 */
#include "app/tform1.h"

#include "app/application.h"
#include "app/messages.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "settings/inifile.h"
#include "settings/keyedtext.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>

#include <utility>

// Null until main points it at the window.
TForm1 *Form1 = nullptr;
const QString TForm1::version = QStringLiteral("1.0.2.0");

namespace {
const QString projectPage = QStringLiteral("https://molanocr.github.io/");

QFrame *bevelledPanel(QWidget *parent)
{
    auto *panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

QLabel *captionPanel(QWidget *parent, const QString &caption)
{
    auto *panel = new QLabel(caption, parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setAlignment(Qt::AlignCenter);
    panel->setAutoFillBackground(true);
    return panel;
}

// Every toolbar button is 75 by 25 at top 10; only its left edge varies.
QPushButton *toolButton(QWidget *parent, const QString &caption, const QString &hint, int left)
{
    auto *button = new QPushButton(caption, parent);
    button->setToolTip(hint);
    button->setGeometry(left, 10, 75, 25);
    return button;
}

QPlainTextEdit *pane(QWidget *parent, const QString &hint, QRect bounds)
{
    auto *memo = new QPlainTextEdit(parent);
    memo->setToolTip(hint);
    memo->setGeometry(bounds);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return memo;
}

// Created stopped; a handler starts it when needed.
QTimer *oneSecondTimer(QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setInterval(1000);
    return timer;
}
} // namespace

TForm1::TForm1(const QString &executable, QWidget *parent) : QWidget(parent), executable(executable)
{
    // Order matters: CreateParams sets datapath and the application name before any widget exists,
    // and FormCreate needs the widgets and timers that buildLayout makes.
    CreateParams();
    buildLayout();
    // Only std::exception is caught here; the window is still constructed and main goes on with
    // it.
    try {
        FormCreate();
    } catch (const std::exception &error) {
        showErrorBox(QString::fromUtf8(error.what()));
    }
}

TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::CreateParams()
{
    updataname = QStringLiteral("zuziruzive");
    // Empty when the command line names no data folder, which every later test reads as no batch
    // run.
    datapath = datapathFromCommandLine(platform::commandLine());
    bookWinClass = QStringLiteral("qzdocsocr");
    // The X11 window class comes from the application name when the native window is created.
    QCoreApplication::setApplicationName(bookWinClass);
    setWindowFlag(Qt::Window);
}

void TForm1::buildLayout()
{
    setWindowTitle(QStringLiteral("墨岚ocr提取图片文字转文本"));
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPixelSize(11);
    setFont(windowFont);
    resize(1105, 635);
    // Centred on the primary screen; without a screen the window keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    setAcceptDrops(true);

    Panel1 = bevelledPanel(this);
    Panel6 = new QWidget(Panel1);
    Button1 = toolButton(Panel6, QStringLiteral("粘贴图片"), QStringLiteral("从剪贴板粘贴图片"), 364);
    Button5 = toolButton(Panel6, QStringLiteral("打开图片"), QStringLiteral("从文件载入图片"), 445);
    Button2 = toolButton(Panel6, QStringLiteral("开始识别"), QStringLiteral("提交百度服务器识别文字"), 543);
    Button3 = toolButton(Panel6, QStringLiteral("获取token"),
                         QStringLiteral("从百度获取访问授权码。该码可以保存在记事本内，一个月内有效"), 632);
    Button3->hide();
    Edit1 = new QLineEdit(Panel6);
    Edit1->setGeometry(726, 11, 241, 21);
    Edit1->hide();

    Label10 = new QLabel(QStringLiteral("免费的图片文字提取工具，离线也能用："), Panel1);
    Label10->move(155, 47);
    Label11 = new QLabel(QStringLiteral("访问项目主页"), Panel1);
    Label11->move(357, 45);
    QFont linkFont = windowFont;
    linkFont.setPixelSize(13);
    linkFont.setBold(true);
    Label11->setFont(linkFont);
    Label11->setStyleSheet(QStringLiteral("color: blue"));
    Label11->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so the link's press and release reach eventFilter instead.
    Label11->installEventFilter(this);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setGeometry(8, 80, 546, 520);
    auto *imageHost = new QWidget;
    Image1 = new QLabel(imageHost);
    Image1->setGeometry(5, 5, 105, 105);
    // The host starts at 110 by 110, a 5 pixel margin around the 105 by 105 picture label.
    imageHost->resize(110, 110);
    ScrollBox1->setWidget(imageHost);
    ScrollBox1->horizontalScrollBar()->setSingleStep(8);
    ScrollBox1->verticalScrollBar()->setSingleStep(8);
    // With these filters, mouse events on the picture and wheel events on the viewport and both
    // scroll bars all go through eventFilter.
    Image1->installEventFilter(this);
    ScrollBox1->viewport()->installEventFilter(this);
    ScrollBox1->horizontalScrollBar()->installEventFilter(this);
    ScrollBox1->verticalScrollBar()->installEventFilter(this);

    Panel4 = bevelledPanel(this);
    Panel4->setGeometry(519, 94, 594, 514);
    Memo1 = pane(Panel4, QStringLiteral("当前图片OCR出来的文字"), {0, 32, 569, 253});
    QFont memoFont = windowFont;
    memoFont.setPixelSize(16);
    Memo1->setFont(memoFont);
    Memo1->setPlainText(QStringLiteral("\"墨岚ocr提取图片文字工具\"是通过调用百度ocr来实现图片内文字的识别。\n"
                                       "工具软件更新下载网站：")
                        + projectPage);
    Memo2 = pane(Panel4, QStringLiteral("所有图片OCR出来的文字"), {25, 291, 531, 272});
    Memo2->viewport()->installEventFilter(this);
    Memo2->setContextMenuPolicy(Qt::NoContextMenu); // every button opens the result menu instead

    Panel3 = captionPanel(this, QStringLiteral("正在处理,请稍候..."));
    Panel3->setGeometry(256, 94, 333, 217);
    label13 = new QLabel(QStringLiteral("label13"), Panel3);
    label13->move(120, 136);
    Panel3->hide();
    Panel5 = captionPanel(this, QStringLiteral("正在升级，请稍候"));
    Panel5->setGeometry(191, 184, 603, 334);
    Panel5->hide();

    PopupMenu2 = new QMenu(this);
    MenuItem1 = PopupMenu2->addAction(QStringLiteral("保存文本文件"));
    PopupMenu2->addSeparator(); // N6
    N3 = PopupMenu2->addAction(QStringLiteral("复制"));
    PopupMenu2->addSeparator(); // N4
    N5 = PopupMenu2->addAction(QStringLiteral("清空"));

    Timer1 = oneSecondTimer(this);
    Timer4 = oneSecondTimer(this);
    Timer19 = oneSecondTimer(this);

    // A handler takes no arguments, so signal arguments such as clicked's bool are dropped; each
    // call runs inside guarded.
    const auto wire = [this](auto *sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    wire(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    wire(Button5, &QPushButton::clicked, &TForm1::Button5Click);
    wire(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    wire(Button3, &QPushButton::clicked, &TForm1::Button3Click);
    wire(MenuItem1, &QAction::triggered, &TForm1::MenuItem1Click);
    wire(N3, &QAction::triggered, &TForm1::N3Click);
    wire(N5, &QAction::triggered, &TForm1::N5Click);
    wire(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
    wire(Timer4, &QTimer::timeout, &TForm1::Timer4Timer);
    wire(Timer19, &QTimer::timeout, &TForm1::Timer19Timer);
    setupKeys();
    buildCapture();
    buildStructureItems();

    buildRecognitionOptions();

    // aligned is still false here, so only the top panels take the window's width; FormCreate sets
    // aligned and calls this again.
    applyAlignments();
}

void TForm1::setupKeys()
{
    // A key acts only while its button could be clicked: not in a batch run (toolbar hidden), not
    // while the button is disabled. A text pane with focus keeps Ctrl+V for pasting text.
    const auto key = [this](QKeyCombination combination, QPushButton *button) {
        connect(new QShortcut(QKeySequence(combination), this), &QShortcut::activated, button, [button] {
            // Panel6 hidden also hides the buttons for isVisible, so a batch run silences the
            // keys.
            if (button->isVisible() && button->isEnabled())
                button->click();
        });
    };
    key(Qt::CTRL | Qt::Key_O, Button5);
    key(Qt::CTRL | Qt::Key_V, Button1);
    key(Qt::CTRL | Qt::Key_Return, Button2);
    Memo2->installEventFilter(this); // the Menu key and Shift+F10 open the result menu
}

void TForm1::guarded(const std::function<void()> &handler)
{
    try {
        // Only std::exception is caught; anything else goes on to Application::notify.
        handler();
    } catch (const std::exception &error) {
        showErrorBox(QString::fromUtf8(error.what()));
    }
}

void TForm1::wheelNotches(int delta)
{
    // One call per notch of 120 units, accumulated; the box scrolls only through the handlers, so a
    // wheel over the scroll bars moves 8 pixels a notch and never sideways, as over the picture.
    wheelRemainder += delta;
    // With deltas of 60 and then 60, the second call scrolls up once; 250 scrolls up twice and
    // keeps 10; -130 scrolls down once and keeps -10.
    for (; wheelRemainder >= 120; wheelRemainder -= 120)
        ScrollBox1MouseWheelUp();
    for (; wheelRemainder <= -120; wheelRemainder += 120)
        ScrollBox1MouseWheelDown();
}

void TForm1::applyAlignments()
{
    // The left column is fixed at 546 pixels and Memo1 at 253 pixels high. For a window of 1105 by
    // 635, Panel4 is 559 by 561 at x 546, and Memo2 gets 308 pixels of height.
    const int w = width(), h = height();
    Panel1->setGeometry(0, 0, w, 74);
    Panel6->setGeometry(0, 0, w, 41);
    // Once set, Panel5 follows every resize over the whole client area.
    if (panel5OverClient)
        Panel5->setGeometry(0, 0, w, h);
    if (!aligned)
        return;
    ScrollBox1->setGeometry(0, 74, 546, h - 74);
    Panel4->setGeometry(546, 74, w - 546, h - 74);
    Memo1->setGeometry(0, 0, Panel4->width(), 253);
    Memo2->setGeometry(0, 253, Panel4->width(), Panel4->height() - 253);
}

void TForm1::FormCreate()
{
    gettxtnum = 0;
    // Qt widgets are double buffered already, the scroll box included.
    workbitmap = QImage();
    // Derived from the constructor's argument, not from the running process, and ends in "/".
    exepath = QFileInfo(executable).absolutePath() + u'/';
    qzsjfilelist = exepath + QStringLiteral("ocrsjlist");
    // The updater copy is recognised by updataname anywhere in its path: only Timer4 runs, and
    // settings, token, title and full layout are skipped.
    if (executable.contains(updataname)) {
        Timer4->start();
        hiddenForGood = true;
        return;
    }
    startupLeftovers();
    readTokenCache();
    uptimefile = platform::roamingAppDataFolder() + QStringLiteral("/varavaz/numini.ini");
    // The folder is created before anything writes the check-time file.
    platform::makeFolders(QFileInfo(uptimefile).absolutePath());
    readRecognitionOptions();
    const QString settings = exepath + QStringLiteral("vuzuz.ini");
    APIKey = readinifile(settings, QStringLiteral("ocr"), QStringLiteral("APIKey"), {});
    SecretKey = readinifile(settings, QStringLiteral("ocr"), QStringLiteral("SecretKey"), {});
    services = readServiceHosts(settings);
    // The update server's base URL: only the main program asks it, once the settings say where it is.
    softuppath = QStringLiteral("http://") + services.update + QStringLiteral("/soft/bdorcupdate/");
    for (http::HttpClient *client : {&IdHTTP1, &IdHTTP3})
        client->setCaFile(cafilePath(services.cafile, exepath));
    setWindowTitle(windowTitle() + version);
    // aligned is set only on this path, so the updater copy never gets the full layout.
    aligned = true;
    applyAlignments();
    writesoftreg();
}

void TForm1::FormShow()
{
    // The update check runs only without a "noupdate" file beside the program and without a batch
    // folder.
    if (!platform::fileExists(exepath + QStringLiteral("noupdate")) && datapath.isEmpty())
        testupsoft();
    // When the update download timer is running, the rest of startup is skipped.
    if (Timer19->isActive())
        return;
    // Edit1's text is the token: with one held, it is used; with none, the token button's handler
    // fetches one.
    if (!Edit1->text().isEmpty()) {
        QString result;
        getapikey(result);
    } else {
        Button3Click();
    }
    if (datapath.isEmpty()) {
        openWith();
        return;
    }
    // A batch run needs "filelist" in the data folder. Hiding the toolbar also silences the
    // shortcut keys, and Panel3 covers the window. Without the file but with a display, the window
    // stays interactive.
    if (platform::fileExists(datapath + QStringLiteral("filelist"))) {
        Timer1->start();
        Panel3->show();
        Panel6->hide();
    } else if (!hasDisplay()) {
        endWithoutBatch();
    }
}

void TForm1::openWith()
{
    if (const QString picture = pictureArgument(QCoreApplication::arguments()); !picture.isEmpty())
        loadpicfile(picture);
}

void TForm1::endWithoutBatch()
{
    // No one could close a window without a display: say why and end. The event loop may not run
    // yet (this comes from the first show), so the exit is queued.
    showMessage(QStringLiteral("批量识别未开始，找不到文件列表：") + datapath + QStringLiteral("filelist"));
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(noBatchExitCode); },
                              Qt::QueuedConnection);
}

void TForm1::FormDestroy()
{
    workbitmap = QImage();
}

void TForm1::writesoftreg()
{
    platform::writeUserRecord(QStringLiteral("vavido"), QStringLiteral("radodideze"),
                              {{QStringLiteral("qzsoftname"), executable}, {QStringLiteral("qzsoftversion"), version}});
}

void TForm1::Label11Click()
{
    platform::openAddress(projectPage);
}

QString TForm1::runFileDialog(QFileDialog &dialog, const std::function<QString(QFileDialog &)> &answer)
{
    // A set answer replaces the dialog entirely, and its string is returned as it is.
    if (answer)
        return answer(dialog);
    // Without a display the result is empty, as for a cancel; otherwise it is the first selected
    // file or empty.
    if (!hasDisplay() || dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

void TForm1::closeMainWindow()
{
    // A window that was never shown emits closed itself so the program still ends.
    if (isVisible())
        close();
    else
        emit closed();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // FormShow runs on the first show only; showing the window again after a hide does not repeat
    // startup.
    if (shownOnce)
        return;
    shownOnce = true;
    guarded([this] { FormShow(); });
}

void TForm1::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit closed();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyAlignments();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image1) {
        // Built lazily and called only in the mouse cases, where the event really is a
        // QMouseEvent.
        const auto at = [event] { return static_cast<QMouseEvent *>(event)->position().toPoint(); };
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: // the second press of a double-click starts a drag too
            Image1MouseDown(at().x(), at().y());
            break;
        case QEvent::MouseMove:
            Image1MouseMove(at().x(), at().y());
            break;
        case QEvent::MouseButtonRelease:
            Image1MouseUp();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Wheel
               && (watched == ScrollBox1->viewport() || watched == ScrollBox1->horizontalScrollBar()
                   || watched == ScrollBox1->verticalScrollBar())) {
        // Only the vertical delta counts, and returning true keeps QScrollArea from scrolling by
        // itself.
        wheelNotches(static_cast<QWheelEvent *>(event)->angleDelta().y());
        return true;
    } else if (watched == Memo2->viewport() && event->type() == QEvent::MouseButtonPress) {
        // Not consumed: the press still reaches the pane after Memo2MouseDown.
        Memo2MouseDown();
    } else if (watched == Memo2 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            // The menu opens at the bottom-left of the text cursor, not at the mouse.
            PopupMenu2->popup(Memo2->viewport()->mapToGlobal(Memo2->cursorRect().bottomLeft()));
            return true;
        }
    } else if (watched == Label11 && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        // A link opens on a left click released over it, as links do.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const bool left = mouse->button() == Qt::LeftButton;
        if (event->type() == QEvent::MouseButtonPress) {
            linkPressed = left;
        } else if (left && std::exchange(linkPressed, false) && Label11->rect().contains(mouse->position().toPoint())) {
            Label11Click();
        }
    }
    // Events not consumed above continue to their target.
    return QWidget::eventFilter(watched, event);
}
