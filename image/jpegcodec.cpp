#include "image/jpegcodec.h"

#include <algorithm>
#include <csetjmp>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace image {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return. We jump back
// to the setjmp in the stage function; only libjpeg's C frames lie in between, so no
// C++ destructor is skipped.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings pass: a file that ends early decodes with its missing rows grey, as do stray bytes
// between markers, common in camera files.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        cinfo->err->num_warnings++;
}

// Huffman-coded data needs at least one bit for each 8 x 8 block of a picture's fullest
// component, that is 512 pixels a byte; arithmetic coding can say more in a bit. Data claiming
// more than twice that cannot be whole: libjpeg would fill the missing part with grey, at the
// cost of the claimed size, so that a few bytes could cost a gigabyte and seconds.
bool plausibleForLength(const jpeg_decompress_struct &cinfo, qint64 length)
{
    const qint64 pixelsPerByte = cinfo.arith_code ? 16384 : 1024;
    return qint64(cinfo.image_width) * cinfo.image_height <= length * pixelsPerByte;
}

void installErrorManager(ErrorManager &err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.message[0] = '\0';
}

enum class Stage { Done, Failed, TooLarge, TooShort };

// Converts one CMYK row to RGB. Adobe writers store the channels inverted.
void cmykRowToRgb(const JSAMPLE *cmyk, uchar *rgb, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        rgb[0] = uchar((c * k + 127) / 255);
        rgb[1] = uchar((m * k + 127) / 255);
        rgb[2] = uchar((y * k + 127) / 255);
    }
}

// Holds no C++ objects with destructors, so the jump back from errorExit is sound.
// `out` and `cmykRow` live in the caller and are only written through pointers.
Stage decodeStage(jpeg_decompress_struct *cinfo, ErrorManager *err, const QByteArray *bytes,
                  QImage *out, std::vector<JSAMPLE> *cmykRow)
{
    if (setjmp(err->jump))
        return Stage::Failed;

    jpeg_create_decompress(cinfo);
    // libjpeg's own working memory (a progressive picture's coefficients) gets the picture's bound;
    // beyond it libjpeg fails for want of a backing store instead of allocating.
    cinfo->mem->max_memory_to_use = long(maxPictureBytes);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char *>(bytes->constData()),
                 static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(cinfo, TRUE);

    const qint64 width = cinfo->image_width;
    const qint64 height = cinfo->image_height;
    if (width > maxPictureSide || height > maxPictureSide || width * height * 3 > maxPictureBytes)
        return Stage::TooLarge;
    if (!plausibleForLength(*cinfo, bytes->size()))
        return Stage::TooShort;

    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->do_fancy_upsampling = TRUE;
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    jpeg_start_decompress(cinfo);

    *out = QImage(int(cinfo->output_width), int(cinfo->output_height), QImage::Format_RGB888);
    if (out->isNull())
        return Stage::TooLarge;
    // A scan's stated resolution sizes its page in a PDF made of it.
    if (const double perMetre = cinfo->density_unit == 1 ? 1 / 0.0254 : cinfo->density_unit == 2 ? 100 : 0;
        perMetre > 0 && cinfo->X_density > 0 && cinfo->Y_density > 0) {
        out->setDotsPerMeterX(qRound(cinfo->X_density * perMetre));
        out->setDotsPerMeterY(qRound(cinfo->Y_density * perMetre));
    }
    if (cmyk)
        cmykRow->resize(size_t(cinfo->output_width) * 4);

    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = int(cinfo->output_scanline);
        JSAMPROW row = cmyk ? cmykRow->data() : out->scanLine(y);
        // Memory input never suspends, so no row means a broken decoder state; never spin.
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            ERREXIT(cinfo, JERR_CANT_SUSPEND);
        if (cmyk)
            cmykRowToRgb(row, out->scanLine(y), cinfo->output_width, cinfo->saw_Adobe_marker);
    }
    jpeg_finish_decompress(cinfo);
    return Stage::Done;
}

// Writes the compressed stream straight into a QByteArray, growing it geometrically.
struct ByteArrayDestination {
    jpeg_destination_mgr pub;
    QByteArray *bytes;
};

constexpr qsizetype minimumGrowth = 64 * 1024;

void initDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<ByteArrayDestination *>(cinfo->dest);
    dest->pub.next_output_byte = reinterpret_cast<JOCTET *>(dest->bytes->data());
    dest->pub.free_in_buffer = size_t(dest->bytes->size());
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    // libjpeg calls this only when the whole buffer is full.
    auto *dest = reinterpret_cast<ByteArrayDestination *>(cinfo->dest);
    const qsizetype used = dest->bytes->size();
    bool grown = true;
    try {
        dest->bytes->resize(used + std::max(used, minimumGrowth));
    } catch (const std::bad_alloc &) {
        grown = false;
    }
    // Reported through libjpeg, outside the handler, so no exception crosses its C frames.
    if (!grown)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest->pub.next_output_byte = reinterpret_cast<JOCTET *>(dest->bytes->data() + used);
    dest->pub.free_in_buffer = size_t(dest->bytes->size() - used);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<ByteArrayDestination *>(cinfo->dest);
    dest->bytes->resize(dest->bytes->size() - qsizetype(dest->pub.free_in_buffer));
}

// Same rule as decodeStage: nothing here needs a destructor.
bool encodeStage(jpeg_compress_struct *cinfo, ErrorManager *err, const QImage *rgb,
                 J_COLOR_SPACE layout, int quality, ByteArrayDestination *dest)
{
    if (setjmp(err->jump))
        return false;

    jpeg_create_compress(cinfo);
    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = termDestination;
    cinfo->dest = &dest->pub;

    cinfo->image_width = JDIMENSION(rgb->width());
    cinfo->image_height = JDIMENSION(rgb->height());
    cinfo->in_color_space = layout;
    cinfo->input_components = rgb->depth() / 8;
    jpeg_set_defaults(cinfo); // YCbCr JFIF for every RGB layout
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);

    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row = const_cast<JSAMPROW>(rgb->constScanLine(int(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

QImage decodeJpeg(const QByteArray &bytes)
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    installErrorManager(err);
    cinfo.err = &err.pub;

    QImage picture;
    std::vector<JSAMPLE> cmykRow;
    const Stage stage = decodeStage(&cinfo, &err, &bytes, &picture, &cmykRow);
    const qint64 width = cinfo.image_width;
    const qint64 height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);

    switch (stage) {
    case Stage::Done:
        return picture;
    case Stage::TooLarge:
        throw PictureError("JPEG picture too large: " + std::to_string(width) + " x "
                           + std::to_string(height) + " pixels");
    case Stage::TooShort:
        throw PictureError("JPEG data too short for the picture it claims: " + std::to_string(width) + " x "
                           + std::to_string(height) + " pixels in " + std::to_string(bytes.size()) + " bytes");
    case Stage::Failed:
        break;
    }
    throw PictureError(std::string("JPEG error: ") + err.message);
}

namespace {

// As decodeStage: no C++ object with a destructor between here and errorExit's jump.
bool layoutStage(jpeg_decompress_struct *cinfo, ErrorManager *err, const QByteArray *bytes, JpegLayout *layout)
{
    if (setjmp(err->jump))
        return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char *>(bytes->constData()),
                 static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(cinfo, TRUE);
    layout->width = int(cinfo->image_width);
    layout->height = int(cinfo->image_height);
    layout->components = cinfo->num_components;
    layout->ycc = cinfo->jpeg_color_space == JCS_YCbCr;
    layout->bitsPerSample = cinfo->data_precision;
    layout->arithmetic = cinfo->arith_code;
    return true;
}

} // namespace

JpegLayout readJpegLayout(const QByteArray &bytes)
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    installErrorManager(err);
    cinfo.err = &err.pub;
    JpegLayout layout;
    const bool read = layoutStage(&cinfo, &err, &bytes, &layout);
    jpeg_destroy_decompress(&cinfo);
    if (!read)
        throw PictureError(std::string("JPEG error: ") + err.message);
    return layout;
}

QByteArray encodeJpeg(const QImage &picture, int quality)
{
    if (picture.isNull())
        throw PictureError("JPEG error: no picture to encode");
    // Layouts that hold 24-bit colour as it is go to libjpeg directly, which reads the three
    // colour bytes of each pixel exactly as a 24-bit copy would hold them; other formats are
    // converted first.
    QImage rgb = picture;
    J_COLOR_SPACE layout = JCS_RGB;
    switch (picture.format()) {
    case QImage::Format_RGB888:
        break;
    case QImage::Format_BGR888:
        layout = JCS_EXT_BGR;
        break;
    case QImage::Format_RGB32: // 0xffRRGGBB as a native 32-bit word
        layout = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
        break;
    case QImage::Format_RGBX8888:
        layout = JCS_EXT_RGBX;
        break;
    default:
        rgb = picture.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull())
            throw PictureError("JPEG error: out of memory converting the picture");
    }

    QByteArray bytes;
    // A q90 photo usually takes well under a byte per pixel; the buffer grows if not.
    bytes.resize(std::max(qsizetype(rgb.width()) * rgb.height() / 2, minimumGrowth));

    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    installErrorManager(err);
    cinfo.err = &err.pub;
    ByteArrayDestination dest{{}, &bytes};
    const bool done = encodeStage(&cinfo, &err, &rgb, layout, quality, &dest);
    jpeg_destroy_compress(&cinfo);
    if (!done)
        throw PictureError(std::string("JPEG error: ") + err.message);
    return bytes;
}

} // namespace image
