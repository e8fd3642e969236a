// The local service's decoding of a recognition request body: the form, its percent escapes and
// the picture's Base64.

#include "fuzz/require.h"
#include "service/http/form.h"

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string encodeBase64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    // Escapes only ever shorten the text.
    if (const auto decoded = localocr::percentDecode(text))
        fuzz::require(decoded->size() <= text.size());

    // Every field of a form that decodes is the decoding of some piece of it.
    if (const auto form = localocr::parseForm(text)) {
        fuzz::require(form->size() <= text.size());
        for (const auto &[name, value] : *form)
            fuzz::require(name.size() + value.size() <= text.size());
    }

    // Strict Base64: whatever is accepted is the encoding of what comes out, but for the unused
    // low bits of the last character before the padding, which are not checked.
    if (const auto bytes = localocr::decodeBase64(text)) {
        const std::string again = encodeBase64(*bytes);
        fuzz::require(again.size() == text.size());
        const size_t last = text.find_last_not_of('=');
        for (size_t i = 0; i < text.size(); ++i)
            fuzz::require(again[i] == text[i] || i == last);
        fuzz::require(localocr::decodeBase64(again) == bytes);
    }
    return 0;
}
