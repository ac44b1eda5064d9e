// The three handlers fed a script line, a HEX file and device replies.
// Field 0: a selector byte (handler, update allowed); field 1: the script
// line; field 2: the file "f.hex"; then one reply per step.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "handlers/InstCourante.h"
#include "handlers/progboot.h"
#include "handlers/progpsd.h"

using namespace vardex;
using vardex::fuzz::SplitFields;

namespace {

const std::string& ScratchDir()
{
    struct TScratch {
        std::string Dir;
        TScratch()
        {
            char Template[] = "/tmp/vardex-fuzz-XXXXXX";
            if (!mkdtemp(Template)) std::abort();
            Dir = std::string(Template) + "/";
        }
        ~TScratch()
        {
            std::error_code Ignored;
            std::filesystem::remove_all(Dir, Ignored);
        }
    };
    static const TScratch Scratch;
    return Scratch.Dir;
}

// The runner's side of the event bridge, checking what the handler does.
struct TOwner {
    std::string RxBuffer;
    bool Failed = false;
    void Bind(TGestionnaire& H)
    {
        H.OnReceive = [this](TGestionnaire& S) { S.BufIn = RxBuffer; };
        H.OnChangeBufIn = [this](TGestionnaire& S) { RxBuffer = S.BufIn; };
        // Nothing goes out once a command has failed, until the next line.
        H.OnSend = [this](TGestionnaire&) { FUZZ_CHECK(!Failed); };
        H.OnError = [this](TGestionnaire& S) {
            FUZZ_CHECK(!S.Busy);
            Failed = true;
        };
    }
};

template <class THandler>
void Drive(THandler& H, TOwner& Owner, const std::vector<std::string>& Fields)
{
    H.Command = Fields.size() > 1 ? Fields[1] : std::string();
    H.Process();
    // Every reply field is one step; afterwards a few quiet steps.
    const std::size_t Steps = Fields.size() > 3 ? Fields.size() - 3 : 0;
    for (std::size_t I = 0; I < Steps + 4 && I < 4000; ++I) {
        if (I < Steps) Owner.RxBuffer += Fields[3 + I];
        H.Process();
        FUZZ_CHECK(!(H.Phase == THandler::phIdle && H.Busy));
        if (Owner.Failed) FUZZ_CHECK(H.Phase == THandler::phFailed && !H.Busy);
    }
    // A failed handler takes the next line after ResetState.
    H.ResetState();
    FUZZ_CHECK(H.Phase == THandler::phIdle && !H.Busy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    const std::vector<std::string> Fields = SplitFields(Data, Size);
    const uint8_t Selector = Fields[0].empty() ? 0 : static_cast<uint8_t>(Fields[0][0]);
    if (Fields.size() > 2) std::ofstream(ScratchDir() + "f.hex", std::ios::binary) << Fields[2];
    TOwner Owner;
    switch (Selector % 3) {
    case 0: {
        TProgBoot H;
        Owner.Bind(H);
        H.BaseDir = ScratchDir();
        Drive(H, Owner, Fields);
        break;
    }
    case 1: {
        TProgPsd H;
        Owner.Bind(H);
        H.BaseDir = ScratchDir();
        H.UpdateAllowed = (Selector & 4) != 0;
        Drive(H, Owner, Fields);
        break;
    }
    default: {
        TInstCrt H;
        Owner.Bind(H);
        // Time moves a second a step: "wait" lines end without real waiting.
        uint32_t Now = 0;
        H.TickCount = [&Now] { return Now += 1000; };
        Drive(H, Owner, Fields);
        break;
    }
    }
    return 0;
}
