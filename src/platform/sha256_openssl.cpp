/*
 * Hashes the string with one OpenSSL call, which also sets how many digest bytes are turned into
 * hex.
 */
#include <openssl/evp.h>

#include <memory>

#include "platform/sha256.h"

namespace vardex {

std::string Sha256OfBytes(const std::string& Bytes)
{
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Size = 0;
    if (EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Size, EVP_sha256(), nullptr) != 1) return {};
    return LowerHex(Digest, Size);
}

} // namespace vardex
