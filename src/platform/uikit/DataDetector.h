// Finding the data a text view that is not editable shows as links: web
// addresses ("http://", "https://" or "www." up to where the written address
// ends: letters and digits of any script in the host, URL characters after
// it, a closing bracket or punctuation that closes the sentence left out;
// a tap opens the address's URL form) and phone numbers (by the rule the
// chat's links share, foundation/WrittenPhoneNumber.h: 7 to 15 digits,
// hyphens only in the shapes numbers are written in (010-12345678,
// 400-123-4567, 138-1234-5678; an extension after them is not dialled), an
// international number led by "+" in groups; not inside a longer word or run
// of digits; a date or a range such as 2026-12-15 or 3000-5000 is none).
// Addresses and calendar events are not found.
#pragma once

#include "foundation/Text.h"
#include "uikit/UIKitBase.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov::ui {

// The phone's numbering, a set of flags.
enum class UIDataDetectorTypes : std::uint32_t {
    None = 0,
    PhoneNumber = 1 << 0,
    Link = 1 << 1,
    Address = 1 << 2,
    CalendarEvent = 1 << 3,
    All = ~0u,
};
TOV_UI_FLAGS(UIDataDetectorTypes)

struct DetectedData {
    fd::text::Range range; // UTF-16, in the text
    std::string url;       // what a tap opens: the address, or "tel:" and the number
    bool operator==(const DetectedData&) const = default;
};

// In text order, none overlapping.
std::vector<DetectedData> detectData(std::string_view text, UIDataDetectorTypes types);

} // namespace tov::ui
