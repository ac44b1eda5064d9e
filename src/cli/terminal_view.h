#pragma once
// Mirrors the runner's controls on a terminal: status lines on stdout, the two
// progress bars on stderr when it is a terminal, errors last on stderr.
#include <cstdio>
#include <string>

#include "ui/main_fich.h"

namespace vardex {

class TTerminalView {
public:
    TTerminalView(TMainFich& Form, std::FILE* Out, std::FILE* Err, bool ShowProgress);
    void ShowError(const std::string& Text);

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
