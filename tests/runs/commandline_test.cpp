// The program's command line: the designed starts stay the window's, options are known or refused.
#include "runs/commandline.h"
#include "tests/support/files.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using runs::readCommandLine;
using runs::StartMode;

namespace {

// Each case gives the arguments after the program name, the expected start mode and the expected
// problem text; an empty problem means none was found.
TEST(CommandLineTest, EachArgumentListGetsItsStart)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("--odd name.png"));
    testsupport::writeFile(picture, "x");
    // A refusal's problem text shows a control character as a backslash octal escape, so ESC
    // appears as "\033" in the message.
    const struct {
        QStringList arguments;
        StartMode mode;
        QString problem;
    } cases[] = {
        {{}, StartMode::window, {}},
        {{picture}, StartMode::window, {}},                                  // a picture to open, whatever its name
        {{QStringLiteral("missing.png")}, StartMode::window, {}},            // as before: the window, nothing opened
        {{QStringLiteral("a.png"), QStringLiteral("b.png")}, StartMode::window, {}},
        {{QStringLiteral("!=!DataPath!=!/data/my"), QStringLiteral("pictures/")}, StartMode::window, {}},
        {{QStringLiteral("--bogus"), QStringLiteral("!=!datapath!=!/d/")}, StartMode::window, {}}, // the marker wins
        {{QStringLiteral("--capture")}, StartMode::window, {}},
        {{QStringLiteral("--capture=x11")}, StartMode::window, {}},
        {{QStringLiteral("--help")}, StartMode::help, {}},
        {{QStringLiteral("--text"), QStringLiteral("--help")}, StartMode::help, {}},
        {{QStringLiteral("--version")}, StartMode::version, {}},
        {{QStringLiteral("--text"), QStringLiteral("a.png")}, StartMode::text, {}},
        {{QStringLiteral("--json")}, StartMode::refused, QStringLiteral("option --json needs --text")},
        {{QStringLiteral("--bogus")}, StartMode::refused, QStringLiteral("unknown option --bogus")},
        {{QStringLiteral("--text"), QStringLiteral("--json"), QStringLiteral("--table"), QStringLiteral("a.png")},
         StartMode::refused, QStringLiteral("choose one of --json, --paragraphs and --table")},
        {{QStringLiteral("--text"), QStringLiteral("-x"), QStringLiteral("a.png")}, StartMode::refused,
         QStringLiteral("unknown option -x")},
        {{QStringLiteral("--text=yes")}, StartMode::refused, QStringLiteral("option --text takes no value")},
        {{QStringLiteral("--helpme")}, StartMode::refused, QStringLiteral("unknown option --helpme")},
        {{QStringLiteral("--x\x1b[2J")}, StartMode::refused, QStringLiteral("unknown option --x\\033[2J")},
        {{QStringLiteral("--pdf"), QStringLiteral("out.pdf"), QStringLiteral("a.png")}, StartMode::pdf, {}},
        {{QStringLiteral("--pdf")}, StartMode::refused, QStringLiteral("--pdf: no output file named")},
        {{QStringLiteral("--pdf=")}, StartMode::refused, QStringLiteral("--pdf: no output file named")},
        {{QStringLiteral("--text"), QStringLiteral("--pdf"), QStringLiteral("out.pdf"), QStringLiteral("a.png")},
         StartMode::refused, QStringLiteral("option --text does not go with --pdf")},
        {{QStringLiteral("--pdf"), QStringLiteral("out.pdf"), QStringLiteral("--json"), QStringLiteral("a.png")},
         StartMode::refused, QStringLiteral("option --json does not go with --pdf")},
    };
    for (const auto &c : cases) {
        // readCommandLine expects the program name first, as argv gives it.
        const QStringList arguments = QStringList{QStringLiteral("molanocr")} + c.arguments;
        // Labels any failure in this loop with the whole command line.
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const auto got = readCommandLine(arguments);
        EXPECT_EQ(got.mode, c.mode);
        EXPECT_EQ(got.problem, c.problem);
    }
}

TEST(CommandLineTest, TextFilesKeepTheirOrderAndDashNamesAfterTheEnd)
{
    // Files keep their order around --text; "--" ends option reading, so "--json" after it is a
    // file name, and a lone "-" counts as a file even before it.
    const auto got = readCommandLine({QStringLiteral("molanocr"), QStringLiteral("b.png"), QStringLiteral("--text"),
                                      QStringLiteral("-"), QStringLiteral("--"), QStringLiteral("--json"),
                                      QStringLiteral("a b.jpg")});
    ASSERT_EQ(got.mode, StartMode::text);
    EXPECT_EQ(got.text.files, (QStringList{QStringLiteral("b.png"), QStringLiteral("-"), QStringLiteral("--json"),
                                           QStringLiteral("a b.jpg")}));
    // --text with no files gives an empty list rather than a refusal.
    EXPECT_EQ(readCommandLine({QStringLiteral("molanocr"), QStringLiteral("--text")}).text.files, QStringList());
    const auto json = readCommandLine({QStringLiteral("molanocr"), QStringLiteral("--text"), QStringLiteral("--json"),
                                       QStringLiteral("a.png")});
    // With only --json chosen, the other two output forms stay off.
    EXPECT_TRUE(json.text.json);
    EXPECT_FALSE(json.text.paragraphs || json.text.table);
}

// --pdf's output is the argument after it, never one of the inputs, wherever --pdf stands.
TEST(CommandLineTest, PdfTakesTheArgumentAfterItAsItsOutput)
{
    // Each case gives the arguments, the expected output file and the expected input files in
    // order.
    const struct {
        QStringList arguments;
        QString output;
        QStringList files;
    } cases[] = {
        {{QStringLiteral("--pdf"), QStringLiteral("out.pdf"), QStringLiteral("a.png"), QStringLiteral("b.pdf")},
         QStringLiteral("out.pdf"), {QStringLiteral("a.png"), QStringLiteral("b.pdf")}},
        {{QStringLiteral("a.png"), QStringLiteral("--pdf"), QStringLiteral("out.pdf"), QStringLiteral("b.png")},
         QStringLiteral("out.pdf"), {QStringLiteral("a.png"), QStringLiteral("b.png")}},
        {{QStringLiteral("--pdf=out.pdf"), QStringLiteral("a.png")}, QStringLiteral("out.pdf"), {QStringLiteral("a.png")}},
        {{QStringLiteral("--pdf"), QStringLiteral("-odd.pdf"), QStringLiteral("--"), QStringLiteral("-a.png")},
         QStringLiteral("-odd.pdf"), {QStringLiteral("-a.png")}},
        {{QStringLiteral("--pdf"), QStringLiteral("out.pdf")}, QStringLiteral("out.pdf"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const auto got = readCommandLine(QStringList{QStringLiteral("molanocr")} + c.arguments);
        // When the mode is not pdf, the problem text is printed to explain why.
        ASSERT_EQ(got.mode, StartMode::pdf) << got.problem.toStdString();
        // The output is either the argument after --pdf or the value after "--pdf=", never one of
        // the inputs.
        EXPECT_EQ(got.pdf.output, c.output);
        EXPECT_EQ(got.pdf.files, c.files);
    }
}

TEST(CommandLineTest, UsageNamesEveryOptionOnALineOfItsOwn)
{
    // Each option must appear on exactly one line made of two spaces, the option, one or more
    // spaces, then description text.
    const QStringList lines = runs::usage().split(u'\n');
    for (const char *option : {"--help", "--version", "--capture[=portal|x11]", "--text", "--json", "--paragraphs", "--table",
                               "--pdf[=OUT.pdf]", "--jobs[=N]", "--language[=CODE]", "--codes"})
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^  ") + QRegularExpression::escape(QLatin1String(option))
                                                  + QStringLiteral(" +\\S")))
                      .size(),
                  1)
            << option;
    // versionText gives the program name and its four-part version, separated by a space.
    EXPECT_EQ(runs::versionText(), QStringLiteral("molanocr 1.0.2.0"));
}

} // namespace
