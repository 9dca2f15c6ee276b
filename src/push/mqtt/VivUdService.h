// The public face of the push client: set up with an application key, then
// subscribe, publish, manage the alias, ask for presence, alias and topic
// lists and hand over the device token. Arguments are checked on the calling
// thread; the work runs on the client thread "zuv.ezuro.derava"; every result
// block runs on the main thread with a VuError that is never null. Received
// messages, presence events and connection changes arrive as notifications
// on the default centre, on the main thread.
//
// Arguments are dynamic values, as a host application hands them over: a
// topic that is not text or data that are not bytes are refused with 102.
#pragma once

#include "foundation/Object.h"
#include "foundation/Subscription.h"
#include "foundation/Value.h"
#include "push/mqtt/VuResults.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tov::dispatch {
class Thread;
}

namespace tov {

class VuServiceManager;

inline constexpr const char* kVuApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";

class VuSetupOption : public fd::Object {
public:
    static fd::Ref<VuSetupOption> optionWithSubKey(std::string subKey, std::string pubKey, std::string secKey,
                                                   std::string authKey);
    fd::Ref<VuSetupOption> copy() const;
    std::string className() const override { return "VuSetupOption"; }

    std::string subscribeKey;
    std::string publishKey;
    std::string secreteKey;
    std::string authorizeKey;
};

class VuPublishOption : public fd::Object {
public:
    static fd::Ref<VuPublishOption> optionWithQos(std::uint8_t qos, bool retained);
    std::string className() const override { return "VuPublishOption"; }

    std::uint8_t qosLevel = 0;
    bool retained = false;
};

class VuApnOption : public fd::Object {
public:
    static fd::Ref<VuApnOption> optionWithAlert(fd::Value alert);
    static fd::Ref<VuApnOption> optionWithAlert(fd::Value alert, fd::Value badge, fd::Value sound);
    static fd::Ref<VuApnOption> optionWithAlert(fd::Value alert, fd::Value badge, fd::Value sound,
                                                fd::Value contentAvailable, fd::Value extra);
    // The JSON of "extra" with an "aps" dictionary of the fields that are set;
    // nothing (and `error` set) when the alert is neither text nor a
    // dictionary or the JSON cannot be written.
    std::optional<std::vector<std::uint8_t>> serializedPayload(fd::Ref<VuError>* error) const;
    std::string className() const override { return "VuApnOption"; }

    fd::Value alert;
    fd::Value badge;
    fd::Value sound;
    fd::Value contentAvailable;
    fd::Value extra;
};

class VuPublish2Option : public fd::Object {
public:
    static fd::Ref<VuPublish2Option> optionWithApnOption(fd::Ref<VuApnOption> apnOption);
    std::string className() const override { return "VuPublish2Option"; }

    fd::Ref<VuApnOption> apnOption;
};

class VivUdService : public fd::Object {
public:
    static constexpr std::size_t kMaxNameLength = 50;

    static fd::Ref<VivUdService> sharedService();
    // A facade over the given manager, with a client thread of its own.
    explicit VivUdService(fd::Ref<VuServiceManager> manager);
    ~VivUdService() override;

    // ---- the public class methods, on the shared instance ----
    static bool setupWithAppkey(const fd::Value& appkey);
    static bool setupWithAppkey(const fd::Value& appkey, const fd::Ref<VuSetupOption>& option);
    static bool setup();
    static bool close();
    static bool isConnected();
    static bool isValidTopic(const fd::Value& object, std::string* prompt);

    // ---- the same on an instance ----
    bool setupWithAppkeyOption(const fd::Value& appkey, const fd::Ref<VuSetupOption>& option);
    bool setupAgain();
    bool closeService();
    bool connected() const;

    void subscribe(const fd::Value& topic, VuSuccBlock block);
    void subscribe(const fd::Value& topic, std::uint8_t qos, VuSuccBlock block);
    void unsubscribe(const fd::Value& topic, VuSuccBlock block);
    // QoS 1, not retained.
    void publish(const fd::Value& topic, const fd::Value& data, VuSuccBlock block);
    // A nil option: QoS 0, not retained.
    void publish(const fd::Value& topic, const fd::Value& data, const fd::Value& option, VuSuccBlock block);
    void publishToAlias(const fd::Value& alias, const fd::Value& data, VuSuccBlock block);
    void publishToAlias(const fd::Value& alias, const fd::Value& data, const fd::Value& option, VuSuccBlock block);
    void publish2(const fd::Value& topic, const fd::Value& data, VuSuccBlock block);
    void publish2(const fd::Value& topic, const fd::Value& data, const fd::Value& option, VuSuccBlock block);
    void publish2ToAlias(const fd::Value& alias, const fd::Value& data, const fd::Value& option, VuSuccBlock block);
    void setAlias(const fd::Value& alias, VuSuccBlock block);
    void getAlias(VuObjectBlock block);
    void storeDeviceToken(const fd::Value& token, VuSuccBlock block);
    void report(const fd::Value& action, const fd::Value& data);
    void subscribePresence(const fd::Value& topic, VuSuccBlock block);
    void unsubscribePresence(const fd::Value& topic, VuSuccBlock block);
    void getState(const fd::Value& alias, VuObjectBlock block);
    void getAliasList(const fd::Value& topic, VuListBlock block);
    // The two flags are accepted and not sent: the request carries the topic only.
    void getAliasList(const fd::Value& topic, bool disableState, bool disableAlias, VuListBlock block);
    void getTopicList(VuArrayBlock block);
    void getTopicList(const fd::Value& alias, VuArrayBlock block);

    // Runs the block on the client thread later, without waiting.
    void dispatchToClientThread(std::function<void()> block);
    void doBlock(const std::function<void()>& block) { block(); }
    void addAppStateNotifications();
    void applicationDidBecomeActive();
    // SIGPIPE is left as the application set it: every socket write of the
    // client asks the system not to raise it.
    void setSigPipe() {}

    bool isSetup() const { return setuped_.load(); }
    const fd::Ref<dispatch::Thread>& clientThread() const { return clientThread_; }
    const fd::Ref<VuServiceManager>& manager() const { return manager_; }

private:
    enum class Kind { Succ, Object, Array, List };
    struct Caller;
    struct PublishCall;

    bool checkSetup(const Caller& caller) const;
    bool checkName(const Caller& caller, const fd::Value& name, const char* format) const;
    bool checkBytes(const Caller& caller, const fd::Value& data, const char* format) const;
    std::optional<std::pair<std::uint8_t, bool>> publishOption(const Caller& caller, const fd::Value& option,
                                                               const char* format) const;
    std::optional<std::optional<std::vector<std::uint8_t>>> publish2Payload(const Caller& caller,
                                                                           const fd::Value& option,
                                                                           const char* format) const;
    void publishTo(const std::string& topic, const fd::Value& data, std::uint8_t qos, bool retain, VuSuccBlock block);
    void publish2To(const std::string& topic, const fd::Value& data, std::optional<std::vector<std::uint8_t>> payload,
                    VuSuccBlock block);
    void publishChecked(const PublishCall& call, const fd::Value& name, const fd::Value& data, const fd::Value& option,
                        VuSuccBlock block);
    void once();

    fd::Ref<VuServiceManager> manager_;
    fd::Ref<dispatch::Thread> clientThread_;
    fd::Subscription appStateObserver_;
    std::atomic<bool> setuped_{false};
    std::mutex mutex_; // the kept key and option
    std::optional<std::string> appkey_;
    fd::Ref<VuSetupOption> option_;
    std::once_flag once_;
};

} // namespace tov
