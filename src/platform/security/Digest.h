// Message digests: one-shot and incremental, MD2 to SHA-512. Results are raw
// bytes, or lower-case hexadecimal text where a name is made of them.
#pragma once

#include "security/Md2.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct evp_md_ctx_st;
struct MD4state_st;

namespace tov::sec {

enum class DigestAlgorithm { MD2, MD4, MD5, SHA1, SHA224, SHA256, SHA384, SHA512 };

// 16, 16, 16, 20, 28, 32, 48, 64 bytes.
std::size_t digestLength(DigestAlgorithm algorithm);
// The block length HMAC pads its key to.
std::size_t digestBlockLength(DigestAlgorithm algorithm);

// An incremental digest (create, update any number of times, final).
// Cannot fail: every algorithm is always available.
class Digester {
public:
    explicit Digester(DigestAlgorithm algorithm);
    ~Digester();
    Digester(Digester&&) noexcept;
    Digester& operator=(Digester&&) noexcept;

    DigestAlgorithm algorithm() const { return algorithm_; }
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything given so far; the digester starts over afterwards.
    std::vector<std::uint8_t> final();

private:
    struct EvpFree {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    using EvpContext = std::unique_ptr<evp_md_ctx_st, EvpFree>;
    struct Md4Free {
        void operator()(MD4state_st* ctx) const;
    };
    using Md4Context = std::unique_ptr<MD4state_st, Md4Free>;

    void start();

    DigestAlgorithm algorithm_;
    std::variant<Md2, Md4Context, EvpContext> state_;
};

std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::string_view bytes);
std::string hexDigest(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes);
std::string hexDigest(DigestAlgorithm algorithm, std::string_view bytes);
// Two lower-case hexadecimal digits per byte.
std::string toHex(std::span<const std::uint8_t> bytes);
std::string toHex(std::string_view bytes);

// The AES-256 key of a pass phrase: the SHA-256 digest of its UTF-8 bytes.
std::array<std::uint8_t, 32> keyFromPassPhrase(std::string_view passPhrase);

} // namespace tov::sec
