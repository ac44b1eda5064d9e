/*
 * Hashes the whole string in a single update through Nettle, whose calls report no failure, so the
 * result is never empty.
 */
#include <nettle/sha2.h>

#include "platform/sha256.h"

namespace vardex {

std::string Sha256OfBytes(const std::string& Bytes)
{
    sha256_ctx Context;
    sha256_init(&Context);
    sha256_update(&Context, Bytes.size(), reinterpret_cast<const uint8_t*>(Bytes.data()));
    uint8_t Digest[SHA256_DIGEST_SIZE];
    sha256_digest(&Context, sizeof Digest, Digest);
    return LowerHex(Digest, sizeof Digest);
}

} // namespace vardex
