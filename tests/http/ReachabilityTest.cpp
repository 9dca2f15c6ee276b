// Reachability: the status rule, keys and equality, predicates over a source
// whose flags the test sets, and change notifications on the main run loop.
#include "http/Reachability.h"

#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "foundation/NotificationCenter.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

namespace tov {
namespace {

using net::ReachabilityFlags;
using Status = ReachabilityStatus;

// Drives Reachability objects with flags chosen by the test instead of the real network. The
// fixture puts a manual source into the shared service, the objects read their flags or receive
// changes through it, and the tests compare the resulting status, predicates and notifications.
// Status is a pure mapping from flags that differs for the local Wi-Fi object, while keys decide
// equality. Notifications arrive later through the main run loop, so a test has to drain before it
// counts them.
sockaddr_in address(const char* dotted)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

// Every test runs against flags it sets; the shared service gets its source back afterwards.
class ReachabilityTest : public ::testing::Test {
protected:
    // setSource hands back the source it replaces, which TearDown needs to undo the change. The
    // new source is already built, as members are initialized before SetUp runs.
    void SetUp() override { previous_ = net::ReachabilityService::shared()->setSource(source_); }
    void TearDown() override { net::ReachabilityService::shared()->setSource(previous_); }

    // A new source for every test, so flags and the watching mode set in one do not carry over to
    // the next.
    std::shared_ptr<net::ManualReachabilitySource> source_ = std::make_shared<net::ManualReachabilitySource>();

private:
    fd::Ref<net::ReachabilitySource> previous_;
};

struct StatusCase {
    ReachabilityFlags flags;
    Status host;      // any object but the local Wi-Fi one
    Status localWiFi; // the local Wi-Fi object
};

TEST_F(ReachabilityTest, StatusRuleFollowsTheFlags)
{
    // Flags are bits: 0x7 is transient (0x1), reachable (0x2) and connection required (0x4).
    // Together they mean down, though 0x3 and 0x6 each count as up. For the local Wi-Fi object
    // both reachable and direct (0x20000) must be set, and the WWAN bit is ignored, so 0x60002 is
    // ViaWWAN for a host but ViaWiFi there.
    const StatusCase cases[] = {
        {0x0, Status::NotReachable, Status::NotReachable},
        {0x2, Status::ViaWiFi, Status::NotReachable},            // reachable only
        {0x40002, Status::ViaWWAN, Status::NotReachable},        // over the cellular link
        {0x7, Status::NotReachable, Status::NotReachable},       // transient, connection required: down
        {0x3, Status::ViaWiFi, Status::NotReachable},            // transient
        {0x6, Status::ViaWiFi, Status::NotReachable},            // connection required
        {0x26, Status::ViaWiFi, Status::NotReachable},           // required, on demand
        {0xE, Status::ViaWiFi, Status::NotReachable},            // required, on traffic
        {0x16, Status::ViaWiFi, Status::NotReachable},           // required, intervention
        {0x12, Status::NotReachable, Status::NotReachable},      // intervention without required
        {0xA, Status::NotReachable, Status::NotReachable},       // on traffic without required
        {0x30002, Status::ViaWiFi, Status::ViaWiFi},             // local address, direct
        {0x20002, Status::ViaWiFi, Status::ViaWiFi},             // direct
        {0x60002, Status::ViaWWAN, Status::ViaWiFi},             // direct over WWAN
        {0x20000, Status::NotReachable, Status::NotReachable},   // direct but not reachable
        {0x40000, Status::NotReachable, Status::NotReachable},   // WWAN but not reachable
    };
    auto host = Reachability::reachabilityWithHostName("example.org");
    auto wifi = Reachability::reachabilityForLocalWiFi();
    // Both are dereferenced in the loop, so a null has to end the test here.
    ASSERT_TRUE(host && wifi);
    for (const StatusCase& c : cases) {
        EXPECT_EQ(host->networkStatusForFlags(c.flags), c.host) << std::hex << c.flags;
        EXPECT_EQ(wifi->networkStatusForFlags(c.flags), c.localWiFi) << std::hex << c.flags;
    }
}

TEST_F(ReachabilityTest, KeysNameTheTarget)
{
    EXPECT_EQ(Reachability::reachabilityForInternetConnection()->key(), "InternetConnection");
    EXPECT_EQ(Reachability::reachabilityForLocalWiFi()->key(), "LocalWiFiConnection");
    EXPECT_EQ(Reachability::reachabilityWithAddress(address("10.0.0.1"))->key(), "10.0.0.1");
    EXPECT_EQ(Reachability::reachabilityWithHostName("school.example.org")->key(), "school.example.org");
    // Takes the address as it lies in sin_addr, in network byte order, so the first byte in memory
    // is the first number of the key.
    EXPECT_EQ(Reachability::makeAddressKey(address("192.168.1.1").sin_addr.s_addr), "192.168.1.1");
    EXPECT_EQ(Reachability::makeAddressKey(address("255.0.10.200").sin_addr.s_addr), "255.0.10.200");
}

TEST_F(ReachabilityTest, TargetsThatCannotBeMadeGiveNull)
{
    EXPECT_EQ(Reachability::reachabilityWithHostName(""), nullptr);
    // The explicit length of 3 keeps the zero byte inside the name; built from the bare literal,
    // the view would end after "a" and be a usable name.
    EXPECT_EQ(Reachability::reachabilityWithHostName(std::string_view("a\0b", 3)), nullptr);
    sockaddr_in wrongFamily = address("10.0.0.1");
    // The address itself is still valid, so the family alone causes the refusal.
    wrongFamily.sin_family = AF_INET6;
    EXPECT_EQ(Reachability::reachabilityWithAddress(wrongFamily), nullptr);
}

TEST_F(ReachabilityTest, EqualityIsByKey)
{
    auto a = Reachability::reachabilityWithHostName("10.0.0.1");
    auto b = Reachability::reachabilityWithHostName("10.0.0.1");
    auto other = Reachability::reachabilityWithHostName("example.org");
    auto byAddress = Reachability::reachabilityWithAddress(address("10.0.0.1"));
    auto internet = Reachability::reachabilityForInternetConnection();
    auto zero = Reachability::reachabilityWithHostName("0.0.0.0");
    EXPECT_TRUE(a->isEqual(*b));
    // Equal objects must have equal hashes, or hashed containers would not find them.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*other));
    EXPECT_TRUE(a->isEqual(*byAddress)); // the keys match
    EXPECT_FALSE(internet->isEqual(*zero));
    // Equality follows the current key, so renaming an object makes it equal to one with a
    // different target.
    zero->setKey(kInternetConnection);
    EXPECT_TRUE(internet->isEqual(*zero));
}

TEST_F(ReachabilityTest, OnlyTheLocalWiFiObjectItselfUsesTheDirectRule)
{
    auto host = Reachability::reachabilityWithHostName("example.org");
    // Taking over the local Wi-Fi key does not bring the direct rule with it: 0x2 still reads as
    // ViaWiFi.
    host->setKey(kLocalWiFiConnection);
    EXPECT_EQ(host->networkStatusForFlags(0x2), Status::ViaWiFi);
    auto wifi = Reachability::reachabilityForLocalWiFi();
    EXPECT_EQ(wifi->networkStatusForFlags(0x2), Status::NotReachable);
    // Setting a key, even this one, ends the direct rule for the object, and the 0x2 that was
    // NotReachable now reads as ViaWiFi.
    wifi->setKey(kLocalWiFiConnection);
    EXPECT_EQ(wifi->networkStatusForFlags(0x2), Status::ViaWiFi);
}

struct PredicateCase {
    // Empty stands for flags that cannot be read, which must look the same as 0x0.
    std::optional<ReachabilityFlags> flags;
    Status status;
    bool reachable, wwan, wifi, connectionRequired, onDemand, intervention;
};

TEST_F(ReachabilityTest, PredicatesReadTheCurrentFlags)
{
    // The last three columns depend on connection required (0x4): 0x12 has the intervention bit
    // without it and gives false, 0x16 has both and gives true. On traffic (0x8) counts as on
    // demand too, hence 0xE. A required connection is reported even when the status is
    // NotReachable, as for 0x7.
    const PredicateCase cases[] = {
        {std::nullopt, Status::NotReachable, false, false, false, false, false, false},
        {0x0, Status::NotReachable, false, false, false, false, false, false},
        {0x2, Status::ViaWiFi, true, false, true, false, false, false},
        {0x40002, Status::ViaWWAN, true, true, false, false, false, false},
        {0x7, Status::NotReachable, false, false, false, true, false, false},
        {0x26, Status::ViaWiFi, true, false, true, true, true, false},
        {0xE, Status::ViaWiFi, true, false, true, true, true, false},
        {0x16, Status::ViaWiFi, true, false, true, true, false, true},
        {0x12, Status::NotReachable, false, false, false, false, false, false},
        {0x28, Status::NotReachable, false, false, false, false, false, false},
    };
    auto r = Reachability::reachabilityWithHostName("school.example.org");
    for (const PredicateCase& c : cases) {
        source_->setFlags(c.flags);
        // Printed in decimal, so a failure at 0x40002 is labelled 262146.
        SCOPED_TRACE(c.flags ? std::to_string(*c.flags) : "unreadable");
        EXPECT_EQ(r->currentReachabilityStatus(), c.status);
        EXPECT_EQ(r->reachabilityFlags(), c.flags.value_or(0));
        EXPECT_EQ(r->isReachable(), c.reachable);
        EXPECT_EQ(r->isReachableViaWWAN(), c.wwan);
        EXPECT_EQ(r->isReachableViaWiFi(), c.wifi);
        EXPECT_EQ(r->isConnectionRequired(), c.connectionRequired);
        EXPECT_EQ(r->connectionRequired(), c.connectionRequired);
        EXPECT_EQ(r->isConnectionOnDemand(), c.onDemand);
        EXPECT_EQ(r->isInterventionRequired(), c.intervention);
    }
}

TEST_F(ReachabilityTest, EachObjectReadsItsOwnTarget)
{
    auto internet = Reachability::reachabilityForInternetConnection();
    auto wifi = Reachability::reachabilityForLocalWiFi();
    auto host = Reachability::reachabilityWithHostName("school.example.org");
    // Sets the flags for every target; the two calls after it then override single ones, leaving
    // the internet object on 0x2.
    source_->setFlags(0x2);
    // The local Wi-Fi object reads the link-local address 169.254.0.0. Its flags include the
    // direct bit, as 0x2 alone would give NotReachable.
    source_->setFlags(*net::ReachabilityTarget::address(address("169.254.0.0")), 0x20002);
    source_->setFlags(*net::ReachabilityTarget::hostName("school.example.org"), 0x0);
    EXPECT_EQ(internet->currentReachabilityStatus(), Status::ViaWiFi);
    EXPECT_EQ(wifi->currentReachabilityStatus(), Status::ViaWiFi);
    EXPECT_EQ(host->currentReachabilityStatus(), Status::NotReachable);
}

// Counts the change notifications of one sender and where they ran.
struct Observer {
    explicit Observer(const fd::Ref<Reachability>& sender)
    {
        // Registered for one sender, so changes of other objects are not counted. The callback
        // holds this, so the observer must stay where it is until its destructor removes the
        // token.
        token = fd::NotificationCenter::defaultCenter().addObserver(
            kReachabilityChangedNotification, fd::Ref<fd::Object>(sender), [this](const fd::Notification& n) {
                ++count;
                // Once false it stays false, so a single call off the main thread is enough to
                // fail the check.
                onMainThread = onMainThread && dispatch::RunLoop::isMainThread();
                lastSender = n.object.object();
            });
    }
    ~Observer() { fd::NotificationCenter::defaultCenter().removeObserver(token); }

    fd::ObserverToken token = 0;
    int count = 0;
    bool onMainThread = true;
    fd::Ref<fd::Object> lastSender;
};

TEST_F(ReachabilityTest, ChangesPostTheNotificationOnTheMainRunLoop)
{
    // Set before the notifier starts, so that the move to 0x0 below is a real change.
    source_->setFlags(0x2);
    auto r = Reachability::reachabilityForInternetConnection();
    Observer observer(r);
    ASSERT_TRUE(r->startNotifier());

    source_->setFlags(0x0); // the network goes
    EXPECT_EQ(observer.count, 0); // posted on the run loop, not inside the change
    dispatch::drain();
    EXPECT_EQ(observer.count, 1);
    EXPECT_EQ(observer.lastSender, r);
    EXPECT_EQ(r->currentReachabilityStatus(), Status::NotReachable);

    source_->setFlags(0x0); // no change, no notification
    dispatch::drain();
    EXPECT_EQ(observer.count, 1);

    // A change found on another thread is still posted on the main thread.
    dispatch::Queue::global()->async([source = source_] { source->setFlags(0x40002); });
    // Lets the queued block run as well as the notification it leads to.
    dispatch::drain();
    EXPECT_EQ(observer.count, 2);
    EXPECT_TRUE(observer.onMainThread);
    EXPECT_EQ(r->currentReachabilityStatus(), Status::ViaWWAN);

    r->stopNotifier();
    // Differs from the current 0x40002, so the count stays at 2 because of the stop and not for
    // want of a change.
    source_->setFlags(0x2);
    dispatch::drain();
    EXPECT_EQ(observer.count, 2);
}

TEST_F(ReachabilityTest, NotifierReportsOnlyItsTargetAndStopsWithTheObject)
{
    source_->setFlags(0x2);
    auto internet = Reachability::reachabilityForInternetConnection();
    auto host = Reachability::reachabilityWithHostName("school.example.org");
    Observer internetObserver(internet);
    Observer hostObserver(host);
    ASSERT_TRUE(internet->startNotifier());
    ASSERT_TRUE(host->startNotifier());
    ASSERT_TRUE(host->startNotifier()); // replaces its first watch: still one notification per change

    // Touches the host's flags alone; the internet object still has 0x2 and must stay silent.
    source_->setFlags(*net::ReachabilityTarget::hostName("school.example.org"), 0x0);
    dispatch::drain();
    EXPECT_EQ(internetObserver.count, 0);
    EXPECT_EQ(hostObserver.count, 1);

    // A change already on its way when the object goes is dropped.
    source_->setFlags(0x0);
    // Has to come before the drain: the change is still waiting on the run loop when the last
    // reference held here goes.
    internet.reset();
    dispatch::drain();
    EXPECT_EQ(internetObserver.count, 0);
}

TEST_F(ReachabilityTest, StartNotifierFailsWhenChangesCannotBeWatched)
{
    // Set before the start, since startNotifier is where the failure shows, as a false result.
    source_->setWatching(net::ManualReachabilitySource::Watching::Impossible);
    auto r = Reachability::reachabilityForInternetConnection();
    EXPECT_FALSE(r->startNotifier());
    r->stopNotifier(); // nothing to stop
}

} // namespace
} // namespace tov
