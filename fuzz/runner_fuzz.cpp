// The runner over a pseudo-terminal, its UI loop played by hand. Field 0 is
// the script; every further field is one event: "d" and bytes from the
// device, "t" a timer tick, "s" a click on START/STOP, "l" the device
// vanishing. After the events the runner must come back to idle.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/pty_pair.h"
#include "common/temp_dir.h"
#include "fuzz_input.h"
#include "platform/handover.h"
#include "runner/main_fich.h"

using namespace vardex;
using vardex::fuzz::SplitFields;

namespace {

void Pump()
{
    for (int I = 0; I < 3; ++I) {
        MainThread().RunPending();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    MainThread().RunPending();
}

// No handler may stay busy once back in its idle phase.
void CheckHandlers(const TMainFich& Form)
{
    FUZZ_CHECK(!(Form.ProgBoot.Phase == TProgBoot::phIdle && Form.ProgBoot.Busy));
    FUZZ_CHECK(!(Form.InstCrt.Phase == TInstCrt::phIdle && Form.InstCrt.Busy));
    FUZZ_CHECK(!(Form.ProgPsd.Phase == TProgPsd::phIdle && Form.ProgPsd.Busy));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    const std::vector<std::string> Fields = SplitFields(Data, Size);
    if (Fields.size() > 64) return -1;
    static const test::TTempDir Scratch{"runner-fuzz"};
    Scratch.Write("script.ini", Fields[0]);
    Scratch.Write("f.hex", ":0400000001020304F2\r\n:00000001FF\r\n");

    test::TPtyPair Pty;
    Pty.MakeRaw();
    TMainFich::TStartup Startup;
    Startup.ExecutableDir = Scratch.Str() + "/";
    Startup.HexBaseDir = Startup.ExecutableDir;
    Startup.WorkingDirectory = Scratch.Str();
    TMainFich Form(Startup);
    Form.PortOverride = Pty.SlavePath;
    Form.ShowErrorBox = [](const std::string&) {};
    Form.ReplyTimeoutMs = 0;

    Form.Timer1Timer();
    Form.StartClick();
    bool Lost = false;
    for (std::size_t I = 1; I < Fields.size(); ++I) {
        const std::string& Event = Fields[I];
        const char Kind = Event.empty() ? 't' : Event[0];
        if (Kind == 'd' && !Lost) {
            Pty.Send(Event.substr(1));
        } else if (Kind == 's') {
            Form.StartClick();
        } else if (Kind == 'l' && !Lost) {
            Pty.CloseMaster();
            Lost = true;
        } else {
            Form.Timer1Timer();
        }
        Pump();
        if (!Lost) Pty.Drain();
        CheckHandlers(Form);
    }
    // The device goes away; whatever the run was doing, it ends.
    if (!Lost) Pty.CloseMaster();
    for (int I = 0; I < 200 && Form.IsRunInProgress(); ++I) {
        Form.Timer1Timer();
        Pump();
        CheckHandlers(Form);
    }
    FUZZ_CHECK(!Form.IsRunInProgress());
    return 0;
}
