#pragma once
// Pictures with QR codes and barcodes in them, made at test time: the codes by
// ZXing's writer, the text beside them in OpenCV's stroke font, the whole
// encoded as PNG by Leptonica.
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>
#include <leptonica/allheaders.h>
#include <opencv2/imgproc.hpp>

#include <string>

namespace localocrtest {

// A white page of the given size, grey, one byte a pixel.
inline cv::Mat whitePage(int width, int height)
{
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
}

// Draws a code of `format` holding `text` (UTF-8) with its top left at (x, y),
// `width` by `height` pixels (the writer keeps its modules whole, so the code
// may come out a little smaller), with its own quiet zone.
inline void drawCode(cv::Mat &page, ZXing::BarcodeFormat format, const std::string &text, int x,
                     int y, int width, int height)
{
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(format)
                                      .setEncoding(ZXing::CharacterSet::UTF8)
                                      .setMargin(10)
                                      .encode(text, width, height);
    for (int row = 0; row < bits.height(); ++row)
        for (int col = 0; col < bits.width(); ++col)
            page.at<uchar>(y + row, x + col) = bits.get(col, row) ? 0 : 255;
}

inline void drawText(cv::Mat &page, const std::string &text, int x, int baseline)
{
    cv::putText(page, text, cv::Point(x, baseline), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0),
                2, cv::LINE_AA);
}

inline std::string png(const cv::Mat &page)
{
    PIX *pix = pixCreate(page.cols, page.rows, 8);
    for (int y = 0; y < page.rows; ++y)
        for (int x = 0; x < page.cols; ++x) pixSetPixel(pix, x, y, page.at<uchar>(y, x));
    l_uint8 *data = nullptr;
    size_t size = 0;
    pixWriteMem(&data, &size, pix, IFF_PNG);
    pixDestroy(&pix);
    std::string out(reinterpret_cast<const char *>(data), size);
    lept_free(data);
    return out;
}

} // namespace localocrtest
