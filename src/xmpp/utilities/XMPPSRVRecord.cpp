// SRV records and their printed form.
#include "xmpp/utilities/XMPPSRVRecord.h"

#include <cstdio>

namespace tov {

// Keeps one answer's priority, weight, port and target unchanged for its lifetime, compares
// records by priority and prints them for logs and debugging.
fd::Ref<XMPPSRVRecord> XMPPSRVRecord::recordWithPriority(std::uint16_t priority, std::uint16_t weight,
                                                         std::uint16_t port, std::string target)
{
    return fd::make<XMPPSRVRecord>(priority, weight, port, std::move(target));
}

XMPPSRVRecord::XMPPSRVRecord(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, std::string target)
    : priority_(priority), weight_(weight), port_(port), target_(std::move(target))
{
}

// Priority 10 against 20 gives -1, so the lower number sorts first. Weight is left out: records
// that differ only there compare as 0.
int XMPPSRVRecord::compareByPriority(const XMPPSRVRecord& other) const
{
    if (priority_ == other.priority_)
        return 0;
    return priority_ < other.priority_ ? -1 : 1;
}

std::string XMPPSRVRecord::description() const
{
    char address[32];
    // A 64-bit address as 0x and 16 digits needs 19 bytes with the terminator, well within 32.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string text = "<";
    text += className();
    text += ':';
    text += address;
    text += " target(" + target_ + ")";
    text += " port(" + std::to_string(port_) + ")";
    text += " priority(" + std::to_string(priority_) + ")";
    text += " weight(" + std::to_string(weight_) + ")>";
    return text;
}

} // namespace tov
