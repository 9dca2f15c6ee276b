// The analytics log store and its upload. Everything measured lives in one
// log (sessions "pr", events "ev", exceptions "ex") in the standard user
// defaults, split into old logs past 204800 bytes of JSON; a send posts each
// log with a header of device facts, as gzip-compressed JSON, to the
// collection URL (setting "analytics.url" + "/app.gif").
//
// Puts and sends run in call order on one serial background queue, each under
// the manager's monitor; they work on copies taken on the caller's thread, so
// no thread reads what another changes. putException waits for its turn.
//
// Location: this device has no positioning source, so nothing starts
// location updates and asyncGetLocation has no counterpart. The two location
// callbacks are here and do what a position update or failure does: keep
// the position and its time, and start a send. The position is never sent
// (header "gl" is always "").
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

namespace dispatch {
class Queue;
}

class MobileAnalyticsSession;

inline constexpr const char* kMobileAnalyticsLogKey = "MobileAnalyticsLogKey";
inline constexpr const char* kMobileAnalyticsLogOldKey = "MobileAnalyticsLogOldKey";
inline constexpr const char* kMobileAnalyticsLogInprogressSessionKey = "MobileAnalyticsLogInprogressSession";
inline constexpr const char* kMobileAnalyticsLogLastTSKey = "MobileAnalyticsLogLastTS";
inline constexpr const char* kMobileAnalyticsLogIndexPerSessionKey = "MobileAnalyticsLogIndexPerSession";

// Settings: the collection endpoint's base URL, and how many split-off logs wait at most.
inline constexpr const char* kMobileAnalyticsUrlSetting = "analytics.url";
inline constexpr const char* kMobileAnalyticsDefaultUrl = "https://analytics.tov.invalid";
inline constexpr const char* kMobileAnalyticsOldLogLimitSetting = "analytics.oldLogLimit";
inline constexpr std::int64_t kMobileAnalyticsDefaultOldLogLimit = 10;

inline constexpr std::size_t kMobileAnalyticsLogSplitSize = 204800;
// Crash records wait for the next upload: oldest dropped first once either
// bound is passed. The bytes hold five signal records of the real program.
inline constexpr std::size_t kMobileAnalyticsExceptionLogCap = 81920;
inline constexpr std::size_t kMobileAnalyticsExceptionLogLimit = 10;
inline constexpr double kMobileAnalyticsUploadTimeout = 10;

using AnalyticsBytes = std::vector<std::uint8_t>;

// A position as the location callbacks hand it in.
struct MobileAnalyticsCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const MobileAnalyticsCoordinate&) const = default;
};

class MobileAnalyticsLogManager : public fd::Object {
    struct Token {};

public:
    // What a send reads of the facade and the controller, taken when the send
    // is asked for.
    struct SendContext {
        std::string appId;
        std::string channelId;
        std::string adid;
        std::string shortAppVersion;
        bool wifiOnly = false;
        double sessionStart = -1;
    };

    // Made on first use; takes the device id (ReruvEVER) for the process.
    static fd::Ref<MobileAnalyticsLogManager> sharedManager();
    // Waits for the shared manager's pending work, then forgets it.
    static void resetSharedForTesting();

    // Stores a blank log when the defaults have none.
    MobileAnalyticsLogManager(Token, std::string deviceId);
    ~MobileAnalyticsLogManager() override;

    // Stored in the background, in call order; each takes a copy now.
    void putSession(const MobileAnalyticsSession& session);
    void putEvent(const fd::Value& event);
    void putEventWithDurationTime(const fd::Value& event);
    // Stored before it returns (after the puts and sends asked for earlier).
    void putException(const fd::Value& exception);
    // Written at once, on the caller's thread.
    void putInprogressSession(std::string_view sessionId);
    // The current log's record of the session that ended last; nil when none.
    fd::Value getInprogressSession() const;
    // The same once every put and send asked for earlier has run; `handler`
    // gets it on the main queue.
    void fetchInprogressSession(std::function<void(const fd::Value&)> handler);

    // Uploads the old logs and the current one in the background. The flag is ignored.
    void sendLog(bool flag);
    void sendLog(SendContext context);
    // What a send would read now (the facade's settings, the current session).
    SendContext currentSendContext() const;

    // Of the last send attempt, in milliseconds; -1 when none was recorded.
    double lastSendTimestamp() const;
    void setLastSendTimestamp(double timestamp);
    std::int32_t _logSentIndexPerSession() const;
    void _setLogSentIndexPerSession(std::int32_t index);
    void resetLogSentIndexPerSession();

    static fd::Value createBlankLog();
    // The upload header "he", built now.
    fd::Value createLogHeader(const SendContext& context) const;
    // The request body of one log: its JSON with the header, gzip-compressed;
    // nothing when it cannot be serialised or compressed.
    std::optional<AnalyticsBytes> uploadBody(const fd::Value& log, const SendContext& context) const;

    // Empty input comes back empty; nothing on a zlib failure.
    static std::optional<AnalyticsBytes> gzipDeflate(std::span<const std::uint8_t> data);
    static std::optional<AnalyticsBytes> gzipInflate(std::span<const std::uint8_t> data);

    // JSON length of the stored current log.
    std::size_t logSize() const;
    // JSON length of a dictionary, an array or a text; 0 for others or when it cannot be serialised.
    static std::size_t getOBJSizeForJSON(const fd::Value& object);

    // Main thread.
    const std::string& appId() const { return appId_; }
    void setAppId(std::string appId) { appId_ = std::move(appId); }
    const std::string& deviceId() const { return deviceId_; }

    // Location callbacks (main thread). An update keeps the new position
    // (zero when none is given) and the time now; a failure keeps (0, 0) and
    // the time -1. Either starts a send.
    void locationManagerDidUpdateToLocation(const std::optional<MobileAnalyticsCoordinate>& newLocation,
                                            const std::optional<MobileAnalyticsCoordinate>& oldLocation);
    void locationManagerDidFailWithError(const fd::Error& error);
    const MobileAnalyticsCoordinate& lastCoordinate() const { return lastCoordinate_; }
    // Seconds since 1970 when the last position was taken; -1 after a failure.
    double lastLocationTime() const { return lastLocationTime_; }

    // With the debug switch on: the current log's JSON, and the old logs' sizes.
    void log() const;
    void summarize() const;

    // The stores and the send as they run on the queue, each under the monitor.
    void _syncPutSession(const fd::Value& sessionRecord);
    void _syncPutEvent(const fd::Value& event);
    void _syncPutEventWithDurationTime(const fd::Value& event);
    void _syncPutException(const fd::Value& exception);
    void _syncSendAllLog(const SendContext& context);
    // One upload; true on HTTP status 200.
    bool _syncSendLog(const fd::Value& log, const SendContext& context);

    // Waits until the puts and sends asked for so far have run.
    void waitForPendingWork();

    std::string className() const override { return "MobileAnalyticsLogManager"; }

private:
    // Changes one array of the current log under the monitor, then stores
    // the log; whether synchronizing succeeded.
    bool changeItems(std::string_view key, const std::function<void(std::vector<fd::Value>&)>& change);

    fd::Ref<dispatch::Queue> queue_;
    std::mutex monitor_;
    MobileAnalyticsCoordinate lastCoordinate_;
    double lastLocationTime_ = 0;
    std::string appId_;
    const std::string deviceId_;
};

} // namespace tov
