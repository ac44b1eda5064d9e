#pragma once
// The worker that serves one open port: it waits for port events and hands
// each to the UI thread, blocking until the UI thread has processed it.
// One implementation file per platform: poll() and termios on Linux,
// WaitCommEvent and overlapped I/O on Windows.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "serial/comm_events.h"
#include "serial/entry_sequence.h"
#include "serial/port_settings.h"
#ifndef _WIN32
#include "serial/low_latency.h"
#endif
#include "serial/out_queue.h"

namespace vardex {

// The line a port is opened with.
struct TPortLine {
    uint32_t Baud = 9600;
    uint8_t DataBits = 8;
    TParity Parity = ptEVEN;
    TStopBit StopBits = sbONE;
};

class TCommThread {
public:
    // Count: the bytes known to wait, or AllWaiting when they were not counted.
    using TDataNotify = std::function<void(uint32_t Count)>;
    static constexpr uint32_t AllWaiting = UINT32_MAX;
    using TLineNotify = std::function<void(uint32_t EventMask, uint32_t ModemStatus)>;
    using TLostNotify = std::function<void()>;

    // Opens and prepares the device with Line (9600 baud, 8 data bits, even
    // parity and one stop bit when the device cannot take it), in
    // low-latency mode when asked and the device allows it; the thread is
    // created suspended (Start).
    explicit TCommThread(const std::string& DevicePath, bool LowLatency = false, const TPortLine& Line = {});
    ~TCommThread();
    TCommThread(const TCommThread&) = delete;
    TCommThread& operator=(const TCommThread&) = delete;

    bool IsOpen() const;
    int OpenError() const { return OpenErrorCode; } // errno, or GetLastError on Windows, of the failed open
    // How to let the adapter's latency timer be lowered, when writing it was
    // refused on open; empty otherwise.
    std::string LatencyAdvice() const;

    void Configure(uint32_t Baud, uint8_t DataBits, TParity Parity, TStopBit StopBits);
    void RequestQueueSizes(uint32_t InputSize, uint32_t OutputSize);
    void Purge();
    // 0, or the system's error when the device has no such line.
    int SetModemLine(TModemLine Line, bool Raise);
    void SignalStop();
    // Takes up to Count bytes that are already waiting; gives how many it
    // took, fewer than Count only when no more were waiting.
    uint32_t ReadData(char* Buffer, uint32_t Count);
    // Sends whatever the driver takes now and queues the rest for the worker;
    // gives the count that went out at once (on Windows always 0: the worker
    // sends every byte, one overlapped write at a time).
    std::size_t WriteData(const char* Buffer, std::size_t Count);

    void Start();
    // UI thread: waits for the worker's end while serving its hand-overs.
    void WaitFor();

    // Run on the UI thread, through the hand-over.
    void ProcessEvent();

    TDataNotify OnData;
    TLineNotify OnLineStatus;
    TLostNotify OnConnectionLost;
    // UI thread, before Start and at each event: whether anyone listens to the
    // modem lines and line errors. Nobody listening, the lines are never sampled.
    std::function<bool()> LinesWanted;

    // The sizes asked for last (Linux has no such request: they only stay here).
    uint32_t QueueSizeIn = 0;
    uint32_t QueueSizeOut = 0;

private:
    enum class TWake { Event, Stop, Lost };
    void Execute();
    TWake WaitForEvent();
    void DrainOnStop();
    void HandOver(const std::function<void()>& Routine);
    void AskLinesWanted();

    int OpenErrorCode = 0;
    // Written by the worker before a hand-over, read by the UI thread while the
    // worker is blocked in it: the hand-over orders them, no lock needed.
    uint32_t EventMask = 0;
    uint32_t ModemStatus = 0;
    uint32_t ErrorFlags = 0;
    bool DeviceFailed = false; // a read or count on the UI thread found the device gone

    // Besides the stop signal, the only structure both threads touch at any
    // time: Write and Purge on the UI thread, draining in the worker.
    std::mutex OutgoingLock;
    TOutQueue Outgoing;
    std::atomic<bool> Watching{false};
    std::atomic<bool> Done{false};
    std::thread Thread;

#ifdef _WIN32
    bool StartWrite();
    bool FinishWrite(bool Wait);
    bool ArmWait();
    // Handles, as void* to keep <windows.h> out of this header.
    void* Port = nullptr;
    void* StopEvent = nullptr;  // raised once, never cleared: ends the worker
    void* OutputKick = nullptr; // raised by WriteData
    void* ReadDone = nullptr;   // the UI thread's reads
    struct TPendingIo;
    std::unique_ptr<TPendingIo> Pending; // the worker's overlapped wait and write
    std::string InFlight;                // worker: bytes of the write under way
    std::atomic<uint32_t> Purges{0};     // a write started before a purge is dropped
    uint32_t InputLeft = 0;              // bytes left unread by the last hand-over
#else
    // Gives false when the device refused the bytes for good.
    bool SendQueued();
    bool WatchesLines() const { return SamplesLine && Watching.load(std::memory_order_relaxed); }
    // Worker: the line now. Where the driver keeps counters the modem lines are
    // read only when a counter has moved; otherwise the last reading stands.
    TLineSample LookAtLine();

    int PortHandle = -1;
    int StopEvent = -1;  // raised once, never cleared: ends the worker
    int OutputKick = -1; // raised by WriteData when bytes wait in Outgoing
    TLineSample Armed;   // sampled right after the wait was armed
    TLineSample Known;   // the last look at the line
    bool KnownValid = false;
    TLineCounters ErrorBaseline; // counters when the error state was last cleared
    bool SamplesLine = false;    // the device reports modem lines or counters: look every LinePollMs
    TLineSample Offered;         // what the device offers of lines and counters
    bool ModemProbed = false;    // Offered.HasModem has been asked for
    TLowLatency Latency;
#endif
};

} // namespace vardex
