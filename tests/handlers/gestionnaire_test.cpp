/*
 * Drives a bare TGestionnaire without a device and checks the contract between its operations, its
 * public fields and its event callbacks. An operation writes its field first and then calls the
 * bound callback with the handler itself, so the owner reads the new value from the argument.
 * Received text goes both ways: Receive lets the owner fill BufIn, while Consume and ClearBufIn
 * hand the shortened text back through OnChangeBufIn. Callbacks left unbound are skipped, and
 * ResetState raises none.
 */
#include "handlers/gestionnaire.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_owner.h"

namespace vardex {
namespace {

using handler_test::TFakeOwner;

// Each operation updates its field before the event, and raises the event
// every time, also when nothing changes.
TEST(Gestionnaire, OperationsUpdateTheFieldThenRaiseTheEvent)
{
    TGestionnaire h;
    std::vector<std::string> seen;
    const auto snapshot = [&](const char* Event) {
        // Event is captured by value because it is a parameter of the outer lambda and is gone by
        // the time the callback runs; h and seen are still alive then, so references will do.
        return [&, Event](TGestionnaire& S) {
            EXPECT_EQ(&S, &h);
            seen.push_back(std::string(Event) + " busy=" + std::to_string(S.Busy) + " info=" + S.InfoText +
                           " error=" + S.ErrorText + " max=" + std::to_string(S.MaxProgress) + " send=" + S.SendText +
                           " id=" + std::to_string(S.DeviceID));
        };
    };
    h.OnChangeBusy = snapshot("busy");
    h.OnInfo = snapshot("info");
    h.OnError = snapshot("error");
    h.OnChangeMaxProgress = snapshot("max");
    h.OnStepProgress = snapshot("step");
    h.OnSend = snapshot("send");
    h.OnReceive = snapshot("receive");
    h.OnChangeDeviceID = snapshot("id");
    h.OnOptionChange = snapshot("option");

    // The second round repeats the same values, so an event raised only on a real change would
    // leave seen short of twice the list.
    for (int round = 0; round < 2; ++round) {
        h.StartBusy();
        h.ReportInfo("i");
        h.ReportError("e");
        h.SetMaxProgress(7);
        h.StepProgress();
        h.Send("s");
        h.Receive();
        h.SetDeviceID(0xABCD);
        h.NotifyOptionChange();
        h.EndBusy();
    }
    const std::vector<std::string> once = {
        "busy busy=1 info= error= max=100 send= id=0",        "info busy=1 info=i error= max=100 send= id=0",
        "error busy=1 info=i error=e max=100 send= id=0",     "max busy=1 info=i error=e max=7 send= id=0",
        "step busy=1 info=i error=e max=7 send= id=0",        "send busy=1 info=i error=e max=7 send=s id=0",
        "receive busy=1 info=i error=e max=7 send=s id=0",    "id busy=1 info=i error=e max=7 send=s id=43981",
        "option busy=1 info=i error=e max=7 send=s id=43981", "busy busy=0 info=i error=e max=7 send=s id=43981",
    };
    ASSERT_EQ(seen.size(), 2 * once.size());
    for (std::size_t i = 0; i < once.size(); ++i) EXPECT_EQ(seen[i], once[i]);
    // The second round starts from what the first left behind: StartBusy clears neither the texts
    // nor the maximum nor the device ID.
    EXPECT_EQ(seen[once.size()], "busy busy=1 info=i error=e max=7 send=s id=43981");
}

TEST(Gestionnaire, ConsumeRemovesTokenLengthWithoutComparing)
{
    const struct {
        std::string bufIn, token, left;
    } cases[] = {
        {".rest", ".", "rest"}, {"I.", "X", "."}, // the token's characters are not compared
        {"ab", "xyz", ""},                        // token longer than the buffer
        {"", ".", ""},          {"abc", "", "abc"},
    };
    for (const auto& c : cases) {
        TGestionnaire h;
        TFakeOwner owner;
        owner.Bind(h);
        // Preset to a text that no case leaves, so the comparison below shows that Consume passed
        // its result on, even for an empty token that removes nothing.
        owner.RxBuffer = "stale";
        h.BufIn = c.bufIn;
        int raised = 0;
        // Replaces the callback set by Bind, so it has to do that callback's copying as well as
        // the counting.
        h.OnChangeBufIn = [&](TGestionnaire& S) {
            ++raised;
            owner.RxBuffer = S.BufIn;
        };
        h.Consume(c.token);
        EXPECT_EQ(h.BufIn, c.left) << c.bufIn << " / " << c.token;
        EXPECT_EQ(owner.RxBuffer, c.left);
        EXPECT_EQ(raised, 1);
    }

    TGestionnaire h;
    TFakeOwner owner;
    owner.Bind(h);
    owner.RxBuffer = "abc";
    h.Receive();
    EXPECT_EQ(h.BufIn, "abc");
    h.ClearBufIn();
    EXPECT_EQ(h.BufIn, "");
    EXPECT_EQ(owner.RxBuffer, "");
}

TEST(Gestionnaire, UnboundEventsAreSkippedAndFieldsStillChange)
{
    TGestionnaire h;
    h.StartBusy();
    EXPECT_TRUE(h.Busy);
    h.ReportInfo("info");
    h.ReportError("error");
    h.SetMaxProgress(3);
    h.StepProgress();
    h.Send("P3");
    h.Receive();
    h.BufIn = "ab";
    // One character comes off for a token of length one, although 'a' is not a dot.
    h.Consume(".");
    EXPECT_EQ(h.BufIn, "b");
    h.SetDeviceID(5);
    h.NotifyOptionChange();
    EXPECT_EQ(h.InfoText, "info");
    EXPECT_EQ(h.ErrorText, "error");
    EXPECT_EQ(h.MaxProgress, 3);
    EXPECT_EQ(h.SendText, "P3");
    EXPECT_EQ(h.DeviceID, 5);
    h.ClearBufIn();
    EXPECT_EQ(h.BufIn, "");
    h.EndBusy();
    EXPECT_FALSE(h.Busy);
}

TEST(Gestionnaire, ResetStateRestoresInitialValuesSilently)
{
    TGestionnaire h;
    TFakeOwner owner;
    owner.Bind(h);
    h.Command = "c";
    h.BufIn = "b";
    h.SendText = "s";
    h.ErrorText = "e";
    h.InfoText = "i";
    h.MaxProgress = 9;
    h.DeviceID = 9;
    h.UpdateAllowed = true;
    h.RetryCount = 9;
    h.SlowSpeed = true;
    h.Busy = true;
    owner.RxBuffer = "pending";

    h.ResetState();

    EXPECT_EQ(h.Command, "");
    EXPECT_EQ(h.BufIn, "");
    EXPECT_EQ(h.SendText, "");
    EXPECT_EQ(h.ErrorText, "");
    EXPECT_EQ(h.InfoText, "");
    EXPECT_EQ(h.MaxProgress, 100);
    EXPECT_EQ(h.DeviceID, 0);
    EXPECT_FALSE(h.UpdateAllowed);
    EXPECT_EQ(h.RetryCount, 0);
    EXPECT_FALSE(h.SlowSpeed);
    EXPECT_FALSE(h.Busy);
    // Filling the fields directly raises no event, so an empty log shows that ResetState raised
    // none either.
    EXPECT_TRUE(owner.Log.empty());
    EXPECT_EQ(owner.RxBuffer, "pending"); // the owner's buffer is not told
}

} // namespace
} // namespace vardex
