#pragma once
// The HEX files of a process, each parsed once and shared: by the check
// before a run, by every port's runner and by each upload of a unit.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hex/hex_image.h"
#include "platform/textfile.h"

namespace vardex {

struct THexLoad {
    TFileStatus Status = TFileStatus::NotFound;
    std::shared_ptr<const THexImage> Image; // set when Loaded
};

class THexStore {
public:
    // The file as it is now, read again: at the moment of use. Bytes whose
    // SHA-256 matches a parse already made share it; any other bytes are
    // parsed (and so checked) anew.
    THexLoad Read(const std::string& Path);
    // The file as a check sees it: the parse already made of it while the
    // file keeps its identity (device, inode, size, modification and change
    // times); read and parsed again once that changes.
    THexLoad Known(const std::string& Path);

    // While one lives, Known takes each path's identity once: a check that
    // names one file many times looks at it once.
    class TCheckScope {
    public:
        explicit TCheckScope(THexStore& Store);
        ~TCheckScope();
        TCheckScope(const TCheckScope&) = delete;
        TCheckScope& operator=(const TCheckScope&) = delete;

    private:
        THexStore& Store;
    };

    // How many times a file's bytes were parsed so far.
    std::size_t ParseCount() const;

private:
    struct TEntry {
        TFileIdentity Identity;
        std::shared_ptr<const THexImage> Image;
    };
    THexLoad Parse(const std::string& Path, const std::string& Bytes);
    void Keep(const std::string& Path, const TFileIdentity* Identity, const std::shared_ptr<const THexImage>& Image);

    mutable std::mutex Lock;
    std::map<std::string, TEntry> Entries;  // by path as opened
    std::map<std::string, THexLoad> Scoped; // Known's answers while a check scope lives
    int Scopes = 0;
    std::size_t Parsed = 0;
};

// The process's one store.
THexStore& HexFiles();

} // namespace vardex
