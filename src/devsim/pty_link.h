#pragma once

#include <string>

namespace vardex::devsim {

// The device's end of a pseudo-terminal. The host opens the other end by
// its path (or by the symbolic link, when one was asked for).
class PtyLink {
  public:
    // Throws std::runtime_error when the terminal or the link cannot be made.
    explicit PtyLink(std::string linkPath = {});
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    int fd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // True while no host holds the other end open.
    bool hostAbsent() const;
    // Raw 8-bit line without echo, set through our end so that it holds
    // from the moment a host opens the terminal. Only while no host is there,
    // so that a host's own settings are never overridden.
    void makeRaw() const;
    void close();

  private:
    int master_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};

}  // namespace vardex::devsim
