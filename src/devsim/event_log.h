#pragma once

#include <string>
#include <string_view>

namespace vardex::devsim {

// One line per event on stderr, for a person watching the demo.
class EventLog {
  public:
    explicit EventLog(bool quiet) : quiet_(quiet) {}
    void note(std::string_view message) const;

  private:
    bool quiet_;
};

// Bytes as a person can read them: printable ASCII as is, the rest as \xHH.
std::string printable(std::string_view bytes);

}  // namespace vardex::devsim
