/*
 * Compares two samples of the line and turns their differences into event or error flags, keeping
 * no state of its own; the caller decides which sample is the baseline.
 */
#include "serial/comm_events.h"

namespace vardex {

uint32_t LineErrors(const TLineCounters& Before, const TLineCounters& Now)
{
    uint32_t Flags = 0;
    // Testing for inequality, not for growth, also catches a total that wrapped round to zero.
    if (Now.BufferOverrun != Before.BufferOverrun) Flags |= CE_RXOVER;
    if (Now.Overrun != Before.Overrun) Flags |= CE_OVERRUN;
    if (Now.Parity != Before.Parity) Flags |= CE_RXPARITY;
    if (Now.Frame != Before.Frame) Flags |= CE_FRAME;
    return Flags;
}

uint32_t LineChanges(const TLineSample& Armed, const TLineSample& Now)
{
    uint32_t Mask = 0;
    if (Armed.HasModem && Now.HasModem) {
        // With 0x30 armed and 0x20 now, the XOR leaves 0x10, so only EV_CTS is set here.
        const uint32_t Flipped = Armed.ModemStatus ^ Now.ModemStatus;
        if (Flipped & MS_CTS_ON) Mask |= EV_CTS;
        if (Flipped & MS_DSR_ON) Mask |= EV_DSR;
        if (Flipped & MS_RLSD_ON) Mask |= EV_RLSD;
        if (Flipped & MS_RING_ON) Mask |= EV_RING;
    }
    if (Armed.HasCounters && Now.HasCounters) {
        const TLineCounters& A = Armed.Counters;
        const TLineCounters& B = Now.Counters;
        if (A.Cts != B.Cts) Mask |= EV_CTS;
        if (A.Dsr != B.Dsr) Mask |= EV_DSR;
        if (A.Rlsd != B.Rlsd) Mask |= EV_RLSD;
        if (A.Ring != B.Ring) Mask |= EV_RING;
        if (LineErrors(A, B) != 0) Mask |= EV_ERR;
    }
    return Mask;
}

} // namespace vardex
