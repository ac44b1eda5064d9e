/*
 * Turns one line of a JSON report into a unit record and a record back into JSON. Reading goes
 * through small typed getters that throw with the key's name; RecordFromReportLine catches what
 * they throw and hands it back as its error text, so a bad line ends as a plain false. The
 * record's Id is a hash of the raw line and its StartMs comes from ParseIsoTime. Nothing here
 * keeps state between calls.
 */
#include "history/history_record.h"

#include <nettle/sha1.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace vardex::history {

namespace {

using json = nlohmann::json;

// The updater's namespace for name-based unit identifiers.
constexpr unsigned char UnitNamespace[16] = {0x5d, 0x0c, 0x8e, 0x21, 0x7a, 0x43, 0x4f, 0x6b,
                                             0x9a, 0x31, 0xc2, 0x58, 0x0e, 0x97, 0x4d, 0x16};

// Reads exactly 16 bytes and writes two lower-case digits for each. The dashes before bytes 4, 6,
// 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
std::string UuidText(const unsigned char* Bytes)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Text;
    for (int I = 0; I < 16; ++I) {
        if (I == 4 || I == 6 || I == 8 || I == 10) Text += '-';
        Text += Hex[Bytes[I] >> 4];
        Text += Hex[Bytes[I] & 0xF];
    }
    return Text;
}

// A key of the line, of the type wanted; throws with the key's name.
const json& Key(const json& Line, const char* Name)
{
    const auto Found = Line.find(Name);
    if (Found == Line.end()) throw std::runtime_error(std::string("no \"") + Name + "\"");
    return *Found;
}

// A missing key and a value of another type, null included, both throw; an empty text is accepted.
std::string Text(const json& Line, const char* Name)
{
    const json& Value = Key(Line, Name);
    if (!Value.is_string()) throw std::runtime_error(std::string("\"") + Name + "\" is not a text");
    return Value.get<std::string>();
}

// Null gives no value, but the key must still be there: Key throws when it is missing. A value
// that is neither null nor a text throws in Text.
std::optional<std::string> TextOrNull(const json& Line, const char* Name)
{
    if (Key(Line, Name).is_null()) return std::nullopt;
    return Text(Line, Name);
}

std::optional<long long> IntegerOrNull(const json& Line, const char* Name);

// Takes only numbers the JSON writes as integers: 3 passes, 3.0 is a floating-point number to the
// parser and throws.
long long Integer(const json& Line, const char* Name)
{
    const json& Value = Key(Line, Name);
    if (!Value.is_number_integer()) throw std::runtime_error(std::string("\"") + Name + "\" is not a whole number");
    return Value.get<long long>();
}

// Like TextOrNull: the key is required, only its value may be null.
std::optional<long long> IntegerOrNull(const json& Line, const char* Name)
{
    if (Key(Line, Name).is_null()) return std::nullopt;
    return Integer(Line, Name);
}

// Integers are taken too, so a duration written as 3 reads as 3.0.
double Number(const json& Line, const char* Name)
{
    const json& Value = Key(Line, Name);
    if (!Value.is_number()) throw std::runtime_error(std::string("\"") + Name + "\" is not a number");
    return Value.get<double>();
}

// Reads Count decimal digits from position At. The length is checked first, so callers may pass a
// position past the end of the text. Value may hold a partial number after false.
bool Digits(const std::string& Text, size_t At, size_t Count, int& Value)
{
    if (At + Count > Text.size()) return false;
    Value = 0;
    for (size_t I = At; I < At + Count; ++I) {
        if (Text[I] < '0' || Text[I] > '9') return false;
        Value = Value * 10 + (Text[I] - '0');
    }
    return true;
}

} // namespace

// Hashes the namespace bytes followed by Text, in that order; changing either the order or the
// namespace would give units already stored another Id. SHA-1 yields 20 bytes, of which UuidText
// uses the first 16.
std::string NameBasedUuid(const std::string& Text)
{
    sha1_ctx Context;
    sha1_init(&Context);
    sha1_update(&Context, sizeof UnitNamespace, UnitNamespace);
    sha1_update(&Context, Text.size(), reinterpret_cast<const uint8_t*>(Text.data()));
    unsigned char Digest[SHA1_DIGEST_SIZE];
    sha1_digest(&Context, sizeof Digest, Digest);
    // The upper four bits are replaced and the lower four kept: 0xAB becomes 0x5B.
    Digest[6] = static_cast<unsigned char>((Digest[6] & 0x0F) | 0x50); // version 5
    // The top two bits become binary 10 and the other six stay: 0xFF becomes 0xBF.
    Digest[8] = static_cast<unsigned char>((Digest[8] & 0x3F) | 0x80); // the RFC's variant
    return UuidText(Digest);
}

// Walks the text from left to right with At as the position of the next unread character: 10 after
// the date, 16 after the minutes, 19 after the seconds. What is left at At decides between local
// time and an offset. Milliseconds is written only on success.
bool ParseIsoTime(const std::string& Text, long long& Milliseconds)
{
    std::tm Fields{};
    int Year, Month, Day, Hour = 0, Minute = 0, Second = 0, Millis = 0;
    // The length test stands before the reads of positions 4 and 7, so a shorter text is refused
    // without reading past its end.
    if (!Digits(Text, 0, 4, Year) || Text.size() < 10 || Text[4] != '-' || !Digits(Text, 5, 2, Month) ||
        Text[7] != '-' || !Digits(Text, 8, 2, Day))
        return false;
    size_t At = 10;
    if (At < Text.size() && (Text[At] == 'T' || Text[At] == ' ')) {
        // Once a T or a blank follows the date, hours and minutes are required; the seconds stay
        // optional.
        if (!Digits(Text, At + 1, 2, Hour) || At + 3 >= Text.size() || Text[At + 3] != ':' ||
            !Digits(Text, At + 4, 2, Minute))
            return false;
        At += 6;
        if (At < Text.size() && Text[At] == ':') {
            if (!Digits(Text, At + 1, 2, Second)) return false;
            At += 3;
            if (At < Text.size() && Text[At] == '.') {
                size_t End = At + 1;
                while (End < Text.size() && Text[End] >= '0' && Text[End] <= '9') ++End;
                if (End == At + 1) return false;
                // The first digit counts hundreds of milliseconds, the next tens, the third ones:
                // ".25" gives 2 * 100 + 5 * 10 = 250. After three digits Scale is 0 and the loop
                // ends, so further digits are passed over, not rounded.
                int Scale = 100;
                for (size_t I = At + 1; I < End && Scale > 0; ++I, Scale /= 10) Millis += (Text[I] - '0') * Scale;
                At = End;
            }
        }
    }
    // Second 60 is let through for a leap second; the conversion below carries it into the next
    // minute.
    if (Month < 1 || Month > 12 || Day < 1 || Day > 31 || Hour > 23 || Minute > 59 || Second > 60) return false;
    Fields.tm_year = Year - 1900;
    Fields.tm_mon = Month - 1;
    Fields.tm_mday = Day;
    Fields.tm_hour = Hour;
    Fields.tm_min = Minute;
    Fields.tm_sec = Second;
    long long Seconds;
    if (At == Text.size()) {
        // A negative value has mktime work out by itself whether summer time holds on that date.
        Fields.tm_isdst = -1;
        const std::time_t Local = std::mktime(&Fields);
        if (Local == static_cast<std::time_t>(-1)) return false;
        Seconds = Local;
    } else {
        int OffsetHours = 0, OffsetMinutes = 0;
        // Z must be the last character. It leaves both offsets at 0, hence the empty branch.
        if (Text[At] == 'Z' && At + 1 == Text.size()) {
        } else if ((Text[At] == '+' || Text[At] == '-') && Digits(Text, At + 1, 2, OffsetHours)) {
            // Colon is 1 for "+02:00" and 0 for "+0200", and shifts where the minutes are read.
            // The length test after it refuses anything that follows the offset.
            const size_t Colon = Text.size() > At + 3 && Text[At + 3] == ':' ? 1 : 0;
            if (!Digits(Text, At + 3 + Colon, 2, OffsetMinutes) || At + 5 + Colon != Text.size()) return false;
            // The sign applies to the minutes as well: -03:30 is -3 hours and -30 minutes, 12600
            // seconds in total.
            if (Text[At] == '-') OffsetHours = -OffsetHours, OffsetMinutes = -OffsetMinutes;
        } else {
            return false;
        }
        // The fields are read as if they were UTC and the offset is then taken off: 12:00+02:00
        // becomes 10:00 UTC.
        Seconds = timegm(&Fields) - (OffsetHours * 3600LL + OffsetMinutes * 60LL);
    }
    Milliseconds = Seconds * 1000 + Millis;
    return true;
}

// Fills a local record and moves it into Record at the very end, so on false Record is as the
// caller left it and Error holds the first thing found wrong.
bool RecordFromReportLine(const std::string& Line, THistoryRecord& Record, std::string& Error)
{
    // The last argument turns off the parser's exceptions; a syntax error gives a discarded value,
    // tested next.
    const json Object = json::parse(Line, nullptr, false);
    if (Object.is_discarded() || !Object.is_object()) {
        Error = "not a JSON object";
        return false;
    }
    try {
        THistoryRecord Unit;
        // Taken from the bytes as they came, not from the parsed object: a line with other spacing
        // or key order would be another unit.
        Unit.Id = NameBasedUuid(Line);
        Unit.Port = Text(Object, "port");
        Unit.Device = Text(Object, "device");
        Unit.Unit = IntegerOrNull(Object, "unit");
        Unit.Start = Text(Object, "start");
        Unit.End = Text(Object, "end");
        if (!ParseIsoTime(Unit.Start, Unit.StartMs)) throw std::runtime_error("\"start\" is not an ISO 8601 time");
        Unit.WaitS = Number(Object, "wait_s");
        Unit.ProgrammingS = Number(Object, "programming_s");
        Unit.DurationS = Number(Object, "duration_s");
        Unit.Version = Text(Object, "version");
        Unit.Host = Text(Object, "host");
        Unit.Script = Text(Object, "script");
        Unit.ScriptSha256 = Text(Object, "script_sha256");
        Unit.Identification = TextOrNull(Object, "identification");
        Unit.DeviceId = TextOrNull(Object, "device_id");
        Unit.BootChecksum = TextOrNull(Object, "boot_checksum");
        const json& Lines = Key(Object, "status_lines");
        if (!Lines.is_array()) throw std::runtime_error("\"status_lines\" is not a list");
        // The order of the list is kept. A single entry of the wrong type refuses the whole line.
        for (const json& Status : Lines) {
            if (!Status.is_string()) throw std::runtime_error("a status line is not a text");
            Unit.StatusLines.push_back(Status.get<std::string>());
        }
        const json& Uploads = Key(Object, "uploads");
        if (!Uploads.is_array()) throw std::runtime_error("\"uploads\" is not a list");
        for (const json& Upload : Uploads) {
            if (!Upload.is_object()) throw std::runtime_error("an upload is not an object");
            Unit.Uploads.push_back({Text(Upload, "command"), Text(Upload, "path"), Text(Upload, "sha256"),
                                    Text(Upload, "checksum_record")});
        }
        const json& Versions = Key(Object, "versions_read");
        if (!Versions.is_object()) throw std::runtime_error("\"versions_read\" is not an object");
        for (const auto& [Component, Version] : Versions.items()) {
            if (!Version.is_string()) throw std::runtime_error("a version read is not a text");
            Unit.VersionsRead[Component] = Version.get<std::string>();
        }
        Unit.Result = Text(Object, "result");
        Unit.Error = TextOrNull(Object, "error");
        Unit.ExitStatus = Integer(Object, "exit_status");
        // Host has to be read before this, as it stands in for a missing station. A station that
        // is present must be a text; null throws.
        Unit.Station = Object.contains("station") ? Text(Object, "station") : Unit.Host;
        if (Object.contains("serial")) Unit.Serial = TextOrNull(Object, "serial");
        // Without the key the record's own default of 1 stays.
        if (Object.contains("attempt")) Unit.Attempt = static_cast<int>(Integer(Object, "attempt"));
        Record = std::move(Unit);
        return true;
    } catch (const std::exception& Failure) {
        Error = Failure.what();
        return false;
    }
}

// Builds on ordered_json because plain json would sort the keys by name. StartMs is not written,
// since it can be worked out again from Start.
nlohmann::ordered_json RecordJson(const THistoryRecord& Unit)
{
    using ojson = nlohmann::ordered_json;
    // An absent value is written as null and its key kept, which TextOrNull needs to read the line
    // back.
    const auto OrNull = [](const std::optional<std::string>& Value) { return Value ? ojson(*Value) : ojson(nullptr); };
    // Three decimals, as the report writes them, whatever the database's float text.
    const auto Seconds = [](double Value) { return std::round(Value * 1000) / 1000; };
    ojson Uploads = ojson::array();
    for (const THistoryUpload& Upload : Unit.Uploads)
        Uploads.push_back({{"command", Upload.Command},
                           {"path", Upload.Path},
                           {"sha256", Upload.Sha256},
                           {"checksum_record", Upload.ChecksumRecord}});
    // Each inner pair starts with a text, so the library makes an object of the list, with the
    // keys in the order written here.
    return {
        {"port", Unit.Port},
        {"device", Unit.Device},
        {"unit", Unit.Unit ? ojson(*Unit.Unit) : ojson(nullptr)},
        {"start", Unit.Start},
        {"end", Unit.End},
        {"wait_s", Seconds(Unit.WaitS)},
        {"programming_s", Seconds(Unit.ProgrammingS)},
        {"duration_s", Seconds(Unit.DurationS)},
        {"version", Unit.Version},
        {"host", Unit.Host},
        {"script", Unit.Script},
        {"script_sha256", Unit.ScriptSha256},
        {"identification", OrNull(Unit.Identification)},
        {"device_id", OrNull(Unit.DeviceId)},
        {"boot_checksum", OrNull(Unit.BootChecksum)},
        {"status_lines", Unit.StatusLines},
        {"uploads", Uploads},
        {"versions_read", Unit.VersionsRead},
        {"result", Unit.Result},
        {"error", OrNull(Unit.Error)},
        {"exit_status", Unit.ExitStatus},
        {"station", Unit.Station},
        {"serial", OrNull(Unit.Serial)},
        {"attempt", Unit.Attempt},
        {"id", Unit.Id},
    };
}

} // namespace vardex::history
