// Network status over the reachability wrapper.
#include "core/api/NetworkUtil.h"

#include "core/api/ApiHost.h"
#include "dispatch/Main.h"
#include "dispatch/Once.h"
#include "dispatch/Thread.h"
#include "foundation/Settings.h"

namespace tov {

fd::Ref<NetworkUtil> NetworkUtil::shareUtil()
{
    static dispatch::OnceFlag once;
    static fd::Ref<NetworkUtil> shared;
    dispatch::once(once, [] {
        shared = fd::make<NetworkUtil>(probeHost());
        shared->probe(dispatch::Queue::global());
    });
    return shared;
}

bool NetworkUtil::getNetworkStatue()
{
    return shareUtil()->isExistenceNetwork();
}

std::string NetworkUtil::probeHost()
{
    std::string host = fd::Settings::shared().string(kNetworkProbeHostSetting);
    if (!host.empty())
        return host;
    // Only the host name is probed, without a port or an IPv6 literal's brackets.
    host = apiHost();
    if (host.starts_with('['))
        return host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
    return host.substr(0, host.find(':'));
}

NetworkUtil::NetworkUtil(std::string host) : host_(std::move(host)) {}

void NetworkUtil::probe(const fd::Ref<dispatch::Queue>& queue)
{
    fd::Weak<NetworkUtil> weak = std::static_pointer_cast<NetworkUtil>(shared_from_this());
    queue->async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        fd::Ref<Reachability> reachability = Reachability::reachabilityWithHostName(self->host_);
        {
            std::lock_guard lock(self->mutex_);
            self->reachability_ = reachability;
        }
        if (!reachability)
            return;
        self->takeStatus(reachability->currentReachabilityStatus());
        dispatch::performOnMain([reachability] { reachability->startNotifier(); });
    });
}

void NetworkUtil::startNotification()
{
    if (observing_.exchange(true))
        return;
    if (dispatch::Thread::isMainThread()) {
        registerObserver();
        return;
    }
    fd::Weak<NetworkUtil> weak = std::static_pointer_cast<NetworkUtil>(shared_from_this());
    dispatch::performOnMain([weak] {
        if (auto self = weak.lock())
            self->registerObserver();
    });
}

void NetworkUtil::registerObserver()
{
    fd::Weak<NetworkUtil> weak = std::static_pointer_cast<NetworkUtil>(shared_from_this());
    reachabilityObserver_ = fd::NotificationCenter::defaultCenter().subscribe(
        weak, kReachabilityChangedNotification, fd::Value(), [weak](const fd::Notification& notification) {
            if (auto self = weak.lock())
                self->kReachabilityChange(notification);
        });
}

void NetworkUtil::kReachabilityChange(const fd::Notification&)
{
    if (fd::Ref<Reachability> current = reachability())
        takeStatus(current->currentReachabilityStatus());
    fd::NotificationCenter::defaultCenter().post(kNetWorkStatusChangeNotification);
}

fd::Ref<Reachability> NetworkUtil::reachability() const
{
    std::lock_guard lock(mutex_);
    return reachability_;
}

void NetworkUtil::takeStatus(ReachabilityStatus status)
{
    switch (status) {
    case ReachabilityStatus::NotReachable: isExistenceNetwork_ = false; return;
    case ReachabilityStatus::ViaWWAN:
    case ReachabilityStatus::ViaWiFi: isExistenceNetwork_ = true; return;
    }
}

} // namespace tov
