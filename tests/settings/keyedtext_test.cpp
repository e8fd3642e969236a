// Keyed text and the command line's batch directory.
#include "settings/keyedtext.h"

#include <gtest/gtest.h>

namespace {

// One lookup: the key searched for (left empty by the command-line test, which does not use it),
// the text searched in, and the value the function must return.
struct Case {
    const char *key;
    const char *text;
    const char *expected;
};

TEST(Getparams, TakesTheValueUpToTheNextMarker)
{
    // The value runs from just after the key to the next marker or the end of the text. The first
    // occurrence wins and the key must match in case. A key with nothing after it, or a key that
    // is absent, gives an empty string, and spaces inside the value are kept.
    const Case cases[] = {
        {"!=!datapath!=!", "prog !=!datapath!=!", ""},
        {"!=!datapath!=!", "prog !=!datapath!=!!=!x", ""},
        {"!=!datapath!=!", "a!=!datapath!=!first!=!datapath!=!second", "first"},
        {"!=!datapath!=!", "a !=!DATAPATH!=!/x/", ""},
        {"!=!APIKey!=!", "!=!APIKey!=!id!=!SecretKey!=!secret", "id"},
        {"!=!SecretKey!=!", "!=!APIKey!=!id!=!SecretKey!=! sec ret ", " sec ret "},
        {"!=!showts!=!", "!=!APIKey!=!id", ""},
        {"", "!=!!=!x", ""},
        {"!=!k!=!", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(getparams(QString::fromUtf8(c.key), QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
            << c.key << " in " << c.text;
}

TEST(CommandLine, FindsTheMarkerInAnyCaseAndKeepsTheValue)
{
    // Here the marker matches in any case. Trailing blanks and tabs are trimmed but inner spaces
    // are kept, a later marker ends the value, and a quote after the value stays part of it.
    const Case cases[] = {
        {"", "/opt/molanocr !=!DataPath!=!/Jobs/Today/ \t ", "/Jobs/Today/"},
        {"", "/opt/molanocr !=!datapath!=!/my data/", "/my data/"},
        {"", "/opt/molanocr !=!datapath!=!/jobs/ /x", "/jobs/ /x"},
        {"", "/opt/molanocr !=!datapath!=!/jobs/!=!x", "/jobs/"},
        {"", "/opt/molanocr \"!=!datapath!=!/my data/\"", "/my data/\""},
        {"", "/opt/molanocr", ""},
        {"", "  ", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(datapathFromCommandLine(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

} // namespace
