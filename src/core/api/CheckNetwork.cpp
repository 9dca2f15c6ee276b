// The one-shot probe.
#include "core/api/CheckNetwork.h"

#include "core/api/NetworkUtil.h"

namespace tov {

bool CheckNetwork::isExistenceNetwork()
{
    fd::Ref<Reachability> reachability = Reachability::reachabilityWithHostName(NetworkUtil::probeHost());
    if (!reachability)
        return false;
    ReachabilityStatus status = reachability->currentReachabilityStatus();
    return status == ReachabilityStatus::ViaWWAN || status == ReachabilityStatus::ViaWiFi;
}

} // namespace tov
