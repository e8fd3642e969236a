// Recognition through the window against a TLS recognition endpoint on loopback.
#include "formtest.h"

#include "image/jpegcodec.h"
#include "platform/codepage.h"
#include "runs/panetext.h"
#include "tests/support/testserver.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTest>
#include <QUrl>

#include <deque>
#include <mutex>

namespace {

using namespace testsupport;

// Answers each upload with the next scripted reply body (a "close" entry drops the connection).
class OcrEndpoint {
public:
    // The handler gets one call per connection; a connection whose request reads as empty consumes
    // no scripted reply, and an empty queue makes next return "close" so the peer is dropped
    // unanswered.
    explicit OcrEndpoint(std::shared_ptr<const TlsIdentity> identity)
        : server([this](Peer &peer) {
              if (peer.readRequest().isEmpty())
                  return;
              const QByteArray body = next();
              if (body != "close")
                  peer.send(reply(200, "OK", body, {"Content-Type: application/json;charset=utf-8"}));
          }, std::move(identity))
    {
    }
    void queue(std::initializer_list<QByteArray> bodies)
    {
        // Shares the lock with next, which the server's handler calls.
        std::lock_guard guard(lock);
        replies.insert(replies.end(), bodies);
    }
    TestServer server;

private:
    QByteArray next()
    {
        std::lock_guard guard(lock);
        if (replies.empty())
            return "close";
        QByteArray body = replies.front();
        replies.pop_front();
        return body;
    }
    std::mutex lock;
    std::deque<QByteArray> replies;
};

// Builds a reply whose words_result_num is the count of lines; lines are pasted in without JSON
// escaping, so they must hold no quotes or backslashes. Example: words({"甲", "乙"}) gives
// {"log_id": 1, "words_result_num": 2, "words_result": [{"words": "甲"}, {"words": "乙"}]}.
QByteArray words(std::initializer_list<const char *> lines)
{
    QByteArray json = "{\"log_id\": 1, \"words_result_num\": " + QByteArray::number(int(lines.size())) + ", \"words_result\": [";
    bool first = true;
    for (const char *line : lines) {
        json += (first ? "" : ", ") + QByteArray("{\"words\": \"") + line + "\"}";
        first = false;
    }
    return json + "]}";
}

class Recognition : public FormTest {
protected:
    void SetUp() override
    {
        // Order matters: FormTest::SetUp writes the closed-port settings first, this overwrites
        // them to point ocr at the endpoint and trust trusted.pem through cafile, and only then is
        // the window made, so it reads the new file.
        FormTest::SetUp();
        identity = TlsIdentity::create();
        identity->writeCertificate(dir.filePath(QStringLiteral("trusted.pem")));
        endpoint = std::make_unique<OcrEndpoint>(identity);
        writeFile(QStringLiteral("vuzuz.ini"), "[server]\r\napi=\r\noauth=127.0.0.1:1\r\nupdate=127.0.0.1:1\r\ncafile=trusted.pem\r\nocr=127.0.0.1:"
                                                   + QByteArray::number(endpoint->server.port()) + "\r\n");
        form = makeForm();
        form->Edit1->setText(QStringLiteral("24.token"));
        // A 120 by 80 white picture as the working image, so Button2Click has something to upload.
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(Qt::white);
        form->workbitmap = picture;
    }
    void TearDown() override
    {
        // The window goes before the endpoint it talks to, and the code page is reset so later
        // tests see the default.
        form.reset();
        endpoint.reset();
        platform::setAnsiCodePage({});
        FormTest::TearDown();
    }
    QByteArray fileBytes(const QString &name) { return testsupport::readFile(dir.filePath(name)); }

    std::shared_ptr<const TlsIdentity> identity;
    std::unique_ptr<OcrEndpoint> endpoint;
    std::unique_ptr<FormProbe> form;
};

TEST_F(Recognition, UploadsTheWorkingImageAsAQuality90BaselineJpegForm)
{
    endpoint->queue({words({"甲"})});
    form->Button2Click();
    const QByteArray request = endpoint->server.requests().value(0);
    EXPECT_EQ(requestLine(request), QByteArray("POST /rest/2.0/ocr/v1/general_basic?access_token=24.token HTTP/1.0"));
    EXPECT_EQ(requestHeader(request, "Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    const QByteArray body = requestBody(request);
    EXPECT_EQ(requestHeader(request, "Content-Length"), QByteArray::number(body.size()));
    ASSERT_TRUE(body.startsWith("image="));
    // The base64 after image= must be percent-encoded in the body: no raw '+', '/', padding '='
    // (searched from index 6, past the prefix) or line breaks.
    EXPECT_FALSE(body.contains('+') || body.contains('/') || body.indexOf('=', 6) >= 0 || body.contains('\n'));
    // Undoes both layers, percent-encoding first and then base64, to recover the JPEG bytes.
    const QByteArray jpeg = QByteArray::fromBase64(QUrl::fromPercentEncoding(body.mid(6)).toLatin1());
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8\xFF\xE0"));      // JFIF
    EXPECT_TRUE(jpeg.contains("\xFF\xC0"));               // baseline frame
    EXPECT_FALSE(jpeg.contains(QByteArray("\xFF\xC2"))); // never progressive
    EXPECT_EQ(image::decodeJpeg(jpeg).size(), QSize(120, 80));
    EXPECT_EQ(form->workbitmap.format(), QImage::Format_RGB32); // the working image is not converted
    EXPECT_EQ(TForm1::paneText(form->Memo1), QStringLiteral("甲\r\n"));
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The language and the codes chosen in the window go with every recognition, the codes' lines after
// the text in both panes and on the clipboard's copy; the choice is kept in the user's settings file.
TEST_F(Recognition, TheChosenLanguageAndTheCodesGoWithTheRecognitionAndAreKept)
{
    EXPECT_EQ(form->LanguageBox->currentData().toString(), QStringLiteral("CHN_ENG"));
    EXPECT_FALSE(form->CodesBox->isChecked());
    form->LanguageBox->setCurrentIndex(form->LanguageBox->findData(QStringLiteral("JAP")));
    // setCurrentIndex does not emit activated, which only user interaction raises, so the test
    // emits it to make the window react as to a user choice.
    emit form->LanguageBox->activated(form->LanguageBox->currentIndex());
    form->CodesBox->click();

    // With CodesBox checked each recognition makes a second request to the qrcode endpoint, and
    // the second reply answers it.
    endpoint->queue({words({"会議は三時"}),
                     R"({"log_id": 2, "codes_result_num": 1, "codes_result": [{"type": "QR_CODE", "text": ["https://例え.jp/a"]}]})"});
    form->Button2Click();
    const QList<QByteArray> requests = endpoint->server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requestBody(requests[0]).endsWith("&language_type=JAP"));
    EXPECT_TRUE(requestLine(requests[1]).startsWith("POST /rest/2.0/ocr/v1/qrcode?access_token=24.token "));
    EXPECT_EQ(TForm1::paneText(form->Memo1), QStringLiteral("会議は三時\r\n[QR_CODE] https://例え.jp/a\r\n"));
    form->N3Click();
    // N3Click copies the all-results pane, whose block ends with one more blank line than Memo1.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("会議は三時\r\n[QR_CODE] https://例え.jp/a\r\n\r\n"));

    // A new window takes the kept choice; back to the defaults, for the other tests.
    const auto again = makeForm();
    EXPECT_EQ(again->LanguageBox->currentData().toString(), QStringLiteral("JAP"));
    EXPECT_TRUE(again->CodesBox->isChecked());
    // The choices live in the settings file under XDG_CONFIG_HOME, which the whole run shares, so
    // they are reset through a window and checked with two fresh ones.
    again->LanguageBox->setCurrentIndex(0);
    emit again->LanguageBox->activated(0);
    again->CodesBox->click();
    EXPECT_EQ(makeForm()->LanguageBox->currentData().toString(), QStringLiteral("CHN_ENG"));
    EXPECT_FALSE(makeForm()->CodesBox->isChecked());
}

TEST_F(Recognition, AccumulatesNumberedBlocksAndClears)
{
    // Trace: the first click puts 甲, 乙 and a blank line in Memo2; the second adds the separator
    // ----------2 and 丙, making gettxtnum 2; after N5Click clears, 丁 starts a fresh pane with no
    // separator, while Memo1 holds only the latest result.
    endpoint->queue({words({"甲", "乙"}), words({"丙"}), words({"丁"})});
    form->Button2Click();
    form->Button2Click();
    EXPECT_EQ(TForm1::paneText(form->Memo1), QStringLiteral("丙\r\n"));
    EXPECT_EQ(TForm1::paneText(form->Memo2), QStringLiteral("甲\r\n乙\r\n\r\n----------2\r\n丙\r\n\r\n"));
    EXPECT_EQ(form->gettxtnum, 2);

    form->N3Click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("甲\r\n乙\r\n\r\n----------2\r\n丙\r\n\r\n"));

    form->N5Click();
    form->Button2Click();
    EXPECT_EQ(TForm1::paneText(form->Memo2), QStringLiteral("丁\r\n\r\n"));
}

TEST_F(Recognition, AnyMouseButtonInTheAllResultsPaneOpensItsMenu)
{
    form->show();
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        // Each button pressed at a point inside the viewport must open the menu; it is hidden
        // again before the next button.
        QTest::mousePress(form->Memo2->viewport(), button, {}, QPoint(20, 20));
        EXPECT_TRUE(form->PopupMenu2->isVisible()) << button;
        form->PopupMenu2->hide();
    }
}

TEST_F(Recognition, TheMenuKeyAndShiftF10OpenTheMenuFromTheKeyboard)
{
    form->show();
    form->Memo2->setFocus();
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(form->Memo2, key, modifiers);
        EXPECT_TRUE(form->PopupMenu2->isVisible()) << key;
        form->PopupMenu2->hide();
    }
    // F10 without Shift must leave the menu closed.
    QTest::keyClick(form->Memo2, Qt::Key_F10);
    EXPECT_FALSE(form->PopupMenu2->isVisible());
}

TEST_F(Recognition, RepliesFillThePanesByTheirContent)
{
    struct Case {
        const char *name;
        QByteArray reply;
        QString memo1;
        int counted;
    };
    const Case cases[] = {
        {"zero results", R"({"log_id": 2, "words_result_num": 0, "words_result": []})", QStringLiteral("\r\n"), 0},
        {"zero results, no blank", R"({"log_id":2,"words_result_num":0,"words_result":[]})", QStringLiteral("\r\n"), 0},
        {"error reply", R"({"error_code":110,"error_msg":"Access token invalid or no longer valid"})",
         QStringLiteral("{\"error_code\":110,\"error_msg\":\"Access token invalid or no longer valid\"}\r\n"), 1},
        {"escapes", R"({"words_result": [{"words": "say \"hi\" \\ a\/b \u4E2D"}]})",
         QStringLiteral("say \"hi\" \\ a/b 中\r\n"), 1},
    };
    for (const Case &c : cases) {
        endpoint->queue({c.reply});
        const int before = form->gettxtnum;
        form->Button2Click();
        EXPECT_EQ(TForm1::paneText(form->Memo1), c.memo1) << c.name;
        EXPECT_EQ(form->gettxtnum - before, c.counted) << c.name;
    }
}

TEST_F(Recognition, AHugeWordIsBrokenAnywhereUntilThePaneIsEmptied)
{
    // One character over runs::longestWrappedWord, so Memo1 must switch to breaking anywhere; the
    // short second result switches Memo1 back, but Memo2 keeps both results and so keeps breaking
    // anywhere.
    const QByteArray huge = QByteArray(runs::longestWrappedWord + 1, 'x');
    endpoint->queue({words({"ok", huge.constData()}), words({"a short line"})});
    form->Button2Click();
    EXPECT_EQ(form->Memo1->wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_EQ(TForm1::paneText(form->Memo1), QStringLiteral("ok\r\n") + QString::fromLatin1(huge) + QStringLiteral("\r\n"));
    form->Button2Click();
    EXPECT_EQ(form->Memo1->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_EQ(form->Memo2->wordWrapMode(), QTextOption::WrapAnywhere); // it still holds the word
}

TEST_F(Recognition, UploadFailuresAreShownAndChangeNothing)
{
    // Only one reply is queued, so the second click's upload finds an empty queue.
    endpoint->queue({words({"甲"})});
    form->Button2Click();
    const QString all = TForm1::paneText(form->Memo2);
    messages.clear();
    form->Button2Click(); // the endpoint drops the connection
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("识别请求失败:"))) << messages[0].text.toStdString();
    // The message must carry some detail after its fixed prefix.
    EXPECT_GT(messages[0].text.size(), QStringLiteral("识别请求失败:").size());
    // A failed upload empties Memo1 but leaves Memo2, gettxtnum, the button and the cursor as
    // before the failure.
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    EXPECT_EQ(TForm1::paneText(form->Memo2), all);
    EXPECT_EQ(form->gettxtnum, 1);
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Recognition, ARejectedTokenIsReplacedOnceAsTheTokenButtonDoes)
{
    // The token server answers every request with 24.fresh, over the same TLS identity as the
    // endpoint so trusted.pem covers it.
    TestServer oauth(serveRequests([](const QByteArray &) { return reply(200, "OK", R"({"access_token": "24.fresh"})"); }),
                     identity);
    writeFile(QStringLiteral("vuzuz.ini"), "[server]\r\napi=\r\nupdate=127.0.0.1:1\r\ncafile=trusted.pem\r\nocr=127.0.0.1:"
                                               + QByteArray::number(endpoint->server.port()) + "\r\noauth=127.0.0.1:"
                                               + QByteArray::number(oauth.port()) + "\r\n");
    const QByteArray invalid = R"({"error_code":110,"error_msg":"Access token invalid or no longer valid"})";
    const QByteArray expired = R"({"error_code":111,"error_msg":"Access token expired"})";
    struct Case {
        const char *name;
        std::initializer_list<QByteArray> replies;
        QString memo1;
    };
    // First case: 110 for 24.old triggers one token fetch and a retry with 24.fresh that succeeds.
    // Second: 111 triggers the fetch, and the retry's 110 is shown raw with no second fetch;
    // either way exactly two uploads and no message.
    const Case cases[] = {
        {"110, then a good reply", {invalid, words({"好"})}, QStringLiteral("好\r\n")},
        {"111, then 110 again", {expired, invalid}, QString::fromLatin1(invalid) + QStringLiteral("\r\n")},
    };
    for (const Case &c : cases) {
        // Both servers keep every request across cases, so the counts taken here are offsets for
        // this case.
        const int tokenRequests = oauth.requests().size();
        const int uploads = endpoint->server.requests().size();
        form = makeForm();
        form->Edit1->setText(QStringLiteral("24.old"));
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(Qt::white);
        form->workbitmap = picture; // each window has its own
        endpoint->queue(c.replies);
        messages.clear();
        form->Button2Click();
        EXPECT_EQ(TForm1::paneText(form->Memo1), c.memo1) << c.name;
        EXPECT_EQ(TForm1::paneText(form->Memo2), c.memo1 + QStringLiteral("\r\n")) << c.name;
        EXPECT_EQ(form->gettxtnum, 1) << c.name;
        EXPECT_TRUE(messages.empty()) << c.name;
        EXPECT_EQ(oauth.requests().size(), tokenRequests + 1) << c.name;
        const QList<QByteArray> sent = endpoint->server.requests().mid(uploads);
        ASSERT_EQ(sent.size(), 2) << c.name;
        EXPECT_TRUE(requestLine(sent[0]).contains("access_token=24.old ")) << c.name;
        EXPECT_TRUE(requestLine(sent[1]).contains("access_token=24.fresh ")) << c.name;
        EXPECT_EQ(form->Edit1->text(), QStringLiteral("24.fresh")) << c.name;
        // The refreshed token is also stored in qzdocstoken.dat in the test folder.
        EXPECT_TRUE(fileBytes(QStringLiteral("qzdocstoken.dat")).startsWith("token=24.fresh\r\ntime=")) << c.name;
    }
}

TEST_F(Recognition, NoPictureMeansNoRequest)
{
    // A null QImage counts as no picture.
    form->workbitmap = QImage();
    form->Button2Click();
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("请先粘贴或者导入图片")});
    EXPECT_EQ(endpoint->server.connectionCount(), 0);
    EXPECT_TRUE(form->Button2->isEnabled());

    // Saving a searchable PDF asks for no file name either.
    bool asked = false;
    form->saveDialogAnswer = [&](QFileDialog &) {
        asked = true;
        return QString();
    };
    // The PDF item checks for a picture before opening its dialog, showing the same message a
    // second time.
    form->SavePdfItem->trigger();
    EXPECT_FALSE(asked);
    EXPECT_EQ(messageTexts(), QStringList(2, QStringLiteral("请先粘贴或者导入图片")));
    EXPECT_EQ(endpoint->server.connectionCount(), 0);
}

TEST_F(Recognition, WritesTheOutputFileAndSavesThePaneInTheAnsiCodePage)
{
    // The pane's text goes to files in this code page; the expected bytes are both lines encoded
    // in it, each ended by CRLF.
    platform::setAnsiCodePage("GBK");
    endpoint->queue({words({"中文", "é"})});
    form->Memo1->clear();
    QString result;
    // jpgtotxt uploads, writes the recognised lines to the given path and reports that path in
    // result.
    form->jpgtotxt({}, dir.filePath(QStringLiteral("out.txt")), result);
    EXPECT_EQ(result, dir.filePath(QStringLiteral("out.txt")));
    EXPECT_EQ(fileBytes(QStringLiteral("out.txt")), QByteArray("\xD6\xD0\xCE\xC4\r\n\xA8\xA6\r\n"));

    // Saving always appends ".txt", even to a name that has it.
    for (const char *chosen : {"result", "result.txt"}) {
        form->saveDialogAnswer = [&](QFileDialog &dialog) {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("文件另存为"));
            EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("文本文件(*.txt)")});
            return dir.filePath(QString::fromLatin1(chosen));
        };
        form->MenuItem1Click();
    }
    // The saved text ends with one more CRLF than the output file.
    const QByteArray saved("\xD6\xD0\xCE\xC4\r\n\xA8\xA6\r\n\r\n");
    EXPECT_EQ(fileBytes(QStringLiteral("result.txt")), saved);
    EXPECT_EQ(fileBytes(QStringLiteral("result.txt.txt")), saved);
}

TEST_F(Recognition, AnOutputFileThatCannotBeWrittenReachesTheCaller)
{
    endpoint->queue({words({"甲"})});
    QString result;
    // A folder that does not exist makes the write fail, and jpgtotxt throws std::runtime_error to
    // its caller.
    EXPECT_THROW(form->jpgtotxt({}, dir.filePath(QStringLiteral("missing-folder/out.txt")), result), std::runtime_error);
}

} // namespace
