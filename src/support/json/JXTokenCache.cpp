// The decoder's string cache.
#include "support/json/JXTokenCache.h"

#include "support/json/JXContainerSupport.h"

#include <cstring>

namespace tov {

namespace {

// Keeps decoded strings in a table so that a repeated string can share one Value. string() probes
// up to four slots, and a hit needs equal hash, size and bytes. A miss makes a new Value and
// stores it in an empty slot or one whose age is zero; passing over an occupied slot halves its
// age and lets stepAges() halve two more, so unused text gives way in time.
constexpr std::uint32_t kStringValueType = 5;

} // namespace

std::uint32_t JXTokenCache::hash(std::string_view bytes) noexcept
{
    return jxKeyHash(bytes);
}

void JXTokenCache::stepAges() noexcept
{
    for (int i = 0; i < 2; ++i) {
        // The register starts at 1 and cannot reach 0, where it would stick: an odd value gets the
        // mask's top bit, and an even nonzero one stays nonzero when shifted.
        lfsr_ = (lfsr_ >> 1) ^ ((lfsr_ & 1u) ? 0x80200003u : 0u);
        ages_[lfsr_ & (kSlots - 1)] >>= 1;
    }
}

fd::Value JXTokenCache::string(std::string_view bytes)
{
    if (!items_)
        items_ = std::make_unique<Item[]>(kSlots);
    std::uint32_t h = hash(bytes);
    std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    std::uint32_t step = size + kStringValueType + 3;
    Item* chosen = nullptr;
    for (std::uint32_t x = 0; x < 4; ++x) {
        std::size_t slot = (h + x * step) & (kSlots - 1);
        Item& item = items_[slot];
        // An empty slot ends the search: slots are emptied only all together, so the text cannot
        // lie at a later probe.
        if (item.object.isNil()) {
            chosen = &item;
            break;
        }
        if (item.hash == h && item.size == size && std::memcmp(item.bytes, bytes.data(), size) == 0) {
            // A hit raises the slot's age so that text in steady use stays.
            if (ages_[slot] < 255)
                ++ages_[slot];
            return item.object;
        }
        // With a slot already chosen, later probes only look for a hit or an empty slot.
        if (chosen)
            continue;
        if (ages_[slot] == 0) {
            chosen = &item;
            continue;
        }
        ages_[slot] >>= 1;
        stepAges();
    }
    fd::Value made(bytes);
    if (chosen) {
        chosen->object = made;
        // The pointer must come from the slot's own Value, which lives as long as the entry, and
        // not from the caller's bytes.
        chosen->bytes = chosen->object.text().data();
        chosen->hash = h;
        chosen->size = size;
        ages_[chosen - items_.get()] = 0;
    }
    return made;
}

void JXTokenCache::clear() noexcept
{
    if (items_) {
        for (std::size_t i = 0; i < kSlots; ++i)
            items_[i] = Item{};
    }
    std::memset(ages_, 0, sizeof ages_);
}

} // namespace tov
