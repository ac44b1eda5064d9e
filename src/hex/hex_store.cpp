#include "hex/hex_store.h"

#include "platform/sha256.h"

namespace vardex {

THexStore& HexFiles()
{
    static THexStore Instance;
    return Instance;
}

THexStore::TCheckScope::TCheckScope(THexStore& TheStore) : Store(TheStore)
{
    std::lock_guard Hold(Store.Lock);
    ++Store.Scopes;
}

THexStore::TCheckScope::~TCheckScope()
{
    std::lock_guard Hold(Store.Lock);
    if (--Store.Scopes == 0) Store.Scoped.clear();
}

std::size_t THexStore::ParseCount() const
{
    std::lock_guard Hold(Lock);
    return Parsed;
}

THexLoad THexStore::Parse(const std::string& Path, const std::string& Bytes)
{
    std::string Sha256 = Sha256OfBytes(Bytes);
    {
        std::lock_guard Hold(Lock);
        // The same bytes under this name or another: the parse is theirs already.
        const auto Same = Entries.find(Path);
        if (Same != Entries.end() && !Sha256.empty() && Same->second.Image->Sha256 == Sha256)
            return {TFileStatus::Loaded, Same->second.Image};
        for (const auto& [Name, Entry] : Entries)
            if (!Sha256.empty() && Entry.Image->Sha256 == Sha256) return {TFileStatus::Loaded, Entry.Image};
        ++Parsed;
    }
    // Outside the lock: a long parse must not hold up another thread's look-up.
    return {TFileStatus::Loaded, ParseHexImage(Bytes, std::move(Sha256))};
}

void THexStore::Keep(const std::string& Path, const TFileIdentity* Identity,
                     const std::shared_ptr<const THexImage>& Image)
{
    std::lock_guard Hold(Lock);
    TEntry& Entry = Entries[Path];
    // Known alone vouches for an identity: Read does not look at it, so bytes
    // it found changed leave the identity unknown until Known looks again.
    if (Identity)
        Entry.Identity = *Identity;
    else if (Entry.Image != Image)
        Entry.Identity = TFileIdentity{};
    Entry.Image = Image;
}

THexLoad THexStore::Read(const std::string& Path)
{
    std::string Bytes;
    const TFileStatus Status = ReadRegularFile(Path, Bytes);
    if (Status != TFileStatus::Loaded) return {Status, nullptr};
    THexLoad Load = Parse(Path, Bytes);
    Keep(Path, nullptr, Load.Image);
    return Load;
}

THexLoad THexStore::Known(const std::string& Path)
{
    {
        std::lock_guard Hold(Lock);
        if (Scopes > 0)
            if (const auto Seen = Scoped.find(Path); Seen != Scoped.end()) return Seen->second;
    }
    TFileIdentity Identity;
    const bool Regular = FileIdentityOf(Path, Identity);
    THexLoad Load;
    {
        std::lock_guard Hold(Lock);
        if (const auto Entry = Entries.find(Path);
            Regular && Entry != Entries.end() && Entry->second.Identity == Identity && Identity != TFileIdentity{})
            Load = {TFileStatus::Loaded, Entry->second.Image};
    }
    if (!Load.Image) {
        // Taken before the read: a change made meanwhile shows as another identity next time.
        std::string Bytes;
        Load.Status = ReadRegularFile(Path, Bytes);
        if (Load.Status == TFileStatus::Loaded) {
            Load = Parse(Path, Bytes);
            if (Regular) Keep(Path, &Identity, Load.Image);
        }
    }
    std::lock_guard Hold(Lock);
    if (Scopes > 0) Scoped[Path] = Load;
    return Load;
}

} // namespace vardex
