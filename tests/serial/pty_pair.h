#pragma once
// A pseudo-terminal: the port opens SlavePath, the test is the device on Master.
#include <chrono>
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

    void Send(const std::string& Bytes);
    // Reads until Count bytes came or Limit passed.
    std::string Receive(std::size_t Count, std::chrono::milliseconds Limit);
    // Waits up to Limit for bytes, then takes what is there.
    std::string ReceiveAvailable(std::chrono::milliseconds Limit);
    void CloseMaster();
};

} // namespace vardex::test
