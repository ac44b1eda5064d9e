// The platform helpers on Windows.
#include <windows.h>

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
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        // A path that does not fit is cut and the buffer size returned, so only a length below the
        // size proves the path whole.
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {}; // unknown: names are then taken relative to the working directory
        if (length < buffer.size()) {
            const std::string path(buffer.data(), length);
            // Keeps the separator: C:\app\x.exe gives C:\app\. With no separator, npos + 1 wraps
            // to 0 and the result is empty.
            return path.substr(0, path.find_last_of("\\/") + 1);
        }
        buffer.resize(buffer.size() * 2); // truncated: try a larger buffer
    }
}

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days; unsigned differences stay
// right across one wrap.
uint32_t GetTickCount() { return static_cast<uint32_t>(::GetTickCount64()); }

// Content is appended to, not cleared, and may hold part of the file when the status is not
// Loaded.
TFileStatus ReadRegularFile(const std::string& Path, std::string& Content)
{
    const DWORD attributes = GetFileAttributesA(Path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return TFileStatus::NotFound;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TFileStatus::NotRegular;
    // Binary, through the system's own handle: a C runtime text-mode read
    // would end a HEX file at its first Ctrl-Z byte.
    const HANDLE file = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Any refused open ends here, a sharing conflict included, not just a missing file.
    if (file == INVALID_HANDLE_VALUE) return TFileStatus::NotFound;
    TFileStatus status = TFileStatus::Loaded;
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK)
        status = TFileStatus::NotRegular; // a pipe, console or device: it could block or never end
    else if (!GetFileSizeEx(file, &size))
        status = TFileStatus::NotFound;
    else if (static_cast<unsigned long long>(size.QuadPart) > MaxTextFileSize)
        status = TFileStatus::TooLarge;
    char chunk[65536];
    while (status == TFileStatus::Loaded) {
        DWORD count = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &count, nullptr)) {
            status = TFileStatus::NotFound;
        } else if (count == 0) {
            break;
        } else {
            Content.append(chunk, count);
            // A file that grows while it is read is held to the same limit.
            if (Content.size() > MaxTextFileSize) status = TFileStatus::TooLarge;
        }
    }
    CloseHandle(file);
    return status;
}

bool FileIdentityOf(const std::string& Path, TFileIdentity& Identity)
{
    // Asks for attributes only and shares everything, so a program that is writing, renaming or
    // deleting the file is not disturbed.
    const HANDLE file =
        CreateFileA(Path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    // The && chain stops at the first failed query, and the handle is closed before the outcome is
    // looked at, so no path leaks it. Identity stays untouched on failure.
    const bool known = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(file);
    if (!known) return false;
    Identity.Device = info.dwVolumeSerialNumber;
    // Joins two 32-bit halves; the cast must come before the shift. High 1 and low 2 give
    // 0x100000002.
    Identity.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    Identity.Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Both times count 100 ns steps, not the nanoseconds used on Linux, so they compare only with
    // values taken on Windows.
    Identity.Modified = basic.LastWriteTime.QuadPart;
    Identity.Changed = basic.ChangeTime.QuadPart;
    return true;
}

void WaitWhileZero(std::atomic<std::uint32_t>& Word)
{
    // WaitOnAddress sleeps only while Word still equals Zero, so a wake between the load and the
    // wait is not lost. It may also return early, hence the loop.
    std::uint32_t Zero = 0;
    while (Word.load(std::memory_order_acquire) == 0) WaitOnAddress(&Word, &Zero, sizeof Zero, INFINITE);
}

void SetAndWake(std::atomic<std::uint32_t>& Word)
{
    // The store must precede the wake, or the waiter could find 0 and sleep again. Release pairs
    // with the waiter's acquire, making earlier writes, such as a hand-over's Failure, visible to
    // it.
    Word.store(1, std::memory_order_release);
    WakeByAddressSingle(&Word);
}

std::string SystemErrorText(int Error)
{
    char* Buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a new buffer's address through the pointer argument,
    // hence the cast. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are passed.
    const DWORD Length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(Error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<char*>(&Buffer), 0, nullptr);
    std::string Text = Length != 0 && Buffer ? std::string(Buffer, Length) : "system error " + std::to_string(Error);
    // Text already holds its own copy; a null Buffer, left by a failed call, is accepted here.
    LocalFree(Buffer);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\r' || Text.back() == '\n' || Text.back() == '.'))
        Text.pop_back();
    return Text;
}

std::string HostName()
{
    char Name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the capacity with the terminating null, comes back as the length without it.
    DWORD Size = sizeof Name;
    if (!GetComputerNameA(Name, &Size)) return {};
    return std::string(Name, Size);
}

} // namespace vardex
