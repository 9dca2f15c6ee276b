// The push statistics: records of REST results and received notifications,
// kept in memory and in "push_statistics_log.plist" (Documents), uploaded
// after each new record with facts about the device, network, channel and
// application as one gzip-compressed, Base64- and URL-encoded form field.
//
// Threads: records are added and uploads judged on the main thread. One
// upload runs at a time, on a global queue, carrying a snapshot of the
// records pending when it started; an answer of 0 or 50009 removes exactly
// those (50009 also switches statistics off). A record added while an upload
// runs starts one more upload after it.
#pragma once

#include "device/SystemFacts.h"
#include "foundation/Object.h"
#include "foundation/Value.h"
#include "push/channel/Behavior.h"
#include "push/channel/NetworkInfoData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class PushChannelStatisticsPoster;

inline constexpr std::string_view kPushStatisticsLogName = "push_statistics_log.plist";
inline constexpr std::string_view kPushStatisticsFirstTriggerKey = "push_statictics_first_trigger";
// Records kept at most, in number and in log bytes: past either, the oldest
// quarter goes, so that an endpoint that never answers cannot grow the log
// for the life of the installation.
inline constexpr std::size_t kPushStatisticsMaxRecords = 500;
inline constexpr std::uint64_t kPushStatisticsMaxLogBytes = 256 * 1024;

class PushChannelStatisticsManager : public fd::Object {
    struct Token {};

public:
    // Made on first use, with the records of the log file.
    static fd::Ref<PushChannelStatisticsManager> sharedInstance();
    // The next sharedInstance() starts afresh from the log file (tests; no upload may be running).
    static void resetForTesting();

    explicit PushChannelStatisticsManager(Token);

    // Main thread. Appends the record to the list and the log (in place: the
    // file is not written whole for each record) and starts an upload; drops
    // it while statistics are off.
    void addAction(const fd::Ref<Behavior>& record);
    // Main thread: the records not uploaded yet, oldest first.
    const std::vector<fd::Ref<Behavior>>& actions() const { return actions_; }
    // Main thread: whether an upload has started and not been judged yet.
    bool isUploading() const { return uploading_; }

    // Starts an upload of the pending records unless one runs (main thread).
    void checkStatSend();
    // True once per installation; the kit itself does not ask.
    bool checkFirstTimeUpload();

    // The document and body, from stored forms of records.
    fd::Value generateProtocolVersionData() const;
    fd::Value generateUserDevice() const;
    fd::Value generateUserNetwork() const;
    fd::Value generateChannelInfo() const;
    fd::Value generateCommonData() const;
    fd::Value generateUserActionData(const std::vector<fd::Value>& stored) const;
    fd::Value generateAppinfoData(const std::vector<fd::Value>& stored) const;
    // The document's UTF-8 JSON; nothing when it cannot be written.
    std::optional<std::string> generateWholeJsonData(const std::vector<fd::Value>& stored) const;
    // gzip of the JSON with its magic 1F 8B written as 75 7B; nothing for no input.
    static std::optional<std::vector<std::uint8_t>> generateZipData(std::string_view json);
    // "stats=" + the escaped Base64 of the zip + "&os=ios&pbVer=1.0".
    std::optional<std::string> generateEneryptData(const std::vector<fd::Value>& stored) const;
    // Percent-escapes every character but ASCII letters, digits, "-", "." and "_".
    static std::string encodeURL(std::string_view text);

    // The log file: an array of stored forms (an unreadable file counts as empty).
    bool writeBPLogData(const fd::Value& records);
    // Adds one record at the end of the log file without writing the rest
    // again; the file's size afterwards, nothing when the file is not in the
    // form written here or a save of it is still queued (the caller then
    // writes it whole).
    std::optional<std::uint64_t> appendBPLogData(const fd::Value& record);
    fd::Value readBPLogData() const;
    void clearBPLogData();
    // The stored forms of a log file's bytes; empty for anything but an array.
    static fd::Value logDataFromBytes(std::string_view bytes);
    // Records rebuilt from stored forms (entries that are not dictionaries skipped).
    static std::vector<fd::Ref<Behavior>> restoreActions(const fd::Value& log);

    // Device facts.
    NetworkInfoData getCellularProviderName() const;
    // The Wi-Fi interface's IPv4 address, else the cellular one, else "0.0.0.0".
    std::string getIPAddress() const;
    static std::string getIPAddress(const std::vector<device::InterfaceAddress>& interfaces);
    // "os_name", "model" and "os_version".
    fd::Value getDeviceAndOSInfo() const;
    // The model name of the machine identifier.
    std::string platformString() const;
    static std::string platformString(std::string_view machine);
    // The machine identifier (uname's machine field).
    std::string platformType() const;

    std::string className() const override { return "PushChannelStatisticsManager"; }

private:
    void judge(const std::vector<fd::Ref<Behavior>>& carried, std::int64_t code);
    void rewriteLog();
    // Drops the oldest records once either bound is passed.
    void keepWithinBounds(std::uint64_t logBytes);

    fd::Ref<PushChannelStatisticsPoster> poster_;
    std::vector<fd::Ref<Behavior>> actions_;
    bool uploading_ = false;
    bool uploadAgain_ = false;
};

} // namespace tov
