#include "image/searchablepdf.h"

#include "image/exif.h"
#include "image/glyphlessfont.h"
#include "image/jpegcodec.h"

#include <cmath>

namespace image {

namespace {

constexpr int catalogObject = 1, pagesObject = 2;

QByteArray number(double value)
{
    return QByteArray::number(std::round(value * 1000) / 1000, 'f', 3);
}

// The text as the font's codes: each UTF-16 unit big-endian, in hex.
QByteArray hexCodes(const QString &text)
{
    QByteArray codes;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        codes += char(unit >> 8);
        codes += char(unit & 0xFF);
    }
    return '<' + codes.toHex().toUpper() + '>';
}

// Every code maps to the UTF-16 unit it is.
const QByteArray toUnicode = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                             "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                             "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                             "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
                             "1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"
                             "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// qCompress puts the length in front of its zlib stream; a PDF's Flate filter wants the stream alone.
QByteArray flate(const QByteArray &data)
{
    return qCompress(data, 6).mid(4);
}

// The font's every code (CID) is its one glyph, 1, which paints nothing: two bytes a code.
QByteArray everyCodeToGlyphOne()
{
    QByteArray map;
    map.reserve(2 * 65536);
    for (int code = 0; code < 65536; ++code)
        map.append("\0\1", 2);
    return map;
}

// A JPEG file that PDF readers show as `picture` shows it: its /ColorSpace, or nothing.
QByteArray dctColourSpace(const QByteArray &jpeg, const QImage &picture)
{
    if (jpeg.isEmpty() || exifOrientation(jpeg) != 1)
        return {};
    JpegLayout layout;
    try {
        layout = readJpegLayout(jpeg);
    } catch (const std::exception &) {
        return {};
    }
    if (layout.width != picture.width() || layout.height != picture.height() || layout.bitsPerSample != 8
        || layout.arithmetic)
        return {};
    if (layout.components == 1)
        return "/DeviceGray";
    // Readers take three components as YCbCr unless an Adobe marker says otherwise: RGB-stored
    // files, rare, go through Flate, as does CMYK, whose inversion readers disagree on.
    if (layout.components == 3 && layout.ycc)
        return "/DeviceRGB";
    return {};
}

double pictureDpi(const QImage &picture)
{
    // A picture whose file states no resolution carries Qt's default, which
    // follows the screen (or is 100 without one): that says nothing of the page.
    static const int unstated = QImage(1, 1, QImage::Format_RGB888).dotsPerMeterX();
    const double dpi = picture.dotsPerMeterX() * 0.0254;
    return dpi >= 70 && picture.dotsPerMeterX() != unstated ? dpi : defaultPictureDpi;
}

} // namespace

SearchablePdf::SearchablePdf() : out("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n")
{
    lastObject = pagesObject;
    fontObject = reserve();
    const int descendant = reserve(), descriptor = reserve(), cmap = reserve(), program = reserve(), glyphs = reserve();
    write(fontObject, "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H /DescendantFonts ["
                          + QByteArray::number(descendant) + " 0 R] /ToUnicode " + QByteArray::number(cmap) + " 0 R >>");
    // Every code is glyph 1, half an em wide as in the font; it paints nothing and is not drawn (render mode 3).
    write(descendant, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont /CIDToGIDMap "
                          + QByteArray::number(glyphs) + " 0 R /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity)"
                          " /Supplement 0 >> /FontDescriptor " + QByteArray::number(descriptor) + " 0 R /DW 500 >>");
    write(descriptor, "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 0 500 1000] /ItalicAngle 0"
                      " /Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 /FontFile2 " + QByteArray::number(program) + " 0 R >>");
    writeStream(cmap, "<<", toUnicode);
    const QByteArray font = QByteArray::fromRawData(reinterpret_cast<const char *>(glyphlessFont), sizeof glyphlessFont);
    writeStream(program, "<< /Length1 " + QByteArray::number(font.size()) + " /Filter /FlateDecode", flate(font));
    writeStream(glyphs, "<< /Filter /FlateDecode", flate(everyCodeToGlyphOne()));
}

void SearchablePdf::write(int number, const QByteArray &body)
{
    if (offsets.size() < number)
        offsets.resize(number, -1);
    offsets[number - 1] = out.size();
    out += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
}

void SearchablePdf::writeStream(int number, const QByteArray &dictionary, const QByteArray &data)
{
    write(number, dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream");
}

void SearchablePdf::addPage(const QImage &picture, const QList<PdfTextLine> &lines, const QByteArray &jpeg)
{
    const double scale = 72 / pictureDpi(picture); // points per pixel
    const double width = picture.width() * scale, height = picture.height() * scale;

    QByteArray content = "q " + number(width) + " 0 0 " + number(height) + " 0 0 cm /Im1 Do Q\n";
    for (const PdfTextLine &line : lines) {
        if (line.text.isEmpty() || line.box.isEmpty())
            continue;
        // The baseline at the box's foot, the font as high as the box, the codes stretched to its width.
        const double size = line.box.height() * scale;
        const double natural = line.text.size() * 0.5 * size;
        const double stretch = 100 * line.box.width() * scale / natural;
        const double x = line.box.left() * scale, y = height - (line.box.top() + line.box.height()) * scale;
        content += "BT 3 Tr /F1 " + number(size) + " Tf " + number(stretch) + " Tz 1 0 0 1 " + number(x) + ' '
                   + number(y) + " Tm " + hexCodes(line.text) + " Tj ET\n";
    }

    const int page = reserve(), contents = reserve(), image = reserve();
    write(page, "<< /Type /Page /Parent " + QByteArray::number(pagesObject) + " 0 R /MediaBox [0 0 " + number(width) + ' '
                    + number(height) + "] /Contents " + QByteArray::number(contents) + " 0 R /Resources << /XObject << /Im1 "
                    + QByteArray::number(image) + " 0 R >> /Font << /F1 " + QByteArray::number(fontObject) + " 0 R >> >> >>");
    writeStream(contents, "<< /Filter /FlateDecode", flate(content));
    const QByteArray imageHead = "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(picture.width())
                                 + " /Height " + QByteArray::number(picture.height()) + " /BitsPerComponent 8 /ColorSpace ";
    if (const QByteArray colours = dctColourSpace(jpeg, picture); !colours.isEmpty()) {
        writeStream(image, imageHead + colours + " /Filter /DCTDecode", jpeg);
    } else {
        const bool grey = picture.isGrayscale();
        const QImage pixels = picture.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        QByteArray samples;
        const qsizetype row = qsizetype(pixels.width()) * (grey ? 1 : 3);
        samples.reserve(row * pixels.height());
        for (int y = 0; y < pixels.height(); ++y)
            samples.append(reinterpret_cast<const char *>(pixels.constScanLine(y)), row);
        writeStream(image, imageHead + (grey ? "/DeviceGray" : "/DeviceRGB") + " /Filter /FlateDecode", flate(samples));
    }
    pageObjects << page;
}

QByteArray SearchablePdf::finish()
{
    QByteArray kids;
    for (const int page : pageObjects)
        kids += QByteArray::number(page) + " 0 R ";
    write(pagesObject, "<< /Type /Pages /Count " + QByteArray::number(pageObjects.size()) + " /Kids [" + kids.trimmed() + "] >>");
    write(catalogObject, "<< /Type /Catalog /Pages " + QByteArray::number(pagesObject) + " 0 R >>");
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root " + QByteArray::number(catalogObject)
           + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return std::move(out);
}

} // namespace image
