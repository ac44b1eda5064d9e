#include "serial/terminator.h"

#include "serial/ComPort.h"

namespace vardex {

namespace {

const char* const IllegalTerminator =
    "Illegal terminator string.\r"
    "format : #<asciicode>#<asciicode>#<...>\r"
    "example: #13#10";
const char* const EmptyTerminator = "Terminator string cannot be empty!";

int DigitValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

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

std::optional<int32_t> ParseInteger(const std::string& Token)
{
    std::string::size_type I = 0;
    while (I < Token.size() && Token[I] == ' ')
        ++I;
    bool Negative = false;
    if (I < Token.size() && (Token[I] == '-' || Token[I] == '+'))
        Negative = Token[I++] == '-';
    int Base = 10;
    if (I < Token.size() && Token[I] == '$') {
        Base = 16;
        ++I;
    } else if (I + 1 < Token.size() && Token[I] == '0' && (Token[I + 1] == 'x' || Token[I + 1] == 'X')) {
        Base = 16;
        I += 2;
    }
    if (I == Token.size())
        return std::nullopt;
    // Hexadecimal covers the full 32 bits ($FFFFFFFF is -1); decimal must fit.
    const uint64_t Limit = (Base == 16) ? 0xFFFFFFFFull : (Negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t Value = 0;
    for (; I < Token.size(); ++I) {
        const int Digit = DigitValue(Token[I]);
        if (Digit < 0 || Digit >= Base)
            return std::nullopt;
        Value = Value * Base + static_cast<uint64_t>(Digit);
        if (Value > Limit)
            return std::nullopt;
    }
    const uint32_t Bits = static_cast<uint32_t>(Negative ? (0 - Value) : Value);
    return static_cast<int32_t>(Bits);
}

void ParseTerminator(const std::string& Text, std::string& Bytes)
{
    Bytes.clear();
    std::string Rest = Text;
    if (!Rest.empty())
        Rest.erase(0, 1); // stands for the leading "#", whatever it is
    while (!Rest.empty()) {
        const std::optional<int32_t> Code = ParseInteger(NextToken(Rest, '#'));
        if (!Code) {
            Bytes = "\r\n";
            throw EComError(IllegalTerminator);
        }
        Bytes.push_back(static_cast<char>(static_cast<uint8_t>(*Code)));
    }
    if (Bytes.empty())
        throw EComError(EmptyTerminator);
}

std::string RenderTerminator(const std::string& Bytes)
{
    std::string Text;
    for (const char Byte : Bytes)
        Text += "#" + std::to_string(static_cast<uint8_t>(Byte));
    return Text;
}

} // namespace vardex
