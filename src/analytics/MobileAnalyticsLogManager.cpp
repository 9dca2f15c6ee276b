// The analytics log in user defaults: stores with merging and splitting, and
// the upload of every waiting log.
#include "analytics/MobileAnalyticsLogManager.h"

#include "analytics/AnalyticsSupport.h"
#include "analytics/MobileAnalytics.h"
#include "analytics/MobileAnalyticsController.h"
#include "analytics/MobileAnalyticsDeviceInfo.h"
#include "analytics/MobileAnalyticsSession.h"
#include "analytics/ReruvEVER.h"
#include "core/crypto/GzipCompressor.h"
#include "device/Device.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "foundation/Date.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaults.h"
#include "foundation/Zlib.h"
#include "network/URLConnection.h"
#include "support/json/SJSONSerializer.h"


#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tov {

namespace {

// Keeps the analytics log as one dictionary in user defaults, with the arrays "pr", "ev" and "ex",
// and uploads it. Records pass through a serial queue, where each change reads the stored log,
// edits one array and writes the log back under monitor_. A session that would bring the log to
// the split size moves the log to a list of old logs and starts a new one. Sending takes the old
// logs first and then the current one, each as gzipped JSON with a fresh header, and drops only
// what the server accepted. Values the upload needs from other objects are collected in a
// SendContext before the work is queued.
constexpr const char* kClientVersion = "3.22";

fd::Ref<MobileAnalyticsLogManager>& logManagerSlot()
{
    static fd::Ref<MobileAnalyticsLogManager> shared;
    return shared;
}

fd::Ref<fd::UserDefaults> defaults()
{
    return fd::UserDefaults::standard();
}

// The array under `key`, empty when there is none.
std::vector<fd::Value> items(const fd::Value& log, std::string_view key)
{
    const fd::Value& array = log[key];
    // A value of another type counts as no items. The result is a copy, so changes to it reach the
    // defaults only through storeLog.
    return array.isArray() ? std::vector<fd::Value>(array.begin(), array.end()) : std::vector<fd::Value>();
}

fd::Value makeLog(std::vector<fd::Value> sessions, std::vector<fd::Value> events, std::vector<fd::Value> exceptions)
{
    return fd::Value::dictionary({{"pr", fd::Value::array(std::move(sessions))},
                                  {"ev", fd::Value::array(std::move(events))},
                                  {"ex", fd::Value::array(std::move(exceptions))}});
}

// The stored current log; a blank one when what is stored is no log.
fd::Value currentLog()
{
    fd::Value log = defaults()->object(kMobileAnalyticsLogKey);
    return log.isDictionary() ? log : MobileAnalyticsLogManager::createBlankLog();
}

// The log with one of its arrays replaced (other keys it has stay).
fd::Value withItems(const fd::Value& log, std::string_view key, std::vector<fd::Value> values)
{
    return fd::DictionaryBuilder(log).set(key, fd::Value::array(std::move(values))).build();
}

void storeLog(const fd::Value& log)
{
    (void)defaults()->set(kMobileAnalyticsLogKey, log);
}

bool synchronize()
{
    return defaults()->synchronize().ok();
}

std::string text(const AnalyticsBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Hour of a time in milliseconds, halves rounded away from zero.
double hourBucket(double millis)
{
    // The borders lie at half past the hour: 10:20 falls in 10 and 10:40 in 11, while 10:31 and
    // 11:29 share bucket 11.
    return std::round(millis / 3600000.0);
}

std::string collectionUrl()
{
    std::string base = fd::Settings::shared().string(kMobileAnalyticsUrlSetting, kMobileAnalyticsDefaultUrl);
    // Trailing slashes are removed so that exactly one stands before the file name, however the
    // setting is written.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/app.gif";
}

std::size_t oldLogLimit()
{
    // A setting of 0 or less becomes 1. A negative number would otherwise turn into a huge
    // unsigned limit, and a limit of 0 would discard the log that has just been archived.
    return static_cast<std::size_t>(std::max<std::int64_t>(
        1, fd::Settings::shared().integer(kMobileAnalyticsOldLogLimitSetting, kMobileAnalyticsDefaultOldLogLimit)));
}

} // namespace

fd::Ref<MobileAnalyticsLogManager> MobileAnalyticsLogManager::sharedManager()
{
    fd::Ref<MobileAnalyticsLogManager>& shared = logManagerSlot();
    // The device id is fetched once, here, and stays the same for the life of the manager.
    if (!shared)
        shared = std::make_shared<MobileAnalyticsLogManager>(Token{}, ReruvEVER::value());
    return shared;
}

void MobileAnalyticsLogManager::resetSharedForTesting()
{
    // The slot is emptied first, while the local reference keeps the old manager alive until its
    // queued work is done.
    if (fd::Ref<MobileAnalyticsLogManager> shared = std::exchange(logManagerSlot(), nullptr))
        shared->waitForPendingWork();
}

MobileAnalyticsLogManager::MobileAnalyticsLogManager(Token, std::string deviceId)
    : queue_(dispatch::Queue::serial("MobileAnalyticsLogManager")), deviceId_(std::move(deviceId))
{
    // Only a missing log is created here. A stored value that is no dictionary stays as it is, and
    // currentLog reads it as blank.
    if (defaults()->object(kMobileAnalyticsLogKey).isNil()) {
        storeLog(createBlankLog());
        synchronize();
    }
}

MobileAnalyticsLogManager::~MobileAnalyticsLogManager() = default;

void MobileAnalyticsLogManager::putSession(const MobileAnalyticsSession& session)
{
    // The record is made on the calling thread, so later changes to the session do not reach the
    // queued work. The captured self keeps the manager alive until the task has run, which
    // requires that a shared pointer owns it.
    queue_->async([self = std::static_pointer_cast<MobileAnalyticsLogManager>(shared_from_this()),
                   record = session.dictionaryRepresentation()] { self->_syncPutSession(record); });
}

void MobileAnalyticsLogManager::putEvent(const fd::Value& event)
{
    queue_->async([self = std::static_pointer_cast<MobileAnalyticsLogManager>(shared_from_this()), event] {
        self->_syncPutEvent(event);
    });
}

void MobileAnalyticsLogManager::putEventWithDurationTime(const fd::Value& event)
{
    queue_->async([self = std::static_pointer_cast<MobileAnalyticsLogManager>(shared_from_this()), event] {
        self->_syncPutEventWithDurationTime(event);
    });
}

void MobileAnalyticsLogManager::putException(const fd::Value& exception)
{
    // Unlike the other puts this one waits, so the exception is stored before the caller goes on;
    // that also makes capturing by reference valid. The wait includes work queued earlier, even an
    // upload. It must not be called from the queue's own work, because a serial queue would then
    // wait for itself.
    queue_->sync([&] { _syncPutException(exception); });
    TOV_ANALYTICS_DEBUG("put ex");
}

void MobileAnalyticsLogManager::putInprogressSession(std::string_view sessionId)
{
    (void)defaults()->set(kMobileAnalyticsLogInprogressSessionKey, fd::Value(sessionId));
    synchronize();
}

// Looks only in the current log. The result is nil while a queued putSession has not yet run, and
// also once the log holding the record has been archived or cleared after an upload.
fd::Value MobileAnalyticsLogManager::getInprogressSession() const
{
    const fd::Value id = defaults()->object(kMobileAnalyticsLogInprogressSessionKey);
    const fd::Value log = defaults()->object(kMobileAnalyticsLogKey);
    if (!id.isText() || !log.isDictionary())
        return fd::Value();
    for (const fd::Value& record : log["pr"]) {
        if (record["i"] == id)
            return record;
    }
    return fd::Value();
}

void MobileAnalyticsLogManager::fetchInprogressSession(std::function<void(const fd::Value&)> handler)
{
    // Going through the queue lets every put queued earlier finish first, so the handler sees
    // their result; the handler itself is run on the main thread.
    queue_->async([self = std::static_pointer_cast<MobileAnalyticsLogManager>(shared_from_this()),
                   handler = std::move(handler)] {
        fd::Value record = self->getInprogressSession();
        dispatch::performOnMain([handler, record] { handler(record); });
    });
}

void MobileAnalyticsLogManager::sendLog(bool)
{
    // The context is taken now, on the calling thread, so the upload uses the values as they stood
    // when sending was requested and not when the queue gets to it.
    sendLog(currentSendContext());
}

void MobileAnalyticsLogManager::sendLog(SendContext context)
{
    queue_->async([self = std::static_pointer_cast<MobileAnalyticsLogManager>(shared_from_this()),
                   context = std::move(context)] { self->_syncSendAllLog(context); });
}

void MobileAnalyticsLogManager::locationManagerDidUpdateToLocation(
    const std::optional<MobileAnalyticsCoordinate>& newLocation, const std::optional<MobileAnalyticsCoordinate>&)
{
    lastCoordinate_ = newLocation.value_or(MobileAnalyticsCoordinate{});
    // In seconds, unlike the log's own timestamps, which are in milliseconds.
    lastLocationTime_ = fd::Date::now().secondsSince1970;
    sendLog(false);
}

void MobileAnalyticsLogManager::locationManagerDidFailWithError(const fd::Error&)
{
    // A time of -1 marks the failure and the coordinate falls back to its default. The log is sent
    // all the same, so an upload does not depend on a location.
    lastLocationTime_ = -1;
    lastCoordinate_ = {};
    sendLog(false);
}

MobileAnalyticsLogManager::SendContext MobileAnalyticsLogManager::currentSendContext() const
{
    SendContext context;
    context.appId = appId_;
    const fd::Ref<MobileAnalytics> facade = MobileAnalytics::defaultStat();
    context.channelId = facade->channelId();
    context.adid = facade->adid();
    context.shortAppVersion = facade->shortAppVersion();
    context.wifiOnly = facade->logSendWifiOnly();
    // Without a running session the start keeps the default of SendContext.
    if (const auto& session = MobileAnalyticsController::sharedController()->session())
        context.sessionStart = session->sStart();
    return context;
}

// Gives -1 when no number is stored. The time is that of the last attempt, since _syncSendAllLog
// sets it before anything is sent.
double MobileAnalyticsLogManager::lastSendTimestamp() const
{
    const fd::Value stored = defaults()->object(kMobileAnalyticsLogLastTSKey);
    return stored.isNumber() ? stored.doubleValue() : -1;
}

void MobileAnalyticsLogManager::setLastSendTimestamp(double timestamp)
{
    (void)defaults()->set(kMobileAnalyticsLogLastTSKey, fd::Value(timestamp));
    synchronize();
    TOV_ANALYTICS_DEBUG("LastSendTimestamp %f", timestamp);
}

std::int32_t MobileAnalyticsLogManager::_logSentIndexPerSession() const
{
    return defaults()->object(kMobileAnalyticsLogIndexPerSessionKey).intValue();
}

void MobileAnalyticsLogManager::_setLogSentIndexPerSession(std::int32_t index)
{
    (void)defaults()->set(kMobileAnalyticsLogIndexPerSessionKey, fd::Value(index));
    synchronize();
    TOV_ANALYTICS_DEBUG("LogSentIndexPerSession %d", index);
}

void MobileAnalyticsLogManager::resetLogSentIndexPerSession()
{
    TOV_ANALYTICS_DEBUG("resetLogSentIndexPerSession");
    _setLogSentIndexPerSession(0);
}

fd::Value MobileAnalyticsLogManager::createBlankLog()
{
    return makeLog({}, {}, {});
}

// Built anew for each log at the moment of sending, so "t" is the time of the upload and not of
// the records. "sq" is the index at that moment: with a stored index of 4, the first log carries
// 4, and the next one carries 5 if the first was accepted, otherwise 4 again.
fd::Value MobileAnalyticsLogManager::createLogHeader(const SendContext& context) const
{
    const std::string mac = ReruvEVER::macAddress();
    const gfx::Size screen = MobileAnalyticsDeviceInfo::getScreenResolution();
    const fd::Value adid(context.adid);
    const fd::Value vd("");
    TOV_ANALYTICS_DEBUG("ad=%s, vd=%s", adid.description().c_str(), vd.description().c_str());
    return fd::Value::dictionary({
        {"t", fd::Value(analyticsNowMillis())},
        {"op", fd::Value(MobileAnalyticsDeviceInfo::getNOP().value_or(""))},
        {"d", fd::Value(mac)},
        {"wl", fd::Value(mac)},
        {"c", fd::Value(context.channelId.empty() ? std::string("AppStore") : context.channelId)},
        {"a", fd::Value(0)},
        {"n", fd::Value(context.shortAppVersion.empty() ? MobileAnalyticsDeviceInfo::getBundleVersion()
                                                        : context.shortAppVersion)},
        {"o", fd::Value("iOS")},
        {"l", fd::Value(MobileAnalyticsDeviceInfo::getInternetConnection())},
        {"m", fd::Value(MobileAnalyticsDeviceInfo::platform())},
        {"k", fd::Value(context.appId)},
        {"i", fd::Value(deviceId_)},
        {"h", fd::Value(static_cast<std::int32_t>(screen.height))},
        {"w", fd::Value(static_cast<std::int32_t>(screen.width))},
        {"v", fd::Value(kClientVersion)},
        {"gl", fd::Value("")},
        {"s", fd::Value(device::Device::systemVersion())},
        {"cl", fd::Value("")},
        {"ad", adid},
        {"vd", vd},
        {"sq", fd::Value(_logSentIndexPerSession())},
        {"ss", fd::Value(context.sessionStart)},
    });
}

std::optional<AnalyticsBytes> MobileAnalyticsLogManager::uploadBody(const fd::Value& log,
                                                                    const SendContext& context) const
{
    // The header goes into a new document and never into the stored log, so a log that failed gets
    // a current header on the next attempt. A log that is no dictionary is sent as a blank one.
    const fd::Value document =
        fd::DictionaryBuilder(log.isDictionary() ? log : createBlankLog()).set("he", createLogHeader(context)).build();
    auto json = SJSONSerializer::serializer()->serializeDictionary(document);
    TOV_ANALYTICS_DEBUG("send log ........................................................");
    TOV_ANALYTICS_DEBUG("%s", document.description().c_str());
    if (!json)
        return std::nullopt;
    return gzipDeflate(*json);
}

std::optional<AnalyticsBytes> MobileAnalyticsLogManager::gzipDeflate(std::span<const std::uint8_t> data)
{
    // Empty input gives empty output and not a gzip stream; gzipInflate does the same, so the two
    // stay inverse for it.
    if (data.empty())
        return AnalyticsBytes();
    return GzipCompressor::compressData(ByteInput(data));
}

std::optional<AnalyticsBytes> MobileAnalyticsLogManager::gzipInflate(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return AnalyticsBytes();
    AnalyticsBytes out;
    // The room for one and a half times the input, 1500 bytes for 1000, is only a first guess that
    // saves reallocations; it does not limit the output.
    out.reserve(data.size() + data.size() / 2);
    // Any end other than Done counts as failure, and what was inflated up to then is thrown away.
    if (fd::inflateData(data, fd::appendingTo(out)) != fd::InflateResult::Done)
        return std::nullopt;
    return out;
}

std::size_t MobileAnalyticsLogManager::logSize() const
{
    return getOBJSizeForJSON(defaults()->object(kMobileAnalyticsLogKey));
}

std::size_t MobileAnalyticsLogManager::getOBJSizeForJSON(const fd::Value& object)
{
    auto serializer = SJSONSerializer::serializer();
    // Begins as an error, which the branch for the object's type replaces. A result of 0 therefore
    // means either a type without a serializer here or a failed serialization, not necessarily an
    // empty object.
    fd::ErrorOr<SJSONData> json = fd::Error();
    if (object.isDictionary())
        json = serializer->serializeDictionary(object);
    else if (object.isArray())
        json = serializer->serializeArray(object);
    else if (object.isText())
        json = serializer->serializeString(object);
    else
        return 0;
    return json ? json->size() : 0;
}

void MobileAnalyticsLogManager::log() const
{
    // Leaves before the log is serialized, so the work is spared when debugging is off.
    if (!analyticsDebugEnabled())
        return;
    auto json = SJSONSerializer::serializer()->serializeDictionary(currentLog());
    if (json)
        fd::logDebug("%s", text(*json).c_str());
}

void MobileAnalyticsLogManager::summarize() const
{
    const fd::Value old = defaults()->object(kMobileAnalyticsLogOldKey);
    TOV_ANALYTICS_DEBUG("archive log count-%zu", old.size());
    for (std::size_t i = 0; i < old.size(); ++i)
        TOV_ANALYTICS_DEBUG("size #%zu %zu", i + 1, getOBJSizeForJSON(old[i]));
}

// Replaces the session's record or adds it, and splits the log when it has grown too large. The
// monitor covers the whole sequence of reading, changing and storing.
void MobileAnalyticsLogManager::_syncPutSession(const fd::Value& sessionRecord)
{
    std::lock_guard monitor(monitor_);
    const fd::Value stored = defaults()->object(kMobileAnalyticsLogKey);
    const fd::Value log = stored.isDictionary() ? stored : createBlankLog();
    const std::size_t currentSize = getOBJSizeForJSON(stored);
    // An upper estimate: an earlier record of the same session is still counted in the stored log.
    // With a log of 900 bytes that holds 100 for this session, a new record of 120 counts as 1020.
    const std::size_t total = currentSize + getOBJSizeForJSON(sessionRecord);
    const fd::Value& id = sessionRecord["i"];
    TOV_ANALYTICS_DEBUG("Put Session %s Size Check %zu=>%zu", std::string(id.text()).c_str(), currentSize, total);

    std::vector<fd::Value> sessions = items(log, "pr");
    // A session is put again as it progresses, and its id "i" identifies it; removing the earlier
    // record first keeps one record per session in the log.
    auto found = std::find_if(sessions.begin(), sessions.end(), [&](const fd::Value& r) { return r["i"] == id; });
    if (found != sessions.end())
        sessions.erase(found);
    // A total exactly at the split size already splits.
    if (total < kMobileAnalyticsLogSplitSize) {
        sessions.push_back(sessionRecord);
        storeLog(withItems(log, "pr", std::move(sessions)));
        synchronize();
        return;
    }
    // The log as it now stands joins the old logs; the session starts a new one.
    const fd::Value oldStored = defaults()->object(kMobileAnalyticsLogOldKey);
    std::vector<fd::Value> old;
    if (oldStored.isArray()) {
        old.assign(oldStored.begin(), oldStored.end());
        TOV_ANALYTICS_DEBUG("split log- append new");
    } else {
        TOV_ANALYTICS_DEBUG("split log- add new");
    }
    // The earlier record of this session has been removed above, so the archived log does not
    // repeat the session that opens the new log.
    old.push_back(withItems(log, "pr", std::move(sessions)));
    // Logs that never get through must not fill the defaults: the oldest go first.
    const std::size_t limit = oldLogLimit();
    // Logs are appended at the end, so the front holds the oldest: with a limit of 3 and 4 logs,
    // the first one is dropped.
    if (old.size() > limit)
        old.erase(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(old.size() - limit));
    (void)defaults()->set(kMobileAnalyticsLogOldKey, fd::Value::array(std::move(old)));
    // Events and exceptions have moved away with the archived log, so the new one begins with this
    // session alone.
    storeLog(makeLog({sessionRecord}, {}, {}));
    synchronize();
}

// Merges an event into a stored one with the same "i" and "l" in the same hour bucket, raising its
// count "c" and extending its offsets "s"; without such a match the event is appended.
void MobileAnalyticsLogManager::_syncPutEvent(const fd::Value& event)
{
    changeItems("ev", [&](std::vector<fd::Value>& events) {
        TOV_ANALYTICS_DEBUG("put event %s", event["i"].description().c_str());
        const double time = event["t"].doubleValue();
        auto same = std::find_if(events.begin(), events.end(), [&](const fd::Value& e) {
            return e["i"] == event["i"] && e["l"] == event["l"] &&
                   hourBucket(e["t"].doubleValue()) - hourBucket(time) == 0;
        });
        if (same == events.end()) {
            events.push_back(event);
            return;
        }
        // The merged event keeps its own "t", and a gap is measured from that time, not from the
        // previous repeat. A stored event with "t" 1000 and "s" "0|" that meets a repeat at 3000
        // gets "0|2000|". Without a stored "s" the text starts as "0|".
        std::string offsets = "0|";
        if (const fd::Value* previous = same->find("s")) {
            char gap[32];
            std::snprintf(gap, sizeof gap, "%ld|", wholeMillis(std::fabs(time - (*same)["t"].doubleValue())));
            offsets = previous->stringValue() + gap;
        }
        // Counted in 64 bits, because adding 1 to INT32_MAX would overflow; the value stored below
        // stays at INT32_MAX from then on.
        const std::int64_t count = std::int64_t{(*same)["c"].intValue()} + 1;
        *same = fd::DictionaryBuilder(*same)
                    .set("c", fd::Value(static_cast<std::int32_t>(std::min<std::int64_t>(INT32_MAX, count))))
                    .set("s", fd::Value(offsets))
                    .build();
    });
}

void MobileAnalyticsLogManager::_syncPutEventWithDurationTime(const fd::Value& event)
{
    // Appended without a search for a match, so two events with the same id and label remain
    // separate records with their own durations.
    changeItems("ev", [&](std::vector<fd::Value>& events) { events.push_back(event); });
}

void MobileAnalyticsLogManager::_syncPutException(const fd::Value& exception)
{
    const bool synchronized = changeItems("ex", [&](std::vector<fd::Value>& exceptions) {
        TOV_ANALYTICS_DEBUG("put ex %s", exception["c"].description().c_str());
        exceptions.push_back(exception);
        // Only the newest records up to the limit stay; the erased range runs from the front to
        // that many places before the end.
        if (exceptions.size() > kMobileAnalyticsExceptionLogLimit)
            exceptions.erase(exceptions.begin(),
                             exceptions.end() - static_cast<std::ptrdiff_t>(kMobileAnalyticsExceptionLogLimit));
        // The count alone does not bound the size, since one crash text can be long. The oldest go
        // until the array fits the cap, but the newest record stays even when it exceeds the cap
        // by itself.
        while (exceptions.size() > 1 &&
               getOBJSizeForJSON(fd::Value::array(exceptions)) > kMobileAnalyticsExceptionLogCap)
            exceptions.erase(exceptions.begin());
    });
    TOV_ANALYTICS_DEBUG("%d", synchronized ? 1 : 0);
}

// The common path for changing one array: it is read, passed to the callback as a copy and written
// back under the monitor, so no other change made under the monitor can get lost in between. The
// result tells whether the defaults were synchronized.
bool MobileAnalyticsLogManager::changeItems(std::string_view key,
                                            const std::function<void(std::vector<fd::Value>&)>& change)
{
    std::lock_guard monitor(monitor_);
    const fd::Value log = currentLog();
    std::vector<fd::Value> values = items(log, key);
    change(values);
    storeLog(withItems(log, key, std::move(values)));
    return synchronize();
}

void MobileAnalyticsLogManager::_syncSendAllLog(const SendContext& context)
{
    // Held through the uploads and the clearing below. A record stored between a successful upload
    // and the blank log would otherwise be erased without having been sent.
    std::lock_guard monitor(monitor_);
    // Set before the Wi-Fi check, so an attempt that stops there is noted as well.
    setLastSendTimestamp(analyticsNowMillis());
    if (context.wifiOnly && MobileAnalyticsDeviceInfo::getInternetConnection() != "wifi")
        return;
    const fd::Value old = defaults()->object(kMobileAnalyticsLogOldKey);
    if (old.isArray()) {
        std::vector<fd::Value> failed;
        // Logs that fail are collected in their old order, which keeps the oldest in front for the
        // trimming in _syncPutSession.
        for (const fd::Value& log : old) {
            if (!_syncSendLog(log, context))
                failed.push_back(log);
        }
        (void)defaults()->set(kMobileAnalyticsLogOldKey, fd::Value::array(std::move(failed)));
    }
    // After a failure the current log stays in place, and later records simply join it until the
    // next attempt.
    if (_syncSendLog(currentLog(), context))
        storeLog(createBlankLog());
    synchronize();
}

bool MobileAnalyticsLogManager::_syncSendLog(const fd::Value& log, const SendContext& context)
{
    // Without a body a success would clear a log that was never carried.
    std::optional<AnalyticsBytes> body = uploadBody(log, context);
    if (!body) {
        TOV_ANALYTICS_DEBUG("send log error");
        return false;
    }
    net::URLRequest request(collectionUrl(), net::URLRequestCachePolicy::UseProtocolCachePolicy,
                            kMobileAnalyticsUploadTimeout);
    request.setHTTPMethod("POST");
    request.setHTTPBody(std::move(*body));
    // Blocks the queue until the reply or the timeout, so puts made meanwhile wait behind it.
    fd::ErrorOr<net::URLReply> reply = net::URLConnection::sendSynchronousRequest(request);
    // Only status 200 counts as accepted; any other, even 204, keeps the log for another attempt.
    if (!reply || !reply->response || reply->response->statusCode() != 200) {
        TOV_ANALYTICS_DEBUG("send log error");
        return false;
    }
    TOV_ANALYTICS_DEBUG("send log success %s", text(reply->data).c_str());
    fd::NotificationCenter::defaultCenter().post(kMobileAnalyticsSuccessSendLongNotification);
    // Raised only after success, so a log that is sent again carries the same number as its failed
    // attempt.
    _setLogSentIndexPerSession(_logSentIndexPerSession() + 1);
    return true;
}

void MobileAnalyticsLogManager::waitForPendingWork()
{
    // On a serial queue the empty task runs after everything queued before it, so its end means
    // that work is done. Like putException, this must not be called from the queue itself.
    queue_->sync([] {});
}

} // namespace tov
