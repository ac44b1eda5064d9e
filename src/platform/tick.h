#pragma once
#include <cstdint>

namespace vardex {

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t GetTickCount();

} // namespace vardex
