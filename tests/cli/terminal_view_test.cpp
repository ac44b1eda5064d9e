/*
 * Checks the text of the progress line at several widths, and the meter that turns upload starts
 * and bytes sent into percentages and times. The text tests hand fixed positions and figures to
 * plain functions, so no terminal is needed. The meter test passes in its own time points, which
 * makes rate and time left the same on each run. It calls Plan and Begin first, then UploadStarted
 * and Sent as uploads proceed, and Completed last.
 */
#include <gtest/gtest.h>

#include "cli/terminal_view.h"

namespace vardex {
namespace {

TEST(ProgressText, NeverWrapsAndKeepsTheCountsWhileThereIsRoom)
{
    const TBarPosition Command{0, 580, 290}, Script{0, 17, 3};
    for (const int Columns : {200, 80, 60, 40, 30, 12, 1}) {
        const std::string Text = ProgressText(Command, Script, Columns);
        // Strictly shorter than the width, so one column leaves room for no text at all.
        EXPECT_LT(static_cast<int>(Text.size()), Columns) << Columns << ": " << Text;
        if (Columns >= 40) {
            EXPECT_NE(Text.find("290/580"), std::string::npos) << Text;
            EXPECT_NE(Text.find("3/17"), std::string::npos) << Text;
        }
    }
    // 290 of 580 fills 10 of the 20 cells.
    EXPECT_NE(ProgressText(Command, Script, 80).find("[##########          ]"), std::string::npos)
        << "half of the command bar is done";
}

TEST(ProgressText, TheFiguresComeFirstAndTheBarsTakeWhatRoomIsLeft)
{
    const TBarPosition Command{0, 580, 290}, Script{0, 17, 3};
    TProgressFigures Figures;
    Figures.Upload = "bank3.hex";
    Figures.UploadSent = 4608;
    Figures.UploadTotal = 9216;
    Figures.Percent = 40;
    Figures.ScriptSent = 10342;
    Figures.ScriptTotal = 25907;
    Figures.Rate = 5734;
    Figures.Elapsed = 62;
    Figures.Left = 3725;
    // Sizes are divided by 1024: 4608 bytes are 4.5 KiB. Times gain an hours part when needed: 62
    // s is 1:02 and 3725 s is 1:02:05.
    const std::string Expected =
        "bank3.hex 4.5/9.0 KiB, script 40%: 10.1/25.3 KiB, 5.6 KiB/s, 1:02 elapsed, 1:02:05 left";
    EXPECT_EQ(FiguresText(Figures), Expected);
    // Wide: both bars, then the figures; narrower: the script's bar and the figures but the upload's.
    EXPECT_EQ(ProgressText(Command, Script, Figures, 200).find("command ["), 0u);
    // This text is 79 characters, the most that 80 columns allow. Its bar follows the 40 percent,
    // 4 of 12 cells, where 3 of 17 would fill only 2.
    EXPECT_EQ(ProgressText(Command, Script, Figures, 80),
              "[####        ] script 40%: 10.1/25.3 KiB, 5.6 KiB/s, 1:02 elapsed, 1:02:05 left");
    for (const int Columns : {200, 120, 80, 60, 20}) {
        const std::string Text = ProgressText(Command, Script, Figures, Columns);
        EXPECT_LT(static_cast<int>(Text.size()), Columns) << Columns << ": " << Text;
    }
}

TEST(ProgressMeter, CountsTheUploadsRunAndLeavesOutThoseSkipped)
{
    using namespace std::chrono_literals;
    TProgressMeter Meter;
    std::vector<std::shared_ptr<const TUploadPlan>> Plans;
    for (const char* Upload : {"PB boot.hex", "P0 bank0.hex", "P3 bank3.hex"}) {
        const std::string Words = Upload;
        const auto Space = Words.find(' ');
        Plans.push_back(std::make_shared<const TUploadPlan>(
            TUploadPlan{Words.substr(0, Space), Words.substr(Space + 1), 100, 10, "", ""}));
    }
    Meter.Plan(Plans);
    // The plans share the same two numbers, so the bytes of one serve for each of them.
    const uint64_t Each = WireBytesOf({"P0", "bank0.hex", 100, 10, "", ""});
    const auto Start = TProgressMeter::TClock::time_point{} + 1h;
    Meter.Begin(Start);
    EXPECT_EQ(Meter.Figures(Start).ScriptTotal, 3 * Each);
    // Automatic mode skips the boot upload: the script is two uploads long.
    Meter.UploadStarted("P0", Start);
    // Half an upload in one second is a quarter of the two that count; the remaining one and a
    // half take 3 s at that rate.
    Meter.Sent(Each / 2, Start + 1s);
    auto Figures = Meter.Figures(Start + 1s);
    EXPECT_EQ(Figures.Upload, "bank0.hex");
    EXPECT_EQ(Figures.ScriptTotal, 2 * Each);
    EXPECT_NEAR(Figures.UploadPercent, 50, 1);
    EXPECT_NEAR(Figures.Percent, 25, 1);
    EXPECT_NEAR(Figures.Left, 3, 0.1);
    // Records sent again never make more than the whole.
    Meter.Sent(Each, Start + 2s);
    Meter.UploadStarted("P3", Start + 2s);
    Meter.Sent(2 * Each, Start + 3s);
    EXPECT_EQ(Meter.Figures(Start + 3s).Percent, 99) << "100 only once completed";
    Meter.Completed();
    Figures = Meter.Figures(Start + 3s);
    EXPECT_EQ(Figures.Percent, 100);
    EXPECT_TRUE(Figures.Upload.empty());
}

} // namespace
} // namespace vardex
