// Registration, connection and back-off, all on the client thread.
#include "push/mqtt/VuServiceManager.h"

#include "dispatch/Main.h"
#include "dispatch/Once.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"
#include "push/mqtt/VuAliasService.h"
#include "push/mqtt/VuBootstrap.h"
#include "push/mqtt/VuDeviceTokenReport.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuReachability.h"
#include "push/mqtt/VuUserDefauts.h"

namespace tov {

namespace {
// Runs a small state machine on two flags: setuped_ lasts from setupWithAppkey() to close(),
// connectionStarted_ covers one attempt and the connection it leads to. connect() registers first
// when the stored credentials need it, then onRegistered() starts the MQTT service. A failed
// registration, a lost connection or a missing network ends in disconnect(), which arms a one-shot
// timer leading back to connect(). The connected_ flag changes in blocks sent to the main thread,
// which post a notification when its value really changes.
constexpr double kBackOff[] = {2, 5, 20, 300};
constexpr double kOfflineDelay = 500;
} // namespace

fd::Ref<VuServiceManager> VuServiceManager::sharedService()
{
    static dispatch::OnceFlag once;
    static fd::Ref<VuServiceManager> shared;
    dispatch::once(once, [] { shared = make(); });
    return shared;
}

// Construction takes two steps because init() calls shared_from_this(), which works only once a
// shared reference owns the object.
fd::Ref<VuServiceManager> VuServiceManager::make()
{
    auto manager = fd::make<VuServiceManager>();
    manager->init();
    return manager;
}

VuServiceManager::VuServiceManager() = default;

VuServiceManager::~VuServiceManager()
{
    // An armed retry timer would otherwise stay scheduled after the manager is gone.
    if (auto timer = delayConnectTimer_.lock())
        timer->invalidate();
}

void VuServiceManager::init()
{
    auto self = std::static_pointer_cast<VuServiceManager>(shared_from_this());
    // The manager owns the service, so the service gets its owner as a weak reference; a strong
    // one would form a cycle that keeps both alive.
    mqttService_ = VuMqttService::make(fd::Weak<VuMqttServiceOwner>(self));
    notificationCenter_ = std::make_shared<fd::NotificationCenter>();
    fd::Weak<fd::Object> weak = self;
    notificationCenter_->addObserver(kNetworkReachabilityChangedNotification, fd::Value(),
                                     [weak](const fd::Notification&) {
                                         if (auto s = std::static_pointer_cast<VuServiceManager>(weak.lock()))
                                             s->reachabilityChanged();
                                     });
    internetReachability_ = VuReachability::reachabilityForInternetConnection();
    if (internetReachability_)
        internetReachability_->setNotificationCenter(notificationCenter_);
    aliasService_ = fd::make<VuAliasService>(mqttService_);
}

int VuServiceManager::reachabilityStatus() const
{
    // Status 0 is treated as offline throughout, and a manager without a reachability watch
    // reports it too.
    return internetReachability_ ? internetReachability_->currentReachabilityStatus() : 0;
}

void VuServiceManager::setupWithAppkey(const std::string& appkey)
{
    appkey_ = appkey;
    setuped_ = true;
    // doBlockOnClientThread() falls back on this loop, so without a client thread, setup must run
    // on the thread that is to do the client's work.
    clientLoop_ = dispatch::RunLoop::current();
    userDefauts_ = VuUserDefauts::initAppkey(appkey);
    if (internetReachability_)
        internetReachability_->startNotifier();
    mqttService_->setup();
    connect();
}

void VuServiceManager::connect()
{
    if (!setuped_ || connectionStarted_)
        return;
    // Raised before anything can fail: disconnect() returns at once while the flag is down, and no
    // retry would be armed.
    connectionStarted_ = true;
    stopDelayConnectTimer();
    if (reachabilityStatus() == 0) {
        disconnect();
        return;
    }
    if (userDefauts_ && userDefauts_->isRegistered()) {
        onRegistered(true);
        return;
    }
    // Both locals keep their objects alive during registration, even if close() resets
    // userDefauts_ meanwhile. The callback captures by reference, so it has to run before this
    // function returns.
    auto keep = shared_from_this();
    fd::Ref<VuUserDefauts> credentials = userDefauts_;
    VuRegistration().doRegistrationWithClientInfo(
        clientInfo_, appkey_.empty() ? std::nullopt : std::optional<std::string>(appkey_),
        credentials ? credentials->deviceId() : std::nullopt, [&](bool success, const fd::Value& reply) {
            // The reply must pass isRegisteredDict() before it replaces the credentials, and the
            // reloaded credentials then decide. An unusable reply ends like a failed request, in
            // onRegistered(false) and a timed retry.
            if (success && credentials && credentials->isRegisteredDict(reply)) {
                credentials->reloadWithInfoDict(reply);
                VuLog(3, "registration finished result: %d", credentials->isRegistered() ? 1 : 0);
                onRegistered(credentials->isRegistered());
            } else if (success) {
                VuLog(1, "registration result dict is illegal: %s", VuRedactedDescription(reply).c_str());
                onRegistered(false);
            } else {
                VuLog(1, "registration failed");
                onRegistered(false);
            }
        });
}

void VuServiceManager::onRegistered(bool registered)
{
    // Setup and network are tested again, since either may have gone during registration. A token
    // stored before registration is uploaded from here, because storeDeviceToken() holds the
    // upload back until then.
    if (setuped_ && registered && reachabilityStatus() != 0) {
        mqttService_->connect();
        if (devicetokenReport_)
            devicetokenReport_->upload();
        return;
    }
    disconnect();
}

void VuServiceManager::disconnect()
{
    if (!connectionStarted_)
        return;
    // Lowered before the service is stopped, so that a mqttServiceDisconnected() call made during
    // the stop finds nothing to do and arms no second timer.
    connectionStarted_ = false;
    mqttService_->disconnect();
    if (setuped_)
        startDelayConnectTimer();
    fd::Weak<fd::Object> weak = weak_from_this();
    dispatch::performOnMain([weak] {
        auto self = std::static_pointer_cast<VuServiceManager>(weak.lock());
        // exchange() returns the old value, so an attempt that never got connected posts nothing.
        if (self && self->connected_.exchange(false))
            VuPostNotificationName(kVuConnectionStatusChangedNotification);
    });
}

void VuServiceManager::mqttServiceConnected(VuMqttService&)
{
    // The next outage starts again with the 2 s delay.
    delayConnectTimeIntervalIndex_ = 0;
    fd::Weak<fd::Object> weak = weak_from_this();
    dispatch::performOnMain([weak] {
        auto self = std::static_pointer_cast<VuServiceManager>(weak.lock());
        if (self && !self->connected_.exchange(true))
            VuPostNotificationName(kVuConnectionStatusChangedNotification);
    });
}

void VuServiceManager::mqttServiceDisconnected(VuMqttService& service)
{
    if (&service == mqttService_.get())
        disconnect();
}

void VuServiceManager::startDelayConnectTimer()
{
    stopDelayConnectTimer();
    double interval = kOfflineDelay;
    // Offline, the fixed delay applies and the index stays put. Online, indexes 0 to 3 give 2, 5,
    // 20 and 300 s and move on by one; from index 4 the delay stays at 300 s. The unsigned
    // comparison also sends a negative index to the last entry instead of reading before the
    // table.
    if (reachabilityStatus() != 0) {
        std::int32_t index = delayConnectTimeIntervalIndex_.load();
        if (static_cast<std::uint32_t>(index) <= 3) {
            interval = kBackOff[index];
            delayConnectTimeIntervalIndex_ = index + 1;
        } else {
            interval = kBackOff[3];
        }
        VuLog(4, "mqtt will connect delayed after time interval: %f", interval);
    }
    fd::Weak<fd::Object> weak = weak_from_this();
    auto timer = dispatch::Timer::scheduled(interval, dispatch::Repeats::No, [weak](dispatch::Timer&) {
        if (auto self = std::static_pointer_cast<VuServiceManager>(weak.lock()))
            self->doDelayConnect();
    });
    delayConnectTimer_ = timer;
    pendingDelay_ = interval;
}

void VuServiceManager::stopDelayConnectTimer()
{
    if (auto timer = delayConnectTimer_.lock(); timer && timer->isValid())
        timer->invalidate();
    delayConnectTimer_.reset();
    pendingDelay_ = -1;
}

std::optional<double> VuServiceManager::pendingDelay() const
{
    // Read once, so the test and the returned value agree even if another thread changes it in
    // between.
    double delay = pendingDelay_.load();
    return delay < 0 ? std::nullopt : std::optional<double>(delay);
}

void VuServiceManager::doDelayConnect()
{
    // Cleared here because connect() can return before it reaches stopDelayConnectTimer().
    pendingDelay_ = -1;
    connect();
}

void VuServiceManager::reachabilityChanged()
{
    VuLog(4, "network reachability changed, trying reconnect...");
    // connect() does nothing while an attempt is marked as started, so the old one is ended first.
    // connect() then cancels the timer disconnect() may just have armed and tries at once, or
    // waits 500 s if still offline.
    disconnect();
    connect();
}

void VuServiceManager::appAwake()
{
    mqttService_->ping();
    // Cuts a pending back-off short; with a connection already started it does nothing.
    connect();
}

void VuServiceManager::close()
{
    if (!setuped_)
        return;
    // Lowered first, so that the disconnect() below arms no retry and a timer that still fires
    // gets no further than the first test in connect().
    setuped_ = false;
    if (devicetokenReport_)
        devicetokenReport_->close();
    mqttService_->close();
    if (internetReachability_)
        internetReachability_->stopNotifier();
    userDefauts_.reset();
    disconnect();
}

void VuServiceManager::makeReport()
{
    fd::Weak<fd::Object> weak = weak_from_this();
    // The facts are gathered when the report asks for them, so ids from a later registration are
    // seen. The weak reference avoids a cycle, as the manager owns the report.
    devicetokenReport_ = fd::make<VuDeviceTokenReport>(emProvisionURL_, [weak] {
        VuDeviceTokenReport::Facts facts;
        auto self = std::static_pointer_cast<VuServiceManager>(weak.lock());
        if (!self)
            return facts;
        if (!self->appkey_.empty())
            facts.appkey = self->appkey_;
        if (auto credentials = self->userDefauts_) {
            facts.deviceId = credentials->deviceId();
            facts.username = credentials->username();
            facts.clientId = credentials->clientId();
        }
        return facts;
    });
}

void VuServiceManager::storeDeviceToken(const std::string& token, VuSuccBlock block)
{
    if (devicetokenReport_)
        devicetokenReport_->close();
    else
        makeReport();
    devicetokenReport_->setUploaded(false);
    devicetokenReport_->setDeviceToken(token);
    devicetokenReport_->setResultBlock([block](long code) {
        if (code != 0)
            VuLog(1, "store device token failed");
        else
            VuLog(4, "store device token succeed");
        VuCallSuccBlock(block, code, std::nullopt, 0);
    });
    // When offline or not yet registered, the token just waits in the report until onRegistered()
    // uploads it.
    if (reachabilityStatus() != 0 && userDefauts_ && userDefauts_->isRegistered())
        devicetokenReport_->upload();
}

void VuServiceManager::doBlockOnClientThread(std::function<void()> block)
{
    // A client thread that was set wins over the loop remembered at setup. With neither, the block
    // is dropped without being run.
    if (clientThread_) {
        clientThread_->perform(std::move(block));
        return;
    }
    if (clientLoop_)
        clientLoop_->perform(std::move(block));
}

bool VuServiceManager::getMqttHost(std::string& host, std::uint16_t& port, std::string& peerName, MQTTBytes& track)
{
    VuTicket::Request request;
    if (!appkey_.empty())
        request.appkey = appkey_;
    if (userDefauts_)
        request.clientId = userDefauts_->clientId();
    request.reachabilityStatus = reachabilityStatus();
    VuTicket::Broker broker;
    bool found = VuTicket::getMqttHost(request, broker, track);
    // Filled in whether or not a broker was found, so the caller has to go by the return value.
    host = broker.host;
    port = broker.port;
    peerName = broker.peerName;
    return found;
}

} // namespace tov
