// The platform helpers on Linux.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include "platform/address_wait.h"
#include "platform/error_text.h"
#include "platform/exedir.h"
#include "platform/host.h"
#include "platform/textfile.h"
#include "platform/tick.h"

namespace vardex {

std::string ExecutableDir()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {}; // unknown: names are then taken relative to the working directory
        if (static_cast<std::size_t>(length) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(length));
            return path.substr(0, path.rfind('/') + 1);
        }
        buffer.resize(buffer.size() * 2); // possibly truncated: try a larger buffer
    }
}

uint32_t GetTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms); // wraps like the counter it stands for
}

TFileStatus ReadRegularFile(const std::string& Path, std::string& Content)
{
    // stat first: opening a socket fails, and opening a FIFO for reading
    // would wait for a writer.
    struct stat info {};
    if (stat(Path.c_str(), &info) != 0) return TFileStatus::NotFound;
    if (!S_ISREG(info.st_mode)) return TFileStatus::NotRegular;
    if (static_cast<std::size_t>(info.st_size) > MaxTextFileSize) return TFileStatus::TooLarge;

    // The path may have been replaced since stat: O_NONBLOCK keeps a FIFO
    // from blocking the open, and fstat tells what was actually opened.
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return TFileStatus::NotFound;
    TFileStatus status = TFileStatus::Loaded;
    if (fstat(fd, &info) != 0)
        status = TFileStatus::NotFound;
    else if (!S_ISREG(info.st_mode))
        status = TFileStatus::NotRegular;
    else
        Content.reserve(std::min(static_cast<std::size_t>(info.st_size), MaxTextFileSize) + 1);
    char chunk[65536];
    while (status == TFileStatus::Loaded) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count > 0) {
            Content.append(chunk, static_cast<std::size_t>(count));
            // A file that grows while it is read is held to the same limit.
            if (Content.size() > MaxTextFileSize) status = TFileStatus::TooLarge;
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            status = TFileStatus::NotFound;
        }
    }
    close(fd);
    return status;
}

bool FileIdentityOf(const std::string& Path, TFileIdentity& Identity)
{
    struct stat info {};
    if (stat(Path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    Identity.Device = static_cast<uint64_t>(info.st_dev);
    Identity.Inode = static_cast<uint64_t>(info.st_ino);
    Identity.Size = static_cast<uint64_t>(info.st_size);
    Identity.Modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    Identity.Changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return true;
}

void WaitWhileZero(std::atomic<std::uint32_t>& Word)
{
    while (Word.load(std::memory_order_acquire) == 0)
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

void SetAndWake(std::atomic<std::uint32_t>& Word)
{
    std::uint32_t* Address = reinterpret_cast<std::uint32_t*>(&Word);
    Word.store(1, std::memory_order_release);
    ::syscall(SYS_futex, Address, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

std::string SystemErrorText(int Error) { return std::generic_category().message(Error); }

std::string HostName()
{
    char Name[256] = {};
    if (gethostname(Name, sizeof Name - 1) != 0) return {};
    return Name;
}

} // namespace vardex
