/*
 * Tests a serial port against a pseudo-terminal whose far end the test plays. The port's worker
 * hands received data and a lost line to the main thread, so Received and Log fill up when Feed,
 * Loop, RunPending or Close lets those hand-overs run; a test that wants an event to stay pending
 * waits for the wake and runs nothing. The cases cover message splitting, queued output, Purge,
 * Close, a hang-up and the CPU time of a quiet port.
 */
#include <algorithm>
#include <atomic>
#include <ostream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "port_fixture.h"

namespace vardex::test {
namespace {

// Gives the same pseudo-random bytes for the same seed, so a failure can be repeated. The + 1
// keeps seed 0 from starting at 0, and the top byte is used because the low bits of such a
// generator repeat after a few steps.
std::string Pattern(std::size_t Size, unsigned Seed)
{
    std::string Bytes(Size, '\0');
    uint32_t State = Seed * 2654435761u + 1;
    for (char& Byte : Bytes) {
        State = State * 1103515245u + 12345u;
        Byte = static_cast<char>(State >> 24);
    }
    return Bytes;
}

struct TDeliveryCase {
    const char* Name;
    TReceiveMode Mode;
    std::string Terminator;
    std::vector<std::string> Chunks;
    std::vector<std::string> Messages;
};

void PrintTo(const TDeliveryCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Delivery : public PortOnPty, public testing::WithParamInterface<TDeliveryCase> {};

TEST_P(Delivery, OfChunks)
{
    const TDeliveryCase& Case = GetParam();
    Port.ReceiveMode = Case.Mode;
    Port.SetTerminator(Case.Terminator);
    Port.Open();
    for (const std::string& Chunk : Case.Chunks) Feed(Chunk);
    EXPECT_EQ(Received, Case.Messages);
}

using namespace std::string_literals;

// In rmTERM a chunk releases at most one message, terminator included, and the rest waits. In
// AtMostOneMessagePerChunk the first chunk releases AB and keeps CD and EF, the bare line end
// completes EF but releases CD, and x releases EF while staying behind itself. The s suffix keeps
// the text after the embedded NULs.
INSTANTIATE_TEST_SUITE_P(
    Cases, Delivery,
    testing::Values(TDeliveryCase{"RawChunksWhole", rmRAW, "#13#10", {"AB\r\nCD", "EF"}, {"AB\r\nCD", "EF"}},
                    TDeliveryCase{"AtMostOneMessagePerChunk",
                                  rmTERM,
                                  "#13#10",
                                  {"AB\r\nCD\r\nEF", "\r\n", "x"},
                                  {"AB\r\n", "CD\r\n", "EF\r\n"}},
                    TDeliveryCase{
                        "TerminatorSplitOverChunks", rmTERM, "#13#10", {"AB\r", "\nC", "D\r\n"}, {"AB\r\n", "CD\r\n"}},
                    TDeliveryCase{"NoTerminatorNoMessage", rmTERM, "#13#10", {"AB", "C\r"}, {}},
                    TDeliveryCase{"LineFeedTerminator", rmTERM, "#10", {"A\r\nB\n", "C"}, {"A\r\n", "B\n"}},
                    TDeliveryCase{"NulTerminator", rmTERM, "#0", {"A\0B\0"s, "C"}, {"A\0"s, "B\0"s}}),
    [](const testing::TestParamInfo<TDeliveryCase>& Info) { return Info.param.Name; });

TEST_F(PortOnPty, EveryByteValuePassesUnchangedBothWays)
{
    std::string All(256, '\0');
    for (int I = 0; I < 256; ++I) All[I] = static_cast<char>(I);
    Port.ReceiveMode = rmRAW;
    Port.Open();
    Pty.Send(All);
    EXPECT_TRUE(Loop.RunUntil([&] { return AllReceived().size() >= All.size(); }));
    EXPECT_EQ(AllReceived(), All);
    Port.Write(All);
    EXPECT_EQ(Pty.Receive(All.size(), 2s), All);
}

TEST_F(PortOnPty, DataWithoutCallbackIsDropped)
{
    Port.Open();
    const auto Callback = Port.ReceiveCallBack;
    Port.ReceiveCallBack = nullptr;
    // The unfinished lo must vanish as well, or the next message would be lokept.
    Feed("lost\r\nlo");
    Port.ReceiveCallBack = Callback;
    Feed("kept\r\n");
    EXPECT_EQ(Received, (std::vector<std::string>{"kept\r\n"}));
}

TEST_F(PortOnPty, RefusedTerminatorCollectsTextUntilAValidOne)
{
    Port.Open();
    EXPECT_THROW(Port.SetTerminator("#"), EComError);
    Feed("A\r\nB");
    EXPECT_TRUE(Received.empty());
    Port.SetTerminator("#13#10");
    // This chunk makes the port look again at what it kept: the buffer is now A, a line end and
    // BC, and the first part is released.
    Feed("C");
    EXPECT_EQ(Received, (std::vector<std::string>{"A\r\n"}));
}

TEST_F(PortOnPty, WritesArriveWholeAndInOrderWhileTheFarEndReadsSlowly)
{
    Port.Open();
    std::string Expected;
    std::vector<std::string> Blocks;
    for (unsigned I = 0; I < 16; ++I) {
        Blocks.push_back(Pattern(64 * 1024, I));
        Blocks.push_back("<" + std::to_string(I) + ">");
    }
    for (const std::string& Block : Blocks) Expected += Block;

    std::string Got;
    std::thread SlowReader([&] {
        while (Got.size() < Expected.size()) {
            // Asks for no more than is still due, so the last read need not run into its time
            // limit.
            const std::string Part = Pty.Receive(std::min<std::size_t>(4096, Expected.size() - Got.size()), 10s);
            if (Part.empty()) return;
            Got += Part;
            std::this_thread::sleep_for(200us);
        }
    });
    auto Slowest = std::chrono::steady_clock::duration::zero();
    for (const std::string& Block : Blocks) {
        const auto Start = std::chrono::steady_clock::now();
        Port.Write(Block);
        Slowest = std::max(Slowest, std::chrono::steady_clock::now() - Start);
    }
    SlowReader.join();
    EXPECT_LT(Slowest, 100ms) << "Write must not wait for the line";
    ASSERT_EQ(Got.size(), Expected.size());
    EXPECT_TRUE(Got == Expected) << "bytes reordered or corrupted";
}

TEST_F(PortOnPty, PurgeDiscardsQueuedOutputAndWaitingInput)
{
    Port.Open();
    const std::string Flood = Pattern(1024 * 1024, 7);
    Port.Write(Flood); // the far end does not read: most of it stays queued
    Port.Purge();
    Port.Write("TAIL");
    std::string Got;
    while (Got.size() < 4 || Got.compare(Got.size() - 4, 4, "TAIL") != 0) {
        const std::string Part = Pty.ReceiveAvailable(2s);
        ASSERT_FALSE(Part.empty()) << "TAIL never came";
        Got += Part;
    }
    const std::size_t Kept = Got.size() - 4;
    EXPECT_LT(Kept, Flood.size() / 2);
    EXPECT_TRUE(Got.compare(0, Kept, Flood, 0, Kept) == 0) << "what got through is the start of the flood";

    const uint64_t Before = Loop.Wakes();
    Pty.Send("junk");
    ASSERT_TRUE(Loop.WaitForWake(Before));
    Port.Purge(); // the event is pending; it finds the queue empty
    MainThread().RunPending();
    EXPECT_TRUE(Received.empty());
    Feed("ok\r\n");
    EXPECT_EQ(Received, (std::vector<std::string>{"ok\r\n"}));
}

TEST_F(PortOnPty, DataArrivingWhileCloseWaitsIsDeliveredBeforeTheClose)
{
    Port.Open();
    const uint64_t Before = Loop.Wakes();
    Pty.Send("late\r\n");
    ASSERT_TRUE(Loop.WaitForWake(Before)); // the worker waits in its hand-over
    // Close has to serve the waiting hand-over: if it just waited for the worker to end, each
    // would wait for the other.
    Port.Close();
    EXPECT_EQ(Log, (std::vector<std::string>{"open", "data:late\r\n", "close"}));
}

TEST_F(PortOnPty, QuietOpenPortUsesNoCpu)
{
    Port.Open();
    // The condition is never true, so the loop runs for the full second; a spinning worker would
    // use far more than the 50 ms allowed.
    const auto Cpu = ProcessCpuDuring([&] { Loop.RunUntil([] { return false; }, 1s); });
    std::printf("CPU over 1 s with a quiet open port: %lld us\n", static_cast<long long>(Cpu.count()));
    EXPECT_LT(Cpu, 50ms);
}

TEST_F(PortOnPty, HangUpIsReportedOnceWithoutSpinningAndCloseStillWorks)
{
    Port.Open();
    Port.Write(Pattern(256 * 1024, 3)); // output still queued when the device goes
    Pty.CloseMaster();
    ASSERT_TRUE(Loop.RunUntil([&] { return !Log.empty() && Log.back() == "lost"; }));
    // A lost line does not close the port; that is left to the caller, and until then Write and
    // Purge must neither throw nor report the loss again.
    EXPECT_TRUE(Port.Opened());

    const auto Cpu = ProcessCpuDuring([&] { Loop.RunUntil([] { return false; }, 1s); });
    std::printf("CPU over 1 s after the hang-up: %lld us\n", static_cast<long long>(Cpu.count()));
    EXPECT_LT(Cpu, 50ms);

    Port.Write("after");
    Port.Purge();
    const auto Start = std::chrono::steady_clock::now();
    Port.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 500ms);
    EXPECT_FALSE(Port.Opened());
    EXPECT_EQ(Log, (std::vector<std::string>{"open", "lost", "close"}));
}

// The far end answers every byte it gets with the same byte.
class TEcho {
public:
    explicit TEcho(int Master)
        : Thread([this, Master] {
              char Buffer[4096];
              while (!Stop) {
                  // The 20 ms limit lets the loop notice Stop while no data comes.
                  pollfd Fd{Master, POLLIN, 0};
                  if (poll(&Fd, 1, 20) <= 0 || !(Fd.revents & POLLIN)) continue;
                  const ssize_t Got = read(Master, Buffer, sizeof Buffer);
                  // A write may take part of the bytes, so the rest is sent on from Sent; a failed
                  // or empty read skips the loop.
                  for (ssize_t Sent = 0; Got > 0 && Sent < Got;) {
                      const ssize_t Put = write(Master, Buffer + Sent, static_cast<size_t>(Got - Sent));
                      if (Put <= 0) return;
                      Sent += Put;
                  }
              }
          })
    {
    }
    ~TEcho()
    {
        Stop = true;
        Thread.join();
    }

private:
    // Declared before Thread, because members are initialised in this order and the thread reads
    // Stop as soon as it starts.
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

TEST_F(PortOnPty, ThousandsOfSmallWritesAndReplies)
{
    Port.Open();
    TEcho Echo(Pty.Master);
    for (int I = 0; I < 2000; ++I) {
        const std::string Ping = "ping" + std::to_string(I) + "\r\n";
        Port.Write(Ping);
        // One reply is awaited per ping, because two in one chunk would release just one message.
        ASSERT_TRUE(Loop.RunUntil([&] { return Received.size() == static_cast<std::size_t>(I) + 1; }))
            << "no reply to " << I;
        ASSERT_EQ(Received.back(), Ping);
    }

    Received.clear();
    Port.ReceiveMode = rmRAW;
    std::string Sent;
    for (int I = 0; I < 5000; ++I) {
        const std::string Message = "m" + std::to_string(I) + ";";
        Port.Write(Message);
        Sent += Message;
        // Takes in replies now and then, so they do not all pile up until the last write.
        if (I % 100 == 0) MainThread().RunPending();
    }
    EXPECT_TRUE(Loop.RunUntil([&] { return AllReceived().size() >= Sent.size(); }));
    EXPECT_TRUE(AllReceived() == Sent);
}

} // namespace
} // namespace vardex::test
