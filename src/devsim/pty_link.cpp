/*
 * Opens the master side of a pseudo-terminal, sets it raw and, when asked, publishes the slave's
 * path as a symbolic link. The constructor does all of this and throws if the terminal or the link
 * cannot be made. close() may come before the destructor, which then only has the link left to
 * remove.
 */
#include "devsim/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vardex::devsim {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

PtyLink::PtyLink(std::string linkPath) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) fail("posix_openpt");
    // The destructor does not run when a constructor throws, so the failure paths from here on
    // close the descriptor themselves.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ::close(master_);
        fail("grantpt/unlockpt");
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
        ::close(master_);
        fail("ptsname");
    }
    // Copied because a later ptsname() call may overwrite the buffer it returned.
    slavePath_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    makeRaw();
    // A terminal whose other end was never opened shows no hang-up; open and
    // close it once so that "no host" looks the same before and after a host.
    const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) ::close(slave);

    // symlink() fails when the name exists, so an old link is removed first.
    if (!linkPath.empty()) {
        ::unlink(linkPath.c_str());
        if (::symlink(slavePath_.c_str(), linkPath.c_str()) != 0) {
            ::close(master_);
            fail("symlink " + linkPath);
        }
        linkPath_ = std::move(linkPath);
    }
}

PtyLink::~PtyLink() {
    close();
    if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
}

bool PtyLink::hostAbsent() const {
    pollfd p{master_, POLLIN, 0};
    // Zero timeout: this looks without waiting. poll() reports hang-ups unasked; after close() it
    // skips the descriptor -1 and the answer is false.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

void PtyLink::makeRaw() const {
    termios settings{};
    if (::tcgetattr(master_, &settings) != 0) return;
    ::cfmakeraw(&settings);
    ::tcsetattr(master_, TCSANOW, &settings);
}

void PtyLink::close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

}  // namespace vardex::devsim
