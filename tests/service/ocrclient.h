#pragma once
// What a test needs to post pictures to localocr as the desktop program does
// and to judge the text that comes back.
#include "ocr/upload.h"
#include "tests/support/errorrate.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <string>
#include <string_view>
#include <vector>

namespace localocrtest {

inline std::string base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The upload body as the desktop program builds it, from the picture's bytes as they are.
inline std::string imageForm(std::string_view bytes)
{
    QByteArray out = "image=";
    ocr::appendPercentEncoded(out, QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())).toBase64());
    return out.toStdString();
}

using testsupport::characterErrorRate;

inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace localocrtest
