// The recognition service's reply body.

#include "fuzz/scratch.h"
#include "ocr/reply.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const ocr::ReplyLines reply = ocr::readReply(body);
    // An empty reply never counts. The text is never longer than the reply: a line stands for at
    // least its value and a separator, and a shown reply for its own bytes.
    if (body.isEmpty())
        fuzz::require(!reply.counted && reply.text.isEmpty());
    fuzz::require(reply.text.size() <= body.size());
    return 0;
}
