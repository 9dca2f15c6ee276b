// The device identifier shared by the applications of one user: 40 lower-case
// hexadecimal digits, kept in this application's user defaults (key
// "DeviceUDID") and mirrored into one of 100 named pasteboard slots
// ("org.DeviceUDID.slot.0" to "...99"), so that a newly installed application
// adopts the identifier most slots hold.
//
// The identifier is computed once per process and cached; the computation is
// serialised, so threads that ask at once get one identifier and claim at most
// one slot. An application that opted out gets forty "0" characters. Other
// kits that speak the same protocol under their own class name keep their
// own cache (a Cache of their own) over this one implementation; only slot
// records whose identifier is well formed count.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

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

    // One process cache of the identifier. Computations for every cache are
    // serialised together, since they share the record and the slots.
    class Cache {
    public:
        Cache() = default;
        Cache(const Cache&) = delete;
        Cache& operator=(const Cache&) = delete;

    private:
        friend class DeviceUDID;
        std::optional<std::string> value_; // guarded by the computation lock
    };

    static std::string value();
    // Never fails; when `error` is given it receives what happened, in the
    // domain kDeviceUDIDErrorDomain with the text under the user-info key "description".
    static std::string valueWithError(fd::Error* error);
    // Marks or unmarks this application as opted out; the slots are not touched.
    static void setOptOut(bool optOut);
    // The same over another cache than DeviceUDID's own.
    static std::string valueWithError(fd::Error* error, Cache& cache);
    static void setOptOut(bool optOut, Cache& cache);

    // 40 lower-case hexadecimal digits: the only identifiers taken from a
    // slot or any other store that others can write.
    static bool isWellFormedIdentifier(std::string_view text);

    // The record kept in a slot: always a dictionary, empty when the slot has
    // no data of the type "org.DeviceUDID" or the data does not unarchive.
    static fd::Value _getDictFromPasteboard(const sec::Pasteboard& pasteboard);
    static void _setDict(const fd::Value& dict, sec::Pasteboard& pasteboard);
    // The MD5 digits of a new UUID's text followed by 8 random digits.
    static std::string _generateFreshDeviceUDID();

    // Empties the process cache (tests start each case afresh).
    static void resetCacheForTesting();
    static void resetCacheForTesting(Cache& cache);
};

} // namespace tov
