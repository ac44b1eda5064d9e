#pragma once
// Event, modem-status and line-error bits the port reports, and how a change
// between two samples of the line becomes an event mask.
#include <cstdint>

namespace vardex {

constexpr uint32_t EV_RXCHAR = 0x0001;
constexpr uint32_t EV_CTS = 0x0008;
constexpr uint32_t EV_DSR = 0x0010;
constexpr uint32_t EV_RLSD = 0x0020;
constexpr uint32_t EV_ERR = 0x0080;
constexpr uint32_t EV_RING = 0x0100;
constexpr uint32_t SelectedEvents = EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_ERR | EV_RING;

constexpr uint32_t MS_CTS_ON = 0x0010;
constexpr uint32_t MS_DSR_ON = 0x0020;
constexpr uint32_t MS_RING_ON = 0x0040;
constexpr uint32_t MS_RLSD_ON = 0x0080;

constexpr uint32_t CE_RXOVER = 0x0001;
constexpr uint32_t CE_OVERRUN = 0x0002;
constexpr uint32_t CE_RXPARITY = 0x0004;
constexpr uint32_t CE_FRAME = 0x0008;

// Running totals kept by the driver; a total that moved means an event even
// when the line went back to where it was before the next sample.
struct TLineCounters {
    uint32_t Cts = 0, Dsr = 0, Ring = 0, Rlsd = 0;
    uint32_t Frame = 0, Overrun = 0, Parity = 0, BufferOverrun = 0;
};

// What the worker knows of the line at one moment.
struct TLineSample {
    bool HasModem = false;    // the device reports its modem lines
    uint32_t ModemStatus = 0; // MS_ bits
    bool HasCounters = false; // the device keeps TLineCounters
    TLineCounters Counters;
};

// The EV_ flags (without EV_RXCHAR) for what changed from Armed to Now.
uint32_t LineChanges(const TLineSample& Armed, const TLineSample& Now);

// The CE_ flags for the line errors counted from Before to Now.
uint32_t LineErrors(const TLineCounters& Before, const TLineCounters& Now);

} // namespace vardex
