/*
 * Runs TProgBoot through its two kinds of line against a fake device: "SYN", the handshake that
 * identifies the device, and "PB", the upload of a boot image. An upload is checked first and then
 * goes through "PB", the erase, the HEX lines and a checksum record, with a "." from the device
 * moving it on. Files are written to a test directory in SetUp, which BaseDir has to point to
 * before a line is processed. The tests share one handler, owner and set of files, so a failed
 * handler is reset before it is used again.
 */
#include "handlers/progboot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_owner.h"

namespace vardex {
namespace {

using handler_test::AcceptAll;
using handler_test::ExpectParkedWithError;
using handler_test::Offer;
using handler_test::Refuse;
using handler_test::Reply;
using handler_test::ReplyInTurn;
using handler_test::TFakeOwner;
using handler_test::THexFiles;
using handler_test::TReplies;
using handler_test::WithLineEnd;

// A boot image: one byte pair at 0x4000; sum over 0x4000-0x5FFF is 0xDE35.
const std::vector<std::string> BootFile = {":020000040000FA", ":0240000011228B", ":00000001FF"};
// The sum counts the bytes the file leaves out as FF: 8190 * 0xFF + 0x11 + 0x22 = 0x1FDE35, of
// which the low 16 bits, DE35, are sent. The record's own last byte makes its sum zero:
// 02+0C+DE+35 is 0x121, and 0x100 - 0x21 is 0xDF.
const std::string BootRecord = ":0200000CDE35DF";

class ProgBoot : public ::testing::Test {
protected:
    THexFiles Files{"progboot"};
    TProgBoot H;
    TFakeOwner Owner;

    void SetUp() override
    {
        Owner.Bind(H);
        H.BaseDir = Files.Dir();
        Files.Write("boot.hex", BootFile);
        Files.Write("empty.hex", {});
        // Has lines but no record, so a check that merely looks for an empty list of lines would
        // miss it.
        Files.Write("blank.hex", {"", " \t", ""});
        Files.Write("bad.hex", {BootFile[0], ":0240000011228C", BootFile[2]});
        // Lacks the end-of-file record, as a file that was not copied to its end would.
        Files.Write("cut.hex", {BootFile[0], BootFile[1]});
        std::filesystem::create_directory(Files.Dir() + "folder.hex");
    }

    // Offers Line and runs it up to the upload (the first line sent).
    void StartUpload(const std::string& Line)
    {
        Offer(H, Line);
        ASSERT_EQ(H.Phase, TProgBoot::phLoadFile);
        H.Process();
        ASSERT_EQ(H.Phase, TProgBoot::phAnswerPB) << Owner.LastError();
        Reply(Owner, H, ".");
        Reply(Owner, H, ".");
        ASSERT_EQ(H.Phase, TProgBoot::phUpload);
    }

    // Answers "." to every phase that waits for the device, until Phase is Until.
    void AnswerDots(TProgBoot& Handler, TFakeOwner& Device, uint8_t Until = TProgBoot::phIdle)
    {
        // A full upload of boot.hex takes nine turns after "PB" is sent, so 20 leaves room and
        // still ends the loop when the handler is stuck.
        for (int i = 0; i < 20 && Handler.Phase != Until; ++i) {
            // phSendChecksum and phFinish go on without the device. A "." given there could be
            // left over and be taken for the answer to a later phase, so they get an empty reply,
            // which just runs the step.
            const bool waits = Handler.Phase != TProgBoot::phSendChecksum && Handler.Phase != TProgBoot::phFinish;
            Reply(Device, Handler, waits ? "." : "");
        }
        EXPECT_EQ(Handler.Phase, Until);
    }

    void ExpectFailed(const std::string& Message)
    {
        ExpectParkedWithError(H, Owner, Message);
        // A failure also has to drop the loaded file, so that no lines linger for a later command.
        EXPECT_TRUE(H.HexLines.empty());
    }
};

// Blanks between P and B are skipped, tabs included, and the file name may follow the B directly.
// Case matters, and "P" with a digit is left alone.
TEST_F(ProgBoot, Recognition)
{
    const struct {
        std::string line;
        uint8_t phase;
    } cases[] = {
        {"SYN", TProgBoot::phWaitPercent},
        {"SYNC", TProgBoot::phWaitPercent},
        {"PB boot.hex", TProgBoot::phLoadFile},
        {"P B boot.hex", TProgBoot::phLoadFile},
        {"PBboot.hex", TProgBoot::phLoadFile},
        {"P\tB x", TProgBoot::phLoadFile},
        {"P8 image.hex", TProgBoot::phIdle},
        {"P0 keyb.hex", TProgBoot::phIdle},
        {"pb boot.hex", TProgBoot::phIdle},
        {"P", TProgBoot::phIdle},
        {"syn", TProgBoot::phIdle},
        {"RS", TProgBoot::phIdle},
    };
    for (const auto& c : cases) {
        TProgBoot h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, c.line);
        EXPECT_EQ(h.Phase, c.phase) << c.line;
        EXPECT_TRUE(owner.Wire.empty());
        const bool recognised = c.phase != TProgBoot::phIdle;
        EXPECT_EQ(owner.Log, recognised ? std::vector<std::string>{"busy:1"} : std::vector<std::string>{}) << c.line;
    }
    // The fixture's handler is still idle here; only the flag set by hand keeps "SYN" out.
    H.Busy = true;
    Offer(H, "SYN");
    EXPECT_EQ(H.Phase, TProgBoot::phIdle);
}

TEST_F(ProgBoot, HandshakeAndIdentification)
{
    Offer(H, "SYN");
    Reply(Owner, H, "noise");
    EXPECT_EQ(H.Phase, TProgBoot::phWaitPercent);
    EXPECT_EQ(Owner.RxBuffer, ""); // dropped one by one
    // What comes before the "%" is thrown away, and the "%" signs after the first are dropped too,
    // so exactly one "%" goes back.
    Reply(Owner, H, "ab%%%");
    EXPECT_EQ(Owner.Wire, "%");
    EXPECT_EQ(Owner.RxBuffer, "");
    EXPECT_EQ(H.Phase, TProgBoot::phWaitDot);

    Reply(Owner, H, "x.y.");
    EXPECT_EQ(Owner.Wire, "%2828"); // every "." in the text is answered
    EXPECT_EQ(Owner.Of("info:"), (std::vector<std::string>{"Verify Device Type", "Verify Device Type"}));
    EXPECT_EQ(Owner.RxBuffer, "");
    EXPECT_EQ(H.Phase, TProgBoot::phDeviceType);

    // The "." confirms the device type; the characters behind it already belong to the
    // identification and must survive the change of phase.
    Reply(Owner, H, ".1234AB");
    EXPECT_EQ(H.Phase, TProgBoot::phIdentify);
    EXPECT_EQ(Owner.RxBuffer, "1234AB");
    H.Process();
    EXPECT_EQ(H.Phase, TProgBoot::phIdentify);
    // The buffer now holds "1234ABCD5678.rest". The answer is complete with the "." in 13th place,
    // the device ID is its characters 5 to 8, and the rest is discarded.
    Reply(Owner, H, "CD5678.rest");
    EXPECT_EQ(H.Phase, TProgBoot::phFinish);
    EXPECT_EQ(Owner.RxBuffer, "");
    EXPECT_EQ(H.DeviceID, 0xABCD);
    // Just the last four events, as the log also holds those of the handshake. The logged id 43981
    // is 0xABCD in decimal.
    const std::vector<std::string> tail(Owner.Log.end() - 4, Owner.Log.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"info:Boot Checksum : B234", "info:Device ID : ABCD", "id:43981", "option"}));
    H.Process();
    EXPECT_EQ(H.Phase, TProgBoot::phIdle);
    EXPECT_FALSE(H.Busy);
    EXPECT_EQ(Owner.Wire, "%2828");
}

// An answer counts when its first "." is the 13th character; in the second row it is the 9th and
// in the last the 14th. In the rows that complete, the checksum shown is the first four digits
// plus A000, so 1234 gives B234. A lower case ID is shown as received but yields 0 as its number.
TEST_F(ProgBoot, IdentificationTexts)
{
    const struct {
        std::string reply, checksum, id;
        int32_t deviceId;
    } cases[] = {
        {"1234ABCD5678.", "B234", "ABCD", 0xABCD},
        {"0000FFFF....", "", "", -1}, // first "." is not the 13th: never completes
        {"0000FFFFxxxx.", "A000", "FFFF", 0xFFFF},
        {"1234abcd5678.", "B234", "abcd", 0}, // lower case is no hexadecimal digit
        {"12345678ABCDE.", "", "", -1},
    };
    for (const auto& c : cases) {
        TProgBoot h;
        TFakeOwner owner;
        owner.Bind(h);
        Offer(h, "SYN");
        Reply(owner, h, "%");
        Reply(owner, h, ".");
        Reply(owner, h, ".");
        ASSERT_EQ(h.Phase, TProgBoot::phIdentify);
        owner.Clear();
        Reply(owner, h, c.reply);
        // -1 marks the rows that do not complete: the handler must go on waiting with the text
        // untouched.
        if (c.deviceId < 0) {
            EXPECT_EQ(h.Phase, TProgBoot::phIdentify) << c.reply;
            EXPECT_EQ(owner.RxBuffer, c.reply);
            continue;
        }
        EXPECT_EQ(owner.Of("info:"), (std::vector<std::string>{"Boot Checksum : " + c.checksum, "Device ID : " + c.id}))
            << c.reply;
        EXPECT_EQ(h.DeviceID, c.deviceId);
    }
}

// "X" in place of the third answer, the one that confirms the device type, fails the command.
TEST_F(ProgBoot, WrongDeviceType)
{
    Offer(H, "SYN");
    Reply(Owner, H, "%");
    Reply(Owner, H, ".");
    Reply(Owner, H, "X");
    ExpectFailed("Bad type of device !!!");
}

TEST_F(ProgBoot, UploadSendsLinesAndChecksumRecord)
{
    Offer(H, "PB boot.hex");
    H.Process();
    EXPECT_EQ(Owner.Wire, "PB");
    EXPECT_EQ(H.MaxProgress, 5);
    EXPECT_EQ(H.ChecksumText, "");
    EXPECT_EQ(H.HexLines, BootFile);
    AnswerDots(H, Owner);
    EXPECT_EQ(Owner.RxBuffer, "");
    EXPECT_FALSE(H.Busy);
    EXPECT_TRUE(H.HexLines.empty());
    const std::vector<std::string> sent = {"PB",
                                           WithLineEnd(BootFile[0]),
                                           WithLineEnd(BootFile[0]),
                                           WithLineEnd(BootFile[1]),
                                           WithLineEnd(BootFile[2]),
                                           WithLineEnd(BootRecord)};
    EXPECT_EQ(Owner.Sent, sent);
    EXPECT_EQ(Owner.Count("step"), 5u);
    EXPECT_EQ(Owner.Of("max:"), std::vector<std::string>{"5"});
    EXPECT_EQ(Owner.Of("info:"),
              (std::vector<std::string>{"Erase Extended Boot", "Upload Extended Boot", "Verify Checksum"}));
    EXPECT_EQ(Owner.Log.back(), "busy:0");
}

TEST_F(ProgBoot, RepliesMergedIntoOneChunkAreTakenOnePerStep)
{
    Offer(H, "P B  boot.hex");
    H.Process();
    // Six answers at once: one for "PB", one for the erase and four for the lines. A step takes
    // one of them, so after five steps five texts have been sent and one "." remains.
    Owner.RxBuffer = "......";
    for (int i = 0; i < 5; ++i) H.Process();
    EXPECT_EQ(H.Phase, TProgBoot::phUpload);
    EXPECT_EQ(Owner.RxBuffer, ".");
    EXPECT_EQ(Owner.Sent.size(), 5u);
    H.Process();
    EXPECT_EQ(H.Phase, TProgBoot::phSendChecksum);
    EXPECT_EQ(Owner.RxBuffer, "");
    // The last "." sent nothing by itself; the record needs this further step, which waits for no
    // answer.
    H.Process();
    EXPECT_EQ(Owner.Sent.back(), WithLineEnd(BootRecord));
}

TEST_F(ProgBoot, ChecksumTextFromTheLineReplacesTheImageSum)
{
    // Either case is sent as written; the record's own checksum reads both alike.
    const struct {
        // For 1A2B the record's checksum is 0x100 - (02+0C+1A+2B) = 0x100 - 0x53 = 0xAD, and the
        // same for 1a2b.
        std::string line, text, record;
    } cases[] = {
        {"PB boot.hex 1A2B", "1A2B", ":0200000C1A2BAD"},
        {"PBboot.hex   1a2b  ", "1a2b", ":0200000C1a2bAD"},
    };
    for (const auto& c : cases) {
        TProgBoot h;
        TFakeOwner owner;
        owner.Bind(h);
        h.BaseDir = Files.Dir();
        Offer(h, c.line);
        h.Process();
        EXPECT_EQ(h.ChecksumText, c.text) << c.line;
        // Stops once the record is out, so that it is the last text sent.
        AnswerDots(h, owner, TProgBoot::phAnswerChecksum);
        EXPECT_EQ(owner.Sent.back(), WithLineEnd(c.record)) << c.line;
    }
}

TEST_F(ProgBoot, BlankLinesAndPaddingAreNeitherSentNorCounted)
{
    // Padding passes the check, which trims; sent, it made the device ask
    // for the record again until the retries ran out.
    Files.Write("spaced.hex",
                {"", BootFile[0] + "\x1A", " \t ", "\t " + BootFile[1] + " ", " " + BootFile[2] + "\x1A\r", ""});
    Offer(H, "PB spaced.hex");
    H.Process();
    // As many as for boot.hex itself: the blank lines must not lengthen the progress.
    EXPECT_EQ(H.MaxProgress, 5);
    AnswerDots(H, Owner);
    EXPECT_EQ(Owner.Sent.size(), 6u);
    EXPECT_EQ(Owner.Sent.back(), WithLineEnd(BootRecord));
    // Two line ends in a row would mean that a blank line had been sent.
    EXPECT_EQ(Owner.Wire.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(Owner.Wire.find(" \t"), std::string::npos);
    EXPECT_TRUE(Owner.Of("error:").empty()) << Owner.LastError();
    EXPECT_EQ(Owner.Wire, "PB" + WithLineEnd(BootFile[0]) + WithLineEnd(BootFile[0]) + WithLineEnd(BootFile[1]) +
                              WithLineEnd(BootFile[2]) + WithLineEnd(BootRecord));
}

TEST_F(ProgBoot, ResendRequests)
{
    StartUpload("PB boot.hex");
    Reply(Owner, H, "R"); // first reply of the upload: line 0 again
    Reply(Owner, H, ".");
    Reply(Owner, H, "R");
    Reply(Owner, H, ".");
    Reply(Owner, H, ".");
    const std::vector<std::string> lines(Owner.Sent.begin() + 1, Owner.Sent.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{WithLineEnd(BootFile[0]), WithLineEnd(BootFile[0]), WithLineEnd(BootFile[0]),
                                        WithLineEnd(BootFile[0]), WithLineEnd(BootFile[1]), WithLineEnd(BootFile[2])}));
    // The "." between the two requests does not set the count back; it covers the whole command.
    EXPECT_EQ(H.RetryCount, 2);

    Reply(Owner, H, ".");
    // Sends the checksum record, which needs a step but no answer.
    Reply(Owner, H, "");
    ASSERT_EQ(H.Phase, TProgBoot::phAnswerChecksum);
    const std::size_t sent = Owner.Sent.size();
    Reply(Owner, H, "R"); // not answered after the checksum record
    Reply(Owner, H, "");
    EXPECT_EQ(H.Phase, TProgBoot::phAnswerChecksum);
    EXPECT_EQ(Owner.Sent.size(), sent);
    EXPECT_EQ(Owner.RxBuffer, "R");
}

TEST_F(ProgBoot, ThreeHundredResendsPerCommand)
{
    // Two commands with 300 requests each must both succeed, which they could not if the second
    // went on counting from the first.
    for (int command = 0; command < 2; ++command) {
        Owner.Clear();
        StartUpload("PB boot.hex");
        for (int i = 0; i < 300; ++i) Reply(Owner, H, "R");
        EXPECT_EQ(H.Phase, TProgBoot::phUpload);
        EXPECT_EQ(Owner.Sent.size(), 302u); // "PB", line 0, 300 resends
        AnswerDots(H, Owner);               // the next command counts from 0 again
        EXPECT_TRUE(Owner.Of("error:").empty());
    }
    StartUpload("PB boot.hex");
    for (int i = 0; i < 300; ++i) Reply(Owner, H, "R");
    const std::size_t sent = Owner.Sent.size();
    // Request 301 is one too many: it fails the command and the line is not sent again.
    Reply(Owner, H, "R");
    ExpectFailed("Too Many Transmission Error !!!");
    EXPECT_EQ(Owner.Sent.size(), sent);
}

TEST_F(ProgBoot, Failures)
{
    // Accepted by the device: "PB", the erase, then one "." per line of
    // BootFile and one for line 0, which goes out twice.
    const std::size_t throughUpload = 2 + BootFile.size() + 1;
    const struct {
        // Rows without replies fail in the first step, on the file or the checksum text. In the
        // others the number of accepted answers decides which exchange meets the refusal.
        std::string line;
        TReplies replies;
        std::string message;
        std::vector<std::string> sent; // without the HEX lines
    } cases[] = {
        {"PB missing.hex 1A2B", {}, Files.Dir() + "missing.hex 1A2B File not found !!!", {}},
        {"PB", {}, Files.Dir() + " is not a regular file !!!", {}}, // names the directory itself
        {"PB boot.hex", Refuse("I"), "Instruction unknown", {"PB"}},
        {"PB boot.hex", AcceptAll(1).ThenRefuse("X"), "Error while erasing !!!", {"PB"}},
        // Found before "PB": the device never erases for a file it cannot take.
        {"PB empty.hex", {}, "Boot File Empty !!!", {}},
        {"PB blank.hex", {}, "Boot File Empty !!!", {}},
        {"PB bad.hex", {}, "Bad HEX record in " + Files.Dir() + "bad.hex line : 2", {}},
        {"PB cut.hex", {}, "No end-of-file record in " + Files.Dir() + "cut.hex", {}},
        {"PB folder.hex", {}, Files.Dir() + "folder.hex is not a regular file !!!", {}},
        {"PB boot.hex 1A2B ; rev 2", {}, "Invalid checksum : 1A2B ; rev 2", {}},
        {"PB boot.hex 1A2", {}, "Invalid checksum : 1A2", {}},
        {"PB boot.hex 1A2G", {}, "Invalid checksum : 1A2G", {}},
        {"PB boot.hex", AcceptAll(3).ThenRefuse("X"), "Error while writing!!!", {"PB"}},
        {"PB boot.hex", AcceptAll(throughUpload).ThenNothing().ThenRefuse("X"), "Checksum Error", {"PB"}},
    };
    for (const auto& c : cases) {
        // The row before has left the handler in phFailed, where it would ignore this line.
        H.ResetState();
        Owner.Clear();
        Owner.RxBuffer.clear();
        Offer(H, c.line);
        H.Process();
        ReplyInTurn(Owner, H, c.replies);
        ExpectFailed(c.message);
        ASSERT_FALSE(Owner.Sent.empty() && !c.sent.empty()) << c.line;
        // Compares the start of what was sent, because HEX lines may follow "PB"; min keeps the
        // range inside a shorter list.
        EXPECT_EQ(std::vector<std::string>(Owner.Sent.begin(),
                                           Owner.Sent.begin() + std::min(Owner.Sent.size(), c.sent.size())),
                  c.sent);
        EXPECT_EQ(Owner.RxBuffer, "") << c.line;
        if (c.sent.empty()) {
            EXPECT_TRUE(Owner.Wire.empty()) << c.line;
        }
        // parked until reset
        Owner.Clear();
        Offer(H, "SYN");
        EXPECT_EQ(H.Phase, TProgBoot::phFailed);
        EXPECT_TRUE(Owner.Log.empty());
    }
    H.ResetState();
    Owner.Clear();
    Offer(H, "PB empty.hex");
    H.Process();
    // The handler reports that it is no longer busy before it reports the error, so whoever
    // handles the error finds it already released.
    EXPECT_EQ(Owner.Log, (std::vector<std::string>{"busy:1", "busy:0", "error:Boot File Empty !!!"}));
}

// An answer that has no meaning in the current phase stays in the buffer and holds the command
// there, without an error. "I" refuses "PB" and "R" asks for a line again, but neither fits the
// erase.
TEST_F(ProgBoot, UnexpectedRepliesBlock)
{
    Offer(H, "PB boot.hex");
    H.Process();
    Reply(Owner, H, "X"); // "X" to "PB"
    EXPECT_EQ(H.Phase, TProgBoot::phAnswerPB);
    Owner.RxBuffer = ".";
    H.Process();
    for (const std::string r : {"I", "R"}) { // during the erase
        Owner.RxBuffer = r;
        H.Process();
        EXPECT_EQ(H.Phase, TProgBoot::phErase);
        EXPECT_EQ(Owner.RxBuffer, r);
    }
}

// The reset comes in the middle of an upload: the loaded lines are dropped, and neither "busy:0"
// nor an error is logged.
TEST_F(ProgBoot, ResetStateAbandonsTheCommandSilently)
{
    StartUpload("PB boot.hex");
    Owner.Clear();
    H.ResetState();
    EXPECT_EQ(H.Phase, TProgBoot::phIdle);
    EXPECT_FALSE(H.Busy);
    EXPECT_TRUE(H.HexLines.empty());
    EXPECT_TRUE(Owner.Log.empty());
}

} // namespace
} // namespace vardex
