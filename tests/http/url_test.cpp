// How a URL becomes host, port, Host header and request target.

#include "http/httpclient.h"
#include "http/url.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    const char *url;
    bool https;
    const char *host;
    int port;
    const char *hostHeader;
    const char *target;
};

// The target goes out in the ANSI code page; these rows use UTF-8.
class UrlParts : public testing::TestWithParam<UrlCase> {
protected:
    void SetUp() override { platform::setAnsiCodePage("UTF-8"); }
    void TearDown() override { platform::setAnsiCodePage({}); }
};

TEST_P(UrlParts, Split)
{
    const UrlCase &c = GetParam();
    const http::Url url = http::parseUrl(QString::fromUtf8(c.url));
    EXPECT_EQ(url.https, c.https);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.hostHeader(), c.hostHeader);
    EXPECT_EQ(url.target, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Http, UrlParts,
    testing::Values(
        UrlCase{"http://example.com/a", false, "example.com", 80, "example.com", "/a"},
        UrlCase{"https://example.com/a", true, "example.com", 443, "example.com:443", "/a"},
        UrlCase{"HTTP://example.com:8080", false, "example.com", 8080, "example.com:8080", "/"},
        UrlCase{"https://example.com:80/x", true, "example.com", 80, "example.com", "/x"},
        UrlCase{"http://example.com?q=1", false, "example.com", 80, "example.com", "/?q=1"},
        UrlCase{"http://[::1]:81/p", false, "::1", 81, "[::1]:81", "/p"},
        UrlCase{"http://user:pw@example.com/p", false, "example.com", 80, "example.com", "/p"},
        // Nothing is encoded, decoded or cut on the way out: a "#" is no fragment, blanks stay, even at the end.
        UrlCase{"http://h/p#frag", false, "h", 80, "h", "/p#frag"},
        UrlCase{"http://h#x", false, "h", 80, "h", "/#x"},
        UrlCase{"https://h/token?client_id=a#1&client_secret=#b%c&d ", true, "h", 443, "h:443",
                "/token?client_id=a#1&client_secret=#b%c&d "},
        UrlCase{"http://h/a b/%41?x=%2f&y=a+b|{}", false, "h", 80, "h", "/a b/%41?x=%2f&y=a+b|{}"},
        UrlCase{"http://h/caf\xc3\xa9?\xe4\xb8\xad=1", false, "h", 80, "h", "/caf\xc3\xa9?\xe4\xb8\xad=1"},
        UrlCase{"http://caf\xc3\xa9/", false, "caf?", 80, "caf?", "/"}));

class BadUrls : public testing::TestWithParam<const char *> {};

TEST_P(BadUrls, Refused)
{
    EXPECT_THROW(http::parseUrl(QString::fromUtf8(GetParam())), http::HttpError);
}

INSTANTIATE_TEST_SUITE_P(Http, BadUrls,
                         testing::Values("example.com/a", "ftp://example.com/", "http:///path", "http://h:0/",
                                         "http://h:65536/", "http://h:x/", "http://[::1/", " http://h/",
                                         // control characters, which could pass for line ends of the request
                                         "http://h/?t=a\r\nX-Injected: 1", "http://h/\n", "http://h/\r", "http://h/\t",
                                         "http://h/\x7f", "http://h/\xc2\x85", "http://h\r\n/"));

} // namespace
