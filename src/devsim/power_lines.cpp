#include "devsim/power_lines.h"

#include <fstream>
#include <sstream>

namespace vardex::devsim {

std::vector<PowerLines::Change> PowerLines::changes() {
    std::vector<Change> found;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return found;
    in.seekg(offset_);
    std::string line;
    // A line still being written has no line end yet: it is read next time.
    while (std::getline(in, line) && !in.eof()) {
        offset_ += static_cast<long long>(line.size()) + 1;
        std::istringstream fields(line);
        long long micros = 0;
        std::string dtrName, rtsName;
        int dtr = 0, rts = 0;
        if (!(fields >> micros >> dtrName >> dtr >> rtsName >> rts) || dtrName != "dtr" || rtsName != "rts") continue;
        const bool was = dtr_;
        dtr_ = dtr != 0;
        if (was && !dtr_) found.push_back(Change::Off);
        // The boot loader looks at its button as the power comes.
        if (!was && dtr_) found.push_back(rts != 0 ? Change::OnInBootLoader : Change::OnWithoutBootLoader);
    }
    return found;
}

}  // namespace vardex::devsim
