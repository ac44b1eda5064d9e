#pragma once
// A station file: vardex-cli's options by their long names, in TOML. This
// reads the file into plain settings; the options table gives them meaning.
#include <string>
#include <vector>

namespace vardex {

struct TFileSetting {
    enum TType { tFlag, tValue, tList, tOther };
    std::string Key;
    int Line = 0;
    TType Type = tOther;
    bool Flag = false;               // tFlag
    std::vector<std::string> Values; // tValue: one; tList: each item
    std::string TypeName;            // tOther: what the file holds instead ("a table")
};

struct TFileProblem {
    int Line = 0; // 0: the file as a whole
    std::string Text;
};

// Strings, numbers (written back as text), true/false and lists of strings or
// numbers; anything else is a setting of type tOther. A file that cannot be
// read or is not TOML gives a problem and no settings.
void ReadStationFile(const std::string& Path, std::vector<TFileSetting>& Settings, std::vector<TFileProblem>& Problems);

} // namespace vardex
