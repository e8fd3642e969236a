// The recognition service's reply body.

#include "fuzz/scratch.h"
#include "ocr/reply.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const ocr::ReplyLines reply = ocr::readReply(body);
    // The pane always gets at least one line; an empty reply never counts.
    fuzz::require(!reply.lines.isEmpty());
    if (body.isEmpty())
        fuzz::require(!reply.counted && reply.lines == QStringList{QString()});
    return 0;
}
