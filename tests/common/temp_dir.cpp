#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vardex::test {

TTempDir::TTempDir(const std::string& Tag)
{
    std::string Template = (std::filesystem::temp_directory_path() / ("vardex-" + Tag + "-XXXXXX")).string();
    if (mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder from " + Template);
    Path_ = Template;
}

TTempDir::~TTempDir()
{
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

std::string TTempDir::Read(const std::string& Name) const
{
    std::ifstream In(File(Name), std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

} // namespace vardex::test
