// The push-channel client: token, bind guards, request bodies, replies,
// tags and received notifications.
#include "push/channel/PushChannel.h"

#include "device/Device.h"
#include "dispatch/Clock.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "push/channel/ApiBehavior.h"
#include "push/channel/PushBehavior.h"
#include "push/channel/PushChannelClass.h"
#include "push/channel/PushChannelReply.h"
#include "push/channel/PushChannelStatisticsManager.h"
#include "push/channel/PushChannelUtility.h"
#include "security/Digest.h"
#include "support/json/JXSerializing.h"
#include "support/json/SJSONSerializer.h"

#include <limits>
#include <mutex>

namespace tov {

namespace {

// Implements the push-channel client as one shared instance behind static functions. An operation
// builds a form body from the settings store and sends it through a MethodConnector; onResponse
// then interprets the reply, updates the store, answers the delegate and adds a statistic, in that
// order. Binds first pass isNeedSendBind, which may answer from the store or refuse without
// sending. The token and device id saved by the last successful bind decide whether a later one is
// needed.
constexpr std::string_view kCacheRequestId = "88888888";
constexpr std::string_view kTooOftenCode = "22";
constexpr std::string_view kTooOftenMessage = "Bind too frequence";
constexpr std::string_view kDeviceType = "4";
constexpr std::string_view kApiVersion = "2";
constexpr std::string_view kSdkVersion = "3";

// The mutex guards the slot that holds the shared instance, not the members of the instance, which
// rely on being used from one thread.
std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

fd::Ref<PushChannel>& sharedSlot()
{
    static fd::Ref<PushChannel> channel;
    return channel;
}

fd::Value stored(std::string_view key)
{
    return PushChannelUtility::getPlist(kPushChannelSettingsName, key);
}

std::string storedText(std::string_view key)
{
    return PushChannelUtility::textOf(stored(key)).value_or("");
}

void store(std::string_view key, const fd::Value& value)
{
    PushChannelUtility::setPlist(kPushChannelSettingsName, key, value);
}

// "&name=value" with the value percent-encoded, so that no character of it
// can end the field or add another.
std::string field(std::string_view name, std::string_view value)
{
    return "&" + std::string(name) + "=" + fd::text::percentEscape(value, fd::text::kUrlFormAllowed);
}

// The alert's length in characters: its text, or the "body" of an alert
// given as a dictionary; 0 otherwise.
std::int64_t alertLength(const fd::Value& alert)
{
    const fd::Value& text = alert.isDictionary() ? alert["body"] : alert;
    // The length is in UTF-16 units, so a character outside the basic plane, such as most emoji,
    // counts as 2.
    return text.isText() ? static_cast<std::int64_t>(fd::text::utf16Length(text.text())) : 0;
}

void addStatistic(const fd::Ref<Behavior>& record)
{
    PushChannelStatisticsManager::sharedInstance()->addAction(record);
}

} // namespace

fd::Ref<PushChannel> PushChannel::sharedInstance()
{
    std::lock_guard lock(sharedMutex());
    fd::Ref<PushChannel>& slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<PushChannel>(Token{});
    return slot;
}

void PushChannel::resetForTesting()
{
    std::lock_guard lock(sharedMutex());
    sharedSlot().reset();
}

PushChannel::PushChannel(Token)
{
    // Minus infinity makes the age of an unused slot infinite, so the first three attempts pass
    // the limit in bindTooOften.
    bindTimes_.fill(-std::numeric_limits<double>::infinity());
}

void PushChannel::setupChannel(const fd::Value& launchOptions)
{
    fd::Ref<PushChannel> channel = sharedInstance();
    PushChannelUtility::copyPlistToDocuments(kPushChannelSettingsName);
    if (PushChannelUtility::isFirstLaunch()) {
        PushChannelUtility::debugLog("setupChannel, isFirstLaunch");
        PushChannelUtility::enableStats();
    } else {
        PushChannelUtility::debugLog("setupChannel, NOT isFirstLaunch");
    }
    if (const fd::Value* notification = launchOptions.find(kLaunchNotificationKey))
        channel->_handleNotification(*notification);
}

void PushChannel::setDelegate(const fd::Ref<PushChannelDelegate>& delegate)
{
    sharedInstance()->_setDelegate(delegate);
}

void PushChannel::registerDeviceToken(std::span<const std::uint8_t> token)
{
    sharedInstance()->_registerDeviceToken(token);
}

void PushChannel::bindChannel()
{
    sharedInstance()->bindStoredToken();
}

void PushChannel::unbindChannel()
{
    sharedInstance()->_unbind();
}

void PushChannel::setTag(const std::string& tag)
{
    sharedInstance()->_setTags({tag});
}

void PushChannel::setTags(const std::vector<std::string>& tags)
{
    sharedInstance()->_setTags(tags);
}

void PushChannel::delTag(const std::string& tag)
{
    sharedInstance()->_delTags({tag});
}

void PushChannel::delTags(const std::vector<std::string>& tags)
{
    sharedInstance()->_delTags(tags);
}

void PushChannel::listTags()
{
    sharedInstance()->_listTags();
}

void PushChannel::setAccessToken(const std::string& token)
{
    sharedInstance()->_setAccessToken(token);
}

void PushChannel::setLoginTicket(const std::string& ticket, const std::string& appId)
{
    sharedInstance()->_setLoginTicket(ticket, appId);
}

void PushChannel::handleNotification(const fd::Value& notification)
{
    sharedInstance()->_handleNotification(notification);
}

std::optional<std::string> PushChannel::getChannelId()
{
    return PushChannelUtility::textOf(stored("channel_id"));
}

std::optional<std::string> PushChannel::getUserId()
{
    return PushChannelUtility::textOf(stored("user_id"));
}

std::optional<std::string> PushChannel::getAppId()
{
    return PushChannelUtility::textOf(stored("app_id"));
}

void PushChannel::bindStoredToken()
{
    // The flag is cleared first and set again below only if there is still no token, so one early
    // request leads to one bind when the token arrives.
    pendingBind_ = false;
    std::string token = mDeviceToken_;
    PushChannelUtility::debugLog("use device token: %s", token.c_str());
    // A token registered in this run wins; the stored one serves a bind made before registration.
    if (token.empty())
        token = storedText("device_token");
    if (token.empty()) {
        fd::logWarning("enter bind, device token is null");
        pendingBind_ = true;
        return;
    }
    _bind(token);
}

void PushChannel::_bind(const std::string& token)
{
    // When the answer is no, isNeedSendBind has already answered the delegate, so nothing is left
    // to do.
    if (!isNeedSendBind(token))
        return;
    auto connector = MethodConnector::request("bind", buildBindParams(token),
                                              std::static_pointer_cast<PushChannel>(shared_from_this()));
    // The entry must exist before start(), because an address that cannot be loaded reports to
    // onResponse within that call. The connector's address is a usable key since the connector
    // outlives its entry, which onResponse removes.
    sentBinds_[connector.get()] = SentBind{token, PushChannelClass::DeviceUDID::value()};
    start(connector);
}

void PushChannel::_unbind()
{
    send("unbind", buildUnbindParams());
}

void PushChannel::_setTags(const std::vector<std::string>& tags)
{
    // This call only tests that the list can be serialised; buildSetTagsParams makes the text
    // again for the body.
    if (!buildTagsParams(tags)) {
        PushChannelUtility::debugLog("setTags: tags is empty.");
        return;
    }
    // Two names are in play: "set_tag" labels the call for the delegate and the statistics, while
    // the body tells the service "settags". The delete and list calls differ in the same way.
    send("set_tag", buildSetTagsParams(tags));
}

void PushChannel::_delTags(const std::vector<std::string>& tags)
{
    if (!buildTagsParams(tags)) {
        PushChannelUtility::debugLog("delTags: tags is empty.");
        return;
    }
    send("del_tag", buildDelTagsParams(tags));
}

void PushChannel::_listTags()
{
    send("list_tag", buildListTagsParams());
}

void PushChannel::_handleNotification(const fd::Value& notification)
{
    std::int64_t length = alertLength(notification["aps"]["alert"]);
    fd::ErrorOr<std::vector<std::uint8_t>> json = JSONData(notification);
    // The notification's text may be personal: the log gives its size only.
    fd::logDebug("handle notify info json %zu bytes, msg length %lld", json ? json->size() : std::size_t{0},
            static_cast<long long>(length));
    auto record = std::make_shared<PushBehavior>();
    record->initWithDictionary(fd::Value::dictionary({{"msg_len", std::to_string(length)}}));
    addStatistic(record);
}

void PushChannel::_setAccessToken(const std::string& token)
{
    store("access_token", token);
}

void PushChannel::_setLoginTicket(const std::string& ticket, const std::string& appId)
{
    store("login_ticket", ticket);
    // The same key holds the app id granted by a bind, so a successful bind replaces this value
    // and an unbind clears it.
    store("app_id", appId);
}

void PushChannel::_registerDeviceToken(std::span<const std::uint8_t> token)
{
    mDeviceToken_ = sec::toHex(token);
    PushChannelUtility::debugLog("register device token: %s", mDeviceToken_.c_str());
    // The token is stored before a pending bind runs, because hasBindAndAvailable compares the
    // stored token with the last bound one.
    store("device_token", mDeviceToken_);
    if (pendingBind_)
        bindStoredToken();
}

void PushChannel::_setDelegate(const fd::Ref<PushChannelDelegate>& delegate)
{
    // The member is a weak reference: the caller must keep the delegate alive, or answers are
    // dropped.
    delegate_ = delegate;
}

std::string PushChannel::buildGeneralParams() const
{
    // The clock is read once, so that the "timestamp" field and the digest in "vcode" are built
    // from the same second.
    std::int64_t t = PushChannelUtility::getCurrentSenconds();
    std::string seconds = std::to_string(t);
    std::string params = field("device_type", kDeviceType) + field("device_name", device::Device::name());
    fd::Value ticket = stored("login_ticket");
    fd::Value accessToken = stored("access_token");
    // Exactly one kind of credential is sent: the login ticket with its app id, else the access
    // token, else the configured API key.
    if (!PushChannelUtility::isEmptyString(ticket))
        params += field("login_ticket", ticket.stringValue()) + field("appid", storedText("app_id"));
    else if (!PushChannelUtility::isEmptyString(accessToken))
        params += field("access_token", accessToken.stringValue());
    else
        params += field("apikey", PushChannelUtility::textOf(PushChannelUtility::getBundlePlist(
                                                                 kPushChannelConfigName, "API_KEY"))
                                      .value_or(""));
    // The digest covers the escaped text of seconds and salt, with the path character set and not
    // the form set that field() uses. Changing the order, the escaping or the set changes "vcode".
    std::string salted = fd::text::percentEscape(seconds + PushChannelUtility::vcodeSalt(), fd::text::kUrlPathAllowed);
    params += field("timestamp", seconds) + field("v", kApiVersion) + field("sdk_version", kSdkVersion) +
              field("vcode", PushChannelUtility::md5(salted));
    return params;
}

std::string PushChannel::buildBindParams(const std::string& token) const
{
    // The method comes first as a literal because each field() starts with "&".
    return "method=bind" + buildGeneralParams() + field("device_id", PushChannelClass::DeviceUDID::value()) +
           field("device_token", token) + field("bind_name", device::Device::name()) +
           field("is_product", std::to_string(PushChannelUtility::getProductionMode()));
}

std::string PushChannel::buildUnbindParams() const
{
    return "method=unbind" + buildGeneralParams();
}

std::optional<std::string> PushChannel::buildTagsParams(const std::vector<std::string>& tags) const
{
    if (tags.empty())
        return std::nullopt;
    fd::ArrayBuilder list;
    for (const std::string& tag : tags)
        list.add(tag);
    fd::ErrorOr<SJSONData> json = SJSONSerializer::serializer()->serializeArray(list.build());
    // A failed serialisation gives nothing, just like an empty list, so _setTags and _delTags send
    // no request in either case.
    if (!json)
        return std::nullopt;
    return std::string(json->begin(), json->end());
}

std::string PushChannel::buildSetTagsParams(const std::vector<std::string>& tags) const
{
    return "method=settags" + buildGeneralParams() + field("tags", buildTagsParams(tags).value_or(""));
}

std::string PushChannel::buildDelTagsParams(const std::vector<std::string>& tags) const
{
    return "method=deltags" + buildGeneralParams() + field("tags", buildTagsParams(tags).value_or(""));
}

std::string PushChannel::buildListTagsParams() const
{
    return "method=listags" + buildGeneralParams();
}

bool PushChannel::isNeedSendBind(const std::string& token)
{
    // The order matters: bindTooOften records an attempt each time it is asked, so a bind answered
    // from the store must return before it and not use up the limit.
    if (hasBindAndAvailable(token)) {
        PushChannelUtility::debugLog("Has bind and still available");
        returnBindFromCache();
        return false;
    }
    if (bindTooOften()) {
        PushChannelUtility::debugLog("Bind too often, return with nothing");
        returnBindByTooOften();
        return false;
    }
    return true;
}

bool PushChannel::hasBindAndAvailable(const std::string& /*token*/) const
{
    // A bind still holds if a channel id is stored, the device id is the one last bound, and the
    // stored token equals the token last bound. An unbind clears the channel id, which alone makes
    // the next bind go out.
    return !PushChannelUtility::isEmptyString(stored("channel_id")) &&
           storedText("udid_old") == PushChannelClass::DeviceUDID::value() &&
           storedText("device_token_old") == storedText("device_token");
}

bool PushChannel::bindTooOften()
{
    double now = dispatch::Clock::now();
    // Slot 0 holds the third-last attempt. With attempts at 0, 10 and 20 s, one at 30 s is
    // refused, since 30 - 0 is within 60; an age of exactly 60 is refused too.
    bool tooOften = now - bindTimes_[0] <= kBindWindowSeconds;
    // Refused attempts are recorded as well. After the refusal at 30 s the slots hold 10, 20 and
    // 30, so an attempt at 75 s passes with an age of 65.
    bindTimes_ = {bindTimes_[1], bindTimes_[2], now};
    return tooOften;
}

void PushChannel::returnBindFromCache()
{
    fd::DictionaryBuilder result;
    result.set("request_id", kCacheRequestId);
    result.set("error_code", "0");
    for (std::string_view key : {"app_id", "user_id", "channel_id"}) {
        // An id that is not stored is left out of the answer.
        if (std::optional<std::string> value = PushChannelUtility::textOf(stored(key)))
            result.set(key, *value);
    }
    // The delegate is called before the bind call returns, and no statistic is added, since
    // onResponse takes no part.
    answerDelegate("bind", result.build());
}

void PushChannel::returnBindByTooOften()
{
    answerDelegate("bind", fd::Value::dictionary({{"error_code", kTooOftenCode}, {"error_msg", kTooOftenMessage}}));
}

void PushChannel::onResponse(MethodConnector& connector, const std::vector<std::uint8_t>& data, int errorCode)
{
    // The count drops first, so a delegate that reads requestsInFlight() while being answered no
    // longer sees this call.
    --requestsInFlight_;
    const std::string& method = connector.requestMethod();
    PushChannelReply reply = interpretPushChannelReply(method, errorCode, data);
    PushChannelUtility::debugLog("HTTP Response: %s", reply.parsed.description().c_str());
    // Stays empty for calls other than binds, which have no entry in the map.
    std::optional<SentBind> sent;
    if (auto it = sentBinds_.find(&connector); it != sentBinds_.end()) {
        sent = std::move(it->second);
        sentBinds_.erase(it);
    }
    if (reply.store == PushChannelReply::Store::BoundIds) {
        store("channel_id", reply.channelId);
        store("user_id", reply.userId);
        store("app_id", reply.appId);
        // What the bind carried is saved, not what is current now. If token B was registered while
        // a bind with token A was in flight, A is saved as the old token, differs from B, and the
        // next bind is sent.
        if (sent) {
            store("device_token_old", sent->token);
            store("udid_old", sent->udid);
        }
    } else if (reply.store == PushChannelReply::Store::ClearedIds) {
        for (std::string_view key : {"channel_id", "user_id", "app_id"})
            store(key, fd::Value());
    }
    // The store is updated before this call, so a delegate that asks for the channel id or starts
    // another operation from here finds the new state.
    answerDelegate(method, reply.result);

    fd::DictionaryBuilder statistic;
    statistic.set("method", method);
    if (reply.requestId)
        statistic.set("request_id", *reply.requestId);
    statistic.set("err_code", reply.errCode);
    auto record = std::make_shared<ApiBehavior>();
    record->initWithDictionary(statistic.build());
    addStatistic(record);
}

void PushChannel::start(const fd::Ref<MethodConnector>& connector)
{
    // The count must rise before startTask, which may report at once; onResponse would otherwise
    // decrement an unsigned zero and wrap around.
    ++requestsInFlight_;
    connector->startTask();
}

void PushChannel::send(std::string method, std::string body)
{
    // The client passes itself as the connector's delegate. That strong reference keeps it alive
    // until the reply arrives, even if the shared slot was reset meanwhile.
    start(MethodConnector::request(std::move(method), std::move(body),
                                   std::static_pointer_cast<PushChannel>(shared_from_this())));
}

void PushChannel::answerDelegate(const std::string& method, const fd::Value& response) const
{
    // Locking yields a strong reference for the length of the call, or null if the delegate is
    // gone.
    fd::Ref<PushChannelDelegate> listener = delegate_.lock();
    if (listener && listener->respondsTo(PushChannelDelegate::Method::onMethodResponse))
        listener->onMethod(method, response);
}

} // namespace tov
