// The push client's connection manager: it owns the credentials, the MQTT
// service, the alias service, the token report and a reachability watch,
// decides when to register, connect and retry (2, 5, 20, then 300 s; 500 s
// while offline), and tells the application when the connection comes up or
// goes down. Everything runs on the client thread except the connection
// flag, which lives on the main queue.
#pragma once

#include "foundation/NotificationCenter.h"
#include "foundation/Object.h"
#include "push/mqtt/VuMqttService.h"
#include "push/mqtt/VuResults.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tov::dispatch {
class RunLoop;
class Thread;
class Timer;
}

namespace tov {

class VuAliasService;
class VuDeviceTokenReport;
class VuReachability;
class VuUserDefauts;

class VuServiceManager : public fd::Object, public VuMqttServiceOwner {
public:
    static fd::Ref<VuServiceManager> sharedService();
    // A manager of its own (the shared one is made the same way).
    static fd::Ref<VuServiceManager> make();
    VuServiceManager();
    ~VuServiceManager() override;

    void setupWithAppkey(const std::string& appkey);
    void close();
    void appAwake();
    void connect();
    void disconnect();
    void onRegistered(bool registered);
    void reachabilityChanged();
    void startDelayConnectTimer();
    void stopDelayConnectTimer();
    void doDelayConnect();
    // `token` in lower-case hex; the block gets the upload's outcome.
    void storeDeviceToken(const std::string& token, VuSuccBlock block);
    void doBlock(const std::function<void()>& block) { block(); }

    // VuMqttServiceOwner
    fd::Ref<VuUserDefauts> userDefauts() const override { return userDefauts_; }
    fd::Ref<VuAliasService> aliasService() const override { return aliasService_; }
    int reachabilityStatus() const override;
    void mqttServiceConnected(VuMqttService& service) override;
    void mqttServiceDisconnected(VuMqttService& service) override;
    void doBlockOnClientThread(std::function<void()> block) override;
    bool getMqttHost(std::string& host, std::uint16_t& port, std::string& peerName, MQTTBytes& track) override;

    const std::string& appkey() const { return appkey_; }
    bool isSetup() const { return setuped_; }
    bool connectionStarted() const { return connectionStarted_; }
    // As announced on the main queue.
    bool isConnected() const { return connected_.load(); }
    const fd::Ref<VuMqttService>& mqttService() const { return mqttService_; }
    const fd::Ref<VuReachability>& internetReachability() const { return internetReachability_; }
    const fd::Ref<VuDeviceTokenReport>& devicetokenReport() const { return devicetokenReport_; }
    const std::shared_ptr<fd::NotificationCenter>& VuNotificationCenter() const { return notificationCenter_; }
    int delayConnectTimeIntervalIndex() const { return delayConnectTimeIntervalIndex_.load(); }
    // The interval of the pending delayed connect, nothing when none is
    // pending. Readable from any thread.
    std::optional<double> pendingDelay() const;

    const std::optional<std::string>& clientInfo() const { return clientInfo_; }
    void setClientInfo(std::optional<std::string> info) { clientInfo_ = std::move(info); }
    const std::string& emProvisionURL() const { return emProvisionURL_; }
    void setEmProvisionURL(std::string path) { emProvisionURL_ = std::move(path); }
    const fd::Ref<dispatch::Thread>& clientThread() const { return clientThread_; }
    void setClientThread(fd::Ref<dispatch::Thread> thread) { clientThread_ = std::move(thread); }

private:
    void init();
    void makeReport();

    fd::Weak<dispatch::Timer> delayConnectTimer_;
    std::atomic<double> pendingDelay_{-1}; // -1: none pending
    std::atomic<std::int32_t> delayConnectTimeIntervalIndex_{0};
    bool connectionStarted_ = false;
    bool setuped_ = false;
    std::atomic<bool> connected_{false};
    std::string appkey_;
    std::optional<std::string> clientInfo_;
    std::string emProvisionURL_;
    fd::Ref<dispatch::Thread> clientThread_;
    fd::Ref<dispatch::RunLoop> clientLoop_; // where setup ran, when no client thread was given
    fd::Ref<VuUserDefauts> userDefauts_;
    fd::Ref<VuMqttService> mqttService_;
    fd::Ref<VuReachability> internetReachability_;
    fd::Ref<VuDeviceTokenReport> devicetokenReport_;
    fd::Ref<VuAliasService> aliasService_;
    std::shared_ptr<fd::NotificationCenter> notificationCenter_;
};

} // namespace tov
