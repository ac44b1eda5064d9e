/*
 * Turns the command line into options, a help request or an error message, and builds the usage
 * text. Parser walks the arguments once: run() splits off a value given with "=", and dispatch()
 * picks the option and takes its value from there or from the next argument, moving the shared
 * index on. Small helpers check a value and store it, or record an error, which ends the walk.
 */
#include "devsim/options.h"

#include <charconv>
#include <functional>
#include <string_view>

namespace vardex::devsim {
namespace {

// The whole text must be the number: "20ms", "+5" and an empty string are refused, as are values
// below min or too large for int.
std::optional<int> number(std::string_view text, int min) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min) return std::nullopt;
    return value;
}

// Splits "K=VALUE" where K is exactly one character.
std::optional<std::pair<char, std::string>> keyedValue(std::string_view text) {
    // "3=0A" splits into '3' and "0A", while "10=0A" is refused because its second character is
    // not '='.
    if (text.size() < 2 || text[1] != '=') return std::nullopt;
    return std::pair{text[0], std::string(text.substr(2))};
}

// Serves for one parse: run() restarts the index but keeps the result gathered so far. The
// argument list is held by reference and must outlive the parser.
class Parser {
  public:
    explicit Parser(const std::vector<std::string>& args) : args_(args) {}

    ParseResult run() {
        // index_ is a member because takeValue moves it onto a value that stands as its own
        // argument; the increment here then steps past that value.
        for (index_ = 0; index_ < args_.size() && result_.error.empty(); ++index_) {
            std::string_view arg = args_[index_];
            // Without this, the value of "--id=1A2B" would still be there for a following
            // "--quiet", which would then be refused.
            inlineValue_.reset();
            // Only the first '=' splits, so "--bank-id=3=0A" gives the name "--bank-id" and the
            // value "3=0A" for keyedValue to split again.
            if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
                inlineValue_ = std::string(arg.substr(eq + 1));
                arg = arg.substr(0, eq);
            }
            if (arg == "--help" || arg == "-h") {
                result_.status = ParseResult::Status::Help;
                // Help ends the walk at once, so later arguments are not looked at; an error found
                // earlier has already stopped the loop.
                return result_;
            }
            dispatch(arg);
        }
        if (!result_.error.empty()) result_.status = ParseResult::Status::Error;
        return result_;
    }

  private:
    void dispatch(std::string_view name) {
        Options& o = result_.options;
        // The two flags come before takeValue, which would otherwise swallow the argument after
        // them.
        if (name == "--split") return flag(name, o.split);
        if (name == "--quiet") return flag(name, o.quiet);
        const auto value = takeValue(name);
        if (!value) return;
        const std::string& v = *value;
        if (name == "--link") {
            o.linkPath = v;
        } else if (name == "--id") {
            fourCharacters(name, v, o.deviceId);
        } else if (name == "--boot-sum") {
            std::string sum;
            // Goes through a local string because bootSum is optional and has to stay unset when
            // the length is wrong.
            if (fourCharacters(name, v, sum)) o.bootSum = sum;
        } else if (name == "--ident") {
            o.ident = v;
        } else if (name == "--bank-id") {
            const auto kv = keyedValue(v);
            // The digit check also keeps the index below within the eight banks: '3' - '0' is 3.
            if (!kv || kv->first < '0' || kv->first > '7') return fail("--bank-id wants D=XX with D from 0 to 7");
            o.bankIds[static_cast<std::size_t>(kv->first - '0')] = kv->second;
        } else if (name == "--version") {
            const auto kv = keyedValue(v);
            if (!kv) return fail("--version wants C=VVVV with a one-character component C");
            o.versions[kv->first] = kv->second;
        } else if (name == "--erase-ms") {
            integer(name, v, 0, o.eraseMs);
        } else if (name == "--delay-ms") {
            integer(name, v, 0, o.delayMs);
        } else if (name == "--baud") {
            integer(name, v, 1, o.baud);
        } else if (name == "--latency-ms") {
            integer(name, v, 0, o.latencyMs);
        } else if (name == "--latency-state") {
            o.latencyState = v;
        } else if (name == "--runs") {
            // At least 1, because a limit of 0 means running until stopped; --power-cycle refuses
            // 0 likewise, where it means staying on.
            integer(name, v, 1, o.runs);
        } else if (name == "--power-cycle") {
            integer(name, v, 1, o.powerCycleMs);
        } else if (name == "--power-lines") {
            o.powerLines = v;
        } else if (name == "--fault") {
            const auto rule = parseFaultRule(v);
            if (!rule) return fail("bad --fault '" + v + "': want POINT:ACTION[:NTH[:COUNT]]");
            // Rules keep their command-line order, and FaultPlan::occur takes the first match, so
            // an earlier --fault wins over a later one that covers the same occurrence.
            o.faults.push_back(*rule);
        } else if (name == "--dump") {
            o.dumpDir = v;
        } else if (name == "--log") {
            o.logFile = v;
        } else {
            fail("unknown option '" + std::string(name) + "'");
        }
    }

    void flag(std::string_view name, bool& target) {
        // "--quiet=0" is refused rather than read as switching the flag off.
        if (inlineValue_) return fail(std::string(name) + " takes no value");
        target = true;
    }

    std::optional<std::string> takeValue(std::string_view name) {
        if (inlineValue_) return inlineValue_;
        if (index_ + 1 >= args_.size()) {
            fail(std::string(name) + " needs a value");
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like, even with leading dashes, and the
        // index moves on so that run() does not treat it as an option.
        return args_[++index_];
    }

    // Only the length is checked, not which characters they are. On failure target keeps its old
    // value, and the result tells the caller whether to go on.
    bool fourCharacters(std::string_view name, const std::string& value, std::string& target) {
        if (value.size() != 4) {
            fail(std::string(name) + " wants exactly four characters");
            return false;
        }
        target = value;
        return true;
    }

    // On failure target is left alone, so the default survives beside the error.
    void integer(std::string_view name, const std::string& value, int min, int& target) {
        const auto n = number(value, min);
        if (!n) return fail(std::string(name) + " wants a whole number of at least " + std::to_string(min));
        target = *n;
    }

    void fail(std::string message) {
        // The first error is kept, since it names the argument where the parse went wrong.
        if (result_.error.empty()) result_.error = std::move(message);
    }

    const std::vector<std::string>& args_;
    std::size_t index_ = 0;
    std::optional<std::string> inlineValue_;
    ParseResult result_;
};

// Words of text laid out after an indent, each line at most width wide.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = indent + 6;  // after "POINT:"
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word. With a width of 80 and column at 75, "sum" ends at
        // 79 and fits, while "erase" would end at 81 and starts a new line. A word too long for
        // any line is still written whole.
        if (column + 1 + word.size() > width) {
            out += "\n" + std::string(indent + 6, ' ');
            column = indent + 6;
        }
        out += " " + word;
        column += 1 + word.size();
        // Steps over the space; after the last word start lies beyond the end of the text, which
        // ends the loop.
        start = end + 1;
    }
    return out + "\n";
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args) { return Parser(args).run(); }

std::string usageText() {
    // The list of points comes from the fault plan's own table, so a new point shows up here by
    // itself. The 21 passed to wrapped must equal the number of spaces before "POINT:", or the
    // continuation lines will not line up.
    return "Usage: vardex-devsim [OPTIONS]\n"
           "A simulated Vardex device on a pseudo-terminal. The first line on stdout is the\n"
           "path a host opens; each time a host opens it the device is freshly powered.\n"
           "\n"
           "  --link PATH        also make PATH a symbolic link to it (removed at exit)\n"
           "  --id HHHH          device identifier in the identification (default 1A2B)\n"
           "  --boot-sum HHHH    boot checksum in the identification (default: 16-bit sum\n"
           "                     of the boot area 0x4000-0x5FFF plus 0x6000)\n"
           "  --ident TEXT       send TEXT verbatim as the identification, then \".\"\n"
           "  --bank-id D=XX     identification number of bank D (default \"0D\")\n"
           "  --version C=VVVV   version of component C read by \"T\" (default 0000)\n"
           "  --erase-ms N       duration of an erase in ms (default 20)\n"
           "  --fault POINT:ACTION[:NTH[:COUNT]]\n"
           "                     at the NTH occurrence of POINT (default 1) and for COUNT\n"
           "                     consecutive occurrences (default 1) answer ACTION instead\n"
           "                     of the normal reply; repeatable\n"
           "                     ACTION: R X I silent disconnect leave (the normal\n"
           "                     reply, then hang up 200 ms later) noise (from then on\n"
           "                     only noise, as a device on the wrong baud rate) lose\n"
           "                     (this reply only is lost on the line)\n"
           "                     POINT:" +
           wrapped(faultPointNames(), 21, 80) +
           "  --split            send replies one byte at a time, 2 ms apart\n"
           "  --delay-ms N       wait N ms before each reply\n"
           "  --baud N           pace the line at N baud, 10 bits a byte, both ways\n"
           "  --latency-ms N     hold each reply N ms more, as a USB adapter's latency\n"
           "                     timer does\n"
           "  --latency-state FILE\n"
           "                     hold it 1 ms instead while the last line of FILE reads\n"
           "                     \"low_latency 1\" (the host's adapter in low-latency mode)\n"
           "  --dump DIR         write DIR/boot.bin, DIR/bank0.bin .. bank7.bin and\n"
           "                     DIR/versions.txt after each checksum record and at exit\n"
           "  --log FILE         append every byte received from the host to FILE\n"
           "  --runs N           exit after N completed runs (\"FI\" answered)\n"
           "  --power-cycle MS   after a completed run, stay off for MS ms (deaf and\n"
           "                     silent), then come up as the next unit: blank flash,\n"
           "                     the versions given here\n"
           "  --power-lines FILE off until the host's lines say otherwise: FILE gets a line\n"
           "                     \"<us> dtr <0|1> rts <0|1>\" per change (the fake USB\n"
           "                     adapter's VARDEX_FAKE_ADAPTER_LINES); DTR is the power,\n"
           "                     RTS the boot button: raising DTR with RTS raised starts\n"
           "                     the boot loader, without it the silent application\n"
           "  --quiet            no event log on stderr\n"
           "  --help             show this text\n";
}

}  // namespace vardex::devsim
