/*
 * Checks the queue through which worker threads have routines run on the UI thread. The test's own
 * thread plays the UI thread and serves the queue with RunUntil, RunPending or WaitWhileServing
 * while workers block in Synchronize. A worker is joined only after its last routine has been
 * served, since joining earlier would leave both threads waiting for each other.
 */
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/handover.h"
#include "ui_loop.h"

namespace vardex::test {
namespace {

TEST(HandOver, RoutinesRunOnTheUIThreadWhileTheirWorkersWait)
{
    TUiLoop Loop;
    const std::thread::id UI = std::this_thread::get_id();
    int Served = 0;      // touched by the UI thread only
    int WorkersDone = 0; // likewise
    bool AllOnUI = true;
    std::vector<std::thread> Workers;
    for (int W = 0; W < 2; ++W)
        Workers.emplace_back([&] {
            for (int I = 0; I < 200; ++I) {
                int Before = -1;
                MainThread().Synchronize([&] {
                    AllOnUI = AllOnUI && std::this_thread::get_id() == UI;
                    // Served hands out 0 to 399, so a Before of -1 can only mean that the routine
                    // has not run.
                    Before = Served++;
                });
                // The routine has run by the time Synchronize returns.
                if (Before < 0) AllOnUI = false;
            }
            MainThread().Synchronize([&] { ++WorkersDone; });
        });
    EXPECT_TRUE(Loop.RunUntil([&] { return WorkersDone == 2; }));
    for (std::thread& Worker : Workers) Worker.join();
    EXPECT_TRUE(AllOnUI);
    EXPECT_EQ(Served, 400);
}

TEST(HandOver, ExceptionOfARoutineReachesTheWorker)
{
    TUiLoop Loop;
    bool Caught = false;
    bool Reported = false;
    std::thread Worker([&] {
        try {
            MainThread().Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& E) {
            Caught = std::string(E.what()) == "boom";
        }
        // Shows that the queue still works after the exception, and ends the loop once Caught has
        // its final value.
        MainThread().Synchronize([&] { Reported = true; });
    });
    EXPECT_TRUE(Loop.RunUntil([&] { return Reported; }));
    EXPECT_TRUE(Caught);
    Worker.join();
}

TEST(HandOver, SynchronizeOnTheUIThreadRunsAtOnce)
{
    MainThread().RunPending(); // this thread serves the queue
    bool Ran = false;
    // No other thread serves the queue, so queuing the routine and waiting for it would hang here.
    MainThread().Synchronize([&] { Ran = true; });
    EXPECT_TRUE(Ran);
}

TEST(HandOver, WaitWhileServingServesAndSleepsUntilNotified)
{
    std::atomic<bool> Finished{false};
    int Served = 0;
    std::thread Worker([&] {
        MainThread().Synchronize([&] { ++Served; });
        std::this_thread::sleep_for(500ms);
        Finished = true;
        // Finished changes outside any routine, so the sleeping UI thread must be woken to test
        // its condition again. The flag is set first, or it could wake and still see false.
        MainThread().Notify();
    });
    const auto Cpu = ProcessCpuDuring([&] { MainThread().WaitWhileServing([&] { return Finished.load(); }); });
    Worker.join();
    EXPECT_EQ(Served, 1);
    EXPECT_LT(Cpu, 50ms) << "waiting must not spin";
}

} // namespace
} // namespace vardex::test
