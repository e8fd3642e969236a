// Pane text model and file-list decoding.
#include "platform/codepage.h"
#include "runs/batch.h"
#include "runs/panetext.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// With true, CRLF follows the text; with false, CRLF precedes it. Text that already ends in CRLF
// still gets one more, and empty text with true gives CRLF alone. separatorLine(2) is ten dashes
// followed by 2.
TEST(PaneText, AddsLinesAfterABreakOrWithOne)
{
    EXPECT_EQ(runs::lineAddition(true, QStringLiteral("甲")), QStringLiteral("甲\r\n"));
    EXPECT_EQ(runs::lineAddition(false, QStringLiteral("乙")), QStringLiteral("\r\n乙"));
    EXPECT_EQ(runs::lineAddition(true, QStringLiteral("a\r\nb\r\n")), QStringLiteral("a\r\nb\r\n\r\n"));
    EXPECT_EQ(runs::lineAddition(true, QString()), QStringLiteral("\r\n"));
    EXPECT_EQ(runs::separatorLine(2), QStringLiteral("----------2"));
}

// A word of exactly longestWrappedWord characters passes, and one more character makes it
// overlong. Spaces and CRLF both end a word.
TEST(PaneText, FindsWordsTooLongToWrapAtABoundary)
{
    const QString longest(runs::longestWrappedWord, u'x');
    EXPECT_FALSE(runs::hasOverlongWord(longest));
    EXPECT_FALSE(runs::hasOverlongWord(longest + u' ' + longest + QStringLiteral("\r\n") + longest));
    EXPECT_TRUE(runs::hasOverlongWord(QStringLiteral("a b\r\n") + longest + u'x'));
}

// Writes a byte-order mark and then each UTF-16 unit as two bytes, high byte first when bigEndian
// is true and low byte first otherwise.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

// Bytes without a mark decode in the ANSI code page, set here to GBK; the UTF-8 and UTF-16 marks
// choose their own encodings. "\n\r" counts as two line ends and yields an empty entry, spaces
// around names are kept, and a final CRLF adds no entry.
TEST(FileList, DecodesByMarkAndSplitsEveryLineEnd)
{
    platform::setAnsiCodePage("GBK");
    const QStringList chinese{QStringLiteral("图1.jpg"), QStringLiteral(" b.bmp "), QString(), QStringLiteral("C.JPG")};
    const QString text = QStringLiteral("图1.jpg\r\n b.bmp \n\rC.JPG");
    const std::pair<const char *, QByteArray> cases[] = {
        {"GBK without a mark", QByteArray("\xCD\xBC") + "1.jpg\r\n b.bmp \n\rC.JPG"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + text.toUtf8()},
        {"UTF-16LE", utf16(text, false)},
        {"UTF-16BE", utf16(text, true)},
        {"final break", QByteArray("\xCD\xBC") + "1.jpg\r\n b.bmp \n\rC.JPG\r\n"},
    };
    for (const auto &[name, bytes] : cases)
        EXPECT_EQ(runs::decodeFileList(bytes), chinese) << name;
    EXPECT_EQ(runs::decodeFileList({}), QStringList());
    EXPECT_EQ(runs::decodeFileList("\r\n"), QStringList{QString()});
    EXPECT_EQ(runs::decodeFileList("a\n\nb"), (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
    // The code page is reset so that later tests do not decode with GBK.
    platform::setAnsiCodePage({});
}

// readFileList throws std::runtime_error both for a path it cannot open and for a file one byte
// larger than maxFileListBytes. In the size case the message contains "too large".
TEST(FileList, AnUnreadableOrOversizedListThrows)
{
    EXPECT_THROW(runs::readFileList(QStringLiteral("/nonexistent/filelist")), std::runtime_error);
    QTemporaryDir dir;
    QFile list(dir.filePath(QStringLiteral("filelist")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("a.jpg\r\nb.jpg\r\n");
    list.close();
    EXPECT_EQ(runs::readFileList(list.fileName()), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    ASSERT_TRUE(list.resize(runs::maxFileListBytes + 1)); // sparse: no disk needed
    try {
        runs::readFileList(list.fileName());
        ADD_FAILURE() << "an oversized list was read";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
    }
}

// The error text changes with the stage and ends with the index after "I:", starting from a
// default-built progress.
TEST(BatchMessage, SaysTheStageAndTheIndex)
{
    runs::BatchProgress progress;
    EXPECT_EQ(runs::batchErrorMessage(progress), QStringLiteral("识别图片出错!555 I:0"));
    progress.stage = runs::BatchStage::Recognising;
    progress.index = 3;
    EXPECT_EQ(runs::batchErrorMessage(progress), QStringLiteral("识别图片出错!5554 I:3"));
}

} // namespace
