// The update server's keyed-text reply, on a writable and on a read-only program folder.

#include "fuzz/scratch.h"
#include "update/reply.h"

#include <cstdint>

using Outcome = update::ReplyDecision::Outcome;

// Each input is judged twice, and every decision must keep the properties required below, whatever
// the reply holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const bool fixedDrive : {true, false}) {
        const update::ReplyDecision decision = update::evaluateReply(reply, fixedDrive);
        // The offered path is empty exactly when the outcome is NoUpdate.
        fuzz::require((decision.outcome == Outcome::NoUpdate) == decision.softpath.isEmpty());
        // On a read-only folder, any offered file must end as NotWritable.
        if (!fixedDrive && !decision.softpath.isEmpty())
            fuzz::require(decision.outcome == Outcome::NotWritable);
        // A download's file path begins with its download address.
        if (decision.outcome == Outcome::Download)
            fuzz::require(!decision.downloadAddress.isEmpty() && decision.softpath.startsWith(decision.downloadAddress));
        if (decision.outcome == Outcome::Notice)
            fuzz::require(decision.prompt || decision.forced);
        // The file type taken from the path stays within three characters, even for an empty or
        // odd path.
        fuzz::require(update::offeredFileType(decision.softpath).size() <= 3);
    }
    return 0;
}
