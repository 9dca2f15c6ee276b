// The reachability service: answers and watches over a source the test
// drives, and the netlink source against the kernel's routing state (the
// loopback of this machine, and a private network namespace whose loopback
// the test brings up).
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "network/ManualReachabilitySource.h"
#include "network/NetlinkReachabilitySource.h"
#include "network/ReachabilityService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace tov::net {
namespace {

ReachabilityTarget addressTarget(const char* dotted)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, dotted, &a.sin_addr);
    return *ReachabilityTarget::address(a);
}

ReachabilityTarget hostTarget(const char* name)
{
    return *ReachabilityTarget::hostName(name);
}

constexpr ReachabilityFlags kLocal = kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect;
// Bits the routing state never gives.
constexpr ReachabilityFlags kNeverFromRoutes = kReachabilityTransientConnection | kReachabilityConnectionRequired |
                                               kReachabilityConnectionOnTraffic | kReachabilityInterventionRequired |
                                               kReachabilityConnectionOnDemand | kReachabilityIsWWAN;

TEST(ReachabilityTarget, ValidatesAndNames)
{
    EXPECT_FALSE(ReachabilityTarget::hostName(""));
    EXPECT_FALSE(ReachabilityTarget::hostName(std::string_view("a\0b", 3)));
    EXPECT_EQ(hostTarget("school.example.org").name(), "school.example.org");
    EXPECT_EQ(addressTarget("10.1.2.3").name(), "10.1.2.3");
    EXPECT_TRUE(addressTarget("0.0.0.0").isAnyAddress());
    EXPECT_FALSE(addressTarget("10.1.2.3").isAnyAddress());
    EXPECT_FALSE(hostTarget("0.0.0.0").isAnyAddress()); // a name, looked up by the source
    sockaddr_in v6{};
    v6.sin_family = AF_INET6;
    EXPECT_FALSE(ReachabilityTarget::address(v6));
    EXPECT_FALSE(addressTarget("10.1.2.3") == hostTarget("10.1.2.3"));
}

// Records the flags each watch reports.
struct Reports {
    std::vector<ReachabilityFlags> seen;
    ReachabilityWatch::Callback callback()
    {
        return [this](ReachabilityFlags f) { seen.push_back(f); };
    }
};

class ReachabilityServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualReachabilitySource> source_ = std::make_shared<ManualReachabilitySource>();
    fd::Ref<ReachabilityService> service_ = std::make_shared<ReachabilityService>(source_);
    fd::Ref<dispatch::RunLoop> loop_ = dispatch::RunLoop::current();

    void runLoop(std::string_view mode = dispatch::kDefaultMode)
    {
        while (loop_->runOnce(mode)) {
        }
    }
};

TEST_F(ReachabilityServiceTest, AnswersFromItsSource)
{
    EXPECT_EQ(service_->flags(hostTarget("a.example")), std::nullopt);
    source_->setFlags(kReachabilityReachable);
    source_->setFlags(hostTarget("b.example"), 0);
    EXPECT_EQ(service_->flags(hostTarget("a.example")), kReachabilityReachable);
    EXPECT_EQ(service_->flags(hostTarget("b.example")), 0u);
    source_->setFlags(hostTarget("b.example"), std::nullopt);
    EXPECT_EQ(service_->flags(hostTarget("b.example")), std::nullopt);
}

TEST_F(ReachabilityServiceTest, WatchReportsChangesOnItsLoopInItsMode)
{
    source_->setFlags(kReachabilityReachable);
    Reports reports;
    auto watch = service_->watch(hostTarget("a.example"), loop_, dispatch::kDefaultMode, reports.callback());
    ASSERT_NE(watch, nullptr);

    source_->setFlags(kReachabilityReachable); // the same flags: nothing to report
    runLoop();
    EXPECT_TRUE(reports.seen.empty());

    source_->setFlags(0);
    runLoop(dispatch::kTrackingMode);
    EXPECT_TRUE(reports.seen.empty()); // waits for its own mode
    runLoop();
    EXPECT_EQ(reports.seen, std::vector<ReachabilityFlags>{0});

    source_->setFlags(std::nullopt); // unreadable compares as 0
    source_->setFlags(kReachabilityReachable | kReachabilityIsWWAN);
    source_->setFlags(kReachabilityReachable);
    runLoop();
    EXPECT_EQ(reports.seen,
              (std::vector<ReachabilityFlags>{0, kReachabilityReachable | kReachabilityIsWWAN, kReachabilityReachable}));
}

TEST_F(ReachabilityServiceTest, WatchSeesOnlyItsTarget)
{
    source_->setFlags(kReachabilityReachable);
    Reports a, b;
    auto watchA = service_->watch(hostTarget("a.example"), loop_, dispatch::kDefaultMode, a.callback());
    auto watchB = service_->watch(hostTarget("b.example"), loop_, dispatch::kDefaultMode, b.callback());
    source_->setFlags(hostTarget("b.example"), 0);
    runLoop();
    EXPECT_TRUE(a.seen.empty());
    EXPECT_EQ(b.seen, std::vector<ReachabilityFlags>{0});
}

TEST_F(ReachabilityServiceTest, CancelledWatchesStaySilent)
{
    source_->setFlags(kReachabilityReachable);
    Reports reports, dropped;
    auto watch = service_->watch(hostTarget("a.example"), loop_, dispatch::kDefaultMode, reports.callback());
    service_->watch(hostTarget("a.example"), loop_, dispatch::kDefaultMode, dropped.callback()); // not kept
    source_->setFlags(0); // on its way to the loop
    watch->cancel();
    EXPECT_TRUE(watch->isCancelled());
    runLoop();
    source_->setFlags(kReachabilityReachable);
    runLoop();
    EXPECT_TRUE(reports.seen.empty());
    EXPECT_TRUE(dropped.seen.empty());
}

TEST_F(ReachabilityServiceTest, ChangesFromAnotherThreadArriveOnTheLoop)
{
    source_->setFlags(kReachabilityReachable);
    std::vector<bool> onLoopThread;
    auto watch = service_->watch(hostTarget("a.example"), loop_, dispatch::kDefaultMode,
                                 [&](ReachabilityFlags) { onLoopThread.push_back(loop_->isCurrent()); });
    std::thread([source = source_] { source->setFlags(0); }).join();
    runLoop();
    EXPECT_EQ(onLoopThread, std::vector<bool>{true});
}

TEST_F(ReachabilityServiceTest, NewSourceTakesOverTheWatches)
{
    source_->setFlags(kReachabilityReachable);
    Reports reports;
    auto watch = service_->watch(hostTarget("a.example"), loop_, dispatch::kDefaultMode, reports.callback());
    auto next = std::make_shared<ManualReachabilitySource>();
    next->setFlags(0);
    EXPECT_EQ(service_->setSource(next), source_);
    EXPECT_EQ(service_->source(), next);
    runLoop();
    EXPECT_EQ(reports.seen, std::vector<ReachabilityFlags>{0}); // the new source differs at once

    source_->setFlags(kReachabilityReachable | kReachabilityIsDirect); // the old one is no longer heard
    runLoop();
    EXPECT_EQ(reports.seen.size(), 1u);
    next->setFlags(kReachabilityReachable);
    runLoop();
    EXPECT_EQ(reports.seen, (std::vector<ReachabilityFlags>{0, kReachabilityReachable}));
}

TEST_F(ReachabilityServiceTest, NoWatchWhenTheSourceCannotReportChanges)
{
    source_->setWatching(ManualReachabilitySource::Watching::Impossible);
    Reports reports;
    EXPECT_EQ(service_->watch(hostTarget("a.example"), loop_, dispatch::kDefaultMode, reports.callback()), nullptr);
}

TEST(NetlinkReachability, AnswersForTheLoopbackAndTheDefaultRoute)
{
    auto source = NetlinkReachabilitySource::make();
    for (const ReachabilityTarget& t : {addressTarget("127.0.0.1"), hostTarget("127.0.0.1"), hostTarget("LocalHost")})
        EXPECT_EQ(source->flags(t), kLocal) << t.name();

    // Whatever this machine's network is, the answers are readable and made
    // only of the bits routes can give; names that are not numeric answer as
    // any network does.
    auto any = source->flags(addressTarget("0.0.0.0"));
    ASSERT_TRUE(any.has_value());
    EXPECT_EQ(*any & kNeverFromRoutes, 0u);
    EXPECT_EQ(source->flags(hostTarget("school.example.invalid")), any);
    EXPECT_EQ(source->flags(hostTarget("::")), any);
    for (const ReachabilityTarget& t : {addressTarget("169.254.0.0"), addressTarget("192.0.2.77"), hostTarget("::1")}) {
        auto flags = source->flags(t);
        ASSERT_TRUE(flags.has_value()) << t.name();
        EXPECT_EQ(*flags & kNeverFromRoutes, 0u) << t.name();
    }
}

TEST(NetlinkReachability, WatchesThroughTheService)
{
    auto service = std::make_shared<ReachabilityService>(NetlinkReachabilitySource::make());
    Reports reports;
    auto watch = service->watch(addressTarget("127.0.0.1"), dispatch::RunLoop::current(), dispatch::kDefaultMode,
                                reports.callback());
    ASSERT_NE(watch, nullptr);
    watch->cancel();
    auto again = service->watch(addressTarget("0.0.0.0"), dispatch::RunLoop::current(), dispatch::kDefaultMode,
                                reports.callback());
    EXPECT_NE(again, nullptr); // the event socket opens again after the last watch went
}

// Brings the loopback of the calling thread's network namespace up or down.
bool setLoopbackUp(bool up)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return ok;
}

// In a network namespace of its own (where the loopback starts down and no
// route exists), a thread sees the loopback come up through a change event.
TEST(NetlinkReachability, ReportsTheLoopbackComingUpInAPrivateNamespace)
{
    struct Seen {
        bool isolated = false;
        std::optional<ReachabilityFlags> before, after, anyAfter;
        bool watching = false, reported = false;
    } seen;
    std::thread([&seen] {
        if (::unshare(CLONE_NEWNET) != 0)
            return; // not permitted here
        seen.isolated = true;
        // Sockets belong to the namespace of the thread that opens them.
        auto source = NetlinkReachabilitySource::make();
        const ReachabilityTarget loopback = addressTarget("127.0.0.1");
        seen.before = source->flags(loopback);
        auto changed = dispatch::Semaphore::make(0);
        seen.watching = source->setChangeHandler([changed] { changed->signal(); });
        if (!seen.watching || !setLoopbackUp(true))
            return;
        // Bounded wait for the kernel's event, which the dispatch source reads on its queue.
        seen.reported = changed->wait(10.0) == dispatch::WaitResult::Done;
        seen.after = source->flags(loopback);
        seen.anyAfter = source->flags(addressTarget("0.0.0.0"));
        source->setChangeHandler(nullptr);
    }).join();
    if (!seen.isolated)
        GTEST_SKIP() << "no permission to make a network namespace";
    EXPECT_EQ(seen.before, 0u);
    ASSERT_TRUE(seen.watching);
    EXPECT_TRUE(seen.reported);
    EXPECT_EQ(seen.after, kLocal);
    EXPECT_EQ(seen.anyAfter, 0u); // still no default route
}

} // namespace
} // namespace tov::net
