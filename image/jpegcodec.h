#pragma once

#include "image/pictureerror.h"

#include <QByteArray>
#include <QImage>

namespace image {

// Largest decoded picture accepted: 1 GiB of 24-bit pixels, no side over 65535 (libjpeg itself
// stops at 65500). That holds a long scroll capture (2000 x 53000 is 318 MB) with room to spare.
constexpr qint64 maxPictureBytes = qint64(1) << 30;
constexpr int maxPictureSide = 65535;

// Decodes a whole JPEG file at full size with the slow, exact IDCT and fancy upsampling.
// The result is always Format_RGB888 (grey and CMYK pictures are converted). A file that ends
// early decodes with its missing rows grey.
// Throws PictureError with the decoder's text for empty or corrupt data; before any allocation
// for pictures larger than the limits above and for data far too short for the size it claims
// (more than 1024 pixels a byte, 16384 when arithmetic-coded); and when decoding would take more
// than maxPictureBytes of working memory besides the picture (only pictures stored in several
// scans, such as progressive ones, need any).
QImage decodeJpeg(const QByteArray &bytes);

// What a JPEG file's header says of how it is stored, read without decoding the picture.
struct JpegLayout {
    int width = 0, height = 0;
    int components = 0; // 1 grey, 3 colour, 4 CMYK
    bool ycc = false; // three components stored as YCbCr (as JFIF has it), not as RGB
    int bitsPerSample = 8;
    bool arithmetic = false; // arithmetic-coded, which few readers take
};
// Throws PictureError with the decoder's text for data without a readable header.
JpegLayout readJpegLayout(const QByteArray &bytes);

// Encodes `picture` as its 24-bit RGB copy would be encoded: a baseline JFIF JPEG with
// baseline-compatible quantisation tables scaled to `quality`, never grey-scale. The picture
// itself is not changed; 32-bit opaque layouts are read in place without a converted copy.
// Throws PictureError for a null picture or an encoder failure.
QByteArray encodeJpeg(const QImage &picture, int quality = 90);

} // namespace image
