// The device identifier shared by the applications of one user: 40 lower-case
// hexadecimal digits, kept in this application's user defaults (key
// "DeviceUDID") and mirrored into one of 100 named pasteboard slots
// ("org.DeviceUDID.slot.0" to "...99"), so that a newly installed application
// adopts the identifier most slots hold.
//
// The identifier is computed once per process and cached; the computation is
// serialised, so threads that ask at once get one identifier and claim at most
// one slot. An application that opted out gets forty "0" characters.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <string>

namespace tov {

namespace sec {
class Pasteboard;
}

inline constexpr const char* kDeviceUDIDErrorDomain = "org.DeviceUDID";

// Codes of the informational error of valueWithError.
enum class DeviceUDIDStatus : long {
    Retrieved = 0,   // returned normally (computed or from the cache)
    OptedOut = 1,    // the zero identifier was returned
    Discrepancy = 2, // the stored identifier differs from the one most slots hold; the stored one was returned
};

class DeviceUDID {
public:
    DeviceUDID() = delete;

    static std::string value();
    // Never fails; when `error` is given it receives what happened, in the
    // domain kDeviceUDIDErrorDomain with the text under the user-info key "description".
    static std::string valueWithError(fd::Error* error);
    // Marks or unmarks this application as opted out; the slots are not touched.
    static void setOptOut(bool optOut);

    // The record kept in a slot: always a dictionary, empty when the slot has
    // no data of the type "org.DeviceUDID" or the data does not unarchive.
    static fd::Value _getDictFromPasteboard(const sec::Pasteboard& pasteboard);
    static void _setDict(const fd::Value& dict, sec::Pasteboard& pasteboard);
    // The MD5 digits of a new UUID's text followed by 8 random digits.
    static std::string _generateFreshDeviceUDID();

    // Empties the process cache (tests start each case afresh).
    static void resetCacheForTesting();
};

} // namespace tov
