#pragma once
// A 32-bit word one thread sleeps on until another sets it: the hand-over's
// wake-up, on the system's own address wait.
#include <atomic>
#include <cstdint>

namespace vardex {

// Returns once Word is non-zero.
void WaitWhileZero(std::atomic<std::uint32_t>& Word);

// Sets Word to 1 and wakes its one waiter. The waiter may already be gone
// with its stack: the wake then touches no memory, at worst it wakes some
// other waiter early, and waiters re-check.
void SetAndWake(std::atomic<std::uint32_t>& Word);

} // namespace vardex
