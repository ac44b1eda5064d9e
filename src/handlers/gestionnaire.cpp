/*
 * Shared base of the instruction handlers: it keeps their state in fields and tells the owner of
 * changes through events. A method stores its value first and raises the event after, so a
 * listener can read the new value from the sender. Sending and receiving are events too: Send()
 * leaves the text in SendText, and replies are looked for in BufIn after Receive().
 */
#include "handlers/gestionnaire.h"

#include <algorithm>

#include "platform/text.h"

namespace vardex {

namespace {

void Raise(const TNotifyEvent& Event, TGestionnaire& Sender)
{
    // Events are optional: one with no listener is skipped.
    if (Event) Event(Sender);
}

} // namespace

void TGestionnaire::ReportError(const std::string& Text)
{
    ErrorText = Text;
    Raise(OnError, *this);
}

void TGestionnaire::ResetState()
{
    // Silent on purpose: the owner's buffer and busy flag are not told.
    Command.clear();
    BufIn.clear();
    SendText.clear();
    ErrorText.clear();
    InfoText.clear();
    MaxProgress = 100;
    Busy = false;
    UpdateAllowed = false;
    SlowSpeed = false;
    DeviceID = 0;
    RetryCount = 0;
}

void TGestionnaire::StartBusy()
{
    Busy = true;
    Raise(OnChangeBusy, *this);
}

void TGestionnaire::EndBusy()
{
    Busy = false;
    Raise(OnChangeBusy, *this);
}

void TGestionnaire::ReportInfo(const std::string& Text)
{
    InfoText = Text;
    Raise(OnInfo, *this);
}

void TGestionnaire::SetMaxProgress(int32_t N)
{
    MaxProgress = N;
    Raise(OnChangeMaxProgress, *this);
}

void TGestionnaire::StepProgress() { Raise(OnStepProgress, *this); }

void TGestionnaire::Send(const std::string& Text)
{
    SendText = Text;
    Raise(OnSend, *this);
}

void TGestionnaire::Receive() { Raise(OnReceive, *this); }

void TGestionnaire::Consume(const std::string& Token)
{
    // Only the length of Token matters: the characters are not compared.
    BufIn.erase(0, std::min(Token.size(), BufIn.size()));
    Raise(OnChangeBufIn, *this);
}

void TGestionnaire::ClearBufIn()
{
    BufIn.clear();
    Raise(OnChangeBufIn, *this);
}

void TGestionnaire::SetDeviceID(int32_t N)
{
    DeviceID = N;
    Raise(OnChangeDeviceID, *this);
}

void TGestionnaire::NotifyOptionChange() { Raise(OnOptionChange, *this); }

// Looks once and does not wait, so a handler calls it again at each step until a reply is there.
// An accepting "." stays in BufIn for the caller to consume, while a refusal is consumed here.
// Anything else, or an empty buffer, gives None and is left as it is.
TGestionnaire::TReply TGestionnaire::AwaitReply(char Refusal, const std::string& Message)
{
    Receive();
    if (BeginsWith(BufIn, ".")) return TReply::Accepted;
    const std::string refusal(1, Refusal);
    if (!BeginsWith(BufIn, refusal)) return TReply::None;
    Consume(refusal);
    // An override runs here: TInstCrt ends its busy state and parks in phFailed before Refused is
    // returned.
    ReportError(Message);
    return TReply::Refused;
}

bool TGestionnaire::ReplyAccepted(char Refusal, const std::string& Message)
{
    // False means either no reply yet or a refusal already reported, so callers just leave their
    // phase alone.
    if (AwaitReply(Refusal, Message) != TReply::Accepted) return false;
    // Removes the "." only: from ".1234." the text "1234." remains for the next step to read.
    Consume(".");
    return true;
}

} // namespace vardex
