#pragma once
// Plays the runner's side of the event bridge for one handler: a receive
// buffer shared through OnReceive/OnChangeBufIn, a wire log and an event log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "handlers/gestionnaire.h"

namespace vardex::handler_test {

struct TFakeOwner {
    std::string RxBuffer;
    std::string Wire;              // every byte sent, in order
    std::vector<std::string> Sent; // one entry per Send
    std::vector<std::string> Log;  // events as "kind" or "kind:value"

    void Bind(TGestionnaire& H)
    {
        H.OnSend = [this](TGestionnaire& S) {
            Wire += S.SendText;
            Sent.push_back(S.SendText);
            Log.push_back("send:" + S.SendText);
        };
        H.OnReceive = [this](TGestionnaire& S) { S.BufIn = RxBuffer; };
        H.OnChangeBufIn = [this](TGestionnaire& S) { RxBuffer = S.BufIn; };
        H.OnInfo = [this](TGestionnaire& S) { Log.push_back("info:" + S.InfoText); };
        H.OnError = [this](TGestionnaire& S) { Log.push_back("error:" + S.ErrorText); };
        H.OnChangeBusy = [this](TGestionnaire& S) { Log.push_back(S.Busy ? "busy:1" : "busy:0"); };
        H.OnChangeMaxProgress = [this](TGestionnaire& S) { Log.push_back("max:" + std::to_string(S.MaxProgress)); };
        H.OnStepProgress = [this](TGestionnaire&) { Log.push_back("step"); };
        H.OnChangeDeviceID = [this](TGestionnaire& S) { Log.push_back("id:" + std::to_string(S.DeviceID)); };
        H.OnOptionChange = [this](TGestionnaire&) { Log.push_back("option"); };
    }

    std::size_t Count(const std::string& Entry) const
    {
        return static_cast<std::size_t>(std::count(Log.begin(), Log.end(), Entry));
    }

    // Log entries that start with Kind (e.g. "info:"), without the kind.
    std::vector<std::string> Of(const std::string& Kind) const
    {
        std::vector<std::string> found;
        for (const std::string& e : Log)
            if (e.compare(0, Kind.size(), Kind) == 0) found.push_back(e.substr(Kind.size()));
        return found;
    }

    std::string LastError() const
    {
        const auto errors = Of("error:");
        return errors.empty() ? std::string() : errors.back();
    }

    void Clear()
    {
        Wire.clear();
        Sent.clear();
        Log.clear();
    }
};

// The runner's way of offering a script line.
template <class THandler>
void Offer(THandler& H, const std::string& Line)
{
    H.Command = Line;
    H.Process();
}

// Device reply arriving between steps, then one step.
template <class THandler>
void Reply(TFakeOwner& Owner, THandler& H, const std::string& Text)
{
    Owner.RxBuffer += Text;
    H.Process();
}

// Device replies, one per step: "." accepts, a letter refuses, and a step on
// which nothing arrives lets the handler send its next text.
struct TReplies {
    std::vector<std::string> Texts;

    TReplies ThenAccept(std::size_t Times) const
    {
        TReplies next = *this;
        next.Texts.insert(next.Texts.end(), Times, ".");
        return next;
    }
    TReplies ThenNothing() const
    {
        TReplies next = *this;
        next.Texts.emplace_back();
        return next;
    }
    TReplies ThenRefuse(const std::string& Letter) const
    {
        TReplies next = *this;
        next.Texts.push_back(Letter);
        return next;
    }
};

inline TReplies AcceptAll(std::size_t Times) { return TReplies{}.ThenAccept(Times); }

inline TReplies Refuse(const std::string& Letter) { return TReplies{}.ThenRefuse(Letter); }

inline TReplies Nothing() { return TReplies{}.ThenNothing(); }

// Each of Replies in turn, one step each.
template <class THandler>
void ReplyInTurn(TFakeOwner& Owner, THandler& H, const TReplies& Replies)
{
    for (const std::string& r : Replies.Texts) Reply(Owner, H, r);
}

// A failure as the owner must see it: parked in the failed phase, busy ended
// before the error arrives, the message unchanged.
template <class THandler>
void ExpectParkedWithError(const THandler& H, const TFakeOwner& Owner, const std::string& Message)
{
    EXPECT_EQ(H.Phase, THandler::phFailed);
    EXPECT_FALSE(H.Busy);
    EXPECT_EQ(H.ErrorText, Message);
    ASSERT_GE(Owner.Log.size(), 2u);
    EXPECT_EQ(Owner.Log[Owner.Log.size() - 2], "busy:0");
    EXPECT_EQ(Owner.Log.back(), "error:" + Message);
}

// A scratch folder for HEX files: its path with the trailing separator the
// handlers expect of a base directory, and files written line by line.
class THexFiles {
public:
    explicit THexFiles(const std::string& Tag) : Folder(Tag) {}

    std::string Dir() const { return Folder.Str() + "/"; }

    void Write(const std::string& Name, const std::vector<std::string>& Lines) const
    {
        std::string Text;
        for (const std::string& Line : Lines) Text += Line + "\r\n";
        Folder.Write(Name, Text);
    }

private:
    test::TTempDir Folder;
};

inline std::string WithLineEnd(const std::string& Line) { return Line + "\r\n"; }

} // namespace vardex::handler_test
