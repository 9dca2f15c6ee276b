// The last known reachability of the network, and the notification
// "NetWorkStatusChangeNotification" that tells the chat screens it changed.
//
// The probe host is the setting "network.probe.host", by default the API
// server's host.
#pragma once

#include "dispatch/Queue.h"
#include "foundation/NotificationCenter.h"
#include "http/Reachability.h"

#include <atomic>
#include <mutex>

namespace tov {

inline constexpr const char* kNetWorkStatusChangeNotification = "NetWorkStatusChangeNotification";
inline constexpr const char* kNetworkProbeHostSetting = "network.probe.host";

class NetworkUtil : public fd::Object {
public:
    // Made once; its first probe runs on a global queue, then the change
    // notifier starts on the main queue.
    static fd::Ref<NetworkUtil> shareUtil();
    // The shared object's flag: false until the first probe has run.
    static bool getNetworkStatue();
    // The host probed when none is given.
    static std::string probeHost();

    explicit NetworkUtil(std::string host);

    // Probes on `queue`, then starts the notifier on the main queue.
    void probe(const fd::Ref<dispatch::Queue>& queue);
    // Follows the reachability notifications from now on; later calls add
    // nothing, so each change is handled and announced once. Any thread.
    void startNotification();
    // Takes the current status (0 down, 1 and 2 up, others leave the flag)
    // and posts NetWorkStatusChangeNotification whatever it was.
    void kReachabilityChange(const fd::Notification& notification);

    bool isExistenceNetwork() const { return isExistenceNetwork_.load(); }
    fd::Ref<Reachability> reachability() const;

private:
    void takeStatus(ReachabilityStatus status);
    void registerObserver();

    const std::string host_;
    std::atomic<bool> isExistenceNetwork_{false};
    std::atomic<bool> observing_{false};
    mutable std::mutex mutex_;
    fd::Ref<Reachability> reachability_;
    fd::Subscription reachabilityObserver_; // main thread
};

} // namespace tov
