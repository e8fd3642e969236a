// The capture's logic without a display: backend choice, the command line, selection geometry, and
// the portal's request path and answers.
#include "capture/backend.h"
#include "capture/portal.h"
#include "capture/region.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace capture;

// Each case sets only the variables it names, so the expected backend comes from those alone.
// Expected results: WAYLAND_DISPLAY "wayland-0" or session type "wayland" give Portal, "x11",
// "tty" or nothing give X11, and a forced backend overrides both.
TEST(CaptureBackend, FollowsTheSessionUnlessForced)
{
    // A null pointer in wayland or session means that variable is left unset.
    struct Case {
        const char *wayland;
        const char *session;
        std::optional<Backend> forced;
        Backend expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, {}, Backend::X11},
        {nullptr, "x11", {}, Backend::X11},
        {"wayland-0", nullptr, {}, Backend::Portal},
        {nullptr, "wayland", {}, Backend::Portal},
        {"", "tty", {}, Backend::X11},
        {"wayland-0", "wayland", Backend::X11, Backend::X11},
        {nullptr, "x11", Backend::Portal, Backend::Portal},
    };
    for (const Case &c : cases) {
        // A fresh environment for each case keeps variables from the previous case out, and the
        // real process environment is never read.
        QProcessEnvironment environment;
        if (c.wayland)
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.wayland));
        if (c.session)
            environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QString::fromLatin1(c.session));
        // The streamed values name the failing case, with "-" for an unset variable.
        EXPECT_EQ(chooseBackend(c.forced, environment), c.expected)
            << (c.wayland ? c.wayland : "-") << " " << (c.session ? c.session : "-");
    }
}

// startRequest is expected to request a capture only for "--capture", and to force a backend only
// when a backend is named after "=".
TEST(CaptureBackend, CommandLineStartsACaptureAndMayForceTheBackend)
{
    const QString program = QStringLiteral("molanocr");
    EXPECT_FALSE(startRequest({program}).requested);
    // A bare file argument, such as a picture path, starts no capture.
    EXPECT_FALSE(startRequest({program, QStringLiteral("/tmp/capture.jpg")}).requested);
    const StartRequest plain = startRequest({program, QStringLiteral("--capture")});
    EXPECT_TRUE(plain.requested);
    EXPECT_FALSE(plain.forced);
    EXPECT_EQ(startRequest({program, QStringLiteral("--capture=portal")}).forced, Backend::Portal);
    EXPECT_EQ(startRequest({program, QStringLiteral("--capture=x11")}).forced, Backend::X11);
    // The first element is taken as the program name even when it reads "--capture", so nothing is
    // requested.
    EXPECT_FALSE(startRequest({QStringLiteral("--capture")}).requested); // the program's own name
    // An unknown backend value throws instead of falling back to a default.
    EXPECT_THROW(startRequest({program, QStringLiteral("--capture=wayland")}), std::invalid_argument);
}

// dragRectangle is expected to span from the smaller to the larger coordinate on each axis,
// whichever corner the drag began at: (110,70) to (10,20) gives x 10..110 and y 20..70.
TEST(CaptureRegion, DragRectangleSpansThePointsInAnyDirection)
{
    EXPECT_EQ(dragRectangle({10, 20}, {110, 70}), QRect(10, 20, 100, 50));
    EXPECT_EQ(dragRectangle({110, 70}, {10, 20}), QRect(10, 20, 100, 50));
    EXPECT_EQ(dragRectangle({110, 20}, {10, 70}), QRect(10, 20, 100, 50));
    // Equal x coordinates give zero width, so the rectangle is empty.
    EXPECT_TRUE(dragRectangle({5, 5}, {5, 40}).isEmpty());
}

TEST(CaptureRegion, DevicePixelsCoverWhatTheSelectionTouches)
{
    struct Case {
        QRect logical;
        double ratio;
        QSize picture;
        QRect expected;
    };
    // Edges are scaled by the ratio and rounded outward, then clipped to the picture. For example,
    // 11 and 14 at 1.5 become 16.5 and 21, which gives x 16 and width 5. The rectangle 1200..1400
    // is clipped to 1280, so its width is 80. Zero width gives a null QRect.
    const Case cases[] = {
        {{10, 20, 100, 50}, 1.0, {1280, 720}, {10, 20, 100, 50}},
        {{10, 20, 100, 50}, 2.0, {2560, 1440}, {20, 40, 200, 100}},
        {{10, 20, 100, 50}, 1.5, {1920, 1080}, {15, 30, 150, 75}},
        {{11, 21, 3, 3}, 1.5, {1920, 1080}, {16, 31, 5, 5}}, // 16.5 .. 21 and 31.5 .. 36: partial pixels count
        {{1200, 700, 200, 100}, 1.0, {1280, 720}, {1200, 700, 80, 20}}, // clipped to the picture
        {{0, 0, 0, 10}, 2.0, {100, 100}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(devicePixels(c.logical, c.ratio, c.picture), c.expected)
            << c.logical.x() << "," << c.logical.y() << " " << c.ratio;
}

TEST(CaptureRegion, ScreenPartOfADesktopPicture)
{
    // Two screens side by side, the desktop picture at twice the logical size.
    const QRect desktop(0, 0, 3000, 1080);
    // Offsets and sizes scale by the picture size over the desktop size, which is 6000/3000 = 2
    // here.
    EXPECT_EQ(screenPart({0, 0, 1920, 1080}, desktop, {6000, 2160}), QRect(0, 0, 3840, 2160));
    // The second screen starts at x 1920, so it lands at 1920 × 2 = 3840 with width 1080 × 2 =
    // 2160.
    EXPECT_EQ(screenPart({1920, 0, 1080, 1080}, desktop, {6000, 2160}), QRect(3840, 0, 2160, 2160));
    // A desktop that starts left of the origin.
    EXPECT_EQ(screenPart({-800, 0, 800, 600}, {-800, 0, 1600, 600}, {1600, 600}), QRect(0, 0, 800, 600));
}

TEST(CapturePortal, RequestPathFromTheUniqueNameAndToken)
{
    // The expected path drops the leading colon of the unique name and turns its dot into an
    // underscore.
    EXPECT_EQ(requestPath(QStringLiteral(":1.42"), QStringLiteral("molanocr7")),
              QStringLiteral("/org/freedesktop/portal/desktop/request/1_42/molanocr7"));
    // Every dot is replaced, not only the first one.
    EXPECT_EQ(requestPath(QStringLiteral(":12.3.4"), QStringLiteral("t")),
              QStringLiteral("/org/freedesktop/portal/desktop/request/12_3_4/t"));
}

TEST(CapturePortal, ResponseCodes)
{
    // The URI is percent-encoded, and %20 must come back as a space in the file path.
    const QVariantMap withUri{{QStringLiteral("uri"), QStringLiteral("file:///home/u/Pictures/Screenshot%20from%201.png")}};
    const PortalAnswer taken = interpretResponse(0, withUri);
    EXPECT_EQ(taken.kind, PortalAnswer::Kind::Taken);
    EXPECT_EQ(taken.file, QStringLiteral("/home/u/Pictures/Screenshot from 1.png"));
    // Code 0 without a uri, or with a uri that is not a local file, gives NoPicture instead of
    // Taken.
    EXPECT_EQ(interpretResponse(0, {}).kind, PortalAnswer::Kind::NoPicture);
    EXPECT_EQ(interpretResponse(0, {{QStringLiteral("uri"), QStringLiteral("https://example.org/a.png")}}).kind,
              PortalAnswer::Kind::NoPicture);
    // Code 1 means cancelled even when a uri is present. Code 2 and any other code, such as 7,
    // mean refused.
    EXPECT_EQ(interpretResponse(1, withUri).kind, PortalAnswer::Kind::Cancelled);
    EXPECT_EQ(interpretResponse(2, withUri).kind, PortalAnswer::Kind::Refused);
    EXPECT_EQ(interpretResponse(7, {}).kind, PortalAnswer::Kind::Refused);
}
