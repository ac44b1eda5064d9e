// The port's terminator notation and the token cutting its delivery uses.
// Field 0: a terminator text; field 1: received text and a separator byte.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "serial/ComPort.h"
#include "serial/terminator.h"

using namespace vardex;
using vardex::fuzz::SplitFields;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    const std::vector<std::string> Fields = SplitFields(Data, Size);
    std::string Bytes;
    bool Parsed = true;
    try {
        ParseTerminator(Fields[0], Bytes);
    } catch (const EComError&) {
        Parsed = false;
    }
    if (Parsed) {
        FUZZ_CHECK(!Bytes.empty());
        // What is shown reads back as the same bytes.
        std::string Again;
        ParseTerminator(RenderTerminator(Bytes), Again);
        FUZZ_CHECK(Again == Bytes);
    }
    if (Fields.size() > 1 && !Fields[1].empty()) {
        const char Separator = Fields[1][0];
        const std::string Received = Fields[1].substr(1);
        // The tokens, with the separators they were cut at, are the received
        // text, in order and whole.
        std::string Rest = Received;
        std::string Delivered;
        for (int Guard = 0; Guard <= static_cast<int>(Received.size()) + 1; ++Guard) {
            const bool HadSeparator = Rest.find(Separator) != std::string::npos;
            Delivered += NextToken(Rest, Separator);
            if (!HadSeparator) break;
            Delivered += Separator;
        }
        FUZZ_CHECK(Delivered == Received);
    }
    return 0;
}
