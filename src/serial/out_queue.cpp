/*
 * Keeps the bytes in one string behind a read offset; pointers from Front do not outlast an Append
 * or Clear.
 */
#include "serial/out_queue.h"

namespace vardex {

void TOutQueue::Append(const char* Data, std::size_t Count)
{
    // With 100 bytes stored and 50 taken, the next append moves the other 50 down: never more than
    // were taken.
    if (Head > 0 && Head >= Bytes.size() / 2) {
        Bytes.erase(0, Head);
        Head = 0;
    }
    Bytes.append(Data, Count);
}

void TOutQueue::Consume(std::size_t Count)
{
    Head += (Count < Size()) ? Count : Size();
    if (Empty()) Clear();
}

void TOutQueue::Clear()
{
    Bytes.clear();
    Head = 0;
}

} // namespace vardex
