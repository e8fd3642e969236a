// PDF pages as pictures: rendering at reading resolution, and every way a document is refused.
#include "image/pdfdocument.h"
#include "image/pictureerror.h"
#include "image/picturefile.h"
#include "tests/support/files.h"
#include "tests/support/pdffiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Where a picture is dark: the bounding box of its pixels darker than mid-grey.
QRect inkBox(const QImage &picture)
{
    QRect box;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

std::string refusal(const QByteArray &data)
{
    try {
        image::PdfDocument document(data, QStringLiteral("doc.pdf"));
        for (int i = 0; i < document.pageCount(); ++i)
            document.renderPage(i);
    } catch (const image::PictureError &error) {
        return error.what();
    }
    return "opened";
}

TEST(PdfDocument, RendersEachPageAtReadingResolutionAsTheScanShowsIt)
{
    const QImage first = textPicture({QStringLiteral("第一页 page one")});
    const QImage second = textPicture({QStringLiteral("第二页"), QStringLiteral("page two, longer")});
    const QByteArray pdf = scannedPdf({first, second});
    ASSERT_TRUE(image::isPdf(pdf));
    image::PdfDocument document(pdf, QStringLiteral("scan.pdf"));
    ASSERT_EQ(document.pageCount(), 2);
    const QImage pages[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(document.renderDpi(i), 300);
        const QImage rendered = document.renderPage(i);
        EXPECT_FALSE(rendered.hasAlphaChannel());
        // Same size within the fixture's rounding of the page to whole points, the ink in the same place.
        EXPECT_NEAR(rendered.width(), pages[i].width(), 3);
        EXPECT_NEAR(rendered.height(), pages[i].height(), 3);
        const QRect want = inkBox(pages[i]), got = inkBox(rendered);
        EXPECT_NEAR(got.left(), want.left(), 2);
        EXPECT_NEAR(got.top(), want.top(), 2);
        EXPECT_NEAR(got.right(), want.right(), 2);
        EXPECT_NEAR(got.bottom(), want.bottom(), 2);
    }
    // Any intake reads a PDF by its content, whatever its name; loading it gives page 1.
    QTemporaryDir dir;
    const QString named = dir.filePath(QStringLiteral("scan.dat"));
    writeFile(named, pdf);
    EXPECT_EQ(image::pictureKind(named), image::PictureKind::Pdf);
    EXPECT_EQ(image::loadPicture(named).size(), document.renderPage(0).size());
    EXPECT_TRUE(image::picturePatterns().contains(QStringLiteral("*.pdf")));
}

TEST(PdfDocument, LargePagesAreRenderedSmallerOrRefusedNeverAllocatedWhole)
{
    // A0 at 300 dpi would be 14043 pixels high: it is rendered at less, within the service's 4096.
    image::PdfDocument a0(blankPdf(1, 2384, 3370), QStringLiteral("a0.pdf"));
    const double dpi = a0.renderDpi(0);
    EXPECT_NEAR(dpi, 87.5, 0.1);
    const QImage page = a0.renderPage(0);
    EXPECT_LE(page.height(), image::maxPdfPageSide);
    EXPECT_GE(page.height(), image::maxPdfPageSide - 1);
    // A page claiming 200,000 pt a side would be unreadable at any resolution the limits allow.
    EXPECT_EQ(refusal(blankPdf(1, 200000, 200000)), "Page 1 of PDF file \"doc.pdf\" is too large: 200000 x 200000 pt");
    EXPECT_EQ(refusal(blankPdf(1, 200000, 10)), "Page 1 of PDF file \"doc.pdf\" is too large: 200000 x 10 pt");
}

TEST(PdfDocument, HostileDocumentsAreRefusedByName)
{
    const QByteArray page = scannedPdf({textPicture({QStringLiteral("secret")})});
    const QByteArray locked = encryptedPdf(page, "user", "owner");
    const QByteArray ownerOnly = encryptedPdf(page, "", "owner");
    ASSERT_FALSE(locked.isEmpty()) << "qpdf (package qpdf) makes the encrypted fixtures";
    EXPECT_EQ(refusal(ownerOnly), "opened"); // an empty user password opens
    EXPECT_EQ(refusal(locked), "Encrypted PDF file \"doc.pdf\": it needs a password to open");
    EXPECT_EQ(refusal(blankPdf(image::maxPdfPages, 100, 100)), "opened");
    EXPECT_EQ(refusal(blankPdf(5000, 100, 100)), "PDF file \"doc.pdf\" has 5000 pages, at most 1000 are read");
    EXPECT_EQ(refusal(blankPdf(0, 100, 100)), "PDF file \"doc.pdf\" has no pages");
    EXPECT_EQ(refusal(QByteArray(image::maxPdfBytes + 1, ' ').prepend("%PDF-1.4\n")),
              "PDF file too large: \"doc.pdf\" has 268435466 bytes, at most 268435456 are read");
    // Damaged: a header and nothing else, and a document cut off before its first page.
    const std::string damaged[] = {refusal("%PDF-1.4\n%garbage\n"), refusal(page.left(200))};
    for (const std::string &why : damaged) {
        EXPECT_TRUE(why.starts_with("Cannot open PDF file \"doc.pdf\": ")) << why;
        EXPECT_GT(why.size(), std::string("Cannot open PDF file \"doc.pdf\": ").size() + 5) << why;
    }
}

} // namespace
