#pragma once
// The main window: owns every widget, HTTP client, timer and all state of the program. Its handlers
// keep the designed names and are short sequences of calls into the widget-free modules.
//
// What the designed names hold:
//   Panel1, Panel6    the top panel and, on it, the toolbar (hidden during a batch run)
//   Button1, Button5, Button2   paste a picture, open a picture file, recognise
//   Button3, Edit1    the token button (shown only after a failed request) and the hidden edit
//                     whose text is the access token, empty when none is held
//   Label10, Label11  the caption and the link to the project page
//   ScrollBox1, Image1   the viewer and the picture shown in it (workbitmap is what gets recognised)
//   Panel4, Memo1, Memo2 the result side: the current result and all results
//   Panel3, label13   the batch run's overlay; Panel5 the update overlay ("正在升级，请稍候")
//   PopupMenu2 with MenuItem1 (save), N3 (copy), N5 (clear): the all-results menu
//   Timer1 the batch run, Timer4 the updater copy's replacement, Timer19 the update download
//   IdHTTP1 recognition uploads (TLS), IdHTTP2 the credential and update servers (plain HTTP),
//   IdHTTP3 the token endpoint (TLS)
//   exepath, datapath the program's folder and the batch folder of the command line, each ending in "/"
//   updataname        "zuziruzive", the updater copy's file name; bookWinClass "qzdocsocr", the window class
//   softuppath        the update server's base address; uptimefile the file of the last update check
//   qzsjfilelist      the update state file ("ocrsjlist")
//   sjfile, sjbatfile the update's download address and the local file it goes to
//   APIKey, SecretKey the client id and secret for the token request
//   gettxtnum         how many recognitions left text: numbers the separators of Memo2

#include "capture/backend.h"
#include "http/httpclient.h"
#include "image/pdfdocument.h"
#include "platform/process.h"
#include "runs/recognition.h"
#include "settings/services.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFileDialog;
namespace runs {
class TokenFlow;
}

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // CreateParams, the designed layout, then FormCreate. `executable` is the running program's path
    // (tests give a path in a temporary folder); exepath and the updater-mode test derive from it.
    explicit TForm1(const QString &executable = platform::executablePath(), QWidget *parent = nullptr);
    ~TForm1() override;                         // FormDestroy

    static const QString version;

    // How a headless batch start ends when its data folder has no file list.
    static constexpr int noBatchExitCode = 3;

    bool startsHidden() const { return hiddenForGood; } // updater mode: the window is never shown
    // "--capture": the program starts in the capture overlay and shows the window with the result.
    bool startsInCapture() const { return captureAtStart && !hiddenForGood && datapath.isEmpty(); }
    void startCapture();
    int exitCode() const { return closingExitCode; }     // what the program ends with once closed

    // Text of a pane as one string with CR LF between lines.
    static QString paneText(const QPlainTextEdit *memo);

signals:
    void closed(); // the main window closed: the program ends

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Handlers, named as designed.
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void writesoftreg();
    void Button1Click();
    void Button5Click();
    bool loadpicfile(const QString &filename);
    void Image1MouseDown(int x, int y);
    void Image1MouseMove(int x, int y);
    void Image1MouseUp();
    void ScrollBox1MouseWheelDown();
    void ScrollBox1MouseWheelUp();
    void Label11Click();
    void getapikey(QString &result);
    void Button3Click();
    void jpgtotxt(const QString &picture, const QString &output, QString &result);
    void Button2Click();
    void Memo2MouseDown();
    void MenuItem1Click();
    void N3Click();
    void N5Click();
    void Timer1Timer();
    void testupsoft();
    void jcnewversion(const QString &url);
    QString idhttpget(const QString &url);
    void fileftpdown(const QString &address, const QString &target);
    void Timer19Timer();
    void Timer4Timer();
    void CaptureButtonClick(); // "截图识别": a screen region becomes the picture and is recognised
    void ParagraphsItemClick(); // "按段落排列": the panes show one line per paragraph, kept in the settings
    void CopyTableItemClick();  // "复制表格": the working picture's tables to the clipboard as TSV and HTML
    void SavePdfItemClick();    // "保存为可搜索的PDF": the working picture's pages under their text, as a PDF

    void LanguageBoxChange();  // the recognition language chosen: used and kept
    void CodesBoxClick();      // the codes asked for or not: used and kept

    static void addPaneLine(QPlainTextEdit *memo, const QString &line);

    // Components, with their designed names.
    QWidget *Panel1 = nullptr;
    QWidget *Panel6 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label11 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    QLabel *Image1 = nullptr;
    QWidget *Panel4 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QPlainTextEdit *Memo2 = nullptr;
    QLabel *Panel3 = nullptr;
    QLabel *label13 = nullptr;
    QLabel *Panel5 = nullptr;
    QMenu *PopupMenu2 = nullptr;
    QAction *MenuItem1 = nullptr;
    QAction *N3 = nullptr;
    QAction *N5 = nullptr;
    QAction *ParagraphsItem = nullptr;
    QAction *CopyTableItem = nullptr;
    QAction *SavePdfItem = nullptr;
    QTimer *Timer1 = nullptr;
    QTimer *Timer4 = nullptr;
    QTimer *Timer19 = nullptr;
    QPushButton *CaptureButton = nullptr;
    QComboBox *LanguageBox = nullptr;
    QCheckBox *CodesBox = nullptr;
    http::HttpClient IdHTTP1{http::HttpClient::Transport::Tls};
    http::HttpClient IdHTTP2{http::HttpClient::Transport::Plain};
    http::HttpClient IdHTTP3{http::HttpClient::Transport::Tls};

    // Fields.
    QString updataname;
    QString bookWinClass;
    QString datapath;
    QString softuppath;
    QString qzsjfilelist;
    QString exepath;
    QString APIKey;
    QString SecretKey;
    QString sjfile;
    QString sjbatfile;
    QString uptimefile; // the check-time file
    QImage workbitmap;  // the working picture at full size: empty (width 0) until the first intake
    std::shared_ptr<const image::PdfDocument> workpdf; // the PDF whose first page is workbitmap, if any
    QByteArray workjpeg; // the JPEG file workbitmap was decoded from, if any (a searchable PDF keeps its bytes)
    QList<QByteArray> workReplies; // the last recognition's reply of each working page, if any
    std::optional<QString> uploadFailure; // the last jpgtotxt's failed upload: the failure's text
    std::optional<QString> recognitionRefusal; // the last jpgtotxt's reply was an error object: its code and message
    qint32 gettxtnum = 0;
    runs::RecognitionOptions recognitionOptions; // what each recognition asks for besides the text
    ServiceHosts services;
    int closingExitCode = 0; // 2 after a batch run in which some uploads failed

    void CreateParams();
    void buildLayout();
    void setupKeys(); // keyboard equivalents of the toolbar and of the result menu
    void openWith();  // the picture named on the command line (interactive runs only)
    void applyAlignments();
    void showImage(const QImage &picture);
    // Makes `picture` the working image and shows it: every intake ends here.
    void takeImage(const QImage &picture);
    // The working picture's pages: workbitmap, or each page of workpdf rendered in turn.
    int workPageCount() const;
    QImage workPage(int index) const;
    void showPageProgress(int index, int count); // on the recognise button while a PDF's pages are read
    void readTokenCache();
    runs::TokenFlow tokenFlow(); // the token flow with the window's boxes, clients and settings
    QString renewedToken();      // a rejected token replaced, as the token button does it
    void startupLeftovers();
    void showUpdateOverlay(); // Panel5 over the whole client area, in front
    QString runFileDialog(QFileDialog &dialog, const std::function<QString(QFileDialog &)> &answer);
    void closeMainWindow();
    void guarded(const std::function<void()> &handler); // an escaping error ends in the error box
    void wheelNotches(int delta);
    void endWithoutBatch(); // a headless start whose data folder yields no batch run
    void buildCapture();    // the capture button, its key and the command line's capture option
    void buildStructureItems(); // the paragraph setting, the table copy and the PDF save in the all-results menu
    bool paragraphsWanted() const; // the paragraph setting of "vuzuz.ini"

    void buildRecognitionOptions(); // the language list and the codes box
    void readRecognitionOptions();  // from the settings file, then the command line
    void endCapture();
    void captureTaken(const QImage &region);
    void captureCancelled();
    void captureFailed(const QString &message);

    const QString executable;
    bool panel5OverClient = false;

    bool hiddenForGood = false;
    bool shownOnce = false;
    bool aligned = false;
    bool dragmark = false;
    int dragx = 0;
    int dragy = 0;
    int wheelRemainder = 0;
    bool linkPressed = false; // a left press on Label11 that a release over it completes

    // Capture: the backend the command line forces, the capture under way, and whether it was the
    // program's start.
    std::optional<capture::Backend> captureBackend;
    QObject *captureSession = nullptr;
    bool captureAtStart = false;
    bool capturingFromStart = false;

    // Test hooks. The tests see the window through FormProbe (tests/app/formtest.h); the file
    // dialogs ask the answers when set, and a test may shorten the portal's time limit. Users get
    // real dialogs and the limit below.
    friend class FormProbe;
    std::function<QString(QFileDialog &)> openDialogAnswer;
    std::function<QString(QFileDialog &)> saveDialogAnswer;
    std::chrono::milliseconds portalTimeout{std::chrono::seconds(10)}; // how long the portal may stay silent
};

extern TForm1 *Form1;
