/*
 * Converts a receive terminator between its "#13#10" notation and the raw bytes. ParseTerminator
 * drops the first character and lets NextToken eat the rest code by code until nothing is left;
 * RenderTerminator goes the other way.
 */
#include "serial/terminator.h"

#include "platform/text.h"
#include "serial/port_settings.h"

namespace vardex {

namespace {

const char* const IllegalTerminator = "Illegal terminator string.\r"
                                      "format : #<asciicode>#<asciicode>#<...>\r"
                                      "example: #13#10";
const char* const EmptyTerminator = "Terminator string cannot be empty!";

} // namespace

std::string NextToken(std::string& Text, char Separator)
{
    const std::string::size_type At = Text.find(Separator);
    std::string Token;
    if (At == std::string::npos) {
        Token.swap(Text);
    } else {
        Token = Text.substr(0, At);
        Text.erase(0, At + 1);
    }
    return Token;
}

void ParseTerminator(const std::string& Text, std::string& Bytes)
{
    Bytes.clear();
    std::string Rest = Text;
    if (!Rest.empty()) Rest.erase(0, 1); // stands for the leading "#", whatever it is
    // A closing "#" adds no code: "#13#" leaves Rest empty once 13 is taken.
    while (!Rest.empty()) {
        const std::optional<int32_t> Code = ParseInteger(NextToken(Rest, '#'));
        if (!Code) {
            // The caller's string becomes CR LF before the throw, replacing any codes already
            // read.
            Bytes = "\r\n";
            throw EComError(IllegalTerminator);
        }
        // Only the low eight bits stay: 269 becomes 13.
        Bytes.push_back(static_cast<char>(static_cast<uint8_t>(*Code)));
    }
    if (Bytes.empty()) throw EComError(EmptyTerminator);
}

std::string RenderTerminator(const std::string& Bytes)
{
    std::string Text;
    for (const char Byte : Bytes) Text += "#" + std::to_string(static_cast<uint8_t>(Byte));
    return Text;
}

} // namespace vardex
