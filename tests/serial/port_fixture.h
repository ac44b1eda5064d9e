#pragma once
// A port on the slave side of a pseudo-terminal, the test as the UI thread
// and as the device on the master side, and a record of what the port fired.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pty_pair.h"
#include "platform/handover.h"
#include "serial/ComPort.h"
#include "ui_loop.h"

namespace vardex::test {

class PortOnPty : public testing::Test {
protected:
    PortOnPty()
    {
        Port.Port = Pty.SlavePath;
        Port.ReceiveCallBack = [this](const std::string& Data) {
            Received.push_back(Data);
            Log.push_back("data:" + Data);
        };
        Port.OnPortOpen = [this](TComPort&) { Log.push_back("open"); };
        Port.OnPortClose = [this](TComPort&) { Log.push_back("close"); };
        Port.OnConnectionLost = [this](TComPort&) { Log.push_back("lost"); };
    }

    // Sends one chunk and lets the port take it as one event.
    void Feed(const std::string& Chunk)
    {
        const uint64_t Before = Loop.Wakes();
        Pty.Send(Chunk);
        ASSERT_TRUE(Loop.WaitForWake(Before)) << "no event for the chunk";
        MainThread().RunPending();
    }

    std::string AllReceived() const
    {
        std::string All;
        for (const std::string& Data : Received) All += Data;
        return All;
    }

    TPtyPair Pty;
    TUiLoop Loop;
    std::vector<std::string> Received;
    std::vector<std::string> Log;
    TComPort Port; // last: closed before the loop and the pseudo-terminal go
};

} // namespace vardex::test
