#pragma once
// Mirrors the runner's controls on a terminal: status lines on stdout, the two
// progress bars on stderr when it is a terminal, errors last on stderr.
#include <cstdio>
#include <string>

#include "ui/main_fich.h"

namespace vardex {

// Both bars on one line that never wraps: the bars shrink with the terminal,
// and on a very narrow one only the counts remain, cut to fit.
std::string ProgressText(const TProgressBar& Command, const TProgressBar& Script, int Columns);

class TTerminalView {
public:
    TTerminalView(TMainFich& Form, std::FILE* Out, std::FILE* Err, bool ShowProgress);
    // A line on stderr that explains what follows; the progress line is redrawn below it.
    void ShowDetail(const std::string& Text);
    // The error: the last line on stderr.
    void ShowError(const std::string& Text);
    // Ends the progress line, so the shell's prompt starts on a line of its own.
    void Finish();

private:
    void PrintNewStatusLines();
    void DrawProgress();
    void ClearProgress();

    TMainFich& Form;
    std::FILE* Out;
    std::FILE* Err;
    bool ShowProgress;
    size_t LinesPrinted = 0;
    std::string ProgressLine;
};

} // namespace vardex
