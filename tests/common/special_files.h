#pragma once
// Paths that name no regular file and could block or never end when read:
// a FIFO without a writer and an endless device.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vardex::test {

// Makes what needs making in Dir; throws when it cannot.
inline std::vector<std::string> SpecialFiles(const std::filesystem::path& Dir)
{
#ifdef _WIN32
    (void)Dir;
    return {"NUL"};
#else
    const std::string Fifo = (Dir / "fifo").string();
    if (mkfifo(Fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + Fifo);
    return {Fifo, "/dev/zero"};
#endif
}

} // namespace vardex::test
