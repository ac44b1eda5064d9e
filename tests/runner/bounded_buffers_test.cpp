/*
 * Feeds more data than the limits allow into the runner's receive buffer and into the memo, and
 * checks that the newest part survives. The memo keeps counting the lines it has dropped, so a
 * subscriber can follow by line number: GetAppendedCount is the number after the last line and
 * GetFirstKept the number of the oldest one still held. TNumberedView is such a subscriber and
 * must see each line once, in order.
 */
#include <string>
#include <vector>

#include "runner/controls.h"
#include "runner_fixture.h"

namespace vardex::test {
namespace {

constexpr std::size_t RxLimit = 64 * 1024;

// A device at the wrong speed between runs: a stream of bytes that never
// forms a reply and that no step consumes.
TEST_F(RunnerTest, NoiseKeepsOnlyTheNewest64KiBAndTheNextRunStillHandshakes)
{
    CreateForm("NP\n");
    Tick();
    std::string Sent;
    for (int Chunk = 0; Chunk < 40; ++Chunk) {
        std::string Noise(5000, '\0');
        // Yields letters A to W, so neither "%" nor "." occurs. The chunk number shifts the
        // pattern, which lets the comparison below notice a buffer that kept the wrong part.
        for (std::size_t I = 0; I < Noise.size(); ++I) Noise[I] = static_cast<char>('A' + (Chunk * 7 + I) % 23);
        Form->PortReceive(Noise);
        Sent += Noise;
        ASSERT_LE(Form->RxBuffer.size(), RxLimit);
    }
    ASSERT_EQ(Form->RxBuffer.size(), RxLimit);
    EXPECT_EQ(Form->RxBuffer, Sent.substr(Sent.size() - RxLimit));
    // 40 chunks of 5000 bytes make 200000, of which 65536 stay and 134464 are counted as dropped.
    EXPECT_EQ(Form->RxDroppedBytes, Sent.size() - RxLimit);

    StartRun();
    Handshake();
    EXPECT_EQ(Form->DeviceID, 0x1A2B);
}

// A front end that prints lines by number, as the terminal and the window do.
struct TNumberedView {
    explicit TNumberedView(TMemo& TheMemo) : Memo(TheMemo)
    {
        // The callback holds this, so the view must not be moved, and Memo must not notify once
        // the view is gone.
        Memo.Subscribe([this] {
            for (; Next < Memo.GetAppendedCount(); ++Next) {
                ASSERT_GE(Next, Memo.GetFirstKept()) << "a line was dropped before it was shown";
                Shown.push_back(Memo.GetLines()[Next - Memo.GetFirstKept()]);
            }
        });
    }
    TMemo& Memo;
    std::size_t Next = 0;
    std::vector<std::string> Shown;
};

TEST(MemoLimit, KeepsTheNewestLinesAndNumbersEveryLineOnce)
{
    struct TCase {
        std::size_t Max;
        int Appends;
        std::size_t Kept;
    };
    // A limit of 0 means no limit, as the 7000 lines kept show.
    for (const TCase& C :
         std::vector<TCase>{{0, 7000, 7000}, {5000, 4999, 4999}, {5000, 5000, 5000}, {5000, 12345, 5000}, {1, 3, 1}}) {
        TMemo Memo;
        Memo.SetMaxLines(C.Max);
        TNumberedView View(Memo);
        for (int I = 0; I < C.Appends; ++I) Memo.Append("line " + std::to_string(I));
        ASSERT_EQ(Memo.GetLines().size(), C.Kept) << C.Max << " " << C.Appends;
        EXPECT_EQ(Memo.GetLines().back(), "line " + std::to_string(C.Appends - 1));
        EXPECT_EQ(Memo.GetLines().front(), "line " + std::to_string(C.Appends - static_cast<int>(C.Kept)));
        EXPECT_EQ(Memo.GetAppendedCount(), static_cast<std::size_t>(C.Appends));
        ASSERT_EQ(View.Shown.size(), static_cast<std::size_t>(C.Appends));
        for (int I = 0; I < C.Appends; ++I) ASSERT_EQ(View.Shown[I], "line " + std::to_string(I));
    }
}

TEST(MemoLimit, LoweringTheLimitDropsOldLinesAndClearStartsTheNumberingAgain)
{
    TMemo Memo;
    for (int I = 0; I < 10; ++I) Memo.Append(std::to_string(I));
    // Lowering the limit trims at once, without waiting for the next Append.
    Memo.SetMaxLines(3);
    EXPECT_EQ(Memo.GetLines(), (std::vector<std::string>{"7", "8", "9"}));
    EXPECT_EQ(Memo.GetFirstKept(), 7u);
    Memo.Clear();
    EXPECT_EQ(Memo.GetAppendedCount(), 0u);
    Memo.Append("after");
    EXPECT_EQ(Memo.GetAppendedCount(), 1u);
    EXPECT_EQ(Memo.GetFirstKept(), 0u);
    EXPECT_EQ(Memo.GetLines(), std::vector<std::string>{"after"});
}

} // namespace
} // namespace vardex::test
