// Pieces shared by the decoder's array and dictionary classes and by the code
// that builds them: the mutability flag, the dictionary capacity table and the
// key hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tov {

namespace fd {
class Value;
}

enum class JXMutability : std::uint8_t { Immutable, Mutable };

// The mutation counter doubles as the mutability flag (0 = immutable), so a
// mutable container's counter skips 0 when it wraps.
constexpr std::uint32_t jxNextMutation(std::uint32_t mutations) noexcept
{
    return mutations == 0xFFFFFFFFu ? 1u : mutations + 1u;
}

constexpr std::uint32_t jxInitialMutations(JXMutability m) noexcept
{
    return m == JXMutability::Mutable ? 1u : 0u;
}

// Destroys a member of a container that is itself being destroyed. A
// decoder container held by nothing else is destroyed at once, without the
// atomic release a Value's destructor costs; anything else is released.
void jxDestroyMember(fd::Value& member) noexcept;

// Smallest table capacity not below floor(count x 1.33).
std::uint32_t jxDictionaryCapacity(std::size_t count) noexcept;

// That capacity with the multiplier that gives a hash's home slot.
struct JXTableSize {
    std::uint32_t capacity;
    std::uint64_t inverse;
};
JXTableSize jxDictionaryTableSize(std::size_t count) noexcept;

// hash % size.capacity, by multiplication (size.capacity > 0).
inline std::uint32_t jxHomeSlot(std::uint32_t hash, const JXTableSize& size) noexcept
{
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(size.inverse * hash) * size.capacity) >> 64);
}

namespace detail {

inline std::uint64_t jxLoad64(const char* p) noexcept
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint64_t jxLoad32(const char* p) noexcept
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t jxMix(std::uint64_t a, std::uint64_t b) noexcept
{
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

std::uint32_t jxKeyHashLong(const char* p, std::size_t n) noexcept;

} // namespace detail

// Hash of a dictionary key's UTF-8 bytes. Keys are short, so up to 16 bytes
// take two overlapping loads and one multiply.
inline std::uint32_t jxKeyHash(const char* p, std::size_t n) noexcept
{
    using namespace detail;
    std::uint64_t a = 0, b = 0;
    if (n > 16)
        return jxKeyHashLong(p, n);
    if (n >= 8) {
        a = jxLoad64(p);
        b = jxLoad64(p + n - 8);
    } else if (n >= 4) {
        a = jxLoad32(p);
        b = jxLoad32(p + n - 4);
    } else if (n > 0) {
        a = static_cast<unsigned char>(p[0]) | static_cast<std::uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8 |
            static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    std::uint64_t h = jxMix(a ^ 0xa0761d6478bd642full, b ^ 0xe7037ed1a0b428dbull ^ n);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

inline std::uint32_t jxKeyHash(std::string_view s) noexcept
{
    return jxKeyHash(s.data(), s.size());
}

} // namespace tov
