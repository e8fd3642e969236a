// The codes in a picture: every QR code and barcode beside text, in reading
// order with its payload whole; nothing where there is no code; a code too
// damaged to mend left out while the intact one beside it is read.
#include "service/engine/codes.h"
#include "tests/service/codepictures.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace localocr {
bool operator==(const Code &a, const Code &b)
{
    return a.type == b.type && a.text == b.text;
}
void PrintTo(const Code &code, std::ostream *out)
{
    *out << code.type << " \"" << code.text << "\"";
}
} // namespace localocr

namespace {

using localocr::Code;
using localocr::readCodes;
using namespace localocrtest;
using ZXing::BarcodeFormat;

// Payloads as people meet them: a payment link with a non-ASCII host and
// query, Wi-Fi settings with Chinese and accented letters.
const std::string kPayment = "支付 https://例え.jp/pay?name=Zoë&amount=12.50";
const std::string kWifi = "WIFI:T:WPA;S:咖啡馆 5G;P:pässwörd密码;;";

TEST(ReadCodes, ReadsEveryCodeBesideTextInReadingOrderWithPayloadsWhole)
{
    cv::Mat page = whitePage(900, 640);
    drawText(page, "Scan to pay, or join our Wi-Fi:", 40, 50);
    drawCode(page, BarcodeFormat::QRCode, kWifi, 480, 80, 240, 240);
    drawCode(page, BarcodeFormat::QRCode, kPayment, 40, 90, 240, 240);
    drawText(page, "Item 4006381333931, order MOLAN-2026/12", 40, 370);
    drawCode(page, BarcodeFormat::EAN13, "4006381333931", 40, 400, 300, 120);
    drawCode(page, BarcodeFormat::Code128, "MOLAN-2026/12", 440, 400, 400, 120);
    drawText(page, "Thank you!", 40, 600);

    // The right one sits a little higher: one row still, read from the left.
    EXPECT_EQ(readCodes(png(page)), (std::vector<Code>{{"QR_CODE", kPayment},
                                                       {"QR_CODE", kWifi},
                                                       {"EAN_13", "4006381333931"},
                                                       {"CODE_128", "MOLAN-2026/12"}}));
}

TEST(ReadCodes, KindsCarryTheCloudsNames)
{
    const struct {
        BarcodeFormat format;
        const char *text;
        int height;
        const char *name;
    } cases[] = {
        {BarcodeFormat::DataMatrix, "DM payload 42", 200, "DATA_MATRIX"},
        {BarcodeFormat::PDF417, "PDF417 payload", 120, "PDF_417"},
        {BarcodeFormat::EAN8, "96385074", 120, "EAN_8"},
        {BarcodeFormat::Code39, "CODE39 ABC", 120, "CODE_39"},
        {BarcodeFormat::ITF, "00123456789012", 120, "ITF"},
    };
    for (const auto &c : cases) {
        cv::Mat page = whitePage(560, 320);
        drawCode(page, c.format, c.text, 20, 40, 500, c.height);
        EXPECT_EQ(readCodes(png(page)), (std::vector<Code>{{c.name, c.text}})) << c.name;
    }
}

TEST(ReadCodes, APictureWithoutACodeHasNone)
{
    cv::Mat page = whitePage(700, 300);
    drawText(page, "No code here: 1234567890", 30, 80);
    drawText(page, "|| ||| | || ||| |||| | ||", 30, 160);
    EXPECT_TRUE(readCodes(png(page)).empty());
    EXPECT_TRUE(readCodes(png(whitePage(64, 64))).empty());
}

TEST(ReadCodes, ACodeTooDamagedToMendIsLeftOut)
{
    cv::Mat page = whitePage(700, 340);
    drawCode(page, BarcodeFormat::QRCode, kPayment, 20, 40, 280, 280);
    drawCode(page, BarcodeFormat::QRCode, kWifi, 380, 40, 280, 280);
    // A blot over the middle of the first: its finder patterns stay, far more
    // modules are lost than its error correction restores.
    cv::rectangle(page, cv::Rect(95, 115, 130, 130), cv::Scalar(0), cv::FILLED);
    EXPECT_EQ(readCodes(png(page)), (std::vector<Code>{{"QR_CODE", kWifi}}));
}

TEST(ReadCodes, APictureThatCannotBeDecodedIsRefused)
{
    std::string truncated = png(whitePage(200, 200));
    truncated.resize(60);
    EXPECT_THROW(readCodes(truncated), std::invalid_argument);
}

} // namespace
