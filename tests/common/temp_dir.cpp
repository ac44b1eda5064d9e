/*
 * Makes a folder under a random name, reads and writes files in it by name, and deletes the whole
 * tree at the end.
 */
#include "temp_dir.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vardex::test {

TTempDir::TTempDir(const std::string& Tag)
{
    // create_directory fails on a name that exists: a folder it made is ours alone.
    std::random_device Random;
    const auto Base = std::filesystem::temp_directory_path();
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        char Suffix[16];
        std::snprintf(Suffix, sizeof Suffix, "%08x", static_cast<unsigned>(Random()));
        const auto Candidate = Base / ("vardex-" + Tag + "-" + Suffix);
        std::error_code Error;
        // The result is false both for a name already taken and for an error, and either way
        // another name is tried, up to 100 times.
        if (std::filesystem::create_directory(Candidate, Error)) {
            Path_ = Candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " + Base.string());
}

TTempDir::~TTempDir()
{
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(Path_, Ignored);
}

std::string TTempDir::Write(const std::string& Name, const std::string& Content) const
{
    const std::string Path = File(Name);
    std::ofstream Out(Path, std::ios::binary);
    Out << Content;
    if (!Out) throw std::runtime_error("cannot write " + Path);
    return Path;
}

// A file that cannot be opened reads as an empty string.
std::string TTempDir::Read(const std::string& Name) const
{
    std::ifstream In(File(Name), std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

} // namespace vardex::test
