// The decoder's cache of recently decoded strings: 1024 slots, four probes
// per string, replacement by age with a linear-feedback shift register.
//
// Only strings that would need an allocation are cached (short text and
// numbers live inside a Value and cost nothing to make), and only up to a
// length where repeats are likely; a hit shares the earlier text.
#pragma once

#include "foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tov {

class JXTokenCache {
public:
    static constexpr std::size_t kSlots = 1024;
    // Strings longer than a Value holds inline and at most this long are cached.
    static constexpr std::size_t kMaxLength = 128;

    static bool caches(std::size_t length) noexcept { return length > 13 && length <= kMaxLength; }
    // Hash of a string's decoded bytes: the word-at-a-time key hash, as a
    // byte-serial one would cost more than the allocation a hit saves.
    static std::uint32_t hash(std::string_view bytes) noexcept;

    // The cached text for `bytes`, or a new Value that is cached when a slot is free.
    fd::Value string(std::string_view bytes);
    void clear() noexcept;

private:
    struct Item {
        fd::Value object;
        const char* bytes = nullptr; // the object's text, which it keeps in place
        std::uint32_t hash = 0;
        std::uint32_t size = 0;
    };
    void stepAges() noexcept;

    std::unique_ptr<Item[]> items_; // made on first use
    std::uint8_t ages_[kSlots] = {};
    std::uint32_t lfsr_ = 1;
};

} // namespace tov
