/*
 * Reads a whole TOML file into memory, parses it and turns each top-level key into one setting
 * that carries its line and its value as a flag, a text or a list of texts. ReadStationFile
 * appends to the caller's vectors and reports a failure as a problem. SettingOf sorts out the
 * value types and uses ScalarText for single values and list items alike.
 */
#include "cli/config_file.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

namespace vardex {

namespace {

int LineOf(const toml::node& Node) { return static_cast<int>(Node.source().begin.line); }

// A number as it would be typed: the shortest text that reads back the same.
std::string NumberText(double Value)
{
    char Text[64];
    // to_chars writes no terminating zero, so End marks the length; 1.50 in the file becomes
    // "1.5".
    const auto End = std::to_chars(Text, Text + sizeof Text, Value).ptr;
    return std::string(Text, End);
}

// On false Text is left as it was. Booleans are refused here, so a list that holds one becomes
// tOther.
bool ScalarText(const toml::node& Node, std::string& Text)
{
    if (const auto* String = Node.as_string()) {
        Text = String->get();
        return true;
    }
    if (const auto* Integer = Node.as_integer()) {
        Text = std::to_string(Integer->get());
        return true;
    }
    if (const auto* Float = Node.as_floating_point()) {
        Text = NumberText(Float->get());
        return true;
    }
    return false;
}

std::string TypeName(const toml::node& Node)
{
    switch (Node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "a list";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "a date or time";
    default: return "a value";
    }
}

TFileSetting SettingOf(const std::string& Key, const toml::node& Node)
{
    TFileSetting Setting;
    Setting.Key = Key;
    Setting.Line = LineOf(Node);
    Setting.TypeName = TypeName(Node);
    std::string Text;
    if (const auto* Boolean = Node.as_boolean()) {
        Setting.Type = TFileSetting::tFlag;
        Setting.Flag = Boolean->get();
    } else if (ScalarText(Node, Text)) {
        Setting.Type = TFileSetting::tValue;
        Setting.Values.push_back(Text);
    } else if (const auto* List = Node.as_array()) {
        Setting.Type = TFileSetting::tList;
        for (const toml::node& Item : *List) {
            if (!ScalarText(Item, Text)) {
                Setting.Type = TFileSetting::tOther;
                Setting.TypeName = "a list of " + TypeName(Item).substr(2) + "s";
                // One unfit item rejects the whole list, so the items read before it must not stay
                // behind as values.
                Setting.Values.clear();
                break;
            }
            Setting.Values.push_back(Text);
        }
    }
    return Setting;
}

} // namespace

void ReadStationFile(const std::string& Path, std::vector<TFileSetting>& Settings, std::vector<TFileProblem>& Problems)
{
    std::error_code Ignored;
    std::ifstream File(Path, std::ios::binary);
    std::ostringstream Text;
    // An empty file sets the fail bit on Text, not on File, so it passes and gives no settings.
    if (File && !std::filesystem::is_directory(Path, Ignored)) Text << File.rdbuf();
    if (!File || File.bad() || std::filesystem::is_directory(Path, Ignored)) {
        Problems.push_back({0, "cannot read the station file"});
        return;
    }
    toml::table Table;
    try {
        Table = toml::parse(Text.str(), std::string_view(Path));
    } catch (const toml::parse_error& Error) {
        Problems.push_back({static_cast<int>(Error.source().begin.line), std::string(Error.description())});
        return;
    }
    // A toml::table is walked in key order, not file order; Line keeps the place in the file.
    for (const auto& [Key, Node] : Table) Settings.push_back(SettingOf(std::string(Key.str()), Node));
}

} // namespace vardex
