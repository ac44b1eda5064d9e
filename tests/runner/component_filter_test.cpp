/*
 * Checks which script lines are replaced by "NP" when a component is to be left out. In manual
 * mode the check boxes decide, through ApplyComponentSelection; in automatic mode a reported
 * version match decides, through HandleVersionSame. Both tests also switch to the other mode and
 * expect the script to stay as it was.
 */
#include <gtest/gtest.h>

#include "runner/main_fich.h"
#include "script/component_filter.h"

namespace vardex::test {
namespace {

// The expected results refer to these lines by index, so inserting or moving one means renumbering
// the tables. "D3", "T3 0203", the lower-case "pa" and "UV 0401" are there to stay untouched in
// all cases.
const std::vector<std::string> Script = {
    "PB boot.hex", " P3 keyb.hex", "V0 0203",     "F7", "D3",           "T3 0203", "P8 prom.hex",
    "V8 0101",     "PA cpld.hex",  "pa cpld.hex", "FA", "P9 other.hex", "UV 0401",
};

struct TSelection {
    const char* Name;
    bool Keyb, Prom, Cpld;
    std::vector<size_t> Skipped;
};

TEST(ComponentFilter, ManualModeSkipsTheClearedGroups)
{
    const std::vector<TSelection> Cases = {
        {"all checked", true, true, true, {}},
        {"keyb cleared", false, true, true, {1, 2, 3}},
        {"prom cleared", true, false, true, {6, 7}},
        {"cpld cleared", true, true, false, {8, 10}},
        {"all cleared", false, false, false, {1, 2, 3, 6, 7, 8, 10}},
    };
    for (const auto& Case : Cases) {
        // A new form starts in manual mode, so the selection applies without a mode click.
        TMainFich Form(TMainFich::TStartup{});
        Form.Script = Script;
        Form.CompSel.CBKeyb.SetChecked(Case.Keyb);
        Form.CompSel.CBProm1.SetChecked(Case.Prom);
        Form.CompSel.CBCpld.SetChecked(Case.Cpld);
        Form.ApplyComponentSelection();
        for (size_t I = 0; I < Script.size(); ++I) {
            const bool Skipped = std::find(Case.Skipped.begin(), Case.Skipped.end(), I) != Case.Skipped.end();
            // Skipping overwrites the line in place; the indexes of the lines after it do not
            // shift.
            EXPECT_EQ(Form.Script[I], Skipped ? "NP" : Script[I]) << Case.Name << " line " << I;
        }
        // Automatic mode leaves the selection alone.
        Form.Script = Script;
        Form.MAutoClick();
        Form.ApplyComponentSelection();
        EXPECT_EQ(Form.Script, Script) << Case.Name;
    }
}

TEST(ComponentFilter, VersionMatchInAutomaticModeSkipsTheComponentsLines)
{
    // The second character is the component as a hex digit: 10 matches "PA" and "FA". Component 3
    // also takes out "V0" and "F7".
    const std::vector<std::pair<int32_t, std::vector<size_t>>> Cases = {
        {3, {1, 2, 3}},                           // any keyboard bank skips the whole group
        {8, {6, 7}},    {10, {8, 10}}, {11, {0}}, // "PB" reads as component B
        {9, {11}},
    };
    for (const auto& [Component, Skipped] : Cases) {
        TMainFich Form(TMainFich::TStartup{});
        Form.MAutoClick();
        Form.Script = Script;
        Form.HandleVersionSame(Form.InstCrt, Component);
        for (size_t I = 0; I < Script.size(); ++I) {
            const bool IsSkipped = std::find(Skipped.begin(), Skipped.end(), I) != Skipped.end();
            EXPECT_EQ(Form.Script[I], IsSkipped ? "NP" : Script[I]) << Component << " line " << I;
        }
        // Manual mode ignores version matches.
        Form.MManualClick(nullptr);
        // The automatic pass has already replaced lines, so the script is restored before the
        // manual check.
        Form.Script = Script;
        Form.HandleVersionSame(Form.InstCrt, Component);
        EXPECT_EQ(Form.Script, Script);
    }
}

} // namespace
} // namespace vardex::test
