// Password hashing.
#include "devserver/PasswordHash.h"

#include "devserver/Digest.h"
#include "devserver/FormDecoding.h"
#include "foundation/Text.h"
#include "security/Digest.h"

#include <charconv>

namespace tov::devserver {

namespace {

// Turns a password into one self-describing text and later checks a password against such a text.
// Scheme, iteration count, salt and hash travel together, so verifyPassword repeats the derivation
// with the stored values, and texts made with another count still check after kIterations changes.
constexpr std::string_view kScheme = "pbkdf2-sha256";
// Enough for a stand-in server whose tests start it many times over.
constexpr int kIterations = 10000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Bounds what a stored text can make one check cost.
constexpr std::int64_t kMaxIterations = 10'000'000;

// Two digits make one byte, so "0aff" gives the bytes 0A FF. An odd length or a non-hex character
// gives nullopt, while an empty text gives an empty string.
std::optional<std::string> fromHex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (ec != std::errc() || end != hex.data() + i + 2)
            return std::nullopt;
        out += static_cast<char>(value);
    }
    return out;
}

} // namespace

std::string hashPassword(std::string_view password)
{
    std::string salt = randomBytes(kSaltBytes);
    std::string hash = salt.empty() ? std::string() : pbkdf2Sha256(password, salt, kIterations, kHashBytes);
    if (hash.empty())
        return {};
    return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + sec::toHex(salt) + "$" +
           sec::toHex(hash);
}

bool verifyPassword(std::string_view password, std::string_view stored)
{
    std::vector<std::string_view> pieces = fd::text::split(stored, "$");
    if (pieces.size() != 4 || pieces[0] != kScheme)
        return false;
    std::optional<std::int64_t> iterations = parseDecimal(pieces[1], 1, kMaxIterations);
    std::optional<std::string> salt = fromHex(pieces[2]);
    std::optional<std::string> hash = fromHex(pieces[3]);
    // An empty hash is refused here because a derivation that fails also gives empty bytes, and
    // the two would compare equal.
    if (!iterations || !salt || !hash || hash->empty())
        return false;
    return constantTimeEquals(pbkdf2Sha256(password, *salt, static_cast<int>(*iterations), hash->size()), *hash);
}

} // namespace tov::devserver
