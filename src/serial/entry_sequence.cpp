/*
 * Turns the text of an entry sequence into a list of steps in one pass from left to right. The
 * text is cut at each bar, each piece is read as a line change or a wait, and the first piece that
 * is neither ends the parse with a message. The caller's list is replaced only after the last
 * piece has been accepted, so a refused text leaves it as it was.
 */
#include "serial/entry_sequence.h"

#include <cmath>
#include <cstdlib>

namespace vardex {

namespace {

bool ParseWait(const std::string& Text, uint32_t& Ms)
{
    // Plain decimals only: strtod would also take exponents, hexadecimal and "inf".
    if (Text.empty() || Text.find_first_not_of("0123456789.") != std::string::npos ||
        Text.find_first_of("0123456789") == std::string::npos || Text.find('.') != Text.rfind('.'))
        return false;
    const double Seconds = std::strtod(Text.c_str(), nullptr);
    if (Seconds > MaxEntryWaitSeconds) return false;
    // The limit above keeps the product small: 3600 seconds become 3600000 ms. Rounding makes 0.05
    // exactly 50, and 0.0004 a wait of 0.
    Ms = static_cast<uint32_t>(std::lround(Seconds * 1000));
    return true;
}

bool ParseStep(const std::string& Text, TEntryStep& Step)
{
    if (Text.size() == 2 && (Text[0] == 'D' || Text[0] == 'R') && (Text[1] == '0' || Text[1] == '1')) {
        Step.Kind = TEntryStep::skLine;
        Step.Line = Text[0] == 'D' ? TModemLine::Dtr : TModemLine::Rts;
        Step.Raise = Text[1] == '1';
        return true;
    }
    Step.Kind = TEntryStep::skWait;
    return Text.size() > 1 && Text[0] == 'W' && ParseWait(Text.substr(1), Step.WaitMs);
}

} // namespace

bool ParseEntrySequence(const std::string& Text, std::vector<TEntryStep>& Steps, std::string& Problem)
{
    std::vector<TEntryStep> Parsed;
    size_t Start = 0;
    // An empty text still gives one empty piece and is refused, as is the one after the last bar
    // in "D0|".
    for (;;) {
        const size_t Bar = Text.find('|', Start);
        const std::string Item = Text.substr(Start, Bar == std::string::npos ? std::string::npos : Bar - Start);
        TEntryStep Step;
        if (!ParseStep(Item, Step)) {
            Problem = "bad entry sequence: " + Text + " (" + (Item.empty() ? "an empty step" : "\"" + Item + "\"") +
                      "; steps are D0, D1, R0, R1 or W and up to " + std::to_string(MaxEntryWaitSeconds) +
                      " seconds, separated by |)";
            return false;
        }
        Parsed.push_back(Step);
        if (Bar == std::string::npos) break;
        Start = Bar + 1;
    }
    Steps = std::move(Parsed);
    return true;
}

} // namespace vardex
