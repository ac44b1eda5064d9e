/*
 * Drives a line-by-line HEX upload for a handler passed in, keeping no state of its own. The lines
 * and the NextLine cursor belong to the caller, while BufIn and RetryCount live in the handler.
 * Each UploadStep call receives once and acts on one leading character; the caller repeats it
 * until AllSent or Failed.
 */
#include "handlers/hexupload.h"

#include "platform/text.h"

namespace vardex {

void SendHexLine(TGestionnaire& Handler, const std::vector<std::string>& Lines, std::size_t Index)
{
    if (Index < Lines.size()) Handler.Send(Lines[Index] + HexLineEnd);
}

bool AcceptRetry(TGestionnaire& Handler)
{
    ++Handler.RetryCount;
    if (Handler.RetryCount <= MaxRetries) return true;
    Handler.ReportError("Too Many Transmission Error !!!");
    return false;
}

TUploadStep UploadStep(TGestionnaire& Handler, const std::vector<std::string>& Lines, int32_t& NextLine)
{
    Handler.Receive();
    if (BeginsWith(Handler.BufIn, ".")) {
        Handler.Consume(".");
        Handler.StepProgress();
        // Line 0 goes out twice: on leaving the erase and here, since
        // NextLine only starts counting now.
        if (static_cast<std::size_t>(NextLine) >= Lines.size()) return TUploadStep::AllSent;
        SendHexLine(Handler, Lines, static_cast<std::size_t>(NextLine));
        ++NextLine;
        return TUploadStep::LineSent;
    }
    if (BeginsWith(Handler.BufIn, "X")) {
        Handler.Consume("X");
        Handler.ReportError("Error while writing!!!");
        return TUploadStep::Failed;
    }
    if (BeginsWith(Handler.BufIn, "R")) {
        Handler.Consume("R");
        // AcceptRetry has already reported the error here, so the caller only has to stop.
        if (!AcceptRetry(Handler)) return TUploadStep::Failed;
        SendHexLine(Handler, Lines, static_cast<std::size_t>(NextLine > 0 ? NextLine - 1 : 0));
        return TUploadStep::LineSent;
    }
    // Text that begins with none of the three characters stays in BufIn for the next step.
    return TUploadStep::Waiting;
}

} // namespace vardex
