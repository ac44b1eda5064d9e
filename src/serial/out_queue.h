#pragma once
// Bytes written to the port and not yet taken by the driver, oldest first.
// Not locked by itself: its owner guards it.
#include <cstddef>
#include <string>

namespace vardex {

class TOutQueue {
public:
    bool Empty() const { return Head == Bytes.size(); }
    std::size_t Size() const { return Bytes.size() - Head; }
    const char* Front() const { return Bytes.data() + Head; }
    void Append(const char* Data, std::size_t Count);
    void Consume(std::size_t Count);
    void Clear();

private:
    std::string Bytes;
    std::size_t Head = 0; // taken bytes stay until compaction, so Consume is cheap
};

} // namespace vardex
