// A server-to-client XMPP stream of about 1 MB made from a seed: the stream
// header, features, many message, presence and iq stanzas with nested
// children, namespaces (default and prefixed), entity and character
// references, CJK text, CDATA, pretty-printed stanzas and white-space pings.
#pragma once

#include <cstdint>
#include <string>

namespace tov::testing {

struct StreamFixture {
    std::string bytes;
    // Top-level elements in the stream (the features included).
    std::size_t elementCount = 0;
};

StreamFixture makeServerStream(std::uint32_t seed, std::size_t targetBytes = 1 << 20);

// A small deterministic generator for chunk sizes and fixture choices.
class FixtureRandom {
public:
    explicit FixtureRandom(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    std::uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t below(std::uint32_t n) { return n ? next() % n : 0; }

private:
    std::uint32_t state_;
};

} // namespace tov::testing
