// The update check's time stamp as read back from its file.

#include "fuzz/scratch.h"
#include "update/checktime.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A zone without daylight saving: every local time exists, so the round trip below holds.
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDateTime fallback(QDate(2001, 2, 3), QTime(4, 5, 6));
    static const QDateTime now(QDate(2024, 6, 1), QTime(12, 0));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QDateTime parsed = update::mystrtodatetime(text, fallback);
    fuzz::require(parsed.isValid());
    update::checkDue(update::lastCheckTime(text, now), now);
    if (parsed == fallback)
        return 0;
    // What the program writes back reads as the same second.
    const QDateTime again = update::mystrtodatetime(update::uptimeText(parsed), QDateTime());
    const QDateTime second = parsed.addMSecs(-parsed.time().msec());
    fuzz::require(again == second);
    return 0;
}
