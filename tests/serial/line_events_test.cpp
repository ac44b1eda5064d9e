#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/ComPort.h"
#include "serial/comm_events.h"

namespace vardex::test {
namespace {

// Line events need a UART to happen for real; the mapping from a sample to
// the events, and from the events to the port's callbacks, is checked here.

TEST(LineEvent, StatusIsTheNewStateAndEventsComeInOrder)
{
    TComPort Port;
    std::vector<std::string> Seen;
    auto Record = [&](const char* Name) {
        return [&Seen, Name](bool Status) { Seen.push_back(std::string(Name) + (Status ? "+" : "-")); };
    };
    Port.OnCTSChanged = Record("CTS");
    Port.OnDSRChanged = Record("DSR");
    Port.OnRLSDChanged = Record("RLSD");
    Port.OnRingChanged = Record("RING");
    Port.OnError = [&](TComPort& Sender) { Seen.push_back(&Sender == &Port ? "ERR" : "ERR?"); };

    Port.LineEvent(EV_CTS, 0); // sampled off before the change: came on
    Port.LineEvent(EV_CTS, MS_CTS_ON);
    Port.LineEvent(EV_ERR | EV_RING | EV_RLSD | EV_DSR | EV_CTS, MS_DSR_ON | MS_RING_ON);
    EXPECT_EQ(Seen, (std::vector<std::string>{"CTS+", "CTS-", "CTS+", "DSR-", "RLSD+", "RING-", "ERR"}));
}

TLineSample Modem(uint32_t Status)
{
    TLineSample Sample;
    Sample.HasModem = true;
    Sample.ModemStatus = Status;
    return Sample;
}

TLineSample Counted(TLineCounters Counters)
{
    TLineSample Sample;
    Sample.HasCounters = true;
    Sample.Counters = Counters;
    return Sample;
}

TEST(LineChanges, FromSamplesAndCounters)
{
    EXPECT_EQ(LineChanges(Modem(0), Modem(0)), 0u);
    EXPECT_EQ(LineChanges(Modem(0), Modem(MS_CTS_ON | MS_RLSD_ON)), EV_CTS | EV_RLSD);
    EXPECT_EQ(LineChanges(Modem(MS_DSR_ON | MS_RING_ON), Modem(0)), EV_DSR | EV_RING);
    EXPECT_EQ(LineChanges(TLineSample{}, Modem(MS_CTS_ON)), 0u) << "no modem lines, no events";

    TLineCounters Before;
    TLineCounters After = Before;
    After.Cts = 2; // on and off again between two samples still counts
    After.Frame = 1;
    EXPECT_EQ(LineChanges(Counted(Before), Counted(After)), EV_CTS | EV_ERR);
    EXPECT_EQ(LineErrors(Before, After), CE_FRAME);
    After.Frame = 0;
    After.Overrun = 3;
    After.Parity = 1;
    After.BufferOverrun = 1;
    EXPECT_EQ(LineErrors(Before, After), CE_OVERRUN | CE_RXPARITY | CE_RXOVER);
}

} // namespace
} // namespace vardex::test
