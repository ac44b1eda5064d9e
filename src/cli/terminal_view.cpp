#include "cli/terminal_view.h"

#include <algorithm>

namespace vardex {

namespace {

std::string Bar(const TProgressBar& Bar, int Width)
{
    const int Span = std::max(1, Bar.GetMax() - Bar.GetMin());
    const int Done = std::clamp((Bar.GetPosition() - Bar.GetMin()) * Width / Span, 0, Width);
    return "[" + std::string(static_cast<size_t>(Done), '#') + std::string(static_cast<size_t>(Width - Done), ' ') +
           "] " + std::to_string(Bar.GetPosition()) + "/" + std::to_string(Bar.GetMax());
}

} // namespace

TTerminalView::TTerminalView(TMainFich& TheForm, std::FILE* TheOut, std::FILE* TheErr, bool Progress)
    : Form(TheForm), Out(TheOut), Err(TheErr), ShowProgress(Progress)
{
    Form.MemoStatus.Subscribe([this] { PrintNewStatusLines(); });
    if (ShowProgress) {
        Form.ProgressBar1.Subscribe([this] { DrawProgress(); });
        Form.ProgressBar2.Subscribe([this] { DrawProgress(); });
    }
}

void TTerminalView::PrintNewStatusLines()
{
    const auto& Lines = Form.MemoStatus.GetLines();
    if (LinesPrinted > Lines.size()) LinesPrinted = 0; // the memo was emptied
    if (LinesPrinted == Lines.size()) return;
    ClearProgress();
    for (; LinesPrinted < Lines.size(); ++LinesPrinted) std::fprintf(Out, "%s\n", Lines[LinesPrinted].c_str());
    std::fflush(Out);
    DrawProgress();
}

void TTerminalView::DrawProgress()
{
    if (!ShowProgress) return;
    const std::string Line = "command " + Bar(Form.ProgressBar1, 20) + "   script " + Bar(Form.ProgressBar2, 20);
    if (Line == ProgressLine) return;
    ProgressLine = Line;
    std::fprintf(Err, "\r\033[K%s", Line.c_str());
    std::fflush(Err);
}

void TTerminalView::ClearProgress()
{
    if (!ShowProgress || ProgressLine.empty()) return;
    std::fprintf(Err, "\r\033[K");
    std::fflush(Err);
    ProgressLine.clear();
}

void TTerminalView::ShowError(const std::string& Text)
{
    ClearProgress();
    ShowProgress = false; // the error stays the last line
    std::fprintf(Err, "%s\n", Text.c_str());
    std::fflush(Err);
}

} // namespace vardex
