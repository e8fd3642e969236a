// The main window: its controls, the start-up sequence, the error box, and the working image.
#include "formtest.h"

#include "image/jpegcodec.h"
#include "platform/registry.h"
#include "tests/support/testserver.h"

#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QDialogButtonBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QUrl>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QWheelEvent>

// Takes the addresses the program opens, instead of the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Keeps a pointer to a list owned by the test, which must outlive the catcher.
    explicit UrlCatcher(QList<QUrl> *opened) : opened(opened) {}
public slots:
    // Called by QDesktopServices through the slot name given to setUrlHandler; the address is
    // recorded instead of launched.
    void open(const QUrl &url) { opened->append(url); }

private:
    QList<QUrl> *opened;
};

namespace {

// Each ending kept as is ('\n', ',', '-', '.') has a code point no higher than the full stop's,
// while a Latin letter or a Chinese character gets one appended; an empty text stays empty rather
// than becoming a lone full stop.
TEST(ErrorBox, AppendsAFullStopUnlessTheTextEndsInOneOrBelow)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Read timed out"), QStringLiteral("Read timed out.")},
        {QStringLiteral("Done."), QStringLiteral("Done.")},
        {QStringLiteral("list,"), QStringLiteral("list,")},
        {QStringLiteral("a-"), QStringLiteral("a-")},
        {QStringLiteral("x\r\n"), QStringLiteral("x\r\n")},
        {QStringLiteral("文件错误"), QStringLiteral("文件错误.")},
        {QString(), QString()},
    };
    for (const auto &[message, shown] : cases)
        EXPECT_EQ(errorBoxText(message), shown) << message.toStdString();
}

using Window = FormTest;

TEST_F(Window, HasTheDesignedControls)
{
    const auto form = makeForm();
    // One expected control: its parent, its geometry in the parent's coordinates, its caption and
    // its tooltip.
    struct Control {
        QWidget *widget;
        QWidget *parent;
        QRect bounds;
        QString caption;
        QString hint;
    };
    const Control controls[] = {
        {form->Button1, form->Panel6, {364, 10, 75, 25}, QStringLiteral("粘贴图片"), QStringLiteral("从剪贴板粘贴图片")},
        {form->Button5, form->Panel6, {445, 10, 75, 25}, QStringLiteral("打开图片"), QStringLiteral("从文件载入图片")},
        {form->Button2, form->Panel6, {543, 10, 75, 25}, QStringLiteral("开始识别"), QStringLiteral("提交百度服务器识别文字")},
        {form->Button3, form->Panel6, {632, 10, 75, 25}, QStringLiteral("获取token"),
         QStringLiteral("从百度获取访问授权码。该码可以保存在记事本内，一个月内有效")},
        {form->Edit1, form->Panel6, {726, 11, 241, 21}, QString(), QString()},
        {form->CaptureButton, form->Panel6, {975, 10, 75, 25}, QStringLiteral("截图识别"),
         QStringLiteral("截取屏幕上的一块区域并识别其中的文字 (Ctrl+Alt+A)")},
        {form->Panel3, form.get(), {256, 94, 333, 217}, QStringLiteral("正在处理,请稍候..."), QString()},
        {form->Panel5, form.get(), {191, 184, 603, 334}, QStringLiteral("正在升级，请稍候"), QString()},
    };
    // The caption is compared only for buttons and labels; for other widgets it only names the
    // failing row.
    for (const Control &c : controls) {
        EXPECT_EQ(c.widget->parentWidget(), c.parent) << c.caption.toStdString();
        EXPECT_EQ(c.widget->geometry(), c.bounds) << c.caption.toStdString();
        EXPECT_EQ(c.widget->toolTip(), c.hint) << c.caption.toStdString();
        if (auto *button = qobject_cast<QAbstractButton *>(c.widget)) {
            EXPECT_EQ(button->text(), c.caption);
        }
        if (auto *label = qobject_cast<QLabel *>(c.widget)) {
            EXPECT_EQ(label->text(), c.caption);
        }
    }
    EXPECT_EQ(form->Memo1->toolTip(), QStringLiteral("当前图片OCR出来的文字"));
    EXPECT_EQ(form->Memo2->toolTip(), QStringLiteral("所有图片OCR出来的文字"));
    // Sizes are in pixels, not points: the memo at 16, the form at 11, the link label at 13 and
    // bold.
    EXPECT_EQ(form->Memo1->font().pixelSize(), 16);
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->Label11->font().pixelSize(), 13);
    EXPECT_TRUE(form->Label11->font().bold());
    EXPECT_EQ(form->label13->parentWidget(), form->Panel3);
    EXPECT_EQ(form->label13->pos(), QPoint(120, 136));
    EXPECT_TRUE(form->Memo1->toPlainText().startsWith(
        QStringLiteral("\"墨岚ocr提取图片文字工具\"是通过调用百度ocr来实现图片内文字的识别。\n工具软件更新下载网站：")));
    EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
    // The token controls and both notice panels start hidden.
    EXPECT_TRUE(form->Button3->isHidden());
    EXPECT_TRUE(form->Edit1->isHidden());
    EXPECT_TRUE(form->Panel3->isHidden());
    EXPECT_TRUE(form->Panel5->isHidden());

    // Separators are listed as "-" so the whole menu order can be compared as one list.
    QStringList items;
    for (const QAction *action : form->PopupMenu2->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // The designed items, then the program's own: the paragraph setting, the table copy, the PDF save.
    EXPECT_EQ(items, (QStringList{QStringLiteral("保存文本文件"), QStringLiteral("-"), QStringLiteral("复制"),
                                  QStringLiteral("-"), QStringLiteral("清空"), QStringLiteral("-"),
                                  QStringLiteral("按段落排列"), QStringLiteral("复制表格"), QStringLiteral("保存为可搜索的PDF")}));
    // All three timers tick once a second and none runs after a normal start; Timer4 runs in
    // updater mode, as tested below.
    for (const QTimer *timer : {form->Timer1, form->Timer4, form->Timer19}) {
        EXPECT_EQ(timer->interval(), 1000);
        EXPECT_FALSE(timer->isActive());
    }
}

TEST_F(Window, CarriesTheProgramIconAndQtSpeaksTheUsersLanguage)
{
    const auto form = makeForm();
    // pixmap(64) is null if the icon could not be rendered.
    EXPECT_FALSE(form->windowIcon().pixmap(64).isNull()); // the SVG icon, rendered

    Application &application = *qtEnvironment->application;
    // Returns true once Qt's own translation for the locale is installed; dialogs built afterwards
    // show Qt's buttons in Chinese.
    ASSERT_TRUE(application.loadQtTranslations(QLocale(QLocale::Chinese, QLocale::China)));
    const QDialogButtonBox chinese(QDialogButtonBox::Cancel);
    EXPECT_EQ(chinese.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    // The program's own captions are already Chinese and don't change with Qt's translation.
    EXPECT_EQ(form->Button2->text(), QStringLiteral("开始识别"));
    // The C locale has no translation, so the call returns false and the earlier Chinese one is no
    // longer in effect.
    EXPECT_FALSE(application.loadQtTranslations(QLocale::c())); // no translation: Qt's English again
    const QDialogButtonBox english(QDialogButtonBox::Cancel);
    EXPECT_EQ(english.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
}

// pictureArgument takes the whole argument list with the program first; only a single further
// argument naming an existing file gives a path, made absolute. No argument, two, a missing file
// or a folder give an empty string.
TEST_F(Window, TheOnlyArgumentOpensThePictureItNames)
{
    const QString picture = dir.filePath(QStringLiteral("photo.jpg"));
    writeFile(QStringLiteral("photo.jpg"), "any bytes");
    const QString saved = QDir::currentPath();
    // The working folder is moved to the test folder so the relative photo.jpg resolves there; it
    // is restored after the cases.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const struct {
        QStringList arguments;
        QString opened;
    } cases[] = {
        {{QStringLiteral("molanocr"), picture}, picture},
        {{QStringLiteral("molanocr"), QStringLiteral("photo.jpg")}, picture}, // relative to the working folder
        {{QStringLiteral("molanocr")}, QString()},
        {{QStringLiteral("molanocr"), picture, picture}, QString()},
        {{QStringLiteral("molanocr"), dir.filePath(QStringLiteral("missing.jpg"))}, QString()},
        {{QStringLiteral("molanocr"), dir.path()}, QString()}, // a folder
    };
    for (const auto &c : cases)
        EXPECT_EQ(pictureArgument(c.arguments), c.opened) << c.arguments.join(u' ').toStdString();
    QDir::setCurrent(saved);
}

TEST_F(Window, StartsUpInTheDesignedOrder)
{
    // Section and key names match regardless of case ([OCR], apikey); the quotes around "my id"
    // and the spaces around my secret are stripped.
    writeFile(QStringLiteral("vuzuz.ini"), "[OCR]\r\napikey=\"my id\"\r\nSecretKey= my secret \r\n[server]\r\napi=\r\n");
    const auto form = makeForm();
    // exepath is the executable's folder with a trailing slash, and the data list path is built
    // beside it.
    EXPECT_EQ(form->exepath, dir.path() + u'/');
    EXPECT_EQ(form->qzsjfilelist, dir.path() + QStringLiteral("/ocrsjlist"));
    EXPECT_EQ(form->updataname, QStringLiteral("zuziruzive"));
    EXPECT_EQ(form->bookWinClass, QStringLiteral("qzdocsocr"));
    EXPECT_EQ(form->APIKey, QStringLiteral("my id"));
    EXPECT_EQ(form->SecretKey, QStringLiteral("my secret"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("墨岚ocr提取图片文字转文本1.0.2.0"));
    EXPECT_FALSE(form->startsHidden());
    // The start-up creates varavaz under the configuration folder and keeps the update-time file
    // there.
    EXPECT_TRUE(QDir(qtEnvironment->config.filePath(QStringLiteral("varavaz"))).exists());
    EXPECT_EQ(form->uptimefile, qtEnvironment->config.filePath(QStringLiteral("varavaz/numini.ini")));
    // The executable path and the version go into the user record under vavido/radodideze, the
    // record the process tests read to tell a normal start from updater mode.
    EXPECT_EQ(platform::readUserRecord(QStringLiteral("vavido"), QStringLiteral("radodideze"), QStringLiteral("qzsoftname")),
              exe);
    EXPECT_EQ(platform::readUserRecord(QStringLiteral("vavido"), QStringLiteral("radodideze"),
                                       QStringLiteral("qzsoftversion")),
              QStringLiteral("1.0.2.0"));

    // The alignments: the viewer on the left at its designed width, the panes filling the rest.
    form->resize(1105, 635);
    // At 1105x635 the area below the 74-pixel top is 561 high: ScrollBox1 keeps its 546 width,
    // Panel4 takes the other 559, Memo1 keeps 253 at the top and Memo2 fills the remaining 308.
    EXPECT_EQ(form->ScrollBox1->geometry(), QRect(0, 74, 546, 635 - 74));
    EXPECT_EQ(form->Panel4->geometry(), QRect(546, 74, 1105 - 546, 635 - 74));
    EXPECT_EQ(form->Memo1->geometry(), QRect(0, 0, 1105 - 546, 253));
    EXPECT_EQ(form->Memo2->geometry(), QRect(0, 253, 1105 - 546, 635 - 74 - 253));
}

TEST_F(Window, UpdaterModeSkipsTheRestOfTheStartUp)
{
    writeFile(QStringLiteral("vuzuz.ini"), "[ocr]\r\nAPIKey=id\r\n");
    struct Case {
        QString executable;
        bool updater;
    };
    // The updater name matches in the file name or in a folder name, and only in lower case:
    // ZUZIRUZIVE.EXE starts normally.
    const Case cases[] = {
        {dir.filePath(QStringLiteral("zuziruzive.exe")), true},
        {dir.filePath(QStringLiteral("a-zuziruzive-folder/molanocr")), true},
        {dir.filePath(QStringLiteral("ZUZIRUZIVE.EXE")), false},
    };
    for (const Case &c : cases) {
        const auto form = makeForm(c.executable);
        EXPECT_EQ(form->startsHidden(), c.updater) << c.executable.toStdString();
        // In updater mode the form starts hidden, Timer4 runs, the settings are not read (APIKey
        // stays empty) and the title gets no version.
        EXPECT_EQ(form->Timer4->isActive(), c.updater);
        EXPECT_EQ(form->APIKey.isEmpty(), c.updater);
        EXPECT_EQ(form->windowTitle().endsWith(TForm1::version), !c.updater);
        form->Timer4->stop();
    }
}

TEST_F(Window, DamagedTokenCacheIsReportedAndTheStartUpFinishes)
{
    // A time that is not a number raises one Stop box with the conversion message; the cached
    // token is dropped, yet the rest of the start-up still reads the settings and sets the title.
    writeFile(QStringLiteral("qzdocstoken.dat"), "token=abc\r\ntime=soon\r\n");
    writeFile(QStringLiteral("vuzuz.ini"), "[ocr]\r\nAPIKey=id\r\n");
    const auto form = makeForm();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("'soon' is not a valid integer value."));
    EXPECT_EQ(messages[0].icon, BoxIcon::Stop);
    EXPECT_TRUE(form->Edit1->text().isEmpty());
    EXPECT_EQ(form->APIKey, QStringLiteral("id"));
    EXPECT_TRUE(form->windowTitle().endsWith(TForm1::version));
}

// Names ending in .bmp, in any case, get BMP bytes; every other name gets JPEG bytes whatever its
// extension, so photo.png below holds a JPEG. The returned path is absolute.
class WorkingImage : public FormTest {
protected:
    QString pictureFile(const QString &name, QSize size)
    {
        QImage picture(size, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        if (name.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive))
            EXPECT_TRUE(picture.save(path, "BMP"));
        else
            writeFile(name, image::encodeJpeg(picture));
        return path;
    }
};

TEST_F(WorkingImage, OpensEveryFormatItReadsAndRefusesTheRest)
{
    const auto form = makeForm();
    const QString designed = QStringLiteral("图片文件(*.jpg;*.bmp)");
    QStringList filters, patterns, allPatterns, designedAgain;
    // Called with the open dialog in place of the user; the path it returns is the one chosen.
    form->openDialogAnswer = [&](QFileDialog &dialog) {
        filters = dialog.nameFilters();
        // The file system model's filters are the patterns the dialog actually applies.
        const auto *model = dialog.findChild<QFileSystemModel *>();
        patterns = model->nameFilters();
        // The user picks the second filter, then the designed one again.
        auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        for (const int index : {1, 0}) {
            types->setCurrentIndex(index);
            emit types->activated(index);
            emit types->textActivated(types->itemText(index));
            (index == 1 ? allPatterns : designedAgain) = model->nameFilters();
        }
        // An upper-case .JPG extension must still open.
        return pictureFile(QStringLiteral("photo.JPG"), {40, 30});
    };
    form->Button5Click();
    // Two filters: the designed one naming only jpg and bmp, and one with all nine supported
    // patterns.
    EXPECT_EQ(filters, (QStringList{designed, QStringLiteral("所有支持的图片(*.jpg *.jpeg *.bmp *.png *.webp *.tif *.tiff *.gif *.pdf)")}));
    const QStringList jpgAndBmp{QStringLiteral("*.jpg"), QStringLiteral("*.bmp")}; // what the dialog lists
    EXPECT_EQ(patterns, jpgAndBmp);
    EXPECT_EQ(allPatterns.size(), 9);
    // Switching back restores the designed patterns.
    EXPECT_EQ(designedAgain, jpgAndBmp);
    EXPECT_EQ(form->workbitmap.size(), QSize(40, 30));
    EXPECT_EQ(form->Image1->size(), QSize(40, 30));

    EXPECT_TRUE(form->loadpicfile(pictureFile(QStringLiteral("scan.BMP"), {25, 35})));
    EXPECT_EQ(form->workbitmap.size(), QSize(25, 35));
    QImage png(12, 8, QImage::Format_RGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(dir.filePath(QStringLiteral("shot.png")), "PNG"));
    // A real PNG under its own name loads, though the designed filter does not list it.
    EXPECT_TRUE(form->loadpicfile(dir.filePath(QStringLiteral("shot.png"))));
    EXPECT_EQ(form->workbitmap.size(), QSize(12, 8));
    // Names other than .jpg and .bmp go by their content: a JPEG is a JPEG whatever it is called.
    for (const QString &name : {QStringLiteral("photo.jpeg"), QStringLiteral("photo.png"), QStringLiteral("noext")}) {
        EXPECT_TRUE(form->loadpicfile(pictureFile(name, {10, 11}))) << name.toStdString();
        EXPECT_EQ(form->workbitmap.size(), QSize(10, 11));
    }
    EXPECT_TRUE(messages.empty());

    // A text file and a .png that isn't a picture both give the format notice, return false and
    // keep the previous 10x11 picture.
    writeFile(QStringLiteral("notes.txt"), "some notes");
    writeFile(QStringLiteral("fake.png"), "png");
    for (const QString &name : {QStringLiteral("notes.txt"), QStringLiteral("fake.png")}) {
        messages.clear();
        EXPECT_FALSE(form->loadpicfile(dir.filePath(name)));
        EXPECT_EQ(messageTexts(),
                  QStringList{QStringLiteral("识别的文件格式为jpg与bmp格式，其它格式请另存为以上两种格式后，再操作")});
        EXPECT_EQ(form->workbitmap.size(), QSize(10, 11));
    }
}

TEST_F(WorkingImage, ABrokenPictureEndsInTheErrorBoxAndKeepsThePreviousOne)
{
    const auto form = makeForm();
    form->loadpicfile(pictureFile(QStringLiteral("good.jpg"), {20, 20}));
    const QByteArray jpeg = image::encodeJpeg(QImage(64, 64, QImage::Format_RGB888));
    // The truncated JPEG stops just before its first FF C4 marker; the others are an empty file, a
    // .bmp with a header and garbage, and text named .jpg. Each ends in one Stop box rather than
    // the format notice the unreadable files above give.
    const std::pair<const char *, QByteArray> broken[] = {
        {"truncated.jpg", jpeg.left(jpeg.indexOf(QByteArray("\xFF\xC4", 2)))}, // ends in its header
        {"empty.jpg", QByteArray()},
        {"header.bmp", QByteArray("BM\x10\x00\x00\x00garbage", 14)},
        {"text.jpg", QByteArray("not a picture at all")},
    };
    // Shown so the simulated click reaches the button.
    form->show();
    for (const auto &[name, bytes] : broken) {
        writeFile(QString::fromLatin1(name), bytes);
        messages.clear();
        // name is captured as its own QString copy for the dialog hook; dir by reference.
        form->openDialogAnswer = [&, name = QString::fromLatin1(name)](QFileDialog &) { return dir.filePath(name); };
        QTest::mouseClick(form->Button5, Qt::LeftButton); // through the real click path, like a user
        ASSERT_EQ(messages.size(), 1u) << name;
        EXPECT_EQ(messages[0].icon, BoxIcon::Stop) << name;
        EXPECT_FALSE(messages[0].text.isEmpty());
        EXPECT_EQ(form->workbitmap.size(), QSize(20, 20)) << name;
        EXPECT_EQ(form->Image1->size(), QSize(20, 20)) << name;
    }
}

TEST_F(WorkingImage, PastesAPictureFromTheClipboard)
{
    const auto form = makeForm();
    // Text alone gives the no-picture message and leaves workbitmap empty, width 0.
    QGuiApplication::clipboard()->setText(QStringLiteral("only text"));
    form->Button1Click();
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("剪贴板中没有图片!")});
    EXPECT_EQ(form->workbitmap.width(), 0);

    QImage picture(33, 44, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    form->Button1Click();
    EXPECT_EQ(form->workbitmap.size(), QSize(33, 44));
    // The pixel check shows the content was taken, not just the size.
    EXPECT_EQ(form->workbitmap.pixelColor(5, 5), QColor(Qt::red));

    // A picture file copied in a file manager is opened as the open dialog would: a phone photo
    // taken sideways (EXIF orientation 6) is shown and kept upright.
    const QString photo = pictureFile(QStringLiteral("copied.jpg"), {21, 12});
    // exiftool must be installed: it sets EXIF orientation 6 on the 21x12 JPEG in place, and the
    // test stops if it fails.
    ASSERT_EQ(QProcess::execute(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                           QStringLiteral("-n"), QStringLiteral("-Orientation=6"), photo}),
              0);
    // The clipboard takes ownership of this object once set, so it is not deleted here.
    auto *copied = new QMimeData;
    copied->setUrls({QUrl::fromLocalFile(photo)});
    QGuiApplication::clipboard()->setMimeData(copied);
    form->Button1Click();
    // Orientation 6 is a quarter turn, so the 21x12 file is kept and shown as 12x21.
    EXPECT_EQ(form->workbitmap.size(), QSize(12, 21));
    EXPECT_EQ(form->Image1->size(), QSize(12, 21));
}

TEST_F(WorkingImage, KeysOpenPasteAndRecogniseWhileTheToolbarIsThere)
{
    const auto form = makeForm();
    form->show();
    form->activateWindow();
    // Keys reach the active window only, so the test waits until the form is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    int asked = 0;
    form->openDialogAnswer = [&](QFileDialog &) {
        ++asked;
        return pictureFile(QStringLiteral("keys.jpg"), {12, 8});
    };
    form->Button5->setFocus();
    // Ctrl+O opens the dialog even with a button focused.
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form->workbitmap.size(), QSize(12, 8));

    // Ctrl+V pastes a picture, but a text pane with focus takes the clipboard's text instead.
    auto *offered = new QMimeData;
    QImage picture(7, 9, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The clipboard offers both an image and text, so the focused widget decides which one is
    // taken.
    offered->setImageData(picture);
    offered->setText(QStringLiteral("typed"));
    QGuiApplication::clipboard()->setMimeData(offered);
    form->Memo1->setFocus();
    form->Memo1->clear();
    // With the memo focused, Ctrl+V inserts the text and the picture stays 12x8.
    QTest::keyClick(form->Memo1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("typed"));
    EXPECT_EQ(form->workbitmap.size(), QSize(12, 8));
    form->Button5->setFocus();
    // With a button focused the same keys paste the 7x9 image.
    QTest::keyClick(form->Button5, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form->workbitmap.size(), QSize(7, 9));

    // Ctrl+Return recognises: with no token held it asks for one first (and fails on the closed port).
    form->Memo1->setPlainText(QStringLiteral("before"));
    messages.clear();
    // Ctrl+Return clears Memo1 before recognising; the token request fails and raises at least one
    // message.
    QTest::keyClick(form->Button5, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    EXPECT_FALSE(messages.empty());

    // A batch run hides the toolbar, and with it the keys.
    form->Panel6->hide();
    // Both keys are ignored now: the dialog is not asked again and Memo1 keeps its text.
    form->Memo1->setPlainText(QStringLiteral("before"));
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(form.get(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("before"));
}

TEST_F(WorkingImage, DragsAndWheelsTheViewer)
{
    const auto form = makeForm();
    form->resize(1105, 635);
    form->show();
    // 2000x1500 overflows the viewer so both scroll bars get a range; processEvents lets the
    // layout set those ranges.
    form->loadpicfile(pictureFile(QStringLiteral("big.bmp"), {2000, 1500}));
    QCoreApplication::processEvents();
    QScrollBar *horizontal = form->ScrollBox1->horizontalScrollBar();
    QScrollBar *vertical = form->ScrollBox1->verticalScrollBar();
    ASSERT_GT(horizontal->maximum(), 100);

    // Dragging right at the left edge does nothing; dragging left and up pans.
    form->Image1MouseDown(100, 100);
    form->Image1MouseMove(150, 100);
    EXPECT_EQ(horizontal->value(), 0);
    form->Image1MouseMove(60, 70);
    EXPECT_EQ(horizontal->value(), 40);
    EXPECT_EQ(vertical->value(), 30);
    // After release, moves no longer scroll.
    form->Image1MouseUp();
    form->Image1MouseMove(0, 0);
    EXPECT_EQ(horizontal->value(), 40);

    // One notch is 8 pixels; at the end of the range nothing moves.
    auto wheel = [&](int delta) {
        // A vertical wheel event with the given angle delta, 120 per notch, sent to the viewport.
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(form->ScrollBox1->viewport(), &event);
    };
    // One notch down: 30 + 8 = 38.
    wheel(-120);
    EXPECT_EQ(vertical->value(), 38);
    // Half notches add up: the first -60 moves nothing, the second completes a notch, 38 + 8 = 46.
    wheel(-60);
    EXPECT_EQ(vertical->value(), 38);
    wheel(-60);
    EXPECT_EQ(vertical->value(), 46);
    // Two notches up: 46 - 16 = 30.
    wheel(240);
    EXPECT_EQ(vertical->value(), 30);
    vertical->setValue(vertical->maximum());
    // At the maximum a notch down changes nothing.
    wheel(-120);
    EXPECT_EQ(vertical->value(), vertical->maximum());

    // Over either scroll bar the wheel scrolls the same way: 8 pixels a notch, never sideways.
    vertical->setValue(100);
    horizontal->setValue(40);
    // One notch down over each bar: vertical 100 + 8 + 8 = 116, horizontal unchanged at 40.
    for (QScrollBar *bar : {horizontal, vertical}) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(bar, &event);
    }
    EXPECT_EQ(vertical->value(), 116);
    EXPECT_EQ(horizontal->value(), 40);

    // The second press of a double-click starts a drag as the first did.
    horizontal->setValue(40);
    // Press, release, then the double-click event at (100, 100): the last one anchors a new drag,
    // so moving to 80 gives 40 + 100 - 80 = 60.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}) {
        QMouseEvent click(type, QPointF(100, 100), QPointF(100, 100), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form->Image1, &click);
    }
    form->Image1MouseMove(80, 100);
    EXPECT_EQ(horizontal->value(), 60);
    form->Image1MouseUp();
}

TEST_F(Window, TheLinkOpensOnALeftClickReleasedOverIt)
{
    const auto form = makeForm();
    form->show();
    QList<QUrl> opened;
    UrlCatcher catcher(&opened);
    // https addresses go to the catcher instead of the browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QLabel *link = form->Label11;
    const QPoint inside = link->rect().center();
    // Right and middle clicks, a left press released outside, and a release with no press before
    // it must all leave the link unopened.
    QTest::mouseClick(link, Qt::RightButton, {}, inside);
    QTest::mouseClick(link, Qt::MiddleButton, {}, inside);
    QTest::mousePress(link, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(link, Qt::LeftButton, {}, link->rect().bottomRight() + QPoint(20, 20)); // dragged off
    QTest::mouseRelease(link, Qt::LeftButton, {}, inside); // a release with no press before it
    EXPECT_TRUE(opened.isEmpty());
    QTest::mouseClick(link, Qt::LeftButton, {}, inside);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://molanocr.github.io/"))});
    // The handler is removed so later tests don't reach the catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// The update reply names the address a notice opens, and nothing signs it: only web pages open.
TEST_F(Window, AnUpdateNoticeOpensOnlyWebAddresses)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"file:///etc/passwd", {}},
        {"/etc/passwd", {}},
        {"javascript:alert(1)", {}},
        {"mailto:someone@example.com", {}},
        {"http://news.example.com/v2", QStringLiteral("http://news.example.com/v2")},
        {"https://news.example.com/v2", QStringLiteral("https://news.example.com/v2")},
        {"news.example.com/v2", QStringLiteral("http://news.example.com/v2")},
    };
    // Every scheme is routed to the catcher, so a refused address that was opened anyway would
    // show up in opened.
    const QStringList schemes = {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https"),
                                 QStringLiteral("javascript"), QStringLiteral("mailto")};
    QList<QUrl> opened;
    UrlCatcher catcher(&opened);
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    for (const auto &[address, expected] : cases) {
        testsupport::TestServer server(
            testsupport::answerOnce(testsupport::reply(200, "OK", "!=!softpath!=!" + QByteArray("提示") + address)));
        const auto form = makeForm();
        opened.clear();
        messages.clear();
        // jcnewversion asks the given address for the update reply and acts on it.
        form->jcnewversion(server.url(QStringLiteral("/softupdate/softup.asp")));
        EXPECT_EQ(opened, expected.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(expected)}) << address.constData();
        EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("检测到有新版本，请下载升级使用，谢谢")}) << address.constData();
    }
    for (const QString &scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

TEST_F(WorkingImage, APictureOnlyOnePixelWiderThanTheBoxCannotBeDragged)
{
    const auto form = makeForm();
    form->resize(1105, 635);
    form->show();
    // Measured after the resize and show, so the picture is sized against the viewer's real size.
    const QSize box = form->ScrollBox1->size();
    // The picture exceeds the viewer by one pixel each way, yet a one-pixel drag up and left still
    // leaves both scroll values at 0.
    form->loadpicfile(pictureFile(QStringLiteral("edge.bmp"), {box.width() + 1, box.height() + 1}));
    QCoreApplication::processEvents();
    form->Image1MouseDown(50, 50);
    form->Image1MouseMove(49, 49);
    EXPECT_EQ(form->ScrollBox1->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(form->ScrollBox1->verticalScrollBar()->value(), 0);
}

} // namespace

#include "window_test.moc"
