/*
 * Writes prefixed event lines to stderr and turns raw bytes into plain text that fits inside such
 * a line.
 */
#include "devsim/event_log.h"

#include <cstdio>

namespace vardex::devsim {

void EventLog::note(std::string_view message) const {
    if (quiet_) return;
    std::fprintf(stderr, "vardex-devsim: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

std::string printable(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so a literal \x0D in the input cannot be confused with
        // an escaped carriage return.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        }
    }
    return out;
}

}  // namespace vardex::devsim
