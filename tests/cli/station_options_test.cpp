// The entry sequence's notation, through the parser that reads the command line.
#include <gtest/gtest.h>

#include "cli/options.h"

namespace vardex {
namespace {

const TEntryStep Dtr0{TEntryStep::skLine, TModemLine::Dtr, false, 0};
const TEntryStep Dtr1{TEntryStep::skLine, TModemLine::Dtr, true, 0};
const TEntryStep Rts0{TEntryStep::skLine, TModemLine::Rts, false, 0};
const TEntryStep Rts1{TEntryStep::skLine, TModemLine::Rts, true, 0};
TEntryStep Wait(uint32_t Ms) { return {TEntryStep::skWait, TModemLine::Dtr, false, Ms}; }

TEST(EntrySequenceOption, ReadsEsptoolsNotation)
{
    const std::vector<std::pair<std::string, std::vector<TEntryStep>>> Cases = {
        {"D0|R1|W0.1|D1|R0|W0.05|D0", {Dtr0, Rts1, Wait(100), Dtr1, Rts0, Wait(50), Dtr0}},
        {"W.5", {Wait(500)}},
        {"W0.0004|W3600", {Wait(0), Wait(3600000)}},
        {"R1", {Rts1}},
    };
    for (const auto& [Text, Steps] : Cases) {
        std::string Error;
        const auto Options = ParseCliOptions({"--entry-sequence", Text}, Error);
        ASSERT_TRUE(Options) << Text << ": " << Error;
        EXPECT_EQ(Options->EntrySequence, Steps) << Text;
    }
}

TEST(EntrySequenceOption, AMalformedSequenceIsAUsageError)
{
    const std::string Rule = "; steps are D0, D1, R0, R1 or W and up to 3600 seconds, separated by |)";
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"", " (an empty step" + Rule},    {"D0||R1", " (an empty step" + Rule},
        {"D0|", " (an empty step" + Rule}, {"D2", " (\"D2\"" + Rule},
        {"d0", " (\"d0\"" + Rule},         {"D0,R1", " (\"D0,R1\"" + Rule},
        {"U0,1", " (\"U0,1\"" + Rule},     {"W", " (\"W\"" + Rule},
        {"W-1", " (\"W-1\"" + Rule},       {"W1e3", " (\"W1e3\"" + Rule},
        {"W0.1.2", " (\"W0.1.2\"" + Rule}, {"W3600.5", " (\"W3600.5\"" + Rule},
        {"R1| D1", " (\" D1\"" + Rule},
    };
    for (const auto& [Text, Why] : Cases) {
        std::string Error;
        EXPECT_FALSE(ParseCliOptions({"--entry-sequence", Text}, Error)) << Text;
        EXPECT_EQ(Error, "bad entry sequence: " + Text + Why);
    }
}

} // namespace
} // namespace vardex
