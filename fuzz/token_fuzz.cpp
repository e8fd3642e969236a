// The token service's reply and the token cache file.

#include "fuzz/scratch.h"
#include "ocr/token.h"
#include "platform/codepage.h"

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString reply = QString::fromUtf8(bytes);
    const QString token = ocr::extractToken(reply);
    fuzz::require(token.size() < 255 && !token.contains(u'"'));
    if (!reply.contains(QStringLiteral("access_token")))
        fuzz::require(token.isEmpty());

    for (const QByteArray &codePage : {QByteArray(), QByteArray("GBK")}) {
        platform::setAnsiCodePage(codePage);
        try {
            const ocr::TokenCache cache = ocr::parseTokenCache(bytes);
            fuzz::require(!cache.token.contains(u'\n') && !cache.token.contains(u'\r'));
        } catch (const std::runtime_error &) {
            // A malformed "time" line: the caller asks for a new token.
        }
    }
    platform::setAnsiCodePage({});
    return 0;
}
