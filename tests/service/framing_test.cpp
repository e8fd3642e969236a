// The body framing of a request head: what two parsers could read differently
// (request smuggling) is named, sound framing passes.
#include "service/http/framing.h"

#include <gtest/gtest.h>

using localocr::BodyFraming;
using localocr::framingError;

// Each case's BodyFraming holds the method, then every Content-Length value and every
// Transfer-Encoding value as received; framingError must return exactly the listed reason, or an
// empty string when the framing is sound.
TEST(FramingTest, AmbiguousFramingIsNamedAndSoundFramingPasses)
{
    struct Case {
        BodyFraming framing;
        const char *error; // empty: sound
    };
    // The table fixes these rules. Repeated equal Content-Lengths pass, but "12" and "012" count
    // as differing, so values are compared as written. A malformed value is named before any
    // difference ("12", "x"). Both headers together are refused even with "identity". GET may
    // carry a zero length however it is written. "post" in lower case is treated as a method that
    // takes no body.
    const Case cases[] = {
        {{"POST", {"12"}, {}}, ""},
        {{"POST", {"12", "12"}, {}}, ""},
        {{"POST", {}, {"chunked"}}, ""},
        {{"POST", {}, {"Chunked"}}, ""},
        {{"GET", {}, {}}, ""},
        {{"GET", {"0"}, {}}, ""},
        {{"GET", {"000"}, {}}, ""},
        {{"DELETE", {"5"}, {}}, ""},
        {{"PUT", {}, {"chunked"}}, ""},
        {{"POST", {"12"}, {"chunked"}}, "both Content-Length and Transfer-Encoding"},
        {{"POST", {"0"}, {"identity"}}, "both Content-Length and Transfer-Encoding"},
        {{"POST", {}, {"gzip, chunked"}}, "a transfer coding other than chunked"},
        {{"POST", {}, {"chunked", "chunked"}}, "a transfer coding other than chunked"},
        {{"POST", {}, {"chunked "}}, "a transfer coding other than chunked"},
        {{"POST", {}, {"identity"}}, "a transfer coding other than chunked"},
        {{"POST", {""}, {}}, "a malformed Content-Length"},
        {{"POST", {"+12"}, {}}, "a malformed Content-Length"},
        {{"POST", {"-1"}, {}}, "a malformed Content-Length"},
        {{"POST", {"12, 12"}, {}}, "a malformed Content-Length"},
        {{"POST", {"0x10"}, {}}, "a malformed Content-Length"},
        {{"POST", {"1234567890123456789"}, {}}, "a malformed Content-Length"},
        {{"POST", {"12", "13"}, {}}, "differing Content-Length values"},
        {{"POST", {"12", "012"}, {}}, "differing Content-Length values"},
        {{"POST", {"12", "x"}, {}}, "a malformed Content-Length"},
        {{"GET", {"5"}, {}}, "a body on a request that takes none"},
        {{"HEAD", {}, {"chunked"}}, "a body on a request that takes none"},
        {{"OPTIONS", {"1"}, {}}, "a body on a request that takes none"},
        {{"post", {"1"}, {}}, "a body on a request that takes none"},
    };
    for (const Case &c : cases) {
        // The method and each header value, in brackets so blanks and empty values show, label a
        // failing case.
        std::string what = std::string(c.framing.method);
        for (const auto &v : c.framing.contentLengths) what += " CL[" + v + "]";
        for (const auto &v : c.framing.transferEncodings) what += " TE[" + v + "]";
        EXPECT_EQ(framingError(c.framing), c.error) << what;
    }
}
