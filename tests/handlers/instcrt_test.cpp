/*
 * Drives a TInstCrt line handler step by step against a fake owner and checks its phase, the text
 * sent and the events logged. Offer presents a line, Process runs one step, and Reply appends
 * device text to the owner's RxBuffer and then runs a step. Bind has to come before Offer, and a
 * handler that has failed needs ResetState before it takes another line. Tables that build a fresh
 * handler and owner per row keep the rows independent; the wait timing table reuses the fixture's
 * handler and must bring it back to idle after a row.
 */
#include "handlers/InstCourante.h"

#include <gtest/gtest.h>

#include "fake_owner.h"

namespace vardex {
namespace {

using handler_test::ExpectParkedWithError;
using handler_test::Offer;
using handler_test::Reply;
using handler_test::TFakeOwner;

class InstCrt : public ::testing::Test {
protected:
    TInstCrt H;
    TFakeOwner Owner;
    uint32_t Tick = 1000;
    std::vector<int32_t> SameVersions;

    void SetUp() override
    {
        Owner.Bind(H);
        // Captures this rather than a copy of the value, so a test moves the clock simply by
        // assigning Tick; time stands still otherwise.
        H.TickCount = [this] { return Tick; };
        H.OnVersionSame = [this](TGestionnaire& S, int32_t Component) {
            EXPECT_EQ(&S, &H);
            SameVersions.push_back(Component);
        };
    }

    // Takes the handler over its last step. A line that is done rests in phFinish for one more
    // Process, and that step clears Busy and logs "busy:0" as the last event. The ASSERT leaves
    // this helper only; the calling test goes on.
    void ExpectFinishes()
    {
        ASSERT_EQ(H.Phase, TInstCrt::phFinish);
        H.Process();
        EXPECT_EQ(H.Phase, TInstCrt::phIdle);
        EXPECT_FALSE(H.Busy);
        EXPECT_EQ(Owner.Log.back(), "busy:0");
    }

    void ExpectFailed(const std::string& Message) { ExpectParkedWithError(H, Owner, Message); }
};

// Words are matched by case and as prefixes, so "wait250" and "RSabc" are taken while "rs" and
// "WAIT 1" are not. For V, T and UV the word and the blanks after it are cut from Command, which
// makes "V1 0203" and "V 1 0203" equal from here on; the other words stay in it.
TEST_F(InstCrt, RecognisesItsWordsOnly)
{
    const struct {
        std::string line;
        uint8_t phase;
        std::string command; // what is left after recognition
    } cases[] = {
        {"prompt hello", TInstCrt::phPrompt, "prompt hello"},
        {"wait250", TInstCrt::phWaitStart, "wait250"},
        {"RS", TInstCrt::phSendRS, "RS"},
        {"RSabc", TInstCrt::phSendRS, "RSabc"},
        {"NP", TInstCrt::phSendNP, "NP"},
        {"FI", TInstCrt::phSendFI, "FI"},
        {"V1 0203", TInstCrt::phSendV, "1 0203"},
        {"V 1 0203", TInstCrt::phSendV, "1 0203"},
        {"T5 0203", TInstCrt::phSendT, "5 0203"},
        {"UV 0203", TInstCrt::phSendUV, "0203"},
        {"UVW", TInstCrt::phSendUV, "W"},
        // not ours
        {"rs", TInstCrt::phIdle, ""},
        {"Prompt", TInstCrt::phIdle, ""},
        {"WAIT 1", TInstCrt::phIdle, ""},
        {"SYN", TInstCrt::phIdle, ""},
        {"P0 keyb.hex", TInstCrt::phIdle, ""},
        {"D5", TInstCrt::phIdle, ""},
        {"U V", TInstCrt::phIdle, ""},
    };
    for (const auto& c : cases) {
        // A recognised row leaves its handler busy, and a busy handler ignores the next offer, so
        // a shared one would fail from the second row on.
        TInstCrt h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, c.line);
        EXPECT_EQ(h.Phase, c.phase) << c.line;
        EXPECT_EQ(h.Busy, c.phase != TInstCrt::phIdle) << c.line;
        EXPECT_TRUE(owner.Wire.empty()) << c.line; // recognition sends nothing
        if (c.phase != TInstCrt::phIdle) {
            EXPECT_EQ(owner.Log, std::vector<std::string>{"busy:1"}) << c.line;
            EXPECT_EQ(h.Command, c.command) << c.line;
        } else {
            EXPECT_TRUE(owner.Log.empty()) << c.line;
        }
    }
}

TEST_F(InstCrt, BusyHandlerIgnoresOfferedLine)
{
    // Busy is set by hand while the phase is still idle, which shows that the flag alone is enough
    // to turn a line away.
    H.Busy = true;
    Offer(H, "RS");
    EXPECT_EQ(H.Phase, TInstCrt::phIdle);
    EXPECT_TRUE(Owner.Log.empty());
}

// What follows the word is dropped: "RSabc" puts just "RS" on the wire. RS differs from NP and FI
// in also reporting "Reset".
TEST_F(InstCrt, DeviceCommandsSendTheirWordAndWaitForDot)
{
    const struct {
        std::string line, sent;
        std::vector<std::string> infos;
    } cases[] = {
        {"RS", "RS", {"Reset"}}, {"RSabc", "RS", {"Reset"}}, {"NP", "NP", {}}, {"FI", "FI", {}}, {"FI x", "FI", {}}};
    for (const auto& c : cases) {
        TInstCrt h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, c.line);
        h.Process();
        EXPECT_EQ(owner.Wire, c.sent) << c.line;
        // Steps without a reply must neither send the command again nor leave the waiting phase.
        h.Process(); // no reply yet
        h.Process();
        EXPECT_EQ(owner.Sent.size(), 1u);
        Reply(owner, h, ".next");
        EXPECT_EQ(h.Phase, TInstCrt::phFinish);
        EXPECT_EQ(owner.RxBuffer, "next"); // only the "." is consumed
        h.Process();
        EXPECT_EQ(h.Phase, TInstCrt::phIdle) << c.line;
        EXPECT_FALSE(h.Busy);
        EXPECT_EQ(owner.Of("info:"), c.infos) << c.line;
        EXPECT_TRUE(owner.Of("max:").empty()); // no progress for these
        EXPECT_TRUE(owner.Of("step").empty());
    }
}

// While a command waits for its answer, "." accepts and "I" refuses. Other text is left in place
// and holds the handler where it is, even when a "." follows it.
TEST_F(InstCrt, UnknownInstructionFailsAndUnexpectedReplyBlocks)
{
    for (const std::string line : {"RS", "NP", "FI"}) {
        TInstCrt h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, line);
        h.Process();
        // The phase reached after sending is remembered instead of named, so one loop body serves
        // the three words.
        const uint8_t waiting = h.Phase;
        Reply(owner, h, "X.");
        // An empty reply still runs a step, to show that the unmatched text is not consumed on a
        // second look either.
        Reply(owner, h, "");
        EXPECT_EQ(h.Phase, waiting) << line; // "X" is not a reply here
        EXPECT_EQ(owner.RxBuffer, "X.");
        EXPECT_EQ(h.BufIn, "X.");

        // Assigned, not appended: behind the leftover "X." the "I" would not be the first
        // character and would not be seen.
        owner.RxBuffer = "I.";
        h.Process();
        EXPECT_EQ(h.Phase, TInstCrt::phFailed);
        EXPECT_EQ(owner.RxBuffer, ".") << line; // exactly one character removed
        EXPECT_EQ(owner.LastError(), "Instruction unknown");
    }
}

// Blanks around the text are trimmed and those inside it are kept. A bare "prompt" is no error; it
// reports an empty text. Neither line sends anything.
TEST_F(InstCrt, Prompt)
{
    Offer(H, "prompt   Insert the disk  ");
    H.Process();
    EXPECT_EQ(Owner.Of("info:"), std::vector<std::string>{"Insert the disk"});
    ExpectFinishes();
    EXPECT_TRUE(Owner.Wire.empty());

    // Empties the log, so that the next look at the "info:" events finds the second prompt alone.
    Owner.Clear();
    Offer(H, "prompt");
    H.Process();
    EXPECT_EQ(Owner.Of("info:"), std::vector<std::string>{""});
    ExpectFinishes();
}

// The wait ends when the elapsed time is greater than WaitTime, not when it is equal. The elapsed
// time has to be an unsigned 32-bit difference: starting at 0xFFFFFF00 with a wait of 0x200, the
// counter reads 0x100 when exactly 0x200 ticks have passed, and 0x101 is the first value that ends
// the wait. A plain comparison of the end time with the tick would break there.
TEST_F(InstCrt, WaitEndsWhenMoreThanItsTimeHasPassed)
{
    const struct {
        std::string line;
        uint32_t start, waitTime;
    } cases[] = {
        {"wait 250", 1000, 250},
        {"wait 0", 5000, 0},
        {"wait $200", 0xFFFFFF00u, 0x200}, // across the wrap-around of the counter
        {"wait 2147483647", 0x80000000u, 2147483647u},
    };
    for (const auto& c : cases) {
        Tick = c.start;
        Offer(H, c.line);
        H.Process();
        ASSERT_EQ(H.Phase, TInstCrt::phWaiting) << c.line;
        EXPECT_EQ(H.WaitTime, c.waitTime);
        EXPECT_EQ(H.WaitStart, c.start);
        // No time has passed yet, so even "wait 0" stays here: 0 is not more than 0.
        H.Process();
        EXPECT_EQ(H.Phase, TInstCrt::phWaiting);
        Tick = c.start + c.waitTime; // exactly the wait: not yet
        H.Process();
        EXPECT_EQ(H.Phase, TInstCrt::phWaiting) << c.line;
        // In the last row this sum wraps to 0 and the elapsed time is 0x80000000, which a signed
        // comparison would take for a negative number.
        Tick = c.start + c.waitTime + 1;
        H.Process();
        EXPECT_EQ(H.Phase, TInstCrt::phFinish) << c.line;
        ExpectFinishes();
        EXPECT_TRUE(Owner.Wire.empty());
    }
}

// Accepts decimal, "$" and "0x" numbers with an optional sign, as long as the signed 32-bit result
// is not negative. "$FFFFFFFF" reads as -1 and is refused, whereas "-$FFF99CA2" becomes
// 0x100000000 - 0xFFF99CA2 = 0x6635E, which is 418654 and valid. Text left over after the number,
// as in "250ms" or "25 0", makes the whole argument invalid.
TEST_F(InstCrt, WaitTimeIsReadLikeTheIntegerConversion)
{
    const struct {
        std::string argument;
        bool valid;
        uint32_t value;
    } cases[] = {
        {"250", true, 250},
        {"0", true, 0},
        {"+5", true, 5},
        {"-0", true, 0},
        {"007", true, 7},
        {"$FA", true, 250},
        {"$fa", true, 250},
        {"0x10", true, 16},
        {"0XfF", true, 255},
        {"$7FFFFFFF", true, 2147483647u},
        {"2147483647", true, 2147483647u},
        {"2147483648", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"25 0", false, 0},
        {"250ms", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"$80000000", false, 0},
        {"99999999999999999999999", false, 0},
        {"1.5", false, 0},
        {"--1", false, 0},
        {"+-1", false, 0},
        {"-$10", false, 0},
        {"x10", false, 0},
        // the sign applies to all 32 bits of a hexadecimal number
        {"$FFFFFFFF", false, 0},
        {"-$FFF99CA2", true, 418654},
    };
    for (const auto& c : cases) {
        TInstCrt h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, "wait " + c.argument);
        h.Process();
        if (c.valid) {
            EXPECT_EQ(h.Phase, TInstCrt::phWaiting) << c.argument;
            EXPECT_EQ(h.WaitTime, c.value) << c.argument;
            EXPECT_TRUE(owner.Of("error:").empty()) << c.argument;
        } else {
            EXPECT_EQ(h.Phase, TInstCrt::phFailed) << c.argument;
            EXPECT_FALSE(h.Busy);
            // The message quotes the argument as written, so an empty argument leaves nothing
            // after the colon.
            EXPECT_EQ(owner.LastError(), "Invalid wait time : " + c.argument);
        }
    }
}

TEST_F(InstCrt, OnlyPromptAndWaitLinesWaitOutTime)
{
    EXPECT_FALSE(H.IsWaitingOutWait());
    Offer(H, "wait 5");
    // True as soon as the line is taken, before its first step has read the clock.
    EXPECT_TRUE(H.IsWaitingOutWait());
    H.Process();
    EXPECT_TRUE(H.IsWaitingOutWait());
    // Six ticks, because after exactly five the wait would still be running.
    Tick += 6;
    H.Process();
    EXPECT_FALSE(H.IsWaitingOutWait()); // finishing
    // Runs the finishing step; without it the handler would still be busy and ignore the prompt
    // below.
    H.Process();

    Offer(H, "prompt a");
    EXPECT_TRUE(H.IsWaitingOutWait());
    H.Process();
    H.Process();

    Offer(H, "RS");
    EXPECT_FALSE(H.IsWaitingOutWait());
    H.Process();
    EXPECT_FALSE(H.IsWaitingOutWait()); // waits for the device

    // RS is still waiting for its answer. Without the reset the busy handler would ignore "wait
    // -5", and the last check would pass without a failed wait.
    H.ResetState();
    Offer(H, "wait -5");
    H.Process();
    EXPECT_FALSE(H.IsWaitingOutWait()); // failed
}

// Writing takes two exchanges: the command goes out, its "." releases the version text, and a
// second "." finishes the line. The character after V is the component, so "V10203" splits into
// component 1 and version 0203. The version keeps its letter case, as "0a0B" shows.
TEST_F(InstCrt, WriteVersion)
{
    const struct {
        std::string line, command, version;
    } cases[] = {
        {"V1 0203", "V1", "0203"}, {"V 1 0203", "V1", "0203"},  {"V10203", "V1", "0203"},
        {"UV 0203", "UV", "0203"}, {"UV  0a0B ", "UV", "0a0B"},
    };
    for (const auto& c : cases) {
        TInstCrt h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, c.line);
        h.Process();
        EXPECT_EQ(owner.Sent, std::vector<std::string>{c.command}) << c.line;
        // One step both takes the "." and sends the version, so the two texts are in Sent straight
        // after it.
        Reply(owner, h, ".");
        EXPECT_EQ(owner.Sent, (std::vector<std::string>{c.command, c.version})) << c.line;
        h.Process(); // waiting for the write
        EXPECT_EQ(owner.Sent.size(), 2u);
        Reply(owner, h, ".");
        EXPECT_EQ(h.Phase, TInstCrt::phFinish);
        h.Process();
        EXPECT_EQ(h.Phase, TInstCrt::phIdle);
        EXPECT_EQ(owner.Wire, c.command + c.version);
        EXPECT_EQ(owner.Of("max:"), std::vector<std::string>{"2"});
        EXPECT_EQ(owner.Count("step"), 2u);
        EXPECT_EQ(owner.Log.back(), "busy:0");
    }
}

TEST_F(InstCrt, VersionOfAnotherLengthIsRefusedBeforeAnythingIsSent)
{
    // The device takes four characters; any other count leaves both sides waiting.
    const struct {
        // Just one character after V is the component. In "V12 0203" that is the 1, and the
        // version becomes "2 0203", six characters long, which the message quotes. A lone "V"
        // fails earlier, for want of a component.
        std::string line, message;
    } cases[] = {
        {"V12 0203", "Invalid version : 2 0203"},
        {"V1 020", "Invalid version : 020"},
        {"V1", "Invalid version : "},
        {"UV", "Invalid version : "},
        {"UV 02030", "Invalid version : 02030"},
        {"V", "Missing component number !!!"},
    };
    for (const auto& c : cases) {
        TInstCrt h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, c.line);
        h.Process();
        EXPECT_EQ(h.Phase, TInstCrt::phFailed) << c.line;
        EXPECT_EQ(owner.LastError(), c.message) << c.line;
        // The length is checked ahead of the command, so not even "V1" or "UV" has gone out.
        EXPECT_EQ(owner.Wire, "") << c.line;
    }
}

// The two exchanges refuse in different ways. "I" counts as an answer to the command only, and "X"
// to the version text only; an "I" after the version text is left in the buffer and blocks.
TEST_F(InstCrt, WriteVersionFailures)
{
    for (const std::string line : {"V1 0203", "UV 0203"}) {
        TInstCrt h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, line);
        h.Process();
        Reply(owner, h, ".");
        Reply(owner, h, "I"); // not a reply to the version text: blocks
        EXPECT_EQ(owner.RxBuffer, "I");
        owner.RxBuffer = "X";
        h.Process();
        EXPECT_EQ(h.Phase, TInstCrt::phFailed) << line;
        EXPECT_EQ(owner.LastError(), "Error while writing version number !!!");

        // A second handler, because the first has already got past its command and is parked in
        // phFailed.
        TInstCrt u;
        TFakeOwner uo;
        uo.Bind(u);
        Offer(u, line);
        u.Process();
        Reply(uo, u, "I");
        EXPECT_EQ(u.Phase, TInstCrt::phFailed);
        EXPECT_EQ(uo.LastError(), "Instruction unknown");
        // Just the command was sent; its refusal holds the version text back.
        EXPECT_EQ(uo.Sent.size(), 1u);
    }
}

// The component is passed on as the value of an upper case hexadecimal digit: "TA" gives 10, while
// the lower case "Ta" is sent as written but gives 0. A version that differs is no error; the line
// finishes in the same way and merely raises no event.
TEST_F(InstCrt, ReadVersionComparesAndRaisesVersionSame)
{
    const struct {
        std::string line, sent;
        std::vector<std::string> replies; // one per step after the command went out
        std::vector<int32_t> same;
    } cases[] = {
        {"T5 0203", "T5", {".", "0203."}, {5}},     {"T5 0203", "T5", {".", "0204."}, {}},
        {"TA 0203", "TA", {".", "0203."}, {10}},    {"Ta 0203", "Ta", {".", "0203."}, {0}},
        {"T1 02030", "T1", {".", "0203."}, {}},     // five expected characters never match four
        {"T1 0203", "T1", {".0203.", ""}, {1}},     // the whole answer in one piece
        {"T1 0203", "T1", {".", "02", "03."}, {1}}, // version split across steps
        {"T1 0203", "T1", {".", "0203.X"}, {1}},    // what follows is discarded
    };
    for (const auto& c : cases) {
        TInstCrt h;
        TFakeOwner owner;
        owner.Bind(h);
        std::vector<int32_t> same;
        h.OnVersionSame = [&](TGestionnaire&, int32_t Component) {
            same.push_back(Component);
            EXPECT_TRUE(h.Busy); // raised before the line finishes
            // The event comes between the two progress steps, so a listener sees one step done and
            // the line still busy.
            EXPECT_EQ(owner.Count("step"), 1u);
        };
        Offer(h, c.line);
        h.Process();
        EXPECT_EQ(owner.Wire, c.sent) << c.line;
        // One reply is one step. The row with ".0203." needs the empty second entry to give the
        // handler the step that reads the version.
        for (const std::string& r : c.replies) Reply(owner, h, r);
        EXPECT_EQ(h.Phase, TInstCrt::phFinish) << c.line;
        h.Process();
        EXPECT_EQ(h.Phase, TInstCrt::phIdle);
        EXPECT_EQ(same, c.same) << c.line;
        EXPECT_EQ(owner.RxBuffer, "");
        EXPECT_EQ(owner.Of("max:"), std::vector<std::string>{"2"});
        EXPECT_EQ(owner.Count("step"), 2u);
        EXPECT_EQ(owner.Wire, c.sent) << "nothing but the command goes out";
    }
}

TEST_F(InstCrt, ReadVersionFailuresAndBlocks)
{
    Offer(H, "T1 0203");
    H.Process();
    Reply(Owner, H, ".");
    // A complete answer is four characters and then ".". A "." at the front or in sixth place does
    // not fit, nor does "I", and the text stays untouched in the buffer.
    for (const std::string blocked : {".", "02030.", "I"}) {
        Owner.RxBuffer = blocked;
        H.Process();
        EXPECT_EQ(H.Phase, TInstCrt::phVersionRead) << blocked;
        EXPECT_EQ(Owner.RxBuffer, blocked);
    }
    Owner.RxBuffer = "X";
    H.Process();
    ExpectFailed("Error while reading version number !!!");

    H.ResetState();
    Offer(H, "T1 0203");
    H.Process();
    Reply(Owner, H, "I");
    ExpectFailed("Instruction unknown");
}

// A tab after the letter counts as a blank and not as a component, so "V\t" fails like "V".
TEST_F(InstCrt, MissingComponentFailsWithoutSending)
{
    for (const std::string line : {"V", "T", "V\t"}) {
        TInstCrt h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, line);
        h.Process();
        EXPECT_EQ(h.Phase, TInstCrt::phFailed) << line;
        EXPECT_EQ(owner.LastError(), "Missing component number !!!");
        EXPECT_TRUE(owner.Wire.empty());
    }
}

// A failure parks the handler: Busy is already false, yet lines are ignored because the phase is
// not idle.
TEST_F(InstCrt, FailedPhaseIgnoresProcessUntilReset)
{
    Offer(H, "wait x");
    H.Process();
    ExpectFailed("Invalid wait time : x");
    Owner.Clear();
    for (const std::string line : {"RS", "prompt a", "FI"}) {
        Offer(H, line);
        EXPECT_EQ(H.Phase, TInstCrt::phFailed);
    }
    EXPECT_TRUE(Owner.Log.empty());

    H.ResetState();
    EXPECT_EQ(H.Phase, TInstCrt::phIdle);
    EXPECT_TRUE(Owner.Log.empty()); // reset raises nothing
    Offer(H, "NP");
    H.Process();
    EXPECT_EQ(Owner.Wire, "NP");
}

// The reset comes while the device's answer is outstanding. Busy drops without a "busy:0" event,
// so an owner that resets a handler is not told by it.
TEST_F(InstCrt, ResetStateStopsABusyLineSilently)
{
    Offer(H, "RS");
    H.Process();
    Owner.Clear();
    H.ResetState();
    EXPECT_FALSE(H.Busy);
    EXPECT_EQ(H.Phase, TInstCrt::phIdle);
    EXPECT_TRUE(Owner.Log.empty());
}

} // namespace
} // namespace vardex
