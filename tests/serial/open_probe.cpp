// Opens the port named on the command line in a process of its own; prints
// "opened" (exit 0) or the error message (exit 1).
#include <cstdio>

#include "serial/ComPort.h"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    vardex::TComPort Port;
    Port.Port = argv[1];
    try {
        Port.Open();
    } catch (const vardex::EComError& E) {
        std::fputs(E.what(), stdout);
        return 1;
    }
    std::fputs("opened", stdout);
    return 0;
}
