// Digests over the security library, and PBKDF2 over OpenSSL's libcrypto.
#include "devserver/Digest.h"

#include "security/Digest.h"
#include "security/Random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <span>
#include <vector>

namespace tov::devserver {

std::string hexString(std::string_view bytes, HexCase letters)
{
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string md5UpperHex(std::string_view bytes)
{
    std::vector<std::uint8_t> digest = sec::digest(sec::DigestAlgorithm::MD5, bytes);
    return hexString(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), HexCase::Upper);
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, std::size_t length)
{
    std::string out(length, '\0');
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
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace tov::devserver
