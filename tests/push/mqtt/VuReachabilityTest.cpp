// The status rule over the platform's flags, and change notifications on the
// centre the object was given.
#include "push/mqtt/VuReachability.h"

#include "dispatch/RunLoop.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::net;

TEST(VuReachability, StatusForFlags)
{
    struct Case {
        ReachabilityFlags flags;
        int status;
        int localWiFi;
    };
    // Reachable is the precondition for any status but 0. ConnectionRequired cancels it, unless
    // the connection comes up on demand or on traffic and needs no intervention by the user. WWAN
    // turns 1 into 2. The local WiFi status needs Direct together with Reachable, so Direct alone
    // gives 0 in both columns.
    const Case cases[] = {
        {0, 0, 0},
        {kReachabilityReachable, 1, 0},
        {kReachabilityReachable | kReachabilityIsWWAN, 2, 0},
        {kReachabilityReachable | kReachabilityConnectionRequired, 0, 0},
        {kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnDemand, 1, 0},
        {kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnTraffic, 1, 0},
        {kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnTraffic |
             kReachabilityInterventionRequired,
         0, 0},
        {kReachabilityReachable | kReachabilityIsDirect, 1, 1},
        {kReachabilityIsDirect, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VuReachability::networkStatusForFlags(c.flags), c.status) << c.flags;
        EXPECT_EQ(VuReachability::localWiFiStatusForFlags(c.flags), c.localWiFi) << c.flags;
    }
}

TEST(VuReachability, CurrentStatusAndChanges)
{
    auto source = std::make_shared<ManualReachabilitySource>();
    auto service = std::make_shared<ReachabilityService>(source);
    source->setFlags(kReachabilityReachable | kReachabilityIsWWAN);
    // Both objects read the same source but apply different rules. With Reachable and WWAN set the
    // internet status is 2, while the local one is 0 because the Direct flag is missing.
    auto internet = VuReachability::reachabilityForInternetConnection(service);
    auto local = VuReachability::reachabilityForLocalWiFi(service);
    ASSERT_TRUE(internet && local);
    EXPECT_TRUE(local->localWiFiRef());
    EXPECT_EQ(internet->currentReachabilityStatus(), 2);
    EXPECT_EQ(local->currentReachabilityStatus(), 0);
    source->setFlags(std::nullopt);
    EXPECT_EQ(internet->currentReachabilityStatus(), 0) << "unreadable flags read as not reachable";

    // A centre of its own keeps the count free of posts to the default one. It is handed over
    // before the notifier starts.
    auto center = std::make_shared<fd::NotificationCenter>();
    int posts = 0;
    fd::Value sender;
    center->addObserver(kNetworkReachabilityChangedNotification, fd::Value(), [&](const fd::Notification& n) {
        ++posts;
        sender = n.object;
    });
    internet->setNotificationCenter(center);
    ASSERT_TRUE(internet->startNotifier());
    source->setFlags(kReachabilityReachable);
    // The change is delivered through this thread's run loop, so nothing is posted until the loop
    // has run dry.
    while (dispatch::RunLoop::current()->runOnce()) {
    }
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(sender.objectAs<VuReachability>(), internet);
    internet->stopNotifier();
    // The flags change again after the stop, and the count has to stay at one.
    source->setFlags(0);
    while (dispatch::RunLoop::current()->runOnce()) {
    }
    EXPECT_EQ(posts, 1);
    // An empty host name gives no object.
    EXPECT_FALSE(VuReachability::reachabilityWithHostName(""));
}
