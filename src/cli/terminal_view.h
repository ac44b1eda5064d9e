#pragma once
// A run on a terminal: status lines on stdout, the two progress bars on
// stderr when it is a terminal, errors last on stderr.
#include <cstdio>
#include <string>
#include <vector>

#include "runner/update_run.h"

namespace vardex {

// Both bars on one line that never wraps: the bars shrink with the terminal,
// and on a very narrow one only the counts remain, cut to fit.
std::string ProgressText(const TBarPosition& Command, const TBarPosition& Script, int Columns);

// Several ports' progress lines, one per port, kept as one block at the foot
// of the terminal: whatever else is printed goes above it.
class TProgressBoard {
public:
    TProgressBoard(std::FILE* Err, size_t Count) : Err(Err), Lines(Count) {}
    void Set(size_t Slot, const std::string& Text);
    // Takes the block off the screen, so that a line can be printed in its place.
    void Clear();
    void Draw();
    // Leaves the block where it is, the cursor on a line of its own; nothing is drawn after.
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
    TTerminalView(std::FILE* Out, std::FILE* Err, bool ShowProgress, std::string Prefix = {},
                  TProgressBoard* Board = nullptr, size_t Slot = 0);
    void ShowStatusLine(const std::string& Text);
    void ShowProgressOf(const TRunProgress& Progress);
    // A line on stderr that explains what follows; the progress line is redrawn below it.
    void ShowDetail(const std::string& Text);
    // The error: the last line on stderr.
    void ShowError(const std::string& Text);
    // Ends the progress line, so the shell's prompt starts on a line of its own.
    void Finish();

private:
    void DrawProgress();
    void ClearProgress();

    std::FILE* Out;
    std::FILE* Err;
    bool ShowProgress;
    TRunProgress Progress;
    std::string ProgressLine;
    std::string Prefix;
    TProgressBoard* Board;
    size_t Slot;
};

} // namespace vardex
