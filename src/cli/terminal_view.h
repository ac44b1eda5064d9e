#pragma once
// A run on a terminal: status lines on stdout, the two progress bars on
// stderr when it is a terminal, errors last on stderr.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/progress_meter.h"
#include "runner/update_run.h"

namespace vardex {

// Both bars on one line that never wraps: the bars shrink with the terminal,
// and on a very narrow one only the counts remain, cut to fit.
std::string ProgressText(const TBarPosition& Command, const TBarPosition& Script, int Columns);
// The figures first, then the bars in what room is left.
std::string ProgressText(const TBarPosition& Command, const TBarPosition& Script, const TProgressFigures& Figures,
                         int Columns);

// Bars on a terminal; a plain line at every tenth when stderr is a file.
enum class TProgressMode { None, Plain, Bars };

// Several ports' progress lines, one per port, kept as one block at the foot
// of the terminal: whatever else is printed goes above it.
class TProgressBoard {
public:
    TProgressBoard(std::FILE* Err, size_t Count) : Err(Err), Lines(Count) {}
    void Set(size_t Slot, const std::string& Text);
    // Takes the block off the screen, so that a line can be printed in its place.
    void Clear();
    void Draw();
    // Takes the block off for good: no stale bars are left behind.
    void Finish();

private:
    std::FILE* Err;
    std::vector<std::string> Lines;
    bool Drawn = false;
    bool Finished = false;
};

class TTerminalView {
public:
    // With a Board, every line printed starts with Prefix and the progress
    // goes to the board's Slot instead of a line of its own.
    TTerminalView(std::FILE* Out, std::FILE* Err, TProgressMode Mode, std::string Prefix = {},
                  TProgressBoard* Board = nullptr, size_t Slot = 0);
    void ShowStatusLine(const std::string& Text);
    void ShowProgressOf(const TRunProgress& Progress, const TProgressFigures& Figures);
    // A new run: the plain lines count their tenths again, and a bar taken
    // off by an error comes back.
    void RestartProgress();
    // Several ports' views share it: once one has shown an error, the plain
    // progress lines of all stop, so that the error stays the last line.
    void ShareErrorShown(std::shared_ptr<bool> Flag) { ErrorShown = std::move(Flag); }
    // A line on stderr that explains what follows; the progress line is redrawn below it.
    void ShowDetail(const std::string& Text);
    // The error: the last line on stderr.
    void ShowError(const std::string& Text);
    // Takes the progress line off for good: no stale bar is left behind.
    void Finish();

private:
    void DrawProgress();
    void ClearProgress();

    std::FILE* Out;
    std::FILE* Err;
    TProgressMode Mode;
    bool ShowProgress;
    TRunProgress Progress;
    TProgressFigures Figures;
    int PlainTenths = 0; // the tenths said so far
    std::shared_ptr<bool> ErrorShown;
    std::string ProgressLine;
    std::string Prefix;
    TProgressBoard* Board;
    size_t Slot;
};

} // namespace vardex
