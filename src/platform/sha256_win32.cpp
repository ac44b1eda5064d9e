#include "platform/sha256.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>

#include <algorithm>

namespace vardex {

std::string Sha256OfBytes(const std::string& Bytes)
{
    BCRYPT_ALG_HANDLE Algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&Algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return {};
    BCRYPT_HASH_HANDLE Hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(Algorithm, &Hash, nullptr, 0, nullptr, 0, 0))) {
        BCryptCloseAlgorithmProvider(Algorithm, 0);
        return {};
    }
    unsigned char Digest[32];
    // A ULONG counts at most 4 GiB at a time; files here are far smaller, but no byte is left out.
    bool Ok = true;
    for (std::size_t Done = 0; Ok && Done < Bytes.size();) {
        const auto Part = static_cast<ULONG>(std::min<std::size_t>(Bytes.size() - Done, 1u << 30));
        Ok = BCRYPT_SUCCESS(
            BCryptHashData(Hash, reinterpret_cast<PUCHAR>(const_cast<char*>(Bytes.data() + Done)), Part, 0));
        Done += Part;
    }
    Ok = Ok && BCRYPT_SUCCESS(BCryptFinishHash(Hash, Digest, sizeof Digest, 0));
    BCryptDestroyHash(Hash);
    BCryptCloseAlgorithmProvider(Algorithm, 0);
    return Ok ? LowerHex(Digest, sizeof Digest) : std::string();
}

} // namespace vardex
