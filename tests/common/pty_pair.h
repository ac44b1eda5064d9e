#pragma once
// A pseudo-terminal: the program under test opens SlavePath, the test plays
// the device on Master. No one holds the slave side open until then.
#include <chrono>
#include <cstddef>
#include <string>

namespace vardex::test {

class TPtyPair {
public:
    TPtyPair();
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    int Master = -1;
    std::string SlavePath;

    // Raw line settings, for a program that takes the line as it finds it.
    void MakeRaw();
    void Send(const std::string& Bytes);
    // Reads until Count bytes came or Limit passed.
    std::string Receive(std::size_t Count, std::chrono::milliseconds Limit);
    // Waits up to Limit for bytes, then takes what is there.
    std::string ReceiveAvailable(std::chrono::milliseconds Limit);
    // Takes what is there now, without waiting.
    std::string Drain();
    // The device goes away: the slave side sees a hang-up.
    void CloseMaster();
};

} // namespace vardex::test
