// Times the preparation of a recognition upload for a 12-megapixel photo-like picture,
// stage by stage, and the peak memory the whole preparation adds.
#include "bench/peakmemory.h"
#include "image/jpegcodec.h"
#include "ocr/upload.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int width = 4000;
constexpr int height = 3000;
constexpr int runs = 10;

// Smooth gradients, sensor-like noise and dark strokes that stand in for text.
QImage photoLike(QImage::Format format)
{
    QImage picture(width, height, QImage::Format_RGB888);
    std::mt19937 random(12345);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int y = 0; y < height; ++y) {
        uchar *row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const float base = 128 + 90 * std::sin(x * 0.0021f) * std::cos(y * 0.0017f);
            const bool stroke = (y / 40) % 3 == 1 && ((x / 7) % 5 < 2) && (y % 40) > 8 && (y % 40) < 30
                && (x / 600) % 2 == 0;
            for (int c = 0; c < 3; ++c) {
                const float value = stroke ? 25 + noise(random) : base + 30 * c + noise(random);
                row[x * 3 + c] = uchar(std::clamp(value, 0.0f, 255.0f));
            }
        }
    }
    return picture.convertToFormat(format);
}

double bestMs(const std::function<void()> &stage)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        stage();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

using bench::peakKiB;
using bench::resetPeak;

void report(const char *source, QImage::Format format)
{
    const QImage picture = photoLike(format);
    const double rawMiB = double(width) * height * 3 / (1 << 20);

    // Memory first, on a cold run, before the timed runs have warmed the allocator.
    const bool reset = resetPeak();
    const long before = peakKiB();
    qsizetype bodySize = ocr::uploadBody(picture).size();
    const long after = peakKiB();

    QImage copy, rgb;
    QByteArray jpeg, base64, body;
    const double copyMs = bestMs([&] { copy = picture.copy(); });
    const double convertMs = bestMs([&] { rgb = copy.convertToFormat(QImage::Format_RGB888); });
    const double jpegMs = bestMs([&] { jpeg = image::encodeJpeg(rgb, 90); });
    const double base64Ms = bestMs([&] { base64 = jpeg.toBase64(); });
    const double percentMs = bestMs([&] { body = ocr::percentencode(QString::fromLatin1(base64)).toLatin1(); });
    const double bytePathMs = bestMs([&] {
        body = "image=";
        ocr::appendPercentEncoded(body, base64);
    });
    copy = rgb = QImage();
    jpeg = base64 = body = QByteArray();

    // The whole preparation from the source picture, and the JPEG encoding alone of its
    // 24-bit copy, interleaved so that both see the same machine load.
    const QImage rgbCopy = picture.convertToFormat(QImage::Format_RGB888);
    double wholeMs = 1e300, encodeMs = 1e300;
    for (int i = 0; i < runs; ++i) {
        wholeMs = std::min(wholeMs, bestMs([&] { bodySize = ocr::uploadBody(picture).size(); }));
        encodeMs = std::min(encodeMs, bestMs([&] { jpeg = image::encodeJpeg(rgbCopy, 90); }));
    }

    std::printf("\n%s source, %d x %d (raw RGB888 %.1f MiB), best of %d runs\n", source, width, height,
                rawMiB, runs);
    std::printf("  copy                 %8.1f ms\n", copyMs);
    std::printf("  24-bit conversion    %8.1f ms  (QImage::convertToFormat; the encoder reads\n"
                "                                  RGB32 in place instead)\n", convertMs);
    std::printf("  JPEG q90 encoding    %8.1f ms  (%.2f MiB)\n", jpegMs, jpeg.size() / 1048576.0);
    std::printf("  Base64               %8.1f ms  (QByteArray::toBase64)\n", base64Ms);
    std::printf("  percentencode        %8.1f ms  (through QString)\n", percentMs);
    std::printf("  percent-encoding     %8.1f ms  (on the bytes, as sent)\n", bytePathMs);
    std::printf("  body                 %8.2f MiB\n", bodySize / 1048576.0);
    std::printf("  whole preparation    %8.1f ms, encoding alone %.1f ms: ratio %.3f\n", wholeMs, encodeMs,
                wholeMs / encodeMs);
    if (reset && before > 0)
        std::printf("  peak memory added    %8.1f MiB (%.2f x raw)\n", (after - before) / 1024.0,
                    (after - before) / 1024.0 / rawMiB);
    else
        std::printf("  peak memory added    unavailable\n");
}

// Each source runs in its own process, so that memory freed by one run (and kept by the
// allocator) does not hide the next run's peak.
void reportApart(const char *source, QImage::Format format)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        report(source, format);
        std::fflush(stdout);
        _exit(0);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
}

} // namespace

int main()
{
    reportApart("RGB888 (a decoded JPEG)", QImage::Format_RGB888);
    reportApart("RGB32 (a loaded BMP or a pasted picture)", QImage::Format_RGB32);
    return 0;
}
