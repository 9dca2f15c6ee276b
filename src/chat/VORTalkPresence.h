// A peer's presence as the chat centre reads it: the sender's user part and
// the status its presence type maps to.
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

enum VORTalkPresenceStatus : std::uint32_t {
    VORTalkPresenceStatusAvailable = 0,
    VORTalkPresenceStatusAway = 1,
    VORTalkPresenceStatusDoNotDisturb = 2,
    VORTalkPresenceStatusUnavailable = 3,
};

class VORTalkPresence : public fd::Object {
public:
    std::string friendJid;
    std::uint32_t status = VORTalkPresenceStatusAvailable;

    // "available" 0, "away" 1, "do not disturb" 2, "unavailable" 3; other types 0.
    static std::uint32_t statusForType(std::string_view type);

    std::string className() const override { return "VORTalkPresence"; }
};

} // namespace tov
