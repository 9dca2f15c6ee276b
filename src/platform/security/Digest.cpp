// Digests over OpenSSL's EVP interface; MD4 through its direct functions
// (it lives only in the legacy provider), MD2 through our own code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "security/Digest.h"

#include "security/CryptoLibrary.h"

#include <openssl/evp.h>
#include <openssl/md4.h>

#include <cstdlib>

namespace tov::sec {

namespace {

// Computes message digests behind one incremental class and a set of one-shot helpers. A Digester
// holds one of three states in a variant, chosen by algorithm in its constructor: an Md2 object,
// an MD4 context or an EVP context; start, update and final then branch on the alternative held.
// The EVP branch takes its algorithm object from a table filled on first use. The one-shot
// functions build a Digester, feed it once and finish it, and the hexadecimal ones pass that
// result through toHex.
const char* evpName(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::MD5: return "MD5";
    case DigestAlgorithm::SHA1: return "SHA1";
    case DigestAlgorithm::SHA224: return "SHA2-224";
    case DigestAlgorithm::SHA256: return "SHA2-256";
    case DigestAlgorithm::SHA384: return "SHA2-384";
    case DigestAlgorithm::SHA512: return "SHA2-512";
    // These have no EVP name here; the null leaves their slots in evpDigest's table empty, as
    // Digester handles both in other branches.
    case DigestAlgorithm::MD2:
    case DigestAlgorithm::MD4: break;
    }
    return nullptr;
}

const EVP_MD* evpDigest(DigestAlgorithm algorithm)
{
    // Fetched once per algorithm: a fetch takes a lock and a map lookup.
    static const std::array<const EVP_MD*, 8> digests = [] {
        // Indexed by the enumerator's value, so the size and the loop bound must grow with
        // DigestAlgorithm: SHA512 is 7, the last slot.
        std::array<const EVP_MD*, 8> all{};
        for (int i = 0; i < 8; ++i) {
            if (const char* name = evpName(static_cast<DigestAlgorithm>(i)))
                all[static_cast<std::size_t>(i)] = detail::digestNamed(name);
        }
        return all;
    }();
    const EVP_MD* md = digests[static_cast<std::size_t>(algorithm)];
    if (!md)
        std::abort(); // the default provider is part of libcrypto itself
    return md;
}

} // namespace

std::size_t digestLength(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::MD2:
    case DigestAlgorithm::MD4:
    case DigestAlgorithm::MD5: return 16;
    case DigestAlgorithm::SHA1: return 20;
    case DigestAlgorithm::SHA224: return 28;
    case DigestAlgorithm::SHA256: return 32;
    case DigestAlgorithm::SHA384: return 48;
    case DigestAlgorithm::SHA512: return 64;
    }
    return 0;
}

std::size_t digestBlockLength(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::MD2: return 16;
    case DigestAlgorithm::SHA384:
    case DigestAlgorithm::SHA512: return 128;
    default: return 64;
    }
}

// Defined here, where OpenSSL's headers are included, so that Digest.h can do with forward
// declarations of the context types.
void Digester::EvpFree::operator()(evp_md_ctx_st* ctx) const
{
    EVP_MD_CTX_free(ctx);
}

void Digester::Md4Free::operator()(MD4state_st* ctx) const
{
    // Matches the std::make_unique in the constructor: the context is a plain C++ allocation, not
    // one of OpenSSL's.
    std::default_delete<MD4_CTX>()(ctx);
}

Digester::Digester(DigestAlgorithm algorithm) : algorithm_(algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::MD2: state_.emplace<Md2>(); break;
    case DigestAlgorithm::MD4: state_.emplace<Md4Context>(std::make_unique<MD4_CTX>().release()); break;
    // A failed allocation leaves a null context, which start() turns into an abort.
    default: state_.emplace<EvpContext>(EVP_MD_CTX_new()); break;
    }
    start();
}

Digester::~Digester() = default;
Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;

// Puts the held context at the beginning of a message; with an Md2 held neither branch applies and
// nothing happens.
void Digester::start()
{
    if (auto* md4 = std::get_if<Md4Context>(&state_)) {
        MD4_Init(md4->get());
        return;
    }
    if (auto* evp = std::get_if<EvpContext>(&state_)) {
        if (!*evp || !EVP_DigestInit_ex2(evp->get(), evpDigest(algorithm_), nullptr))
            std::abort(); // out of memory
    }
}

void Digester::update(std::span<const std::uint8_t> bytes)
{
    if (auto* md2 = std::get_if<Md2>(&state_)) {
        md2->update(bytes);
        return;
    }
    if (auto* md4 = std::get_if<Md4Context>(&state_)) {
        MD4_Update(md4->get(), bytes.data(), bytes.size());
        return;
    }
    EVP_DigestUpdate(std::get<EvpContext>(state_).get(), bytes.data(), bytes.size());
}

void Digester::update(std::string_view bytes)
{
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> Digester::final()
{
    // Sized before the branches, because they write through a raw pointer or a fixed-size span and
    // never grow it.
    std::vector<std::uint8_t> out(digestLength(algorithm_));
    if (auto* md2 = std::get_if<Md2>(&state_)) {
        md2->final(std::span<std::uint8_t, Md2::kDigestLength>(out.data(), Md2::kDigestLength));
        return out;
    }
    if (auto* md4 = std::get_if<Md4Context>(&state_)) {
        MD4_Final(out.data(), md4->get());
    } else {
        unsigned length = 0;
        EVP_DigestFinal_ex(std::get<EvpContext>(state_).get(), out.data(), &length);
    }
    // A finished MD4 or EVP context must be initialised again before it takes more input; the Md2
    // branch has returned before this.
    start();
    return out;
}

std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes)
{
    Digester d(algorithm);
    d.update(bytes);
    return d.final();
}

std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::string_view bytes)
{
    Digester d(algorithm);
    d.update(bytes);
    return d.final();
}

std::string hexDigest(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes)
{
    return toHex(digest(algorithm, bytes));
}

std::string hexDigest(DigestAlgorithm algorithm, std::string_view bytes)
{
    return toHex(digest(algorithm, bytes));
}

std::string toHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: 0xA5 gives 'a' (10), then '5'.
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

std::string toHex(std::string_view bytes)
{
    return toHex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::array<std::uint8_t, 32> keyFromPassPhrase(std::string_view passPhrase)
{
    std::array<std::uint8_t, 32> key{};
    auto sum = digest(DigestAlgorithm::SHA256, passPhrase);
    // SHA-256 yields 32 bytes, exactly the key's size, so the copy fills it without running over.
    std::copy(sum.begin(), sum.end(), key.begin());
    return key;
}

} // namespace tov::sec
