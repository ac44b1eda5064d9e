/*
 * Hashes a regular file with the Windows CNG functions in 64 KB blocks, giving an empty string for
 * a failed open, read or hash call.
 */
#include <filesystem>
#include <fstream>

#include "cli/report.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>

namespace vardex {

std::string Sha256OfFile(const std::string& Path)
{
    // A FIFO or a device would block the read or never end it.
    std::error_code Failed;
    if (!std::filesystem::is_regular_file(Path, Failed)) return {};
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    BCRYPT_ALG_HANDLE Algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&Algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return {};
    BCRYPT_HASH_HANDLE Hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(Algorithm, &Hash, nullptr, 0, nullptr, 0, 0))) {
        BCryptCloseAlgorithmProvider(Algorithm, 0);
        return {};
    }
    // Once both handles exist, a failure is kept in Ok instead of returning, so that the two
    // cleanup calls below are reached on every path.
    bool Ok = true;
    char Buffer[65536];
    while (Ok && (In.read(Buffer, sizeof Buffer) || In.gcount() > 0))
        Ok = BCRYPT_SUCCESS(BCryptHashData(Hash, reinterpret_cast<PUCHAR>(Buffer), static_cast<ULONG>(In.gcount()), 0));
    // A SHA-256 digest is 32 bytes, and BCryptFinishHash wants exactly the hash's length.
    unsigned char Digest[32];
    Ok = Ok && !In.bad() && BCRYPT_SUCCESS(BCryptFinishHash(Hash, Digest, sizeof Digest, 0));
    BCryptDestroyHash(Hash);
    BCryptCloseAlgorithmProvider(Algorithm, 0);
    return Ok ? LowerHex(Digest, sizeof Digest) : std::string();
}

} // namespace vardex
