// HMAC (RFC 2104) over any of the digests, one-shot and incremental.
#pragma once

#include "security/Digest.h"

#include <optional>

namespace tov::sec {

// The phone's HMAC algorithm codes: 0 SHA-1, 1 MD5, 2 SHA-256, 3 SHA-384,
// 4 SHA-512, 5 SHA-224. Other codes give nothing.
std::optional<DigestAlgorithm> hmacDigestForCode(int code);

class Hmac {
public:
    Hmac(DigestAlgorithm algorithm, std::span<const std::uint8_t> key);
    Hmac(DigestAlgorithm algorithm, std::string_view key);

    void update(std::span<const std::uint8_t> bytes) { inner_.update(bytes); }
    void update(std::string_view bytes) { inner_.update(bytes); }
    // The MAC of everything given so far (digest length bytes); starts over with the same key afterwards.
    std::vector<std::uint8_t> final();

private:
    Digester inner_;
    Digester outer_;
    std::vector<std::uint8_t> innerPad_;
    std::vector<std::uint8_t> outerPad_;
};

std::vector<std::uint8_t> hmac(DigestAlgorithm algorithm, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> hmac(DigestAlgorithm algorithm, std::string_view key, std::string_view bytes);

} // namespace tov::sec
