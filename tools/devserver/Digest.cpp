// Digests over the security library, and PBKDF2 over OpenSSL's libcrypto.
#include "devserver/Digest.h"

#include "foundation/Text.h"
#include "security/Digest.h"
#include "security/Random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <span>
#include <vector>

namespace tov::devserver {

// Works on byte strings held in memory: digests, password keys, random bytes and comparison. The
// key and random functions report a failure as an empty string, so callers test for emptiness
// before they use a result. No state is kept between calls.
std::string md5UpperHex(std::string_view bytes)
{
    return fd::text::asciiUppercase(sec::hexDigest(sec::DigestAlgorithm::MD5, bytes));
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, std::size_t length)
{
    std::string out(length, '\0');
    // The call answers 1 on success. Lengths are passed as int, so password, salt and output must
    // each fit in one.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(length),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    if (!sec::randomBytes(std::span(reinterpret_cast<std::uint8_t*>(out.data()), count)).ok())
        return {};
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp reads the same count from both sides, so the sizes are compared first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace tov::devserver
