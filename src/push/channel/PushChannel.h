// The push-channel client: binds this device's push token to a channel of
// the push service, keeps the granted channel id and push user id in the
// settings store, answers repeated binds from that store, refuses binds that
// come too often (a fourth within 60 s), manages tags, and counts every REST
// result and every received notification in the statistics. Results go to
// one delegate.
//
// Every operation runs on the caller's thread (the main thread in the
// application); replies arrive on that thread's run loop. Form values are
// percent-encoded. A reply is stored and counted whether or not a delegate
// listens; "device_token_old" and "udid_old" change only when a bind
// succeeds, so a bind whose new token failed in transit is sent again.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"
#include "push/channel/MethodConnector.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

// Every message is optional: the client sends one only when respondsTo answers true.
class PushChannelDelegate {
public:
    enum class Method { onMethodResponse };

    virtual ~PushChannelDelegate() = default;
    virtual bool respondsTo(Method) const { return false; }

    // `method` is "bind", "unbind", "set_tag", "del_tag" or "list_tag";
    // `response` a dictionary of texts (see PushChannelReply.h).
    virtual void onMethod(const std::string& /*method*/, const fd::Value& /*response*/) {}
};

class PushChannel : public fd::Object, public MethodConnectorDelegate {
    struct Token {};

public:
    // The launch options' key of a notification that launched the application.
    static constexpr std::string_view kLaunchNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
    // Binds refused once three were made within this many seconds.
    static constexpr double kBindWindowSeconds = 60;

    static fd::Ref<PushChannel> sharedInstance();
    // The next sharedInstance() starts afresh: no token, no pending bind,
    // no attempt times (tests).
    static void resetForTesting();

    // Installs the settings store, runs the first-launch test (statistics on
    // at the first launch of each version) and counts a launch notification.
    static void setupChannel(const fd::Value& launchOptions);
    static void setDelegate(const fd::Ref<PushChannelDelegate>& delegate);
    // Keeps the token as lower-case hex text and runs a bind asked for before it.
    static void registerDeviceToken(std::span<const std::uint8_t> token);
    static void bindChannel();
    static void unbindChannel();
    static void setTag(const std::string& tag);
    static void setTags(const std::vector<std::string>& tags);
    static void delTag(const std::string& tag);
    static void delTags(const std::vector<std::string>& tags);
    static void listTags();
    static void setAccessToken(const std::string& token);
    static void setLoginTicket(const std::string& ticket, const std::string& appId);
    // Counts a received notification (its "aps" "alert" length).
    static void handleNotification(const fd::Value& notification);
    // The stored ids: nothing before the first bind, the empty text after an unbind.
    static std::optional<std::string> getChannelId();
    static std::optional<std::string> getUserId();
    static std::optional<std::string> getAppId();

    explicit PushChannel(Token);

    const std::string& mDeviceToken() const { return mDeviceToken_; }
    fd::Ref<PushChannelDelegate> delegate() const { return delegate_.lock(); }
    // REST calls sent and not answered yet.
    std::size_t requestsInFlight() const { return requestsInFlight_; }

    void _bind(const std::string& token);
    void _unbind();
    void _setTags(const std::vector<std::string>& tags);
    void _delTags(const std::vector<std::string>& tags);
    void _listTags();
    void _handleNotification(const fd::Value& notification);
    void _setAccessToken(const std::string& token);
    void _setLoginTicket(const std::string& ticket, const std::string& appId);
    void _registerDeviceToken(std::span<const std::uint8_t> token);
    void _setDelegate(const fd::Ref<PushChannelDelegate>& delegate);

    // Form bodies; every value percent-encoded.
    std::string buildGeneralParams() const;
    std::string buildBindParams(const std::string& token) const;
    std::string buildUnbindParams() const;
    // The JSON array of the tags, or nothing for an empty list.
    std::optional<std::string> buildTagsParams(const std::vector<std::string>& tags) const;
    std::string buildSetTagsParams(const std::vector<std::string>& tags) const;
    std::string buildDelTagsParams(const std::vector<std::string>& tags) const;
    std::string buildListTagsParams() const;

    bool isNeedSendBind(const std::string& token);
    bool hasBindAndAvailable(const std::string& token) const;
    bool bindTooOften();
    void returnBindFromCache();
    void returnBindByTooOften();

    void onResponse(MethodConnector& connector, const std::vector<std::uint8_t>& data, int errorCode) override;

    std::string className() const override { return "PushChannel"; }

private:
    void bindStoredToken();
    // Sends a call whose reply comes back to onResponse.
    void start(const fd::Ref<MethodConnector>& connector);
    void send(std::string method, std::string body);
    void answerDelegate(const std::string& method, const fd::Value& response) const;

    std::string mDeviceToken_;
    fd::Weak<PushChannelDelegate> delegate_;
    // A bind was asked for before any token was known.
    bool pendingBind_ = false;
    // Monotonic times of the last three bind attempts, oldest first.
    std::array<double, 3> bindTimes_;
    // What each bind in flight carried, stored once it succeeds.
    struct SentBind {
        std::string token;
        std::string udid;
    };
    std::map<const MethodConnector*, SentBind> sentBinds_;
    std::size_t requestsInFlight_ = 0;
};

} // namespace tov
