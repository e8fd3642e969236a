// The batch run's file list, decoded by its byte-order mark or in the code page (UTF-8 and GBK).

#include "fuzz/scratch.h"
#include "platform/codepage.h"
#include "runs/batch.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &codePage : {QByteArray(), QByteArray("GBK")}) {
        platform::setAnsiCodePage(codePage);
        const QStringList entries = runs::decodeFileList(bytes);
        qsizetype characters = 0;
        for (const QString &entry : entries) {
            fuzz::require(!entry.contains(u'\r') && !entry.contains(u'\n'));
            characters += entry.size();
        }
        // Every entry but the last ended in a line break of at least one byte.
        fuzz::require(characters + qMax<qsizetype>(0, entries.size() - 1) <= qsizetype(size));
    }
    platform::setAnsiCodePage({});
    return 0;
}
