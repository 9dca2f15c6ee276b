// Statistics records: the list and its log file, the upload document and
// body, one upload at a time, and the device facts the document reports.
#include "push/channel/PushChannelStatisticsManager.h"

#include "device/BundleInfo.h"
#include "device/Device.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/Text.h"
#include "foundation/UniqueFd.h"
#include "foundation/UserDefaults.h"
#include "push/channel/PushChannelClass.h"
#include "push/channel/PushChannelStatisticsPoster.h"
#include "push/channel/PushChannelUtility.h"
#include "support/json/JXSerializing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace tov {

namespace {

// Keeps a list of records in step with a log file and posts snapshots of the list from a queue. A
// new record goes to the list, then to the end of the file, then through the size bounds, and last
// it asks for an upload; the answer returns to the main thread, where carried records may be
// removed and the next upload started. The list is the authority: when the file cannot be extended
// in place, it is written whole from the list. The upload body is built in layers: JSON, gzip,
// Base64, form field.
constexpr std::string_view kProtocolVersion = "1.0";
constexpr std::string_view kPushRunningVersion = "3";
// What the client writes over the gzip magic 1F 8B.
constexpr std::uint8_t kSwappedMagic[] = {0x75, 0x7B};

// Guards the slot and the first load of the manager. Later changes to its list do not take this
// lock and rely on staying on the main thread.
std::mutex& statisticsMutex()
{
    static std::mutex mutex;
    return mutex;
}

fd::Ref<PushChannelStatisticsManager>& statisticsSlot()
{
    static fd::Ref<PushChannelStatisticsManager> manager;
    return manager;
}

// Worked out anew for each access. Without a Documents directory there is no path, so nothing is
// read or written and the records live in memory only.
std::optional<std::filesystem::path> logPath()
{
    std::filesystem::path documents = fd::documentsDirectory();
    if (documents.empty() || !fd::directoryExists(documents)) {
        PushChannelUtility::debugLog("Documents directory not found!");
        return std::nullopt;
    }
    return documents / kPushStatisticsLogName;
}

// A settings-store value for the document: texts and numbers as text, anything else absent.
fd::Value settingForDocument(std::string_view key)
{
    fd::Value value = PushChannelUtility::getPlist(kPushChannelSettingsName, key);
    return value.isText() || value.isNumber() ? fd::Value(value.stringValue()) : fd::Value();
}

// The general prefixes must stay behind the numbered ones, or they would match first: "iPhone5,2"
// stops at "iPhone5" and gives "iPhone 5", while "iPhone7,1" falls through to "Unknown iPhone".
struct ModelPrefix {
    std::string_view prefix;
    std::string_view model;
};

// Tested in order; the first prefix the machine starts with names the model.
constexpr ModelPrefix kModels[] = {
    {"iPhone2", "iPhone 3GS"},      {"iPhone3", "iPhone 4"},       {"iPhone4", "iPhone 4S"},
    {"iPhone5", "iPhone 5"},        {"iPod1", "iPod touch 1G"},    {"iPod2", "iPod touch 2G"},
    {"iPod3", "iPod touch 3G"},     {"iPod4", "iPod touch 4G"},    {"iPad1", "iPad 1G"},
    {"iPad2", "iPad 2G"},           {"iPad3", "iPad 3G"},          {"iPad4", "iPad 4G"},
    {"AppleTV2", "Apple TV 2G"},    {"AppleTV3", "Apple TV 3G"},   {"iPhone", "Unknown iPhone"},
    {"iPod", "Unknown iPod"},       {"iPad", "Unknown iPad"},      {"AppleTV", "Unknown Apple TV"},
};

// Compared whole, before the prefixes, because these two iPhones differ only after the comma.
// Without this table both would end up as "Unknown iPhone".
constexpr std::pair<std::string_view, std::string_view> kExactModels[] = {
    {"iFPGA", "iFPGA"},
    {"iPhone1,1", "iPhone 1G"},
    {"iPhone1,2", "iPhone 3G"},
};

} // namespace

fd::Ref<PushChannelStatisticsManager> PushChannelStatisticsManager::sharedInstance()
{
    std::lock_guard lock(statisticsMutex());
    fd::Ref<PushChannelStatisticsManager>& slot = statisticsSlot();
    if (!slot) {
        // make_shared needs a public constructor; the private Token keeps other code from naming
        // its argument. The load below happens under the same lock, so a second caller waits until
        // the records are in place.
        slot = std::make_shared<PushChannelStatisticsManager>(Token{});
        slot->actions_ = restoreActions(slot->readBPLogData());
        std::optional<std::filesystem::path> path = logPath();
        std::error_code error;
        const std::uint64_t bytes = path ? std::filesystem::file_size(*path, error) : 0;
        // On failure file_size returns the largest value of its type, which would look like a log
        // far over its bound, so an error counts as 0 bytes. A restored list may already be over a
        // bound and is trimmed before anyone sees it.
        slot->keepWithinBounds(error ? 0 : bytes);
    }
    return slot;
}

void PushChannelStatisticsManager::resetForTesting()
{
    std::lock_guard lock(statisticsMutex());
    statisticsSlot().reset();
}

PushChannelStatisticsManager::PushChannelStatisticsManager(Token)
    : poster_(std::make_shared<PushChannelStatisticsPoster>())
{
}

void PushChannelStatisticsManager::addAction(const fd::Ref<Behavior>& record)
{
    if (!record)
        return;
    if (!PushChannelUtility::isEnableStats()) {
        PushChannelUtility::debugLog("addAction, stats disabled");
        return;
    }
    actions_.push_back(record);
    std::optional<std::uint64_t> bytes = appendBPLogData(record->toDictionary());
    // The list already holds the record, so the full write covers a failed append. No size is
    // known in that case; 0 is passed on, and only the record count can cause a drop this time.
    if (!bytes)
        rewriteLog();
    keepWithinBounds(bytes.value_or(0));
    checkStatSend();
}

void PushChannelStatisticsManager::checkStatSend()
{
    // The running upload keeps its snapshot, and this only leaves a note for judge. Three records
    // added meanwhile lead to one further upload with all that is then pending, not three.
    if (uploading_) {
        uploadAgain_ = true;
        return;
    }
    if (actions_.empty() || !PushChannelUtility::isEnableStats())
        return;
    uploading_ = true;
    // The records are carried so that judge can find them again by identity. Their dictionaries
    // are made here, on the main thread, so that the queue works on values and does not call into
    // the records.
    std::vector<fd::Ref<Behavior>> carried = actions_;
    std::vector<fd::Value> stored;
    for (const fd::Ref<Behavior>& record : carried)
        stored.push_back(record->toDictionary());
    // Keeps the manager alive until judge has run, even if the slot is emptied in between.
    auto self = std::static_pointer_cast<PushChannelStatisticsManager>(shared_from_this());
    dispatch::Queue::global()->async([self, carried = std::move(carried), stored = std::move(stored)] {
        std::optional<std::string> body = self->generateEneryptData(stored);
        // A body that cannot be built is treated as an unanswered upload instead of returning
        // early: judge must run in either case, since nothing else clears uploading_ and later
        // uploads would wait for good.
        PushChannelStatisticsResponse response =
            body ? self->poster_->sendLogData(*body) : PushChannelStatisticsResponse{kStatisticsNoAnswer, std::nullopt};
        dispatch::performOnMain([self, carried, code = response.errorCode] { self->judge(carried, code); });
    });
}

void PushChannelStatisticsManager::judge(const std::vector<fd::Ref<Behavior>>& carried, std::int64_t code)
{
    // Cleared before the call at the end; otherwise checkStatSend would see an upload running and
    // only leave another note.
    uploading_ = false;
    PushChannelUtility::debugLog("statistics upload of %zu records answered %lld", carried.size(),
                                 static_cast<long long>(code));
    if (code == 0 || code == kStatisticsSwitchedOff) {
        if (code == kStatisticsSwitchedOff)
            PushChannelUtility::disableStats();
        // Matched by identity and not by count, because the list may have lost records at the
        // front during the upload. If 500 were carried and one more came in, keepWithinBounds
        // dropped 126; the answer then removes the 374 carried ones left and keeps the new one.
        std::erase_if(actions_, [&carried](const fd::Ref<Behavior>& record) {
            return std::find(carried.begin(), carried.end(), record) != carried.end();
        });
        rewriteLog();
    }
    // Reading and clearing the note in one step allows at most one follow-up for it. After a
    // failed upload without a note there is no retry here: the records wait for the next
    // checkStatSend.
    if (std::exchange(uploadAgain_, false))
        checkStatSend();
}

void PushChannelStatisticsManager::rewriteLog()
{
    fd::ArrayBuilder log;
    for (const fd::Ref<Behavior>& record : actions_)
        log.add(record->toDictionary());
    writeBPLogData(log.build());
}

void PushChannelStatisticsManager::keepWithinBounds(std::uint64_t logBytes)
{
    // Passing either bound is enough. The size is not measured again after the drop, so a log that
    // is still too large shrinks further only at a later call that knows its size.
    if (actions_.size() <= kPushStatisticsMaxRecords && logBytes <= kPushStatisticsMaxLogBytes)
        return;
    // A quarter at once, so that the whole file is written again only now and then.
    std::size_t drop = actions_.size() / 4;
    // Goes down to three quarters of the limit, however far the list is over it. 501 records: a
    // quarter is 125, but 501 - 375 = 126 go. 2000 restored records lose 1625 at once, not just
    // 500.
    if (actions_.size() > kPushStatisticsMaxRecords)
        drop = std::max(drop, actions_.size() - kPushStatisticsMaxRecords * 3 / 4);
    // Below four records the quarter is 0, yet the log may still be too large, so at least one
    // goes; a single record that alone exceeds the byte bound is itself dropped. For an empty list
    // the min below brings the 1 back to 0.
    drop = std::max<std::size_t>(drop, 1);
    PushChannelUtility::debugLog("statistics log full, dropping the oldest %zu records", drop);
    actions_.erase(actions_.begin(), actions_.begin() + static_cast<std::ptrdiff_t>(std::min(drop, actions_.size())));
    rewriteLog();
}

bool PushChannelStatisticsManager::checkFirstTimeUpload()
{
    fd::Ref<fd::UserDefaults> defaults = fd::UserDefaults::standard();
    // The presence of the key decides, not its value. The first call writes it, so later calls
    // answer false.
    if (!defaults->object(kPushStatisticsFirstTriggerKey).isNil())
        return false;
    (void)defaults->set(kPushStatisticsFirstTriggerKey, "trigger");
    (void)defaults->synchronize();
    return true;
}

fd::Value PushChannelStatisticsManager::generateProtocolVersionData() const
{
    return fd::Value(kProtocolVersion);
}

fd::Value PushChannelStatisticsManager::generateUserDevice() const
{
    return fd::Value::dictionary({{"os_name", "ios"},
                                  {"model", platformString()},
                                  {"device_uid", PushChannelClass::DeviceUDID::value()}});
}

fd::Value PushChannelStatisticsManager::generateUserNetwork() const
{
    // Wi-Fi is asked first and wins when both are on; with neither, "access_type" is left out.
    fd::DictionaryBuilder network;
    if (PushChannelUtility::isWIFIEnabled())
        network.set("access_type", "wifi");
    else if (PushChannelUtility::is3GEnabled())
        network.set("access_type", "3gnet");
    NetworkInfoData carrier = getCellularProviderName();
    network.set("detail", carrier.providerName);
    // The codes enter the document as integers, so leading zeros are not kept: "01" becomes 1.
    network.set("mcc", fd::Value(carrier.mcc).longLongValue());
    network.set("mnc", fd::Value(carrier.mnc).longLongValue());
    network.set("user_ip", getIPAddress());
    return network.build();
}

fd::Value PushChannelStatisticsManager::generateChannelInfo() const
{
    fd::DictionaryBuilder channel;
    channel.set("channel_id", settingForDocument("channel_id"));
    channel.set("push_running_version", kPushRunningVersion);
    return channel.build();
}

// Read when the document is built, which for an upload is on the global queue. These facts
// describe that moment, not the time at which the records were made.
fd::Value PushChannelStatisticsManager::generateCommonData() const
{
    return fd::Value::dictionary({{"user_device", generateUserDevice()},
                                  {"user_network", generateUserNetwork()},
                                  {"push_channel", generateChannelInfo()}});
}

fd::Value PushChannelStatisticsManager::generateUserActionData(const std::vector<fd::Value>& stored) const
{
    return fd::Value::array(stored);
}

fd::Value PushChannelStatisticsManager::generateAppinfoData(const std::vector<fd::Value>& stored) const
{
    const device::BundleInfo& bundle = device::bundleInfo();
    fd::DictionaryBuilder app;
    app.set("push_action", generateUserActionData(stored));
    app.set("app_vername", bundle.shortVersion);
    app.set("app_package_name", bundle.identifier);
    app.set("app_name", bundle.displayName);
    app.set("app_push_version", kPushRunningVersion);
    app.set("user_id", settingForDocument("user_id"));
    app.set("app_apppid", settingForDocument("app_id"));
    fd::Value tag = PushChannelUtility::getBundlePlist(kPushChannelConfigName, "PUSH_CHANNEL_TAG");
    app.set("app_from", tag.isText() ? tag : fd::Value());
    // "application_info" is a list in the document, here with exactly one entry that holds all the
    // records.
    return fd::Value::array({app.build()});
}

std::optional<std::string> PushChannelStatisticsManager::generateWholeJsonData(const std::vector<fd::Value>& stored) const
{
    fd::Value document = fd::Value::dictionary({{"version", generateProtocolVersionData()},
                                                {"common", generateCommonData()},
                                                {"application_info", generateAppinfoData(stored)}});
    fd::ErrorOr<std::string> json = JSONString(document);
    if (!json)
        return std::nullopt;
    return std::move(*json);
}

std::optional<std::vector<std::uint8_t>> PushChannelStatisticsManager::generateZipData(std::string_view json)
{
    std::optional<std::vector<std::uint8_t>> zip = PushChannelClass::GzipCompressor::compressData(json);
    // Two bytes are overwritten below, so a shorter result is refused. The rest stays ordinary
    // gzip: a reader has to put the magic back before unpacking.
    if (!zip || zip->size() < 2)
        return std::nullopt;
    (*zip)[0] = kSwappedMagic[0];
    (*zip)[1] = kSwappedMagic[1];
    return zip;
}

std::optional<std::string> PushChannelStatisticsManager::generateEneryptData(const std::vector<fd::Value>& stored) const
{
    std::optional<std::string> json = generateWholeJsonData(stored);
    if (!json)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> zip = generateZipData(*json);
    if (!zip)
        return std::nullopt;
    std::optional<std::string> base64 = PushChannelClass::Base64::stringByEncodingData(*zip);
    if (!base64)
        return std::nullopt;
    // Base64 may contain "+", "/" and "=", and a form body reads "+" as a space, so "+" goes out
    // as "%2B". Only the value is escaped; the "&" and "=" between the fields must stay as they
    // are.
    return "stats=" + encodeURL(*base64) + "&os=ios" + "&pbVer=" + std::string(kProtocolVersion);
}

std::string PushChannelStatisticsManager::encodeURL(std::string_view text)
{
    return fd::text::percentEscape(text, fd::text::kUrlFormAllowed);
}

bool PushChannelStatisticsManager::writeBPLogData(const fd::Value& records)
{
    std::optional<std::filesystem::path> path = logPath();
    if (!path)
        return false;
    fd::ErrorOr<void> written = fd::PropertyList::writeToFile(*path, records);
    if (!written)
        PushChannelUtility::debugLog("write statistics log failed: %s", written.error().localizedDescription().c_str());
    return written.ok();
}

// Writes the new element over the closing tail and puts the same tail behind it, so one write
// leaves a complete property list. Whenever the file is not as expected the result is nothing, and
// addAction falls back to rewriteLog.
std::optional<std::uint64_t> PushChannelStatisticsManager::appendBPLogData(const fd::Value& record)
{
    std::optional<std::filesystem::path> path = logPath();
    if (!path)
        return std::nullopt;
    // A save of the log still queued would land over the appended bytes: the
    // caller writes the log whole instead, through the same saver.
    if (fd::pendingFileContent(*path))
        return std::nullopt;
    // The record's element as it stands in a one-element array, and the tail
    // every log written here ends with.
    fd::ErrorOr<std::string> single = fd::PropertyList::serialize(fd::Value::array({record}));
    if (!single)
        return std::nullopt;
    constexpr std::string_view kOpen = "<array>\n";
    // The first opening and the last closing tag belong to the outer array, so arrays nested in
    // the record stay inside the cut.
    const std::size_t open = single->find(kOpen);
    const std::size_t close = single->rfind("</array>");
    if (open == std::string::npos || close == std::string::npos || close < open + kOpen.size())
        return std::nullopt;
    const std::string tail = single->substr(close);
    const std::string addition = single->substr(open + kOpen.size(), close - open - kOpen.size()) + tail;

    // Opened without O_CREAT: a missing log fails here and is created by the full write. Reading
    // is needed as well, to compare the tail before it is overwritten.
    fd::UniqueFd file(::open(path->c_str(), O_RDWR | O_CLOEXEC));
    struct stat status{};
    if (!file || ::fstat(file.get(), &status) != 0 || static_cast<std::size_t>(status.st_size) < tail.size())
        return std::nullopt;
    // The size check above keeps this from going negative. With a file of 1000 bytes and a tail of
    // 18, the write starts at 982; an addition of 318 bytes then gives a size of 1300.
    const off_t at = status.st_size - static_cast<off_t>(tail.size());
    std::string found(tail.size(), '\0');
    // A log that ends differently, for example one in another format or cut short, must not be
    // extended, since the result would not parse.
    if (::pread(file.get(), found.data(), found.size(), at) != static_cast<ssize_t>(found.size()) || found != tail)
        return std::nullopt;
    // The addition ends with the tail and so is never shorter than what it covers; no old bytes
    // remain behind it and no truncation is needed. A short write reports nothing, which makes the
    // caller replace the file.
    if (::pwrite(file.get(), addition.data(), addition.size(), at) != static_cast<ssize_t>(addition.size()))
        return std::nullopt;
    return static_cast<std::uint64_t>(at) + addition.size();
}

fd::Value PushChannelStatisticsManager::readBPLogData() const
{
    std::optional<std::filesystem::path> path = logPath();
    if (!path)
        return fd::Value::array({});
    fd::ErrorOr<std::string> bytes = fd::readFile(*path);
    // A file that cannot be read takes the same path as a damaged one, so the caller gets an array
    // in every case.
    return logDataFromBytes(bytes ? *bytes : std::string());
}

// Empties the file only. The list in memory stays, and the next rewriteLog would write its records
// out again.
void PushChannelStatisticsManager::clearBPLogData()
{
    writeBPLogData(fd::Value::array({}));
}

fd::Value PushChannelStatisticsManager::logDataFromBytes(std::string_view bytes)
{
    fd::ErrorOr<fd::Value> log = fd::PropertyList::parse(bytes);
    if (!log || !log->isArray())
        return fd::Value::array({});
    return std::move(*log);
}

std::vector<fd::Ref<Behavior>> PushChannelStatisticsManager::restoreActions(const fd::Value& log)
{
    std::vector<fd::Ref<Behavior>> records;
    // The order of the file is kept, because keepWithinBounds takes the front of the list to be
    // the oldest.
    for (const fd::Value& stored : log) {
        if (fd::Ref<Behavior> record = Behavior::fromCache(stored))
            records.push_back(std::move(record));
    }
    return records;
}

NetworkInfoData PushChannelStatisticsManager::getCellularProviderName() const
{
    return NetworkInfoData{};
}

std::string PushChannelStatisticsManager::getIPAddress() const
{
    fd::ErrorOr<std::vector<device::InterfaceAddress>> interfaces = device::networkInterfaces();
    return getIPAddress(interfaces ? *interfaces : std::vector<device::InterfaceAddress>{});
}

std::string PushChannelStatisticsManager::getIPAddress(const std::vector<device::InterfaceAddress>& interfaces)
{
    device::DeviceSettings settings = device::Device::settings();
    std::string wifi;
    std::string cellular;
    // Both addresses are collected before choosing, so Wi-Fi wins even when the cellular interface
    // is listed first. If an interface has several IPv4 entries, the last one counts.
    for (const device::InterfaceAddress& entry : interfaces) {
        if (entry.family != device::AddressFamily::IPv4)
            continue;
        if (entry.name == settings.wifiInterface)
            wifi = entry.address;
        else if (entry.name == settings.cellularInterface)
            cellular = entry.address;
    }
    if (!wifi.empty())
        return wifi;
    return cellular.empty() ? "0.0.0.0" : cellular;
}

fd::Value PushChannelStatisticsManager::getDeviceAndOSInfo() const
{
    return fd::Value::dictionary(
        {{"os_name", "ios"}, {"model", platformString()}, {"os_version", device::Device::systemVersion()}});
}

std::string PushChannelStatisticsManager::platformString() const
{
    return platformString(platformType());
}

std::string PushChannelStatisticsManager::platformString(std::string_view machine)
{
    for (const auto& [name, model] : kExactModels) {
        if (machine == name)
            return std::string(model);
    }
    for (const ModelPrefix& entry : kModels) {
        if (machine.starts_with(entry.prefix))
            return std::string(entry.model);
    }
    // Reached by machines outside the listed families, such as "x86_64".
    return "Unknown iOS device";
}

std::string PushChannelStatisticsManager::platformType() const
{
    return device::kernelFacts().machine;
}

} // namespace tov
