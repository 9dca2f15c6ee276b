// Presence types to statuses.
#include "chat/VORTalkPresence.h"

namespace tov {

// Maps a presence type to its status by exact, case-sensitive comparison, so "Away" or an empty
// type ends as Available.
std::uint32_t VORTalkPresence::statusForType(std::string_view type)
{
    if (type == "unavailable")
        return VORTalkPresenceStatusUnavailable;
    if (type == "do not disturb")
        return VORTalkPresenceStatusDoNotDisturb;
    if (type == "away")
        return VORTalkPresenceStatusAway;
    return VORTalkPresenceStatusAvailable;
}

} // namespace tov
