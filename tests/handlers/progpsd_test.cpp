/*
 * Drives TProgPsd, a handler that turns a P, D or F command line into a dialogue with a device,
 * through a fake owner. Offer hands it a line, Reply adds received characters to the owner's
 * RxBuffer and lets the handler take a step, and the owner's Log, Wire and Sent show the outcome.
 * A P command passes through load, command answer, erase, upload, checksum and finish. A failed
 * command stays parked until ResetState, so tests that reuse one handler reset it between cases.
 */
#include "handlers/progpsd.h"

#include <gtest/gtest.h>

#include "fake_owner.h"

namespace vardex {
namespace {

using handler_test::AcceptAll;
using handler_test::ExpectParkedWithError;
using handler_test::Nothing;
using handler_test::Offer;
using handler_test::Refuse;
using handler_test::Reply;
using handler_test::ReplyInTurn;
using handler_test::TFakeOwner;
using handler_test::THexFiles;
using handler_test::TReplies;
using handler_test::WithLineEnd;

// Four bytes at 0x8000: sum over 0x8000-0xFFFF is 0x7C0E.
const std::vector<std::string> BankFile = {":048000000102030472", ":00000001FF"};
const std::string BankRecord = ":0200000C7C0E68";
// One byte in each half: 0x0000-0x7FFF sums to 0x7F12, 0x8000-0xFFFF to 0x7F23.
const std::vector<std::string> SplitFile = {":0100100011DE", ":01801000224D", ":00000001FF"};

class ProgPsd : public ::testing::Test {
protected:
    THexFiles Files{"progpsd"};
    TProgPsd H;
    TFakeOwner Owner;

    void SetUp() override
    {
        Files.Write("keyb.hex", BankFile);
        Files.Write("split.hex", SplitFile);
        Files.Write("my bank.hex", BankFile);
        Files.Write("empty.hex", {});
        Files.Write("bad.hex", {":04800000010203", BankFile[1]});
        Files.Write("cut.hex", {BankFile[0], "", " "});
        Prepare(H, Owner);
    }

    void Prepare(TProgPsd& Handler, TFakeOwner& Device) const
    {
        Device.Bind(Handler);
        Handler.BaseDir = Files.Dir();
        Handler.UpdateAllowed = true;
    }

    // Answers "." to every phase that waits for the device, until Phase is Until.
    static void AnswerDots(TProgPsd& Handler, TFakeOwner& Device, uint8_t Until = TProgPsd::phIdle)
    {
        // A full upload of keyb.hex takes 9 steps: load, command answer, erase, three upload
        // replies, checksum record, its answer and finish. The bound of 20 leaves room for that
        // and keeps a handler that stops moving from hanging the test.
        for (int i = 0; i < 20 && Handler.Phase != Until; ++i) {
            const uint8_t phase = Handler.Phase;
            // In these five phases the handler acts without input. A dot given there could stay in
            // the buffer and be taken as the answer to a later question.
            const bool waits = phase != TProgPsd::phLoadFile && phase != TProgPsd::phSendChecksum &&
                               phase != TProgPsd::phSendD && phase != TProgPsd::phSendF && phase != TProgPsd::phFinish;
            Reply(Device, Handler, waits ? "." : "");
        }
        EXPECT_EQ(Handler.Phase, Until);
    }

    // Runs Line up to the upload phase, the first line sent.
    void StartUpload(const std::string& Line)
    {
        // H must be idle and not busy, or the line is ignored. A failed ASSERT leaves only this
        // helper, so the calling test carries on after it.
        Offer(H, Line);
        ASSERT_EQ(H.Phase, TProgPsd::phLoadFile);
        AnswerDots(H, Owner, TProgPsd::phUpload);
    }

    void ExpectFailed(const std::string& Message)
    {
        ExpectParkedWithError(H, Owner, Message);
        EXPECT_TRUE(H.HexLines.empty());
    }
};

// A line is taken when it has a capital P, D or F, optional blanks and a bank digit from 0 to 7;
// what follows the digit is not judged yet. So "P7" is taken although it names no file, and such a
// command fails later, when the file is loaded.
TEST_F(ProgPsd, Recognition)
{
    const struct {
        std::string line;
        uint8_t phase;
        int bank;
    } cases[] = {
        {"P0 keyb.hex", TProgPsd::phLoadFile, 0},
        {"P 0 keyb.hex", TProgPsd::phLoadFile, 0},
        {"P3bank.hex", TProgPsd::phLoadFile, 3},
        {"P7", TProgPsd::phLoadFile, 7},
        {"D5", TProgPsd::phSendD, 5},
        {"D 0", TProgPsd::phSendD, 0},
        {"F7", TProgPsd::phSendF, 7},
        {"F\t2 x", TProgPsd::phSendF, 2},
        {"P8 keyb.hex", TProgPsd::phIdle, -1},
        {"D9", TProgPsd::phIdle, -1},
        {"Fx", TProgPsd::phIdle, -1},
        {"F", TProgPsd::phIdle, -1},
        {"PB boot.hex", TProgPsd::phIdle, -1},
        {"PD5", TProgPsd::phIdle, -1},
        {"p0 keyb.hex", TProgPsd::phIdle, -1},
        {"RS", TProgPsd::phIdle, -1},
    };
    for (const auto& c : cases) {
        TProgPsd h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, c.line);
        EXPECT_EQ(h.Phase, c.phase) << c.line;
        // Accepting a line reports busy and nothing else; the command goes out with a later
        // Process.
        EXPECT_TRUE(owner.Wire.empty());
        if (c.phase != TProgPsd::phIdle) {
            EXPECT_EQ(h.Bank, c.bank) << c.line;
            EXPECT_EQ(owner.Log, std::vector<std::string>{"busy:1"});
        } else {
            EXPECT_TRUE(owner.Log.empty()) << c.line;
        }
    }
    H.Busy = true;
    Offer(H, "F1");
    EXPECT_EQ(H.Phase, TProgPsd::phIdle);
}

TEST_F(ProgPsd, UploadSendsLinesAndChecksumRecord)
{
    Offer(H, "P3 keyb.hex");
    H.Process();
    EXPECT_EQ(Owner.Wire, "P3");
    AnswerDots(H, Owner);
    EXPECT_FALSE(H.Busy);
    EXPECT_TRUE(H.HexLines.empty());
    EXPECT_EQ(Owner.Sent, (std::vector<std::string>{"P3", WithLineEnd(BankFile[0]), WithLineEnd(BankFile[0]),
                                                    WithLineEnd(BankFile[1]), WithLineEnd(BankRecord)}));
    EXPECT_EQ(Owner.Of("max:"), std::vector<std::string>{"2"});
    EXPECT_EQ(Owner.Count("step"), 3u);
    EXPECT_EQ(Owner.Of("info:"), (std::vector<std::string>{"Erase Bank3", "Upload Bank3", "Verify Bank3"}));
    EXPECT_EQ(Owner.Log.back(), "busy:0");
}

// Bank 0 is summed over 0x0000-0x7FFF, the other banks tried here over 0x8000-0xFFFF. The sum
// travels in a type 0x0C record: for 0x7F12 the bytes 02, 0C, 7F and 12 add up to 0x9F, so the
// record ends in 61.
TEST_F(ProgPsd, ChecksumRangeDependsOnTheBank)
{
    const struct {
        std::string line, record;
    } cases[] = {
        {"P0 split.hex", ":0200000C7F1261"},
        {"P1 split.hex", ":0200000C7F2350"},
        {"P7 split.hex", ":0200000C7F2350"},
        {"P 2 my bank.hex", BankRecord},
    };
    for (const auto& c : cases) {
        TProgPsd h;
        TFakeOwner owner;
        Prepare(h, owner);
        Offer(h, c.line);
        AnswerDots(h, owner);
        ASSERT_FALSE(owner.Sent.empty()) << c.line << owner.LastError();
        EXPECT_EQ(owner.Sent.back(), WithLineEnd(c.record)) << c.line;
    }
}

// Whatever came behind the accepting dot is thrown away with it, so it cannot be taken for the
// answer to the next command. During the upload the rest of the buffer is kept instead.
TEST_F(ProgPsd, ChecksumSuccessDiscardsTheRestOfTheBuffer)
{
    StartUpload("P1 keyb.hex");
    AnswerDots(H, Owner, TProgPsd::phAnswerChecksum);
    Reply(Owner, H, ".junk");
    EXPECT_EQ(H.Phase, TProgPsd::phFinish);
    EXPECT_EQ(Owner.RxBuffer, "");
}

TEST_F(ProgPsd, RepliesMergedIntoOneChunkAreTakenOnePerStep)
{
    Offer(H, "P3 keyb.hex");
    H.Process();
    Owner.RxBuffer = ".....";
    H.Process();
    H.Process();
    EXPECT_EQ(H.Phase, TProgPsd::phUpload);
    EXPECT_EQ(Owner.RxBuffer, "...");
    H.Process();
    H.Process();
    H.Process();
    EXPECT_EQ(H.Phase, TProgPsd::phSendChecksum);
    EXPECT_EQ(Owner.RxBuffer, "");
}

TEST_F(ProgPsd, ResendRequests)
{
    StartUpload("P3 keyb.hex");
    Reply(Owner, H, "R"); // first reply of the upload: line 0 again
    Reply(Owner, H, ".");
    Reply(Owner, H, ".");
    Reply(Owner, H, "R");
    Reply(Owner, H, ".");
    ASSERT_EQ(H.Phase, TProgPsd::phSendChecksum);
    const std::vector<std::string> lines(Owner.Sent.begin() + 1, Owner.Sent.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{WithLineEnd(BankFile[0]), WithLineEnd(BankFile[0]), WithLineEnd(BankFile[0]),
                                        WithLineEnd(BankFile[1]), WithLineEnd(BankFile[1])}));

    Owner.Clear();
    H.Process();
    Reply(Owner, H, "R"); // the record is computed and sent again
    EXPECT_EQ(H.Phase, TProgPsd::phSendChecksum);
    H.Process();
    EXPECT_EQ(Owner.Sent, (std::vector<std::string>{WithLineEnd(BankRecord), WithLineEnd(BankRecord)}));
    EXPECT_EQ(Owner.Of("info:"), (std::vector<std::string>{"Verify Bank3", "Verify Bank3"}));
    EXPECT_EQ(H.RetryCount, 3);
    Reply(Owner, H, ".");
    EXPECT_EQ(H.Phase, TProgPsd::phFinish);
}

// The limit is 300 resends for one command, however they are split: 150 + 150 passes, while the
// 301st "R" parks the handler and nothing more is sent. Hence answered comes to 300 in the failing
// cases as well.
TEST_F(ProgPsd, ThreeHundredResendsPerCommandUploadAndVerificationTogether)
{
    const struct {
        int upload, verify;
        bool fails;
    } cases[] = {{150, 150, false}, {300, 0, false}, {0, 300, false}, {150, 151, true},
                 {151, 150, true},  {300, 1, true},  {301, 0, true}};
    for (const auto& c : cases) {
        H.ResetState();
        H.UpdateAllowed = true;
        Owner.RxBuffer.clear();
        // A command that passes is run twice in a row: the second counts from 0 again.
        for (int command = 0; command < (c.fails ? 1 : 2); ++command) {
            Owner.Clear();
            StartUpload("P3 keyb.hex");
            std::size_t answered = 0; // resends that followed an "R"
            for (int i = 0; i < c.upload; ++i) {
                const std::size_t before = Owner.Sent.size();
                Reply(Owner, H, "R");
                answered += Owner.Sent.size() - before;
            }
            if (H.Phase == TProgPsd::phUpload) AnswerDots(H, Owner, TProgPsd::phAnswerChecksum);
            for (int i = 0; i < c.verify && H.Phase == TProgPsd::phAnswerChecksum; ++i) {
                const std::size_t before = Owner.Sent.size();
                Reply(Owner, H, "R");
                // An "R" here only moves the phase back to phSendChecksum; the record goes out
                // with this extra step, so the count is taken after it. Once the handler is
                // parked, the step sends nothing.
                H.Process();
                answered += Owner.Sent.size() - before;
            }
            EXPECT_EQ(answered, 300u) << c.upload << "+" << c.verify;
            if (c.fails) {
                ExpectFailed("Too Many Transmission Error !!!");
            } else {
                AnswerDots(H, Owner);
                EXPECT_TRUE(Owner.Of("error:").empty());
            }
        }
    }
}

// Permission is checked before the file, so a missing file still reports "Update Not Allowed !!!"
// while updates are off.
TEST_F(ProgPsd, Failures)
{
    // Accepted by the device: "P3", the erase, then one "." per line of
    // BankFile and one for line 0, which goes out twice.
    const std::size_t throughUpload = 2 + BankFile.size() + 1;
    // The replies are fed after the Process that loads the file or sends the command. Nothing() is
    // a step without a reply: in the checksum case it is the step that sends the record, and for
    // D5 and F7 the handler has to wait through it.
    const struct {
        std::string line;
        bool allowed;
        TReplies replies;
        std::string message;
        std::string wire; // what went out before the failure, HEX lines aside
    } cases[] = {
        {"P0 keyb.hex", false, {}, "Update Not Allowed !!!", ""},
        {"P0 missing.hex", false, {}, "Update Not Allowed !!!", ""},
        {"P0 missing.hex", true, {}, Files.Dir() + "missing.hex File not found !!!", ""},
        {"P0", true, {}, Files.Dir() + " is not a regular file !!!", ""}, // names the directory itself
        {"P3 keyb.hex", true, Refuse("I"), "Instruction unknown", "P3"},
        {"P3 keyb.hex", true, AcceptAll(1).ThenRefuse("X"), "Error while erasing !!!", "P3"},
        // Found before "P3": the device never erases for a file it cannot take.
        {"P3 empty.hex", true, {}, "Keyb File Empty !!!", ""},
        {"P3 bad.hex", true, {}, "Bad HEX record in " + Files.Dir() + "bad.hex line : 1", ""},
        {"P3 cut.hex", true, {}, "No end-of-file record in " + Files.Dir() + "cut.hex", ""},
        {"P3 keyb.hex", true, AcceptAll(3).ThenRefuse("X"), "Error while writing!!!", "P3"},
        {"P3 keyb.hex", true, AcceptAll(throughUpload).ThenNothing().ThenRefuse("X"), "Checksum Error", "P3"},
        {"D5", false, Nothing().ThenRefuse("I"), "Instruction unknown", "D5"},
        {"F7", false, Nothing().ThenRefuse("I"), "Instruction unknown", "F7"},
    };
    for (const auto& c : cases) {
        H.ResetState();
        H.UpdateAllowed = c.allowed;
        Owner.Clear();
        Owner.RxBuffer.clear();
        Offer(H, c.line);
        H.Process();
        ReplyInTurn(Owner, H, c.replies);
        ExpectFailed(c.message);
        // Wire is cut to two characters because HEX lines follow the command once the upload has
        // begun.
        EXPECT_EQ(Owner.Wire.substr(0, 2), c.wire) << c.line;
        EXPECT_EQ(Owner.RxBuffer, "") << c.line;
        Owner.Clear();
        Offer(H, "F1"); // parked until reset
        EXPECT_EQ(H.Phase, TProgPsd::phFailed);
        EXPECT_TRUE(Owner.Log.empty());
    }
    H.ResetState();
    H.UpdateAllowed = true;
    Owner.Clear();
    Offer(H, "P3 empty.hex");
    H.Process();
    // The order matters: busy is released before the error is reported.
    EXPECT_EQ(Owner.Log, (std::vector<std::string>{"busy:1", "busy:0", "error:Keyb File Empty !!!"}));
}

// A reply that does not fit the phase is neither taken nor reported: it stays in the buffer and
// the phase stands still. "I" and "R" have no meaning during the erase, and the identification
// takes two characters closed by a dot, so "123." and ".4F" both block.
TEST_F(ProgPsd, UnexpectedRepliesBlock)
{
    const struct {
        std::string line;
        TReplies before;
        std::string blocked;
        uint8_t phase;
    } cases[] = {
        {"P3 keyb.hex", {}, "X", TProgPsd::phAnswerP},
        {"P3 keyb.hex", AcceptAll(1), "I", TProgPsd::phErase},
        {"P3 keyb.hex", AcceptAll(1), "R", TProgPsd::phErase},
        {"D5", {}, "X", TProgPsd::phAnswerD},
        {"D5", AcceptAll(1), "123.", TProgPsd::phIdentify},
        {"D5", AcceptAll(1), ".4F", TProgPsd::phIdentify},
        {"F7", {}, "X", TProgPsd::phAnswerF},
    };
    for (const auto& c : cases) {
        TProgPsd h;
        TFakeOwner owner;
        Prepare(h, owner);
        Offer(h, c.line);
        h.Process();
        ReplyInTurn(owner, h, c.before);
        Reply(owner, h, c.blocked);
        Reply(owner, h, "");
        EXPECT_EQ(h.Phase, c.phase) << c.line << " " << c.blocked;
        EXPECT_EQ(owner.RxBuffer, c.blocked);
        EXPECT_TRUE(owner.Of("error:").empty());
    }
}

TEST_F(ProgPsd, BankIdentificationAndF)
{
    Offer(H, "D5");
    H.Process();
    EXPECT_EQ(Owner.Wire, "D5");
    // The dot answers the command and the 4 stays in the buffer. The next chunk completes it to
    // "4F.", which gives the ID, and "more" is discarded.
    Reply(Owner, H, ".4");
    EXPECT_EQ(H.Phase, TProgPsd::phIdentify);
    Reply(Owner, H, "F.more");
    EXPECT_EQ(H.Phase, TProgPsd::phFinish);
    EXPECT_EQ(Owner.RxBuffer, "");
    H.Process();
    EXPECT_EQ(H.Phase, TProgPsd::phIdle);
    EXPECT_EQ(Owner.Of("info:"), (std::vector<std::string>{"Extract ID Keyb", "ID Number : 4F"}));
    EXPECT_EQ(Owner.Wire, "D5");
    EXPECT_EQ(Owner.Log.back(), "busy:0");

    Owner.Clear();
    H.UpdateAllowed = false; // only "P" looks at it
    Offer(H, "F7");
    H.Process();
    Reply(Owner, H, ".");
    H.Process();
    EXPECT_EQ(H.Phase, TProgPsd::phIdle);
    EXPECT_EQ(Owner.Wire, "F7");
    EXPECT_EQ(Owner.Log, (std::vector<std::string>{"busy:1", "send:F7", "busy:0"}));
}

// A reset clears Busy without logging busy:0, so an owner that resets the handler cannot wait for
// that report.
TEST_F(ProgPsd, ResetStateAbandonsTheCommandSilently)
{
    StartUpload("P3 keyb.hex");
    Owner.Clear();
    H.ResetState();
    EXPECT_EQ(H.Phase, TProgPsd::phIdle);
    EXPECT_FALSE(H.Busy);
    EXPECT_TRUE(H.HexLines.empty());
    EXPECT_TRUE(Owner.Log.empty());
}

} // namespace
} // namespace vardex
