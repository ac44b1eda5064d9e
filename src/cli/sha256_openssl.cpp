/*
 * Hashes a regular file with OpenSSL's SHA-256 in 64 KB blocks, so a large script is not held in
 * memory; a failed open, read or digest call gives an empty string.
 */
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "cli/report.h"

namespace vardex {

std::string Sha256OfFile(const std::string& Path)
{
    // A FIFO or a device would block the read or never end it.
    std::error_code Failed;
    if (!std::filesystem::is_regular_file(Path, Failed)) return {};
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!Context || EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1) return {};
    char Buffer[65536];
    // The last, short block makes read() fail, but gcount() still holds its bytes, so they are
    // hashed before the loop ends.
    while (In.read(Buffer, sizeof Buffer) || In.gcount() > 0)
        if (EVP_DigestUpdate(Context.get(), Buffer, static_cast<size_t>(In.gcount())) != 1) return {};
    if (In.bad()) return {};
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Size = 0;
    if (EVP_DigestFinal_ex(Context.get(), Digest, &Size) != 1) return {};
    return LowerHex(Digest, Size);
}

} // namespace vardex
