// Feeds files to a fuzz target without libFuzzer: each corpus entry becomes
// an ordinary test under the normal compiler.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size);

int main(int Argc, char** Argv)
{
    if (Argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", Argv[0]);
        return 2;
    }
    for (int I = 1; I < Argc; ++I) {
        std::ifstream In(Argv[I], std::ios::binary);
        if (!In) {
            std::fprintf(stderr, "cannot read %s\n", Argv[I]);
            return 2;
        }
        const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    }
    return 0;
}
