/*
 * Prints the broken property to stderr, then aborts the process.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

namespace vardex::fuzz {

void Fail(const char* What)
{
    std::fprintf(stderr, "property broken: %s\n", What);
    std::abort();
}

} // namespace vardex::fuzz
