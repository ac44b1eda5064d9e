#pragma once
// A scratch folder of its own under the system's temporary directory,
// removed with everything in it when the object goes.
#include <filesystem>
#include <string>

namespace vardex::test {

class TTempDir {
public:
    // The folder's name starts with "vardex-<Tag>-", to tell leftovers apart.
    explicit TTempDir(const std::string& Tag = "test");
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return Path_; }
    // The folder as text, without a trailing separator.
    std::string Str() const { return Path_.string(); }
    std::string File(const std::string& Name) const { return (Path_ / Name).string(); }

    // Writes Content byte for byte to Name in the folder; returns its path.
    std::string Write(const std::string& Name, const std::string& Content) const;
    std::string Read(const std::string& Name) const;

private:
    std::filesystem::path Path_;
};

} // namespace vardex::test
