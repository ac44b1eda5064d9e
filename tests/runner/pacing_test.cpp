// The runner's steps on a fake clock against a device that answers a few
// tens of milliseconds after each command: ticked every interval as a front end
// always has, ticked only when NextTickDueMs says a tick can act, and paced
// immediately.
#include <deque>
#include <limits>
#include <tuple>

#include "runner_fixture.h"

namespace vardex::test {
namespace {

enum class TClockMode { EveryInterval, WhenDue, Immediate };

struct TEvent {
    uint32_t At;
    std::string What;
    bool operator==(const TEvent&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TEvent& Event) { return Out << Event.At << " " << Event.What; }

class Pacing : public RunnerTest {
protected:
    // The device's answers to what it was sent, each a few milliseconds later.
    std::vector<std::string> Answers(const std::string& Sent) const
    {
        if (Sent == "%" || Sent == "RS" || Sent == "FI" || Sent == "F0") return {"."};
        if (Sent == "28") return {".40001A2B0000."};
        if (Sent == "P0") return {".", "."}; // taken, then erased
        if (Sent == "D0") return {".03."};
        if (Sent == "T3") return {".0203."};
        if (Sent[0] == ':') return {"."};
        return {};
    }

    struct TResult {
        std::vector<TEvent> Events; // what the device saw and the status lines, with their times
        int IdleTicks = 0;          // ticks that changed nothing
        uint32_t End = 0;
    };

    // The device answers nothing from SilentFrom on.
    TResult Play(const std::string& Script, TClockMode Mode, const std::string& SilentFrom = "")
    {
        std::ofstream(Dir + "bank0.hex", std::ios::binary) << ":0400000001020304F2\n:0400040005060708DE\n:00000001FF\n";
        CreateForm(Script);
        TMainFich& Runner = *Form; // the listeners still run while Form is being destroyed
        TResult Result;
        uint32_t Now = 1000;
        uint32_t Restarted = Now;
        uint32_t Due = 0;
        bool Silent = false;
        std::deque<std::pair<uint32_t, std::string>> Coming;
        Form->TickCount = [&Now] { return Now; };
        Form->PaceImmediate = Mode == TClockMode::Immediate;
        Form->ReplyTimeoutMs = 700;
        Form->SilenceNoticeMs = 300;
        Form->Timer1.Subscribe([&] {
            if (!Runner.Timer1.IsEnabled()) return;
            Restarted = Now;
            Due = Mode == TClockMode::EveryInterval ? Runner.Timer1.GetInterval() : Runner.NextTickDueMs();
        });
        Form->MemoStatus.Subscribe([&] {
            if (!Runner.MemoStatus.GetLines().empty())
                Result.Events.push_back({Now, "status " + Runner.MemoStatus.GetLines().back()});
        });
        Form->OnBytesSent = [&](const std::string& Data) {
            std::string Sent = Data.substr(0, Data.find('\r'));
            Result.Events.push_back({Now, "sent " + Sent});
            Silent = Silent || Sent == SilentFrom;
            if (Silent) return;
            uint32_t At = Now + 21; // two ticks that find nothing to do, when every tick is taken
            for (const std::string& Answer : Answers(Sent)) Coming.push_back({At += 4, Answer});
        };
        bool Ended = false;
        Form->OnRunCompleted = [&] { Ended = true; };
        Form->ShowErrorBox = [&](const std::string& Text) {
            Result.Events.push_back({Now, "error " + Text});
            Ended = true;
        };

        Form->Timer1Timer(); // idle
        Form->StartClick();
        Form->Timer1Timer();
        Coming.push_back({Now + 42, "%"});
        while (!Ended && Now < 60000) {
            const uint32_t NextTick = Due != 0 ? Restarted + Due : std::numeric_limits<uint32_t>::max();
            if (!Coming.empty() && Coming.front().first <= NextTick) {
                Now = std::max(Now, Coming.front().first);
                const std::string Data = Coming.front().second;
                Coming.pop_front();
                Form->PortReceive(Data);
            } else {
                EXPECT_NE(NextTick, std::numeric_limits<uint32_t>::max()) << "nothing would ever step the run";
                if (NextTick == std::numeric_limits<uint32_t>::max()) break;
                Now = NextTick;
                auto State = [&] {
                    return std::make_tuple(Result.Events.size(), Form->RunState, Form->LineIndex, Form->ProgBoot.Phase,
                                           Form->InstCrt.Phase, Form->ProgPsd.Phase, Form->RxBuffer.size());
                };
                const auto Before = State();
                Form->Timer1Timer();
                if (State() == Before) ++Result.IdleTicks;
            }
        }
        EXPECT_TRUE(Ended);
        Result.End = Now;
        Form.reset(); // its listeners hold this call's locals
        return Result;
    }
};

const std::string FullScript = "prompt Hello\nP0 bank0.hex\nwait 25\nD0\nT3\nF0\nRS\n";

TEST_F(Pacing, TicksWithNothingToDoAreLeftOutAndEveryStepKeepsItsTime)
{
    for (const auto& [Script, SilentFrom] : std::vector<std::pair<std::string, std::string>>{
             {FullScript, ""},
             {FullScript, "T3"}, // silence notice, then no answer
             {"wait 2000\nRS\n", ""},
         }) {
        SCOPED_TRACE(Script + " silent from " + SilentFrom);
        const TResult Always = Play(Script, TClockMode::EveryInterval, SilentFrom);
        const TResult WhenDue = Play(Script, TClockMode::WhenDue, SilentFrom);
        EXPECT_EQ(WhenDue.Events, Always.Events);
        EXPECT_EQ(WhenDue.End, Always.End);
        EXPECT_EQ(WhenDue.IdleTicks, 0);
        EXPECT_GT(Always.IdleTicks, 2);
    }
}

TEST_F(Pacing, ImmediateSendsTheSameSoonerAndKeepsTheDeadlines)
{
    auto WithoutTimes = [](const TResult& Result) {
        std::vector<std::string> What;
        for (const TEvent& Event : Result.Events) What.push_back(Event.What);
        return What;
    };
    const TResult Ticked = Play(FullScript, TClockMode::WhenDue);
    const TResult Immediate = Play(FullScript, TClockMode::Immediate);
    EXPECT_EQ(WithoutTimes(Immediate), WithoutTimes(Ticked));
    EXPECT_EQ(WithoutTimes(Immediate).back(), "status Program operation completed");
    EXPECT_LT(Immediate.End + 100, Ticked.End) << Immediate.End << " against " << Ticked.End;

    // A "wait" line still waits, and a silent device still gets its notice and its timeout in time.
    auto TimeOf = [](const TResult& Result, const std::string& What) {
        for (const TEvent& Event : Result.Events)
            if (Event.What.rfind(What, 0) == 0) return Event.At;
        ADD_FAILURE() << "no " << What;
        return uint32_t{0};
    };
    const TResult Waiting = Play("wait 2000\nRS\n", TClockMode::Immediate);
    EXPECT_GE(TimeOf(Waiting, "sent RS") - TimeOf(Waiting, "status Device ID"), 2000u);
    for (const TClockMode Mode : {TClockMode::Immediate, TClockMode::WhenDue}) {
        const TResult Silent = Play(FullScript, Mode, "T3");
        const uint32_t Asked = TimeOf(Silent, "sent T3");
        EXPECT_GE(TimeOf(Silent, "status Device silent") - Asked, 300u);
        EXPECT_LE(TimeOf(Silent, "status Device silent") - Asked, 310u);
        EXPECT_GT(TimeOf(Silent, "status No answer") - Asked, 700u);
        EXPECT_LE(TimeOf(Silent, "status No answer") - Asked, 710u);
    }
}

} // namespace
} // namespace vardex::test
