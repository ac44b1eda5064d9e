// Preloaded into vardex-cli: write() to a regular file whose path ends with
// $BLOCK_WRITES_TO never returns, as a writer stuck in the kernel on a dead
// network share or a hung disk would.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Blocked(int Fd)
{
    const char* Suffix = std::getenv("BLOCK_WRITES_TO");
    struct stat Info {};
    if (Suffix == nullptr || *Suffix == '\0' || fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) return false;
    char Link[64];
    std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
    char Path[4096];
    const ssize_t Length = readlink(Link, Path, sizeof Path);
    const size_t SuffixLength = std::strlen(Suffix);
    return Length >= static_cast<ssize_t>(SuffixLength) &&
           std::memcmp(Path + Length - SuffixLength, Suffix, SuffixLength) == 0;
}

} // namespace

extern "C" ssize_t write(int Fd, const void* Data, size_t Size)
{
    using TWrite = ssize_t (*)(int, const void*, size_t);
    static const auto Real = reinterpret_cast<TWrite>(dlsym(RTLD_NEXT, "write"));
    if (Blocked(Fd))
        for (;;) pause(); // a signal's handler runs, and the write goes on hanging
    return Real(Fd, Data, Size);
}
