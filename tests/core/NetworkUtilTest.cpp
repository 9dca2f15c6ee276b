// The network status: the first probe, change notifications announced once
// per change however often the chat asks to follow them, and the one-shot probe.
#include "core/api/NetworkUtil.h"
#include "core/api/CheckNetwork.h"

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "foundation/NotificationCenter.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tov;

namespace {

using net::kReachabilityReachable;
// The tests drive the network status through a source whose flags they set by hand. Setting flags,
// probing and posting changes involve queued work, so most tests set the flags, call
// dispatch::drain and only then read the status or the announcement count. Following changes is a
// separate step after the probe, started by startNotification.
constexpr net::ReachabilityFlags kCellular = net::kReachabilityReachable | net::kReachabilityIsWWAN;

// Every test runs against flags it sets; the shared service gets its source back afterwards.
class NetworkUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // setSource hands back the source it replaces, which TearDown puts in again.
        previous_ = net::ReachabilityService::shared()->setSource(source_);
        observer_ = fd::NotificationCenter::defaultCenter().addObserver(
            kNetWorkStatusChangeNotification, fd::Value(), [this](const fd::Notification&) { ++announced_; });
    }
    void TearDown() override
    {
        // The observer captures this fixture, so it is removed before the fixture goes away, and
        // before the source changes back so that the switch cannot be counted.
        fd::NotificationCenter::defaultCenter().removeObserver(observer_);
        net::ReachabilityService::shared()->setSource(previous_);
    }

    // A status object whose probe and notifier have run.
    fd::Ref<NetworkUtil> probed()
    {
        auto util = fd::make<NetworkUtil>("school.example");
        util->probe(dispatch::Queue::global());
        // The probe only queues its work; without waiting here the caller would still see the
        // state before it.
        dispatch::drain();
        return util;
    }

    std::shared_ptr<net::ManualReachabilitySource> source_ = std::make_shared<net::ManualReachabilitySource>();
    // Atomic, so that a post arriving on another thread can count while the test thread reads.
    std::atomic<int> announced_{0};

private:
    fd::Ref<net::ReachabilitySource> previous_;
    fd::ObserverToken observer_ = 0;
};

TEST_F(NetworkUtilTest, NoNetworkUntilTheFirstProbeHasRun)
{
    source_->setFlags(kReachabilityReachable);
    auto util = fd::make<NetworkUtil>("school.example");
    auto queue = dispatch::Queue::serial("probe");
    // The suspended queue holds the probe back, which makes the state before it observable without
    // a race.
    queue->suspend();
    util->probe(queue);
    EXPECT_FALSE(util->isExistenceNetwork());
    EXPECT_FALSE(util->reachability());
    queue->resume();
    dispatch::drain();
    EXPECT_TRUE(util->isExistenceNetwork());
    ASSERT_TRUE(util->reachability());
    EXPECT_EQ(util->reachability()->key(), "school.example");
}

TEST_F(NetworkUtilTest, SharedStatusFollowsTheProbe)
{
    source_->setFlags(kReachabilityReachable);
    NetworkUtil::getNetworkStatue(); // makes the shared object and starts its probe
    dispatch::drain();
    auto shared = NetworkUtil::shareUtil();
    EXPECT_EQ(NetworkUtil::shareUtil(), shared);
    // The shared object may have probed in an earlier test; its next reading follows the flags.
    shared->kReachabilityChange({});
    EXPECT_TRUE(NetworkUtil::getNetworkStatue());
    // No change is delivered to the object here; the direct call below makes it read the new
    // flags.
    source_->setFlags(0);
    shared->kReachabilityChange({});
    EXPECT_FALSE(NetworkUtil::getNetworkStatue());
}

TEST_F(NetworkUtilTest, EachChangeIsAnnouncedOnceHoweverOftenFollowed)
{
    source_->setFlags(kReachabilityReachable);
    auto util = probed();
    ASSERT_TRUE(util->isExistenceNetwork());
    // Two calls here and one from a second thread must leave a single registration. With three,
    // each change would be counted three times.
    util->startNotification();
    util->startNotification();
    std::thread other([&] { util->startNotification(); });
    other.join();
    dispatch::drain();
    // Starting to follow is not itself a change, so nothing has been announced yet.
    EXPECT_EQ(announced_, 0);

    // Only this object's host changes, so no other watcher of the process posts.
    const auto host = *net::ReachabilityTarget::hostName("school.example");
    // Neighbouring rows differ in whether there is a network, and the first differs from the
    // starting state, so each row is a real change. Cellular counts as a network.
    const std::pair<net::ReachabilityFlags, bool> changes[] = {{0, false}, {kCellular, true}, {0, false}, {kReachabilityReachable, true}};
    int expected = 0;
    for (auto [flags, network] : changes) {
        source_->setFlags(host, flags);
        dispatch::drain();
        EXPECT_EQ(util->isExistenceNetwork(), network) << std::hex << flags;
        // The count rises by exactly one per row and ends at 4.
        EXPECT_EQ(announced_, ++expected) << std::hex << flags;
    }
}

TEST_F(NetworkUtilTest, NotFollowingUntilAsked)
{
    source_->setFlags(kReachabilityReachable);
    auto util = probed();
    source_->setFlags(0);
    dispatch::drain();
    EXPECT_TRUE(util->isExistenceNetwork()) << "the flag follows only once notifications are followed";
    EXPECT_EQ(announced_, 0);
}

TEST_F(NetworkUtilTest, AnyReachabilityNotificationIsAnnounced)
{
    source_->setFlags(kReachabilityReachable);
    auto util = probed();
    util->startNotification();
    // No flag changes here. The post runs its observers before it returns, so the count can be
    // read without draining.
    fd::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification);
    EXPECT_EQ(announced_, 1) << "announced whatever the status";
    EXPECT_TRUE(util->isExistenceNetwork());
}

TEST_F(NetworkUtilTest, OneShotProbe)
{
    source_->setFlags(0);
    // No object and no draining are needed: the call returns its answer directly, and repeated
    // calls follow the flags as they are at that moment.
    EXPECT_FALSE(CheckNetwork::isExistenceNetwork());
    source_->setFlags(kCellular);
    EXPECT_TRUE(CheckNetwork::isExistenceNetwork());
    source_->setFlags(std::nullopt);
    EXPECT_FALSE(CheckNetwork::isExistenceNetwork()) << "flags that cannot be read";
}

} // namespace
