// Prepare against the run: the same line, prepared on one handler and run on
// a fresh one up to its first send, must come out the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>

#include "fake_owner.h"
#include "handlers/InstCourante.h"
#include "handlers/progboot.h"
#include "handlers/progpsd.h"
#include "hex/hex.h"

namespace vardex {
namespace {

using handler_test::Offer;
using handler_test::Reply;
using handler_test::TFakeOwner;
using handler_test::THexFiles;

// Ignored means the handler does not take the line, Runs that its first step leaves no error, and
// Fails that it takes the line but the first step ends in an error.
enum class TOutcome { Ignored, Runs, Fails };

struct TLineCase {
    std::string Line;
    TOutcome Outcome;
};

class PrepareAgreesWithTheRun : public ::testing::Test {
protected:
    THexFiles Files{"prepare"};

    void SetUp() override
    {
        Files.Write("boot.hex", {":020000040000FA", ":0240000011228B", ":00000001FF"});
        Files.Write("keyb.hex", {":048000000102030472", ":00000001FF"});
        // Blank lines stand between the records, and the two data bytes lie far apart, at 0x0010
        // and 0x8010, so counts and sums have to skip the one and cope with the other.
        Files.Write("split.hex", {"", ":0100100011DE", " ", ":01801000224D", ":00000001FF"});
        Files.Write("my bank.hex", {":048000000102030472", ":00000001FF"});
        Files.Write("empty.hex", {});
        // The second record is off by one: 02+40+00+00+11+22 is 0x75, so its checksum would have
        // to be 8B and not 8C.
        Files.Write("bad.hex", {":048000000102030472", ":0240000011228C"});
        // A directory named like a HEX file: finding the name is not enough, the handler also has
        // to see that it is no regular file.
        std::filesystem::create_directory(Files.Dir() + "folder.hex");
    }

    // The file settings are compiled only for handlers derived from THexProgrammer; for the others
    // the branch is discarded, so they need no such members. The upload event is logged among the
    // sends, which lets a test check its place in the order.
    template <class THandler>
    void Bind(THandler& H, TFakeOwner& Owner) const
    {
        Owner.Bind(H);
        if constexpr (std::is_base_of_v<THexProgrammer, THandler>) {
            H.BaseDir = Files.Dir();
            H.OnUploadStart = [&Owner](TGestionnaire&) { Owner.Log.push_back("upload"); };
        }
    }

    // Prepares every line on one handler, so that whatever a line leaves
    // behind shows on the next, and runs each on a fresh one; Check then
    // compares what goes beyond the error.
    template <class THandler, class TCheck>
    void ExpectAgreement(const std::vector<TLineCase>& Cases, TCheck Check)
    {
        THandler prep;
        TFakeOwner prepOwner;
        Bind(prep, prepOwner);
        if constexpr (std::is_same_v<THandler, TInstCrt>)
            prep.TickCount = [] {
                // Reading the clock while preparing would tie the result to a moment that has
                // nothing to do with the run.
                ADD_FAILURE() << "the tick is read by the run only";
                return 0u;
            };
        for (const TLineCase& c : Cases) {
            SCOPED_TRACE(c.Line);
            prepOwner.Clear();
            // prep is not reset between lines, although a failing one leaves it in phFailed.
            // Prepare therefore has to work from that phase too, unlike an offered line.
            const TLinePreparation prepared = prep.Prepare(c.Line);

            THandler run;
            TFakeOwner runOwner;
            Bind(run, runOwner);
            if constexpr (std::is_same_v<THandler, TProgPsd>) run.UpdateAllowed = true;
            Offer(run, c.Line);
            EXPECT_EQ(prepared.Taken, run.Busy);
            EXPECT_EQ(prepared.Taken, c.Outcome != TOutcome::Ignored);
            // A single step is enough: it ends either with the first send or with the error that
            // Prepare should have foreseen.
            if (run.Busy) run.Process();

            EXPECT_EQ(prepared.Error, run.ErrorText);
            EXPECT_EQ(prepared.Error.empty(), c.Outcome != TOutcome::Fails) << prepared.Error;
            EXPECT_EQ(prep.ErrorText, prepared.Error);
            EXPECT_EQ(prepOwner.Of("error:"), runOwner.Of("error:"));
            // Preparing may report an error but must have no other outward effect: nothing sent,
            // no upload announced, no information shown.
            EXPECT_EQ(prepOwner.Wire, "");
            EXPECT_EQ(prepOwner.Count("upload"), 0u);
            EXPECT_TRUE(prepOwner.Of("info:").empty());
            EXPECT_FALSE(prep.Busy);
            // The handler ends not busy, in idle or failed, and never in the phase from which a
            // run would go on.
            EXPECT_EQ(prep.Phase, prepared.Error.empty() ? THandler::phIdle : THandler::phFailed);
            Check(prepared, run, runOwner);
        }
    }
};

// The run's upload, from "PB" or "P" and the digit to the checksum record,
// against what Prepare said it would be.
template <class THandler>
void ExpectUploadAsPrepared(const TLinePreparation& Prepared, THandler& Run, TFakeOwner& Owner)
{
    // Lines without an upload, such as "SYN" or "D5", and lines that failed arrive here with an
    // empty command, and must then have no file name either.
    if (Prepared.UploadCommand.empty()) {
        EXPECT_EQ(Owner.Count("upload"), 0u);
        EXPECT_EQ(Prepared.FileName, "");
        return;
    }
    // Guards the index below, which would run off the front of a log with fewer than two entries.
    ASSERT_GE(Owner.Log.size(), 2u);
    EXPECT_EQ(Owner.Log[Owner.Log.size() - 2], "upload");
    EXPECT_EQ(Owner.Log.back(), "send:" + Prepared.UploadCommand);
    EXPECT_EQ(Run.HexFileName, Prepared.FileName);
    // Counted again from the lines the run has loaded, so the two handlers' views of the file are
    // compared and not one result with itself.
    const THexDataCount count = CountHexData(Run.HexLines);
    EXPECT_EQ(count.Bytes, Prepared.Bytes);
    EXPECT_EQ(count.Records, Prepared.Records);

    std::string record;
    Run.OnChecksumRecordSent = [&record](TGestionnaire& S) { record = S.SendText; };
    // Answers "." until the checksum record appears. The limit of 20 keeps a stuck handler from
    // looping forever; the record then stays empty and the check below fails.
    for (int i = 0; i < 20 && record.empty(); ++i) Reply(Owner, Run, ".");
    // A checksum written on the line takes precedence over the one computed from the file. With
    // "1A2B" the expected record is ":0200000C1A2BAD", since 02+0C+1A+2B is 0x53 and 0x100 - 0x53
    // is 0xAD.
    const std::string sum = Prepared.LineChecksum.empty() ? Prepared.FileChecksum : Prepared.LineChecksum;
    EXPECT_EQ(record, BuildHexRecord(0x0C, 0x0000, sum) + "\r\n");
}

TEST_F(PrepareAgreesWithTheRun, BootLines)
{
    // Failing rows stand in front of good ones on purpose: "PB boot.hex 1A2B" follows a refused
    // checksum, so text or an error left in the prepared handler would show there.
    ExpectAgreement<TProgBoot>(
        {
            {"PB boot.hex", TOutcome::Runs},
            {"P B  boot.hex 1a2B", TOutcome::Runs},
            {"PBboot.hex", TOutcome::Runs},
            {"PB missing.hex 1A2B", TOutcome::Fails},
            {"PB", TOutcome::Fails},
            {"PB empty.hex", TOutcome::Fails},
            {"PB bad.hex", TOutcome::Fails},
            {"PB folder.hex", TOutcome::Fails},
            {"PB boot.hex 1A2", TOutcome::Fails},
            {"PB boot.hex 1A2B ; rev 2", TOutcome::Fails},
            {"PB boot.hex 1A2B", TOutcome::Runs},
            {"SYN", TOutcome::Runs},
            {"P3 keyb.hex", TOutcome::Ignored},
            {"RS", TOutcome::Ignored},
        },
        [](const TLinePreparation& Prepared, TProgBoot& Run, TFakeOwner& Owner) {
            EXPECT_EQ(Prepared.LineChecksum, Run.ChecksumText);
            ExpectUploadAsPrepared(Prepared, Run, Owner);
        });
}

TEST_F(PrepareAgreesWithTheRun, BankLines)
{
    // Prepare never refuses for UpdateAllowed: the run, allowed here, shows
    // what else a line may meet.
    ExpectAgreement<TProgPsd>(
        {
            {"P3 keyb.hex", TOutcome::Runs},
            {"P 0 split.hex", TOutcome::Runs},
            {"P7 split.hex", TOutcome::Runs},
            {"P 2 my bank.hex", TOutcome::Runs},
            {"P0 missing.hex", TOutcome::Fails},
            {"P0", TOutcome::Fails},
            {"P3 empty.hex", TOutcome::Fails},
            {"P3 bad.hex", TOutcome::Fails},
            {"P3 folder.hex", TOutcome::Fails},
            {"D5", TOutcome::Runs},
            {"F7", TOutcome::Runs},
            {"P8 keyb.hex", TOutcome::Ignored},
            {"PB boot.hex", TOutcome::Ignored},
            {"FI", TOutcome::Ignored},
        },
        [](const TLinePreparation& Prepared, TProgPsd& Run, TFakeOwner& Owner) {
            // A bank line has no checksum of its own, so the upload must end with the sum of the
            // file.
            EXPECT_EQ(Prepared.LineChecksum, "");
            ExpectUploadAsPrepared(Prepared, Run, Owner);
        });
}

TEST_F(PrepareAgreesWithTheRun, InstructionLines)
{
    ExpectAgreement<TInstCrt>(
        {
            {"prompt Insert the disk", TOutcome::Runs},
            {"wait 250", TOutcome::Runs},
            {"wait $FA", TOutcome::Runs},
            {"wait -1", TOutcome::Fails},
            {"wait 1x", TOutcome::Fails},
            {"wait", TOutcome::Fails},
            {"RS", TOutcome::Runs},
            {"NP", TOutcome::Runs},
            {"FI", TOutcome::Runs},
            {"V1 0203", TOutcome::Runs},
            {"V 1 0203", TOutcome::Runs},
            {"V12 0203", TOutcome::Fails},
            {"V1 020", TOutcome::Fails},
            {"V1", TOutcome::Fails},
            {"V", TOutcome::Fails},
            {"T5 0203", TOutcome::Runs},
            {"Ta 0203", TOutcome::Runs},
            {"TA", TOutcome::Runs},
            {"T", TOutcome::Fails},
            {"UV 0203", TOutcome::Runs},
            {"UV", TOutcome::Fails},
            {"UV 02030", TOutcome::Fails},
            {"SYN", TOutcome::Ignored},
            {"P3 keyb.hex", TOutcome::Ignored},
        },
        [](const TLinePreparation& Prepared, TInstCrt& Run, TFakeOwner& Owner) {
            // After one step, phAnswerT means that a T command has just gone out.
            const bool readsVersion = Run.Phase == TInstCrt::phAnswerT;
            // Holds the component as the character written on the line, not its numeric value, and
            // 0 for lines that read no version.
            EXPECT_EQ(Prepared.VersionReadOf, readsVersion ? Run.VersionReadComponent : 0);
            if (readsVersion) {
                EXPECT_EQ(Owner.Wire, std::string("T") + Prepared.VersionReadOf);
            }
            EXPECT_EQ(Prepared.UploadCommand, "");
        });
}

} // namespace
} // namespace vardex
