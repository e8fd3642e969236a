// The batch run's preparation of one picture file, decoding and encoding (read the file, decode it,
// encode the upload at quality 90), against libjpeg-turbo's own tools on the same file
// (djpeg | cjpeg -quality 90), the two interleaved, medians of the runs' CPU time.
//
//   prepare_bench PICTURE.jpg [runs, default 9]
#include "image/jpegcodec.h"
#include "image/picturefile.h"
#include "ocr/upload.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// CPU milliseconds of `work`, its child processes' included: on a shared machine the wall time
// mostly measures the other users.
double cpuMs()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto msOf = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return msOf(self.ru_utime) + msOf(self.ru_stime) + msOf(children.ru_utime) + msOf(children.ru_stime);
}

double ms(const std::function<void()> &work)
{
    const double start = cpuMs();
    work();
    return cpuMs() - start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: prepare_bench PICTURE.jpg [runs]\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::string tools = std::string("djpeg '") + argv[1] + "' | cjpeg -quality 90 >/dev/null";
    const std::string decodeTool = std::string("djpeg '") + argv[1] + "' >/tmp/prepare_bench.ppm";
    const std::string encodeTool = "cjpeg -quality 90 /tmp/prepare_bench.ppm >/dev/null";
    const QByteArray bytes = image::readPictureFile(file);
    const QImage decoded = image::decodePicture(bytes, file);
    std::vector<double> codec, upload, tool, decode, encode, toolDecode, toolEncode;
    const auto run = [](const std::string &command) {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "%s failed\n", command.c_str());
            std::exit(1);
        }
    };
    for (int i = 0; i < runs; ++i) {
        decode.push_back(ms([&] { image::decodePicture(bytes, file); }));
        encode.push_back(ms([&] { image::encodeJpeg(decoded, 90); }));
        toolDecode.push_back(ms([&] { run(decodeTool); }));
        toolEncode.push_back(ms([&] { run(encodeTool); }));
        codec.push_back(ms([&] { image::encodeJpeg(image::decodePicture(image::readPictureFile(file), file), 90); }));
        upload.push_back(ms([&] { ocr::uploadBody(image::decodePicture(image::readPictureFile(file), file)); }));
        tool.push_back(ms([&] { run(tools); }));
    }
    const double t = median(tool);
    std::printf("CPU time, median of %d runs, interleaved\n", runs);
    std::printf("  djpeg | cjpeg -quality 90          %8.1f ms\n", t);
    std::printf("  read, decode, encode (q90)         %8.1f ms  %.2fx\n", median(codec), median(codec) / t);
    std::printf("  read, decode, upload body          %8.1f ms  %.2fx\n", median(upload), median(upload) / t);
    std::printf("  decode alone %.1f ms (djpeg to a file %.1f ms), encode alone %.1f ms (cjpeg from it %.1f ms)\n",
                median(decode), median(toolDecode), median(encode), median(toolEncode));
    return 0;
}
