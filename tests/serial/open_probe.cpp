// Opens the port named on the command line in a process of its own; prints
// "opened" (exit 0) or the error message (exit 1). With a count, it then
// sends "?" that many times, each after the reply to the one before, prints
// "exchanged N" and closes; "lines" also binds a line event.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/handover.h"
#include "serial/ComPort.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) return 2;
    vardex::TComPort Port;
    Port.Port = argv[1];
    Port.ReceiveMode = vardex::rmRAW;
    const int Exchanges = argc > 2 ? std::atoi(argv[2]) : 0;
    int Replies = 0;
    Port.ReceiveCallBack = [&](const std::string& Data) {
        Replies += static_cast<int>(Data.size());
        if (Replies < Exchanges) Port.Write("?");
    };
    if (argc > 3 && std::string(argv[3]) == "lines") Port.OnCTSChanged = [](bool) {};
    try {
        Port.Open();
    } catch (const vardex::EComError& E) {
        std::fputs(E.what(), stdout);
        return 1;
    }
    if (Exchanges == 0) {
        std::fputs("opened", stdout);
        return 0;
    }
    Port.Write("?");
    vardex::MainThread().WaitWhileServing([&] { return Replies >= Exchanges; });
    Port.Close();
    std::printf("exchanged %d", Replies);
    return 0;
}
