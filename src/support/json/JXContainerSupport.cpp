// Capacity table and long-key hash of the decoder's containers.
#include "support/json/JXContainerSupport.h"

#include <algorithm>
#include <array>

namespace tov {

namespace {

// Picks a dictionary's table capacity from its member count and hashes keys longer than 16 bytes.
// A count becomes a wanted size, then the position of the first capacity not below it, looked up
// directly for small counts and by binary search for the rest. The same position selects the
// multiplier for jxHomeSlot, so both arrays must stay in step and the capacities in ascending
// order.
constexpr std::array<std::uint32_t, 40> kCapacities = {
    0,       3,        7,        13,       23,       41,       71,        127,       191,       251,
    383,     631,      1087,     1723,     2803,     4523,     7351,      11959,     19447,     31231,
    50683,   81919,    132607,   214519,   346607,   561109,   907759,    1468927,   2376191,   3845119,
    6221311, 10066421, 16287743, 26354171, 42641881, 68996069, 111638519, 180634607, 292272623, 472907251,
};

// hash % capacity as one multiplication (by a 64-bit inverse) for each capacity.
constexpr std::array<std::uint64_t, 40> kInverses = [] {
    std::array<std::uint64_t, 40> inverses{};
    // Starts at 1 because capacity 0 cannot be a divisor. Capacity 3 gets 0x5555555555555556, with
    // which jxHomeSlot sends hash 5 to slot 2.
    for (std::size_t i = 1; i < kCapacities.size(); ++i)
        inverses[i] = ~std::uint64_t{0} / kCapacities[i] + 1;
    return inverses;
}();

// Count 10 wants 13 and gets 13; count 3 wants 3 and gets 3, so a table can be without an empty
// slot.
constexpr std::uint64_t wantedCapacity(std::size_t count)
{
    // floor(count x 1.33) in integers.
    return static_cast<std::uint64_t>(count) * 133 / 100;
}

// Table positions of the small counts, which most objects have.
constexpr std::size_t kSmallCounts = 64;
constexpr std::array<std::uint8_t, kSmallCounts> kSmallPositions = [] {
    std::array<std::uint8_t, kSmallCounts> positions{};
    for (std::size_t count = 0; count < kSmallCounts; ++count) {
        std::uint8_t i = 0;
        while (kCapacities[i] < wantedCapacity(count))
            ++i;
        positions[count] = i;
    }
    return positions;
}();

std::size_t capacityPosition(std::size_t count)
{
    if (count < kSmallCounts)
        return kSmallPositions[count];
    // Counts beyond the table take its last value.
    auto it = std::lower_bound(kCapacities.begin(), kCapacities.end(), wantedCapacity(count));
    return it == kCapacities.end() ? kCapacities.size() - 1 : static_cast<std::size_t>(it - kCapacities.begin());
}

} // namespace

std::uint32_t jxDictionaryCapacity(std::size_t count) noexcept
{
    return kCapacities[capacityPosition(count)];
}

JXTableSize jxDictionaryTableSize(std::size_t count) noexcept
{
    std::size_t i = capacityPosition(count);
    return {kCapacities[i], kInverses[i]};
}

namespace detail {

std::uint32_t jxKeyHashLong(const char* p, std::size_t n) noexcept
{
    std::uint64_t h = 0x8ebc6af09c88c6e3ull ^ n;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        h = jxMix(jxLoad64(p + i) ^ 0xa0761d6478bd642full ^ h, jxLoad64(p + i + 8) ^ 0xe7037ed1a0b428dbull);
    // Covers the last 1 to 15 bytes by reloading the final 16, so n must be at least 16: for n =
    // 20 the loop mixes bytes 0 to 15 and this step bytes 4 to 19.
    if (i < n)
        h = jxMix(jxLoad64(p + n - 16) ^ 0xa0761d6478bd642full ^ h, jxLoad64(p + n - 8) ^ 0xe7037ed1a0b428dbull);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

} // namespace detail

} // namespace tov
