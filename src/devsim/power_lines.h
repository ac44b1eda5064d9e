#pragma once

#include <string>
#include <vector>

namespace vardex::devsim {

// The host's DTR and RTS as its USB adapter reports them, one line per change
// ("<microseconds> dtr <0|1> rts <0|1>"), wired as a test fixture wires them:
// DTR switches the unit's power, RTS holds its boot button.
class PowerLines {
  public:
    enum class Change { Off, OnInBootLoader, OnWithoutBootLoader };

    explicit PowerLines(std::string path) : path_(std::move(path)) {}
    // What the host did to the power since the last look, in order.
    std::vector<Change> changes();

  private:
    std::string path_;
    long long offset_ = 0;  // bytes of the file already read
    bool dtr_ = false;
};

}  // namespace vardex::devsim
