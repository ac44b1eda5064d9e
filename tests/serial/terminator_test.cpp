/*
 * Checks the text notation for terminators, in which "#13#10" stands for the bytes CR LF. Each
 * table row is set on a fresh port, then the error message, the stored bytes and the text read
 * back are compared, so a refused text is also checked for the state it leaves behind.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "serial/ComPort.h"

namespace vardex::test {
namespace {

const std::string Illegal = "Illegal terminator string.\rformat : #<asciicode>#<asciicode>#<...>\rexample: #13#10";
const std::string Empty = "Terminator string cannot be empty!";

struct TNotationCase {
    std::string Text;
    std::string Bytes;    // TerminatorBytes afterwards
    std::string ReadBack; // Terminator afterwards
    std::string Error;    // EComError message, empty when accepted
};

// GoogleTest finds this by argument type and shows the notation in its messages instead of a raw
// dump of the struct.
void PrintTo(const TNotationCase& Case, std::ostream* Out) { *Out << '"' << Case.Text << '"'; }

class TerminatorNotation : public testing::TestWithParam<TNotationCase> {};

TEST_P(TerminatorNotation, ParsesAndReadsBack)
{
    const TNotationCase& Case = GetParam();
    TComPort Port;
    // Stores "ABC", so a rejected text that left the old terminator in place would not pass for
    // one that put back CR LF.
    Port.SetTerminator("#65#66#67"); // something else than the outcome
    std::string Error;
    try {
        Port.SetTerminator(Case.Text);
    } catch (const EComError& E) {
        // The checks below run after a throw too; an exception of another type fails the test.
        Error = E.what();
    }
    EXPECT_EQ(Error, Case.Error);
    EXPECT_EQ(Port.TerminatorBytes(), Case.Bytes);
    EXPECT_EQ(Port.Terminator(), Case.ReadBack);
}

// Illegal text leaves CR LF, while empty text, or a lone "#", leaves no terminator at all. Numbers
// wrap to a byte: 266 - 256 = 10, and -1 becomes 255. One "#" at the end is tolerated, but an
// empty token between two numbers is not. The zero byte is built with a count, since a "\0"
// literal would convert to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminatorNotation,
    testing::Values(TNotationCase{"#13#10", "\r\n", "#13#10", ""}, TNotationCase{"#10", "\n", "#10", ""},
                    TNotationCase{"#13#", "\r", "#13", ""},
                    TNotationCase{"13", "\x03", "#3", ""},  // first character dropped, whatever it is
                    TNotationCase{"#266", "\n", "#10", ""}, // modulo 256
                    TNotationCase{"#-1", "\xff", "#255", ""},
                    TNotationCase{"#$0D#0x0a", "\r\n", "#13#10", ""}, // hexadecimal forms
                    TNotationCase{"#  +65", "A", "#65", ""},          // leading blanks and sign
                    TNotationCase{"#0", std::string(1, '\0'), "#0", ""},
                    TNotationCase{"#13##10", "\r\n", "#13#10", Illegal}, // empty token
                    TNotationCase{"#A", "\r\n", "#13#10", Illegal},
                    TNotationCase{"#65#x", "\r\n", "#13#10", Illegal}, // bytes before the bad token are dropped
                    TNotationCase{"#13 ", "\r\n", "#13#10", Illegal},  // trailing blank
                    TNotationCase{"#99999999999", "\r\n", "#13#10", Illegal}, TNotationCase{"", "", "", Empty},
                    TNotationCase{"#", "", "", Empty}));

TEST(TerminatorDefault, IsCarriageReturnLineFeed)
{
    TComPort Port;
    EXPECT_EQ(Port.TerminatorBytes(), "\r\n");
    EXPECT_EQ(Port.Terminator(), "#13#10");
}

} // namespace
} // namespace vardex::test
