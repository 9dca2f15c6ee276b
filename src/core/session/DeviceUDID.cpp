// The identifier lookup: local record, slot scan, adoption of the most
// frequent identifier, slot claim, and the process cache.
#include "core/session/DeviceUDID.h"

#include "core/crypto/NSDataMyExtensions.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/UserDefaults.h"
#include "security/Pasteboard.h"
#include "security/Random.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>

namespace tov {

namespace {

// Finds one identifier for the device and keeps it in two places: a record in this application's
// defaults and a copy in one of 100 named pasteboards, the slots. valueWithError answers from the
// cache or runs compute, which reads the record, scans the slots, settles the identifier, claims a
// slot if needed and saves the record. setOptOut edits the record and drops the cache so that the
// next call computes afresh. The computation and the cache contents are guarded by gMutex.
constexpr std::string_view kRecordKey = "DeviceUDID";
// Same text as kRecordKey but one level down: that key names the record in the defaults, this one
// the identifier inside the record.
constexpr std::string_view kIdentifierKey = "DeviceUDID";
constexpr std::string_view kAppUIDKey = "DeviceUDID_appUID";
constexpr std::string_view kCreatedKey = "DeviceUDID_createdTS";
constexpr std::string_view kSlotKey = "DeviceUDID_slot";
constexpr std::string_view kOptOutKey = "DeviceUDID_optOutTS";
constexpr std::string_view kSlotPrefix = "org.DeviceUDID.slot.";
constexpr std::string_view kPasteboardType = "org.DeviceUDID";
constexpr int kSlotCount = 100;
const std::string kZeroIdentifier(40, '0');

// Serialises every computation, whatever its cache.
std::mutex gMutex;

DeviceUDID::Cache& ownCache()
{
    static DeviceUDID::Cache cache;
    return cache;
}

// Also used for success: the Retrieved code is reported through the same error object, so callers
// must look at the code and not at whether an error was set.
fd::Error status(DeviceUDIDStatus code, std::string_view description)
{
    return fd::Error(kDeviceUDIDErrorDomain, static_cast<long>(code),
                     fd::Value::dictionary({{"description", fd::Value(description)}}));
}

std::string textOf(const fd::Value& v)
{
    return v.isText() ? std::string(v.text()) : std::string();
}

std::string newUuid()
{
    auto uuid = sec::newUuidString();
    if (uuid)
        return std::move(uuid).value();
    // The system generator failed; any unique-enough text will do here.
    std::random_device device;
    // Room for the 36 characters of 8-4-4-4-12 and the closing zero. The masks keep each group at
    // its width; 0x3FFF with 0x8000 gives 8000 to BFFF, the variant digits of a random UUID.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%04X%08X", device(), device() & 0xFFFF,
                  device() & 0xFFF, (device() & 0x3FFF) | 0x8000, device() & 0xFFFF, device());
    return text;
}

// What the slot scan found.
struct Scan {
    std::optional<std::string> freeSlot;
    std::string ownSlot;
    std::optional<fd::Value> ownSlotOptOut;
    std::optional<std::string> mostFrequent;
};

Scan scanSlots(std::string_view appUID, std::string ownSlot)
{
    Scan scan;
    // Starts from the slot named in the record; a slot found to carry this appUID replaces it.
    scan.ownSlot = std::move(ownSlot);
    // Identifiers in the order first met, so that ties go to the lowest slot.
    std::vector<std::pair<std::string, int>> counts;
    for (int i = 0; i < kSlotCount; ++i) {
        const std::string name = std::string(kSlotPrefix) + std::to_string(i);
        auto found = sec::Pasteboard::find(name);
        if (!found)
            continue; // unreadable: neither free nor counted, so never overwritten
        if (!*found) {
            // Only the first free slot is kept, so the lowest number is claimed.
            if (!scan.freeSlot)
                scan.freeSlot = name;
            continue;
        }
        const fd::Value dict = DeviceUDID::_getDictFromPasteboard(**found);
        std::string identifier = textOf(dict[kIdentifierKey]);
        // Any application can write a slot: a malformed identifier is no vote.
        if (!DeviceUDID::isWellFormedIdentifier(identifier))
            identifier.clear();
        if (identifier.empty()) {
            // A slot that exists but holds no usable identifier counts as free too, and may be
            // overwritten.
            if (!scan.freeSlot)
                scan.freeSlot = name;
        } else {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == identifier; });
            if (it == counts.end())
                counts.emplace_back(identifier, 1);
            else
                ++it->second;
        }
        // Checked even when the identifier was unusable, so a slot can be both free and our own;
        // compute then repairs it by claiming it again.
        if (textOf(dict[kAppUIDKey]) == appUID) {
            scan.ownSlot = name;
            if (const fd::Value* date = dict.find(kOptOutKey); date && !date->isNil())
                scan.ownSlotOptOut = *date;
        }
    }
    int best = 0;
    for (const auto& [identifier, count] : counts) {
        // Strictly greater, so the first identifier met wins a tie: slots holding A, B, B, A count
        // two each and give A.
        if (count > best) {
            best = count;
            scan.mostFrequent = identifier;
        }
    }
    return scan;
}

std::string compute(fd::Error* error)
{
    auto defaults = fd::UserDefaults::standard();
    const fd::Value stored = defaults->object(kRecordKey);
    const bool hadRecord = stored.isDictionary();
    fd::DictionaryBuilder record = hadRecord ? fd::DictionaryBuilder(stored) : fd::DictionaryBuilder();
    bool saveRecord = false;

    // This installation's id lives in the record, so that later launches
    // recognise their own slot.
    std::string appUID = textOf(hadRecord ? stored[kAppUIDKey] : fd::Value());
    // The id is looked for in the record, then under its own key in the defaults, and is made new
    // only if both are empty.
    if (appUID.empty())
        appUID = defaults->text(kAppUIDKey).value_or(std::string());
    if (appUID.empty())
        appUID = newUuid();
    // Adds the id to an older record that lacks it. With no record at all, it is written further
    // down together with the identifier.
    if (hadRecord && textOf(stored[kAppUIDKey]) != appUID) {
        record.set(kAppUIDKey, fd::Value(appUID));
        saveRecord = true;
    }

    const std::string storedIdentifier = textOf(stored[kIdentifierKey]);
    fd::Value optOutDate = stored[kOptOutKey];

    Scan scan = scanSlots(appUID, textOf(stored[kSlotKey]));
    // The slot's date only replaces one the record already has; a date found in the slot alone
    // does not opt this application out.
    if (!optOutDate.isNil() && scan.ownSlotOptOut)
        optOutDate = *scan.ownSlotOptOut;

    std::string identifier = storedIdentifier;
    bool compromised = false;
    if (identifier.empty()) {
        // Adopting what most slots hold is how applications on one device come to share an
        // identifier; a fresh one is made only when no slot offers any.
        identifier = scan.mostFrequent ? *scan.mostFrequent : DeviceUDID::_generateFreshDeviceUDID();
        // A record without an identifier would give a new one at every launch.
        record.set(kIdentifierKey, fd::Value(identifier));
        record.set(kAppUIDKey, fd::Value(appUID));
        if (!hadRecord)
            record.set(kCreatedKey, fd::Value(fd::Date::now()));
        saveRecord = true;
    } else {
        // The stored identifier wins over the slots. If the record has A and three slots hold B, A
        // is still returned and only the status reports the difference.
        compromised = scan.mostFrequent && *scan.mostFrequent != identifier;
    }

    std::optional<sec::Pasteboard> claimed;
    // Claims a slot only if we have none or ours has become free. With slot 5 ours and intact, a
    // free slot 2 is left alone; otherwise each launch could take up another slot.
    if (scan.freeSlot && (scan.ownSlot.empty() || *scan.freeSlot == scan.ownSlot)) {
        auto board = sec::Pasteboard::create(*scan.freeSlot);
        if (board) {
            (void)board->setPersistence(sec::Persistence::Persistent);
            record.set(kSlotKey, fd::Value(*scan.freeSlot));
            saveRecord = true;
            claimed = std::move(board).value();
        }
    }
    // Built after the slot name is set, so the copy in the slot and the one in the defaults agree.
    const fd::Value finished = record.build();
    if (claimed)
        DeviceUDID::_setDict(finished, *claimed);
    if (saveRecord)
        (void)defaults->set(kRecordKey, finished);

    // Tested last, so the record and slot are kept up even while opted out; only the returned text
    // is replaced by zeros, and the real identifier is there again after opting back in.
    if (!optOutDate.isNil()) {
        if (error) {
            *error = status(DeviceUDIDStatus::OptedOut, "Application with unique id " + appUID +
                                                            " is opted-out from DeviceUDID as of " +
                                                            optOutDate.description());
        }
        return kZeroIdentifier;
    }
    if (error) {
        *error = compromised ? status(DeviceUDIDStatus::Discrepancy,
                                      "Found a discrepancy between stored DeviceUDID (reliable) and redundant "
                                      "copies; one of the apps on the device is most likely corrupting the "
                                      "DeviceUDID protocol")
                             : status(DeviceUDIDStatus::Retrieved, "DeviceUDID succesfully retrieved");
    }
    return identifier;
}

} // namespace

std::string DeviceUDID::value()
{
    return valueWithError(nullptr);
}

std::string DeviceUDID::valueWithError(fd::Error* error)
{
    return valueWithError(error, ownCache());
}

std::string DeviceUDID::valueWithError(fd::Error* error, Cache& cache)
{
    // Held through the whole computation, so simultaneous first callers share one result instead
    // of claiming a slot each.
    std::lock_guard lock(gMutex);
    // The status of the first call is not cached: later calls report Retrieved, even where the
    // first reported OptedOut or Discrepancy.
    if (cache.value_) {
        if (error)
            *error = status(DeviceUDIDStatus::Retrieved, "DeviceUDID in cache from first call");
        return *cache.value_;
    }
    cache.value_ = compute(error);
    return *cache.value_;
}

void DeviceUDID::setOptOut(bool optOut)
{
    setOptOut(optOut, ownCache());
}

void DeviceUDID::setOptOut(bool optOut, Cache& cache)
{
    (void)valueWithError(nullptr, cache);
    // Locked only now because valueWithError takes the same mutex, which is not recursive. That
    // first call also lets the record be set up before it is edited here.
    std::lock_guard lock(gMutex);
    auto defaults = fd::UserDefaults::standard();
    const fd::Value stored = defaults->object(kRecordKey);
    fd::DictionaryBuilder record = stored.isDictionary() ? fd::DictionaryBuilder(stored) : fd::DictionaryBuilder();
    if (optOut)
        record.set(kOptOutKey, fd::Value(fd::Date::now()));
    else
        record.remove(kOptOutKey);
    (void)defaults->set(kRecordKey, record.build());
    // Without this, the old answer would be returned until the process ends.
    cache.value_.reset();
}

// Capital letters are refused, so one identifier cannot be counted under two spellings.
bool DeviceUDID::isWellFormedIdentifier(std::string_view text)
{
    return text.size() == 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Missing, unreadable or non-dictionary data all give an empty dictionary, which scanSlots treats
// as a slot without an identifier.
fd::Value DeviceUDID::_getDictFromPasteboard(const sec::Pasteboard& pasteboard)
{
    auto data = pasteboard.data(kPasteboardType);
    if (!data || !*data)
        return fd::DictionaryBuilder().build();
    auto dict = fd::KeyedUnarchiver::unarchive(**data);
    if (!dict || !dict->isDictionary())
        return fd::DictionaryBuilder().build();
    return std::move(dict).value();
}

void DeviceUDID::_setDict(const fd::Value& dict, sec::Pasteboard& pasteboard)
{
    auto archive = fd::KeyedArchiver::archivedData(dict);
    // If archiving fails, the pasteboard keeps what it had.
    if (archive)
        (void)pasteboard.setData(*archive, kPasteboardType);
}

std::string DeviceUDID::_generateFreshDeviceUDID()
{
    // An MD5 digest is 16 bytes, 32 hex digits; the eight random digits below bring it to the 40
    // that isWellFormedIdentifier requires.
    std::string identifier = NSDataMyExtensions::md5(newUuid());
    auto random = sec::randomUInt32();
    const std::uint32_t n = random ? *random : static_cast<std::uint32_t>(std::random_device()());
    char tail[9];
    // The remainder changes only the highest value, 4294967295, which becomes 0. Nine characters
    // hold eight digits and the closing zero.
    std::snprintf(tail, sizeof tail, "%08x", n % 4294967295u);
    return identifier + tail;
}

void DeviceUDID::resetCacheForTesting()
{
    resetCacheForTesting(ownCache());
}

// Clears memory only; the record and slots stay, so the next call goes through compute again and
// finds them.
void DeviceUDID::resetCacheForTesting(Cache& cache)
{
    std::lock_guard lock(gMutex);
    cache.value_.reset();
}

} // namespace tov
