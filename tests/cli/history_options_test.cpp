/*
 * Holds the help text, the manual page and the README to HistoryOptionNames, the history
 * subcommand's table of options. Documented boils either document down to a map from option to
 * argument, and the test compares that whole map with the table's, so a missing option, an extra
 * one and a wrong argument name all fail. A document that cannot be read gives empty text and so
 * an empty map.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cli/history_options.h"

namespace vardex {
namespace {

std::string ReadText(const char* Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// The options a document gives the subcommand: the .TP tags of the manual
// page's UNIT HISTORY section and the bullets of the README's "Unit history",
// each with the argument named after it.
std::map<std::string, std::string> Documented(const std::string& Text, const std::string& Section,
                                              const std::string& Heading, const std::string& Bullet)
{
    std::map<std::string, std::string> Options;
    std::istringstream Lines(Text);
    bool In = false;
    std::string Previous;
    for (std::string Line; std::getline(Lines, Line); Previous = Line) {
        // A heading other than Section switches collecting off again.
        if (Line.rfind(Heading, 0) == 0) In = Line == Section;
        const bool Tag = Bullet.empty() ? Previous == ".TP" : Line.rfind(Bullet, 0) == 0;
        if (!In || !Tag) continue;
        // Keeps what stands between the bullet and "`:": "- `--limit N`:" gives "--limit N".
        if (!Bullet.empty()) Line = Line.substr(Bullet.size(), Line.find("`:") - Bullet.size());
        for (size_t At; (At = Line.find("\\-")) != std::string::npos;) Line.erase(At, 1);
        for (char& C : Line)
            if (C == '"' || C == ',' || C == '`') C = ' ';
        std::istringstream Words(Line);
        std::vector<std::string> Tags;
        for (std::string Word; Words >> Word;)
            if (Word[0] != '.') Tags.push_back(Word);
        std::string Argument;
        // Walking backwards meets an argument before the options it belongs to: from "-n --limit
        // N" both options get N. An option with no argument behind it gets "". The void casts only
        // give both branches one type.
        for (size_t I = Tags.size(); I-- > 0;)
            Tags[I][0] == '-' ? void(Options[Tags[I]] = Argument) : void(Argument = Tags[I]);
    }
    return Options;
}

TEST(HistoryOptions, TheManualPageAndTheReadmeListEveryOptionWithItsArgumentAndNoOther)
{
    std::map<std::string, std::string> Table;
    for (const auto& Option : HistoryOptionNames()) Table[Option.Name] = Option.Argument;
    EXPECT_EQ(Documented(ReadText(VARDEX_MAN_PAGE), ".SH UNIT HISTORY", ".SH", ""), Table) << VARDEX_MAN_PAGE;
    EXPECT_EQ(Documented(ReadText(VARDEX_README), "## Unit history", "## ", "- `"), Table) << VARDEX_README;
}

TEST(HistoryOptions, TheHelpListsEveryOptionWithinEightyCharacters)
{
    const std::string Usage = HistoryUsage;
    for (const auto& Option : HistoryOptionNames())
        EXPECT_NE(Usage.find(Option.Name + (Option.Argument.empty() ? "" : " " + Option.Argument)), std::string::npos)
            << Option.Name;
    std::istringstream Lines(Usage);
    for (std::string Line; std::getline(Lines, Line);) EXPECT_LE(Line.size(), 80u) << Line;
}

} // namespace
} // namespace vardex
