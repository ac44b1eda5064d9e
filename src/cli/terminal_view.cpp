/*
 * Draws progress on stderr and keeps it from mixing with the lines printed around it.
 * TTerminalView takes its progress off, prints the line and draws the progress again below it.
 * Alone, it rewrites one line in place; with a TProgressBoard it only fills its slot, and the
 * board moves the whole block of ports. Both count on lines that do not wrap, so ProgressText fits
 * its text to the terminal's width, measured at each draw.
 */
#include "cli/terminal_view.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif

#include <algorithm>

namespace vardex {

namespace {

std::string Bar(const TBarPosition& Bar, int Width)
{
    const std::string Count = std::to_string(Bar.Position) + "/" + std::to_string(Bar.Max);
    if (Width <= 0) return Count;
    // A span of at least 1 avoids dividing by zero when Max equals Min. From 0 to 200, position 50
    // at width 20 gives 50 * 20 / 200 = 5 marks; the clamp covers positions outside the range.
    const int Span = std::max(1, Bar.Max - Bar.Min);
    const int Done = std::clamp((Bar.Position - Bar.Min) * Width / Span, 0, Width);
    return "[" + std::string(static_cast<size_t>(Done), '#') + std::string(static_cast<size_t>(Width - Done), ' ') +
           "] " + Count;
}

// Columns of the terminal behind Stream, read at every draw so that a
// resized window is followed; 80 when it cannot be told.
int TerminalColumns(std::FILE* Stream)
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO Info{};
    const HANDLE Console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(Stream)));
    if (GetConsoleScreenBufferInfo(Console, &Info) && Info.srWindow.Right >= Info.srWindow.Left)
        return Info.srWindow.Right - Info.srWindow.Left + 1;
#else
    struct winsize Size {};
    if (ioctl(fileno(Stream), TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0) return Size.ws_col;
#endif
    return 80;
}

} // namespace

std::string ProgressText(const TBarPosition& Command, const TBarPosition& Script, int Columns)
{
    const auto Line = [&](int Width) { return "command " + Bar(Command, Width) + "   script " + Bar(Script, Width); };
    // With counts 5/10 and 50/100 the text without bars is 28 characters, so Fixed is 34. At 50
    // columns each bar gets (49 - 34) / 2 = 7; at 40 it would get 2, under the minimum of 4, and
    // only the counts are shown.
    const int Fixed = static_cast<int>(Line(0).size()) + 2 * 3; // "[" "] " around each bar
    const int Width = std::min(20, (Columns - 1 - Fixed) / 2);
    std::string Text = Width >= 4 ? Line(Width) : Line(0);
    if (static_cast<int>(Text.size()) > Columns - 1) Text.resize(static_cast<size_t>(std::max(0, Columns - 1)));
    return Text;
}

std::string ProgressText(const TBarPosition& Command, const TBarPosition& Script, const TProgressFigures& Figures,
                         int Columns)
{
    const std::string Text = FiguresText(Figures);
    // The 3 is the gap before the figures. With 30 characters of figures, 100 columns leave 67 and
    // both bars are shown; 80 leave 47, and the shorter form below is used.
    const int Room = Columns - static_cast<int>(Text.size()) - 3;
    if (Room >= 60) return ProgressText(Command, Script, Room + 1) + "   " + Text;
    // Narrower: one bar for the script's percent, and the figures without the upload's.
    TProgressFigures Short = Figures;
    Short.Upload.clear();
    const std::string Figured = FiguresText(Short);
    // The 3 here is the two brackets and the space after them. The substr below keeps the
    // bracketed bar and drops the "/100" count, since the figures follow.
    const int Width = std::min(20, Columns - 1 - static_cast<int>(Figured.size()) - 3);
    std::string Line =
        Width >= 4 ? Bar({0, 100, Figures.Percent}, Width).substr(0, static_cast<size_t>(Width) + 2) + " " + Figured
                   : Figured;
    if (static_cast<int>(Line.size()) > Columns - 1) Line.resize(static_cast<size_t>(std::max(0, Columns - 1)));
    return Line;
}

void TProgressBoard::Set(size_t Slot, const std::string& Text)
{
    // An unchanged text is skipped only while the block is on screen; after a Clear the same text
    // must still bring it back.
    if (Slot >= Lines.size() || (Drawn && Lines[Slot] == Text)) return;
    Lines[Slot] = Text;
    Clear();
    Draw();
}

void TProgressBoard::Clear()
{
    if (!Drawn) return;
    // Draw leaves the cursor on the block's last line, so three lines need two steps up before
    // everything below is erased. A wrapped line would make this count too small.
    if (Lines.size() > 1) std::fprintf(Err, "\r\033[%zuA", Lines.size() - 1);
    std::fprintf(Err, "\r\033[J");
    std::fflush(Err);
    Drawn = false;
}

void TProgressBoard::Draw()
{
    if (Drawn || Finished) return;
    // No newline after the last line: Clear relies on the cursor staying there.
    for (size_t I = 0; I < Lines.size(); ++I) std::fprintf(Err, I == 0 ? "%s" : "\n%s", Lines[I].c_str());
    std::fflush(Err);
    Drawn = true;
}

void TProgressBoard::Finish()
{
    Clear();
    Finished = true;
}

TTerminalView::TTerminalView(std::FILE* TheOut, std::FILE* TheErr, TProgressMode TheMode, std::string ThePrefix,
                             TProgressBoard* TheBoard, size_t TheSlot)
    : Out(TheOut), Err(TheErr), Mode(TheMode), ShowProgress(TheMode == TProgressMode::Bars),
      Prefix(std::move(ThePrefix)), Board(TheBoard), Slot(TheSlot)
{
}

void TTerminalView::RestartProgress()
{
    PlainTenths = 0;
    Progress = {};
    Figures = {};
    ShowProgress = Mode == TProgressMode::Bars;
}

void TTerminalView::ShowStatusLine(const std::string& Text)
{
    ClearProgress();
    std::fprintf(Out, "%s%s\n", Prefix.c_str(), Text.c_str());
    std::fflush(Out);
    DrawProgress();
}

void TTerminalView::ShowProgressOf(const TRunProgress& Value, const TProgressFigures& TheFigures)
{
    Progress = Value;
    Figures = TheFigures;
    // Prints once per tenth passed: with PlainTenths at 3, 47 percent gives 4 and prints, and 49
    // does not. A jump from 8 to 35 prints one line, not three.
    if (Mode == TProgressMode::Plain && Figures.Percent / 10 > PlainTenths && !(ErrorShown && *ErrorShown)) {
        PlainTenths = Figures.Percent / 10;
        std::fprintf(Err, "%sprogress %s\n", Prefix.c_str(), FiguresText(Figures).c_str());
        std::fflush(Err);
    }
    DrawProgress();
}

void TTerminalView::DrawProgress()
{
    if (!ShowProgress) return;
    if (Board) {
        // The prefix takes its share of the columns, so that prefix and bars together still fit.
        const int Columns = TerminalColumns(Err) - static_cast<int>(Prefix.size());
        Board->Set(Slot, Prefix + ProgressText(Progress.Command, Progress.Script, Figures, Columns));
        Board->Draw();
        return;
    }
    const std::string Line = ProgressText(Progress.Command, Progress.Script, Figures, TerminalColumns(Err));
    if (Line == ProgressLine) return;
    ProgressLine = Line;
    std::fprintf(Err, "\r\033[K%s", Line.c_str());
    std::fflush(Err);
}

void TTerminalView::ClearProgress()
{
    if (Board) {
        Board->Clear();
        return;
    }
    if (!ShowProgress || ProgressLine.empty()) return;
    std::fprintf(Err, "\r\033[K");
    std::fflush(Err);
    // Forgetting the line makes the next DrawProgress print it even if its text has not changed.
    ProgressLine.clear();
}

void TTerminalView::ShowDetail(const std::string& Text)
{
    ClearProgress();
    std::fprintf(Err, "%s%s\n", Prefix.c_str(), Text.c_str());
    std::fflush(Err);
    DrawProgress();
}

// With a board this ends the block for all ports, and nothing brings it back; a single view's
// progress returns with RestartProgress.
void TTerminalView::Finish()
{
    if (Board) {
        Board->Finish();
        return;
    }
    ClearProgress();
    ShowProgress = false;
}

void TTerminalView::ShowError(const std::string& Text)
{
    // Set before the branch, so that views sharing the flag fall silent with or without a board.
    if (ErrorShown) *ErrorShown = true;
    if (Board) { // the other ports go on: their progress stays below
        ShowDetail(Text);
        return;
    }
    ClearProgress();
    ShowProgress = false; // the error stays the last line
    std::fprintf(Err, "%s%s\n", Prefix.c_str(), Text.c_str());
    std::fflush(Err);
}

} // namespace vardex
