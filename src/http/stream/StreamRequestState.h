// Internal: the stream request library's process-wide state (pool, counters,
// locks, bandwidth figures, session stores), made once on first use.
#pragma once

#include "dispatch/Block.h"
#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"
#include "http/stream/StreamHTTPRequest.h"
#include "network/HTTPCookie.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tov {
class Reachability;
}

namespace tov::dispatch {
class Timer;
}

namespace tov::detail {

struct StreamRequestState {
    // The pool lock guards the pool, both counters, the count of scheduled
    // streams, the network-activity switch and the pending hide.
    std::recursive_mutex poolLock;
    std::vector<fd::Ref<StreamConnectionEntry>> pool;
    long lastConnectionID = 0;
    long lastRequestID = 0;
    unsigned scheduledStreams = 0;
    bool shouldUpdateNetworkActivityIndicator = true;
    // The one pending hide of the network activity indicator.
    fd::Ref<dispatch::Timer> indicatorHide;

    std::recursive_mutex progressLock;

    // Plain: nothing takes it while holding it, and nothing takes another lock under it but the pool lock.
    std::mutex bandwidthLock;
    std::uint32_t maxBandwidthPerSecond = 0;
    std::uint32_t bandwidthUsedInLastSecond = 0;
    std::optional<double> bandwidthMeasurementDate;
    std::deque<std::uint32_t> bandwidthUsageTracker;
    std::uint32_t averageBandwidthUsedPerSecond = 0;
    std::optional<double> throttleWakeUpTime;
    bool throttleWWANOnly = false;
    bool throttledOnWWAN = false;

    std::recursive_mutex sessionCookiesLock;
    std::vector<net::HTTPCookie> sessionCookies;

    std::recursive_mutex sessionCredentialsLock;
    std::vector<fd::Value> sessionCredentials;
    std::vector<fd::Value> sessionProxyCredentials;

    std::recursive_mutex delegateAuthenticationLock;

    // Read and written without a lock, as the design has it; atomics keep that sound.
    std::mutex defaultsLock;
    double defaultTimeOutSeconds = 10.0;
    bool userAgentBuilt = false;
    std::optional<std::string> defaultUserAgent;
    std::shared_ptr<StreamCacheDelegate> defaultCache;

    std::mutex reachabilityLock;
    fd::Ref<Reachability> reachability;
    fd::ObserverToken reachabilityObserver = 0;

    // The shared errors of codes 2, 3, 4, 5 and 9.
    fd::Error timedOutError;
    fd::Error authenticationError;
    fd::Error cancelledError;
    fd::Error badURLError;
    fd::Error tooManyRedirectsError;
};

StreamRequestState& streamRequestState();
// Same scheme, host and port: where credentials may go.
bool streamSameOrigin(const fd::URL& a, const fd::URL& b);

// Whether the caller runs on the main thread (without asking the kernel).
bool onMainThread();
// Wait::Yes on the main thread (the work then runs at once), else Wait::No.
dispatch::Wait mainThreadWait();

// A new file path (a unique name) in the temporary folder.
std::filesystem::path newTemporaryPath();

} // namespace tov::detail
