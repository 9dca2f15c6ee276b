// Checks on the caller's thread, work on the client thread, answers on the main thread.
#include "push/mqtt/VivUdService.h"

#include "device/BundleInfo.h"
#include "device/Device.h"
#include "dispatch/Once.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"
#include "foundation/Date.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Text.h"
#include "push/mqtt/VuAliasService.h"
#include "push/mqtt/VuBootstrap.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuMqttService.h"
#include "push/mqtt/VuServiceManager.h"
#include "push/mqtt/VuSettings.h"
#include "support/json/JXSerializing.h"

#include <cstdlib>

namespace tov {

namespace {

constexpr const char* kClientThreadName = "zuv.ezuro.derava";
constexpr double kKeepAliveTimer = 1000;

// Turns a value into text for the log calls, with nil spelled "(null)". It returns a temporary, so
// callers use c_str() within the same VuLog expression; a stored pointer would dangle once that
// statement ends.
std::string shown(const fd::Value& v)
{
    return v.isNil() ? "(null)" : v.description();
}

// Copies the bytes out of the value, because the result is captured by a block that runs later on
// the client thread, when the caller may have dropped the data.
std::vector<std::uint8_t> bytesOf(const fd::Value& data)
{
    auto span = data.bytes();
    return {span.begin(), span.end()};
}

// The caller's block, answered on the main thread (at once when already there).
VuSuccBlock onMain(VuSuccBlock block)
{
    // An empty block stays empty. Wrapping it would yield a block that looks callable and then
    // calls nothing; report depends on this, since it passes nullptr.
    if (!block)
        return nullptr;
    // The outer lambda holds its own copy of the block, but the inner one captures by reference.
    // That relies on VuAsync::No finishing the work before the call returns; an asynchronous run
    // would find succ and error gone.
    return [block](bool succ, const fd::Ref<VuError>& error) {
        VuRunOnMainQueue(VuAsync::No, [&] { block(succ, error); });
    };
}

VuObjectBlock onMain(VuObjectBlock block)
{
    if (!block)
        return nullptr;
    return [block](const fd::Value& object, const fd::Ref<VuError>& error) {
        VuRunOnMainQueue(VuAsync::No, [&] { block(object, error); });
    };
}

VuListBlock onMain(VuListBlock block)
{
    if (!block)
        return nullptr;
    // The count travels beside the array as a separate number and is handed on unchanged, with the
    // same by-reference capture as in the other two wrappers.
    return [block](const fd::Value& array, std::uint32_t count, const fd::Ref<VuError>& error) {
        VuRunOnMainQueue(VuAsync::No, [&] { block(array, count, error); });
    };
}

} // namespace

// ---- options ----

fd::Ref<VuSetupOption> VuSetupOption::optionWithSubKey(std::string subKey, std::string pubKey, std::string secKey,
                                                       std::string authKey)
{
    auto option = fd::make<VuSetupOption>();
    option->subscribeKey = std::move(subKey);
    option->publishKey = std::move(pubKey);
    option->secreteKey = std::move(secKey);
    option->authorizeKey = std::move(authKey);
    return option;
}

fd::Ref<VuSetupOption> VuSetupOption::copy() const
{
    // Builds a separate object from the four keys, so that later changes to the caller's option do
    // not reach the one the service keeps.
    return optionWithSubKey(subscribeKey, publishKey, secreteKey, authorizeKey);
}

fd::Ref<VuPublishOption> VuPublishOption::optionWithQos(std::uint8_t qos, bool retained)
{
    auto option = fd::make<VuPublishOption>();
    option->qosLevel = qos;
    option->retained = retained;
    return option;
}

fd::Ref<VuApnOption> VuApnOption::optionWithAlert(fd::Value alert)
{
    // The shorter forms fill the remaining fields with nil, which serializedPayload reads as
    // "leave this key out".
    return optionWithAlert(std::move(alert), fd::Value(), fd::Value(), fd::Value(), fd::Value());
}

fd::Ref<VuApnOption> VuApnOption::optionWithAlert(fd::Value alert, fd::Value badge, fd::Value sound)
{
    return optionWithAlert(std::move(alert), std::move(badge), std::move(sound), fd::Value(), fd::Value());
}

fd::Ref<VuApnOption> VuApnOption::optionWithAlert(fd::Value alert, fd::Value badge, fd::Value sound,
                                                  fd::Value contentAvailable, fd::Value extra)
{
    auto option = fd::make<VuApnOption>();
    option->alert = std::move(alert);
    option->badge = std::move(badge);
    option->sound = std::move(sound);
    option->contentAvailable = std::move(contentAvailable);
    option->extra = std::move(extra);
    return option;
}

// Builds the JSON for the push payload: the entries of extra at the top level and the four
// notification fields under "aps". Alert "hi", badge 3 and extra {"k":1} give
// {"k":1,"aps":{"alert":"hi","badge":3}}. An empty result means failure; an option with every
// field nil still succeeds, with an empty JSON object.
std::optional<std::vector<std::uint8_t>> VuApnOption::serializedPayload(fd::Ref<VuError>* error) const
{
    // Alert is the one field whose type is checked here, and nil is allowed. Badge, sound and
    // contentAvailable go to the serializer as they are, so a value it cannot write shows up as
    // the JSON error below.
    if (!alert.isNil() && !alert.isText() && !alert.isDictionary()) {
        if (error)
            *error = VuError::errorWithDomain(VU_DEFAULT_ERROR_DOMAIN, VuErrorIllegalArguments, fd::Value(),
                                              "ApsOption alert is neither string nor dictionary");
        return std::nullopt;
    }
    // An extra that is not a dictionary is ignored without an error, and the payload starts empty.
    fd::DictionaryBuilder payload(extra.isDictionary() ? extra : fd::Value::dictionary({}));
    // The "aps" key is added when at least one of the four fields is set, so a payload made of
    // extra alone gets no empty "aps" dictionary.
    if (!alert.isNil() || !badge.isNil() || !sound.isNil() || !contentAvailable.isNil()) {
        fd::DictionaryBuilder aps;
        if (!alert.isNil())
            aps.set("alert", alert);
        if (!badge.isNil())
            aps.set("badge", badge);
        if (!sound.isNil())
            aps.set("sound", sound);
        if (!contentAvailable.isNil())
            aps.set("content-available", contentAvailable);
        payload.set("aps", aps.build());
    }
    // The serializer's error is passed on with its own domain, code and user info, so the caller
    // can tell it from the illegal-argument error above.
    auto json = JSONData(payload.build());
    if (!json) {
        VuLog(4, "ApsOption format error: %s", json.error().description().c_str());
        if (error)
            *error = VuError::errorWithDomain(json.error().domain(), json.error().code(), json.error().userInfo(),
                                              json.error().localizedDescription());
        return std::nullopt;
    }
    return std::move(json.value());
}

fd::Ref<VuPublish2Option> VuPublish2Option::optionWithApnOption(fd::Ref<VuApnOption> apnOption)
{
    auto option = fd::make<VuPublish2Option>();
    // The APNs option is shared, not copied. publish2Payload serializes it before the hop to the
    // client thread, so changes made after the publish call returns do not affect that message.
    option->apnOption = std::move(apnOption);
    return option;
}

// ---- the facade ----

// Which block an operation answers with, for early refusals.
struct VivUdService::Caller {
    // Selects which of the blocks below is filled; the others stay empty. Kind::Array has no
    // member of its own and keeps its block in object, so it differs from Kind::Object just in the
    // helper that refuse calls.
    Kind kind;
    VuSuccBlock succ;
    VuObjectBlock object;
    VuListBlock list;

    // Answers a call that failed its checks. It takes the caller's raw block, not the onMain
    // wrapper, and hands it to the matching VuAsync helper with a nil result. After a refusal the
    // operation must return without dispatching, or the block would be answered twice.
    void refuse(long code, std::optional<std::string> desc) const
    {
        switch (kind) {
        case Kind::Succ:
            VuAsyncSuccBlock(succ, code, std::move(desc), 0);
            return;
        case Kind::Object:
            VuAsyncObjectBlock(object, fd::Value(), code, std::move(desc), 0);
            return;
        case Kind::Array:
            VuAsyncArrayBlock(object, fd::Value(), code, std::move(desc), 0);
            return;
        case Kind::List:
            VuAsyncListBlock(list, fd::Value(), 0, code, std::move(desc), 0);
            return;
        }
    }
};

fd::Ref<VivUdService> VivUdService::sharedService()
{
    static dispatch::OnceFlag flag;
    static fd::Ref<VivUdService> shared;
    // The first call creates the service, and with it the client thread. The static reference then
    // keeps both for the life of the process.
    dispatch::once(flag, [] { shared = fd::make<VivUdService>(VuServiceManager::sharedService()); });
    return shared;
}

VivUdService::VivUdService(fd::Ref<VuServiceManager> manager) : manager_(std::move(manager))
{
    // 978307200 is the number of seconds from 1 January 1970 to 1 January 2001 UTC, so this is the
    // time counted from the 2001 reference date.
    double since2001 = fd::Date::now().secondsSince1970 - 978307200.0;
    // The fraction is cut off, and the unsigned product wraps modulo 2^32: 5000 seconds would give
    // 5000000000 - 4294967296 = 705032704. The seed applies to std::rand in the whole process.
    std::srand(static_cast<std::uint32_t>(since2001) * 1000000u);
    clientThread_ = dispatch::Thread::make(
        [] {
            // A timer keeps the loop alive; it has nothing to do.
            auto keepAlive = dispatch::Timer::make(kKeepAliveTimer, dispatch::Repeats::Yes, [](dispatch::Timer&) {});
            // Makes the first firing due at once; later ones follow at the repeat interval.
            keepAlive->setFireTime(dispatch::Clock::now());
            // The timer has to be on the loop before run(), so that the loop has something to wait
            // for from its first turn. The lines after run() are reached once the destructor has
            // stopped the loop.
            dispatch::RunLoop::current()->addTimer(keepAlive, dispatch::kDefaultMode);
            dispatch::RunLoop::current()->run();
            keepAlive->invalidate();
        },
        kClientThreadName);
    clientThread_->start();
}

VivUdService::~VivUdService()
{
    // Ends the run() call the client thread sits in; the thread body then invalidates its timer
    // and returns.
    clientThread_->runLoop()->stop();
}

bool VivUdService::setupWithAppkey(const fd::Value& appkey)
{
    return sharedService()->setupWithAppkeyOption(appkey, nullptr);
}

bool VivUdService::setupWithAppkey(const fd::Value& appkey, const fd::Ref<VuSetupOption>& option)
{
    return sharedService()->setupWithAppkeyOption(appkey, option);
}

bool VivUdService::setup()
{
    // Starts again with the key and option remembered from an earlier setup, typically after
    // close.
    return sharedService()->setupAgain();
}

bool VivUdService::close()
{
    return sharedService()->closeService();
}

bool VivUdService::isConnected()
{
    return sharedService()->connected();
}

bool VivUdService::connected() const
{
    return manager_->isConnected();
}

// Accepts the key, raises the setup flag and posts the real work to the client thread. True means
// that the request was accepted, not that a connection exists; isConnected tells that.
bool VivUdService::setupWithAppkeyOption(const fd::Value& appkey, const fd::Ref<VuSetupOption>& option)
{
    VuLog(4, "%s[%s, %s]", "-[VivUdService setupWithAppkey:option:]", shown(appkey).c_str(),
          option ? option->description().c_str() : "(null)");
    // A quick way out for the common repeat call. It does not settle a race between two threads;
    // the compare-and-exchange under the lock does.
    if (setuped_.load()) {
        VuLog(1, "VivUd service ALREADY setup");
        return false;
    }
    if (!appkey.isText()) {
        VuLog(1, "appkey[%s] is illegal", shown(appkey).c_str());
        return false;
    }
    if (appkey.text().empty()) {
        VuLog(1, "appkey[%s] is illegal(empty NSString)", shown(appkey).c_str());
        return false;
    }
    std::string key(appkey.text());
    {
        // The lock covers appkey_ and option_, which setupAgain reads under the same mutex.
        std::lock_guard lock(mutex_);
        // The first accepted key stays for the life of the service, even across close: after setup
        // with "a" and close, "b" is refused here while "a" is accepted again.
        if (appkey_ && *appkey_ != key) {
            VuLog(1, "appkey should NOT be change once service setup");
            return false;
        }
        // The flag rises only for an accepted key, and only once.
        bool expected = false;
        // Of two threads that both passed the first check, one gets the exchange and the other
        // returns false. It comes after the key comparison, because a refused key must not leave
        // the service marked as set up.
        if (!setuped_.compare_exchange_strong(expected, true)) {
            VuLog(1, "VivUd service ALREADY setup");
            return false;
        }
        if (!appkey_)
            appkey_ = key;
        // A null option keeps the one from an earlier setup instead of clearing it.
        if (option)
            option_ = option->copy();
    }
    // Runs on the first accepted setup and not again after a close. It stands before the dispatch
    // below so that the manager's thread and client info are posted ahead of the setup that uses
    // this manager.
    std::call_once(once_, [this] { this->once(); });
    auto manager = manager_;
    dispatchToClientThread([manager, key] { manager->setupWithAppkey(key); });
    return true;
}

void VivUdService::once()
{
    setSigPipe();
    addAppStateNotifications();
    const device::BundleInfo& bundle = device::bundleInfo();
    // The fields are joined by "$$" and carry no names, so their order is part of the format;
    // adding or moving one changes the meaning of those after it.
    std::string clientInfo = bundle.identifier + "$$" + bundle.version + "$$" + device::Device::systemVersion() + "$$" +
                             device::Device::model() + "$$" + "" + "$$" + kVuSdkVersion + "$$" + "";
    std::string profile = VuSettings::current().provisioningProfile;
    auto manager = manager_;
    auto thread = clientThread_;
    // The values are gathered on the calling thread and captured by copy, so the block does not
    // touch this object when it runs.
    dispatchToClientThread([manager, thread, clientInfo, profile] {
        manager->setClientThread(thread);
        manager->setClientInfo(clientInfo);
        manager->setEmProvisionURL(profile);
    });
}

bool VivUdService::setupAgain()
{
    std::optional<std::string> key;
    fd::Ref<VuSetupOption> option;
    {
        // The lock is dropped before the call below, because setupWithAppkeyOption takes the same
        // mutex and would otherwise lock it a second time on this thread.
        std::lock_guard lock(mutex_);
        key = appkey_;
        option = option_;
    }
    // If no key was ever accepted, a nil value is passed on; it is refused as not being text, and
    // the result is false.
    return setupWithAppkeyOption(key ? fd::Value(*key) : fd::Value(), option);
}

bool VivUdService::closeService()
{
    VuLog(4, "close");
    bool expected = true;
    // Lowers the flag in one step, so that of two simultaneous calls one posts the close and the
    // other returns false. From here on checkSetup refuses new operations. The key and option are
    // kept for setupAgain.
    if (!setuped_.compare_exchange_strong(expected, false)) {
        VuLog(1, "VivUd Service NOT setup");
        return false;
    }
    auto manager = manager_;
    dispatchToClientThread([manager] { manager->close(); });
    return true;
}

void VivUdService::dispatchToClientThread(std::function<void()> block)
{
    // Calls to the manager go through here, apart from isConnected. Blocks must capture by value
    // and hold the manager by reference count, since the caller's arguments are gone by the time
    // they run.
    clientThread_->perform(std::move(block));
}

void VivUdService::addAppStateNotifications()
{
    // The observer holds a weak reference, so the subscription does not keep the service alive.
    // weak_from_this needs an object already owned by a shared reference, so this cannot be called
    // from the constructor; once() runs late enough.
    fd::Weak<fd::Object> weak = weak_from_this();
    appStateObserver_ = fd::NotificationCenter::defaultCenter().subscribe(
        weak, kVuApplicationDidBecomeActiveNotification, fd::Value(), [weak](const fd::Notification&) {
            // The lock keeps the service alive for the length of the call, and a notification that
            // arrives after its destruction is ignored.
            if (auto self = std::static_pointer_cast<VivUdService>(weak.lock()))
                self->applicationDidBecomeActive();
        });
}

void VivUdService::applicationDidBecomeActive()
{
    auto manager = manager_;
    dispatchToClientThread([manager] { manager->appAwake(); });
}

// ---- checks ----

bool VivUdService::isValidTopic(const fd::Value& object, std::string* prompt)
{
    // Stores the reason when the caller wants one, and returns false so that each check can refuse
    // in a single statement.
    auto refuse = [prompt](std::string text) {
        if (prompt)
            *prompt = std::move(text);
        return false;
    };
    if (!object.isText())
        return refuse("not NSString");
    // Length and positions are counted in UTF-16 units, as NSString counts them, so a character
    // outside the basic plane counts as two.
    std::u16string units = fd::text::toUtf16(object.text());
    if (units.empty())
        return refuse("empty NSString");
    if (units.size() > kMaxNameLength)
        return refuse("length too long( > " + std::to_string(kMaxNameLength) + ")");
    // ASCII letters, digits and underscore. Leaving out "/", "," and "$" keeps callers from
    // spelling the ",toalias/", "$$report/" and "/p" forms that this class adds itself, and the
    // MQTT wildcards "+" and "#" are refused as well.
    auto allowed = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (allowed(units[i]))
            continue;
        // Reports the first run of illegal units as start and length, not start and end: for
        // "ab--c" i is 2 and end becomes 4, which gives range[2:2].
        std::size_t end = i;
        while (end < units.size() && !allowed(units[end]))
            ++end;
        return refuse("illegal character in NSString at range[" + std::to_string(i) + ":" + std::to_string(end - i) +
                      "]");
    }
    return true;
}

// The first check of each operation that answers a block. On failure it has already answered, so
// the operation just returns; the && chains in the callers stop there, and no second check can
// answer again.
bool VivUdService::checkSetup(const Caller& caller) const
{
    if (setuped_.load())
        return true;
    VuLog(1, "VivUd Service NOT setup yet");
    caller.refuse(VuErrorNotSetup, std::nullopt);
    return false;
}

// The format must contain exactly two %s, for the name and for the reason. The reason also becomes
// the error description the caller receives.
bool VivUdService::checkName(const Caller& caller, const fd::Value& name, const char* format) const
{
    std::string prompt;
    if (isValidTopic(name, &prompt))
        return true;
    VuLog(1, format, shown(name).c_str(), prompt.c_str());
    caller.refuse(VuErrorIllegalArguments, prompt);
    return false;
}

// The format here takes a single %s, for the data, unlike the one for checkName.
bool VivUdService::checkBytes(const Caller& caller, const fd::Value& data, const char* format) const
{
    if (data.isData())
        return true;
    VuLog(1, format, shown(data).c_str());
    caller.refuse(VuErrorIllegalArguments, std::nullopt);
    return false;
}

std::optional<std::pair<std::uint8_t, bool>> VivUdService::publishOption(const Caller& caller, const fd::Value& option,
                                                                          const char* format) const
{
    // Without an option the message goes at QoS 0 and is not retained. This differs from the
    // publish calls that have no option parameter, which pass QoS 1 through qosOne.
    if (option.isNil())
        return std::pair<std::uint8_t, bool>(0, false);
    if (auto o = option.objectAs<VuPublishOption>())
        return std::pair<std::uint8_t, bool>(o->qosLevel, o->retained);
    std::string desc = "option NOT VuPublishOption";
    VuLog(1, format, shown(option).c_str(), desc.c_str());
    caller.refuse(VuErrorIllegalArguments, desc);
    // An empty result means the caller has been answered already and nothing may be sent.
    return std::nullopt;
}

std::optional<std::optional<std::vector<std::uint8_t>>>
VivUdService::publish2Payload(const Caller& caller, const fd::Value& option, const char* format) const
{
    using Payload = std::optional<std::vector<std::uint8_t>>;
    // The two optionals mean different things. An empty outer one says the call was refused and
    // answered; a filled outer one with an empty inner one says to publish without an APNs
    // payload.
    if (option.isNil())
        return Payload();
    auto o = option.objectAs<VuPublish2Option>();
    if (!o) {
        std::string desc = "option NOT VuPublish2Option";
        VuLog(1, format, shown(option).c_str(), desc.c_str());
        caller.refuse(VuErrorIllegalArguments, desc);
        return std::nullopt;
    }
    if (!o->apnOption)
        return Payload();
    fd::Ref<VuError> error;
    // Serializing on the caller's thread lets a bad option be refused before anything is
    // dispatched.
    auto payload = o->apnOption->serializedPayload(&error);
    if (!payload) {
        std::string desc = error ? error->localizedDescription().value_or("") : "";
        VuLog(1, "publish2ing option[%s] parse error(%s)", shown(option).c_str(), desc.c_str());
        caller.refuse(VuErrorIllegalArguments, desc);
        return std::nullopt;
    }
    // The payload must fit a 16-bit length: 65535 bytes pass, 65536 are refused.
    if (payload->size() > 65535) {
        VuLog(1, "publish2ing option[%s] parse error(%s)", shown(option).c_str(), "payload too long");
        caller.refuse(VuErrorIllegalArguments, std::nullopt);
        return std::nullopt;
    }
    return Payload(std::move(*payload));
}

// ---- operations ----

void VivUdService::subscribe(const fd::Value& topic, VuSuccBlock block)
{
    // The short form subscribes at QoS 1.
    subscribe(topic, 1, std::move(block));
}

void VivUdService::subscribe(const fd::Value& topic, std::uint8_t qos, VuSuccBlock block)
{
    VuLog(4, "subscribeToTopic[%s] atQos[%u]", shown(topic).c_str(), static_cast<unsigned>(qos));
    Caller caller{Kind::Succ, block, {}, {}};
    if (!checkSetup(caller) || !checkName(caller, topic, "subscribing topic[%s] is illegal(%s)"))
        return;
    auto manager = manager_;
    // text() belongs to the caller's value, so the name is copied into a string that the block can
    // own.
    std::string t(topic.text());
    // The services are looked up inside the block, on the client thread, while the caller's block
    // is wrapped here before the hop.
    dispatchToClientThread([manager, t, qos, inner = onMain(block)] {
        manager->mqttService()->subscribeToTopic(t, qos, inner);
    });
}

void VivUdService::unsubscribe(const fd::Value& topic, VuSuccBlock block)
{
    VuLog(4, "unsubscribeTopic[%s]", shown(topic).c_str());
    Caller caller{Kind::Succ, block, {}, {}};
    if (!checkSetup(caller) || !checkName(caller, topic, "subscribing topic[%s] is illegal(%s)"))
        return;
    auto manager = manager_;
    std::string t(topic.text());
    dispatchToClientThread([manager, t, inner = onMain(block)] { manager->mqttService()->unsubscribeTopic(t, inner); });
}

// Does no checks of its own: the topic may already carry a prefix that isValidTopic would refuse.
// Callers must have checked the setup flag, the bare name and the data.
void VivUdService::publishTo(const std::string& topic, const fd::Value& data, std::uint8_t qos, bool retain,
                             VuSuccBlock block)
{
    auto manager = manager_;
    dispatchToClientThread([manager, topic, bytes = bytesOf(data), qos, retain, inner = onMain(block)] {
        manager->mqttService()->publishData(bytes, topic, qos, retain, inner);
    });
}

void VivUdService::publish2To(const std::string& topic, const fd::Value& data,
                              std::optional<std::vector<std::uint8_t>> payload, VuSuccBlock block)
{
    auto manager = manager_;
    dispatchToClientThread([manager, topic, bytes = bytesOf(data), payload = std::move(payload), inner = onMain(block)] {
        manager->mqttService()->publish2Data(bytes, topic, payload, inner);
    });
}

// The checks of the four publishing calls: to a topic or to an alias, plain or
// with an APNs payload. `prefix` goes before the name in the topic.
struct VivUdService::PublishCall {
    // A VuLog format with three %s, for the name, the data and the option in that order. The data
    // format below takes one and the name format two, as checkBytes and checkName expect.
    const char* call;
    const char* data;
    const char* name;
    const char* prefix;
    // Selects the path in publishChecked, and with it the option type accepted: VuPublish2Option
    // when true, VuPublishOption when false.
    bool withPayload;
};

void VivUdService::publishChecked(const PublishCall& c, const fd::Value& name, const fd::Value& data,
                                  const fd::Value& option, VuSuccBlock block)
{
    VuLog(4, c.call, shown(name).c_str(), shown(data).c_str(), shown(option).c_str());
    Caller caller{Kind::Succ, block, {}, {}};
    // The order decides which error the caller sees when several arguments are wrong: setup first,
    // then data, then name.
    if (!checkSetup(caller) || !checkBytes(caller, data, c.data) || !checkName(caller, name, c.name))
        return;
    // The prefix is added after the check because it contains characters a name may not have.
    // Alias "bob" becomes the topic ",toalias/bob".
    std::string topic = c.prefix + std::string(name.text());
    if (!c.withPayload) {
        auto qos = publishOption(caller, option, "publishing option[%s] is illegal(%s)");
        if (qos)
            publishTo(topic, data, qos->first, qos->second, std::move(block));
        return;
    }
    // The message is a length-prefixed field of its own.
    if (data.bytes().size() > 65535) {
        // A message of 65535 bytes still passes. The log format expects the data, so a short note
        // takes the place of the long text.
        VuLog(1, c.data, "(too long)");
        caller.refuse(VuErrorIllegalArguments, std::nullopt);
        return;
    }
    auto payload = publish2Payload(caller, option, "publish2ing option[%s] is illegal(%s)");
    if (payload)
        publish2To(topic, data, std::move(*payload), std::move(block));
}

namespace {
fd::Value qosOne()
{
    // The option is wrapped as a plain Object so that it passes through the same fd::Value
    // parameter as a caller's option; publishOption then recovers the type with objectAs.
    return fd::Value(fd::Ref<fd::Object>(VuPublishOption::optionWithQos(1, false)));
}
} // namespace

void VivUdService::publish(const fd::Value& topic, const fd::Value& data, VuSuccBlock block)
{
    publish(topic, data, qosOne(), std::move(block));
}

void VivUdService::publish(const fd::Value& topic, const fd::Value& data, const fd::Value& option, VuSuccBlock block)
{
    publishChecked({"publish[%s] data[%s] option[%s]", "publishing data[%s] is illegal(not NSData)",
                    "publishing topic[%s] is illegal(%s)", "", false},
                   topic, data, option, std::move(block));
}

void VivUdService::publishToAlias(const fd::Value& alias, const fd::Value& data, VuSuccBlock block)
{
    publishToAlias(alias, data, qosOne(), std::move(block));
}

void VivUdService::publishToAlias(const fd::Value& alias, const fd::Value& data, const fd::Value& option,
                                  VuSuccBlock block)
{
    publishChecked({"publishToAlias[%s] toTopic[%s] option[%s]", "publishing data[%s] is illegal(not NSData)",
                    "publishing alias[%s] is illegal(%s)", ",toalias/", false},
                   alias, data, option, std::move(block));
}

void VivUdService::publish2(const fd::Value& topic, const fd::Value& data, VuSuccBlock block)
{
    // A nil option means no APNs payload, so the message goes out alone.
    publish2(topic, data, fd::Value(), std::move(block));
}

void VivUdService::publish2(const fd::Value& topic, const fd::Value& data, const fd::Value& option, VuSuccBlock block)
{
    publishChecked({"publish2[%s] data[%s] option[%s]", "publish2ing data[%s] is illegal(not NSData)",
                    "publish2ing topic[%s] is illegal(%s)", "", true},
                   topic, data, option, std::move(block));
}

void VivUdService::publish2ToAlias(const fd::Value& alias, const fd::Value& data, const fd::Value& option,
                                   VuSuccBlock block)
{
    publishChecked({"publishToAlias[%s] toTopic[%s] option[%s]", "publishing data[%s] is illegal(not NSData)",
                    "publishing alias[%s] is illegal(%s)", ",toalias/", true},
                   alias, data, option, std::move(block));
}

void VivUdService::setAlias(const fd::Value& alias, VuSuccBlock block)
{
    VuLog(4, "setAlias[%s]", shown(alias).c_str());
    Caller caller{Kind::Succ, block, {}, {}};
    if (!checkSetup(caller) || !checkName(caller, alias, "setting alias [%s] is illegal(%s)"))
        return;
    auto manager = manager_;
    std::string a(alias.text());
    dispatchToClientThread([manager, a, inner = onMain(block)] { manager->aliasService()->setAlias(a, inner); });
}

void VivUdService::getAlias(VuObjectBlock block)
{
    VuLog(4, "getAlias");
    Caller caller{Kind::Object, {}, block, {}};
    if (!checkSetup(caller))
        return;
    auto manager = manager_;
    dispatchToClientThread([manager, inner = onMain(block)] { manager->aliasService()->getAlias(inner); });
}

void VivUdService::storeDeviceToken(const fd::Value& token, VuSuccBlock block)
{
    // The token itself is kept out of the log; the line shows just whether one was given.
    VuLog(4, "storeDeviceToken[%s]", token.isNil() ? "(null)" : "***");
    Caller caller{Kind::Succ, block, {}, {}};
    if (!checkSetup(caller))
        return;
    if (!token.isData()) {
        VuLog(1, "token data is illegal(not NSData)");
        caller.refuse(VuErrorIllegalArguments, std::nullopt);
        return;
    }
    auto manager = manager_;
    // The conversion to hex happens before the hop, so the block carries its own string and not
    // the caller's data.
    std::string hex = VuHexStringFromData(token.bytes());
    dispatchToClientThread([manager, hex, inner = onMain(block)] { manager->storeDeviceToken(hex, inner); });
}

void VivUdService::report(const fd::Value& action, const fd::Value& data)
{
    VuLog(4, "report action[%s] withData[%s]", shown(action).c_str(), shown(data).c_str());
    // There is no block to answer here, so each failed check is written to the log and the call
    // ends.
    if (!setuped_.load()) {
        VuLog(1, "VivUd Service NOT setup yet");
        return;
    }
    if (!action.isText()) {
        VuLog(1, "reporting action[%s] is illegal(not NSString)", shown(action).c_str());
        return;
    }
    std::string prompt;
    if (!isValidTopic(action, &prompt)) {
        VuLog(1, "reporting action[%s] is illegal(%s)", shown(action).c_str(), prompt.c_str());
        return;
    }
    if (!data.isData()) {
        VuLog(1, "reporting data[%s] is illegal(not NSData)", shown(data).c_str());
        return;
    }
    // Action "open" is published to "$$report/open" at QoS 0, not retained. The null block stays
    // null through onMain, so no result is reported back.
    publishTo("$$report/" + std::string(action.text()), data, 0, false, nullptr);
}

void VivUdService::subscribePresence(const fd::Value& topic, VuSuccBlock block)
{
    VuLog(4, "subscribePresence[%s]", shown(topic).c_str());
    Caller caller{Kind::Succ, block, {}, {}};
    if (!checkSetup(caller) || !checkName(caller, topic, "subscribing presence topic[%s] is illegal(%s)"))
        return;
    auto manager = manager_;
    // Presence of a topic has its own topic with the suffix "/p": "news" gives "news/p". The
    // suffix follows the check, which would refuse the slash.
    std::string t = std::string(topic.text()) + "/p";
    dispatchToClientThread([manager, t, inner = onMain(block)] {
        manager->mqttService()->subscribeToTopic(t, 0, inner);
    });
}

void VivUdService::unsubscribePresence(const fd::Value& topic, VuSuccBlock block)
{
    VuLog(4, "unsubscribePresence[%s]", shown(topic).c_str());
    Caller caller{Kind::Succ, block, {}, {}};
    if (!checkSetup(caller) || !checkName(caller, topic, "unsubscribing presence topic[%s] is illegal(%s)"))
        return;
    auto manager = manager_;
    // Must build the same name as subscribePresence, or the subscription made there would stay in
    // place.
    std::string t = std::string(topic.text()) + "/p";
    dispatchToClientThread([manager, t, inner = onMain(block)] { manager->mqttService()->unsubscribeTopic(t, inner); });
}

void VivUdService::getState(const fd::Value& alias, VuObjectBlock block)
{
    VuLog(4, "getStatusOfAlias[%s]", shown(alias).c_str());
    Caller caller{Kind::Object, {}, block, {}};
    if (!checkSetup(caller) || !checkName(caller, alias, "getting status alias[%s] is illegal(%s)"))
        return;
    auto manager = manager_;
    std::string a(alias.text());
    dispatchToClientThread([manager, a, inner = onMain(block)] { manager->mqttService()->getStatusOfAlias(a, inner); });
}

void VivUdService::getAliasList(const fd::Value& topic, VuListBlock block)
{
    getAliasList(topic, false, false, std::move(block));
}

void VivUdService::getAliasList(const fd::Value& topic, bool, bool, VuListBlock block)
{
    VuLog(4, "getAliasListOfTopic[%s]", shown(topic).c_str());
    // A refusal through Kind::List gives the block a nil list and a count of 0 along with the
    // error.
    Caller caller{Kind::List, {}, {}, block};
    if (!checkSetup(caller) || !checkName(caller, topic, "getting alias list topic[%s] is illegal(%s)"))
        return;
    auto manager = manager_;
    std::string t(topic.text());
    dispatchToClientThread([manager, t, inner = onMain(block)] {
        manager->mqttService()->getAliasListOfTopic(t, inner);
    });
}

void VivUdService::getTopicList(VuArrayBlock block)
{
    getTopicList(fd::Value(), std::move(block));
}

void VivUdService::getTopicList(const fd::Value& alias, VuArrayBlock block)
{
    VuLog(4, "getTopicList[%s]", shown(alias).c_str());
    // The array block goes into the object slot, where refuse looks for it when the kind is Array.
    Caller caller{Kind::Array, {}, block, {}};
    if (!checkSetup(caller))
        return;
    // Nil is a valid argument, used by the form without an alias, and skips the name check. A text
    // value must pass it, so an empty string is refused.
    if (!alias.isNil() && !checkName(caller, alias, "getting topic alias[%s] is illegal(%s)"))
        return;
    auto manager = manager_;
    std::string a(alias.text());
    dispatchToClientThread([manager, a, inner = onMain(block)] { manager->mqttService()->getTopicList(a, inner); });
}

} // namespace tov
