// Keyed text from the credential and update servers, and the command line.
// Input: the key (up to 64 bytes, length-prefixed by FuzzedDataProvider), then the text.

#include "fuzz/scratch.h"
#include "settings/keyedtext.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace {

const QString separator = QStringLiteral("!=!");

void checkValue(const QString &value, const QString &text)
{
    fuzz::require(value.size() <= text.size() && !value.contains(separator));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The command line as it comes, whole: as UTF-8 and as raw UTF-16 units (lone surrogates too).
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkValue(datapathFromCommandLine(line), line);
    const QString units(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));
    checkValue(datapathFromCommandLine(units), units);

    FuzzedDataProvider provider(data, size);
    const std::string key = provider.ConsumeRandomLengthString(64);
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    const QString keyText = QString::fromStdString(key);
    const QString text = QString::fromStdString(rest);
    const QString value = getparams(keyText, text);
    checkValue(value, text);
    if (!value.isEmpty())
        fuzz::require(text.contains(keyText + value));
    return 0;
}
