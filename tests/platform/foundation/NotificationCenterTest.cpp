// The notification centre: order, sender filters, changes during a post, weak owners, threads.
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tov::fd;

namespace {

// Adds nothing to Object; the tests need only its identity and its lifetime, as a sender or as the
// owner of an observer.
struct Thing : Object {};

} // namespace

// An observer registered with an empty name hears every post. All callbacks append to one list, so
// the final comparison checks how named and catch-all observers interleave, not just which of them
// ran.
TEST(NotificationCenter, DeliversInRegistrationOrder)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    center.addObserver("A", Value(), [&](const Notification&) { calls.push_back("a1"); });
    center.addObserver("", Value(), [&](const Notification& n) { calls.push_back("any:" + n.name); });
    center.addObserver("B", Value(), [&](const Notification&) { calls.push_back("b1"); });
    center.addObserver("A", Value(), [&](const Notification&) { calls.push_back("a2"); });

    center.post("A");
    center.post("B");
    center.post("C");
    // Post A reaches a1, the catch-all and a2 as they were added. B reaches the catch-all before
    // b1, which was registered later, and C has no named observer.
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "any:A", "a2", "any:B", "b1", "any:C"}));
}

TEST(NotificationCenter, CarriesObjectAndUserInfo)
{
    NotificationCenter center;
    auto sender = make<Thing>();
    // Filled by copying inside the callback, so the fields can be checked after the post has
    // returned.
    Notification seen;
    center.addObserver("UnreadMessageNotification", Value(), [&](const Notification& n) { seen = n; });
    center.post("UnreadMessageNotification", sender, Value::dictionary({{"count", Value(3)}}));
    EXPECT_EQ(seen.name, "UnreadMessageNotification");
    EXPECT_EQ(seen.object.object(), sender);
    EXPECT_EQ(seen.userInfo["count"].asInt(), 3);
}

TEST(NotificationCenter, SenderFilter)
{
    auto a = make<Thing>();
    auto b = make<Thing>();
    // An empty filter accepts any sender. A set filter needs a match: two distinct Things do not
    // match, while plain values compare by equality, so 1 matches 1.0.
    struct Case {
        const char* what;
        Value filter;
        Value posted;
        bool delivered;
    };
    const Case cases[] = {
        {"any sender, none posted", Value(), Value(), true},
        {"any sender, object posted", Value(), Value(a), true},
        {"object, same object", Value(a), Value(a), true},
        {"object, other object", Value(a), Value(b), false},
        {"object, none posted", Value(a), Value(), false},
        {"value, equal value", Value("x"), Value("x"), true},
        {"value, other value", Value("x"), Value("y"), false},
        {"number, equal number", Value(1), Value(1.0), true},
    };
    for (const Case& c : cases) {
        // A new center for each row leaves one observer in it, so the count can only be 1 or 0 for
        // a single delivery.
        NotificationCenter center;
        int calls = 0;
        center.addObserver("N", c.filter, [&](const Notification&) { ++calls; });
        center.post("N", c.posted);
        EXPECT_EQ(calls, c.delivered ? 1 : 0) << c.what;
    }
}

TEST(NotificationCenter, ObjectSenderIsNotKeptAlive)
{
    NotificationCenter center;
    auto sender = make<Thing>();
    Weak<Thing> weak = sender;
    int calls = 0;
    center.addObserver("N", sender, [&](const Notification&) { ++calls; });
    // Drops the last strong reference held by the test, so weak expires only if the center kept
    // none for its filter.
    sender.reset();
    EXPECT_TRUE(weak.expired());
    // Whatever object may now live at the old address is not the sender.
    auto other = make<Thing>();
    center.post("N", other);
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, RemovalDuringPostTakesEffectAtOnce)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    // Declared ahead of the first callback, which captures it by reference; the real token arrives
    // with the second registration, before any post.
    ObserverToken second = 0;
    ObserverToken first = center.addObserver("N", Value(), [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(second);
        // The callback removes its own registration while it is running, so the center has to keep
        // the stored callable alive until it returns.
        center.removeObserver(first);
    });
    second = center.addObserver("N", Value(), [&](const Notification&) { calls.push_back("second"); });
    center.addObserver("N", Value(), [&](const Notification&) { calls.push_back("third"); });

    center.post("N");
    center.post("N");
    // In the first post, second is removed before its turn and third still runs. The second post
    // finds third alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "third"}));
}

TEST(NotificationCenter, AdditionDuringPostWaitsForTheNextPost)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    bool added = false;
    center.addObserver("", Value(), [&](const Notification& n) {
        calls.push_back("outer:" + n.name);
        // Ends the recursion: the nested post reaches this same catch-all observer, which would
        // otherwise register and post again without end.
        if (added)
            return;
        added = true;
        center.addObserver("N", Value(), [&](const Notification&) { calls.push_back("added"); });
        // A nested post already sees the new observer.
        center.post("Inner");
    });
    center.post("N");
    center.post("N");
    // The post that adds the observer does not reach it, and Inner does not match its name N. It
    // runs first in the second post of N, after the catch-all that was registered earlier.
    EXPECT_EQ(calls, (std::vector<std::string>{"outer:N", "outer:Inner", "outer:N", "added"}));
}

TEST(NotificationCenter, WeakOwnerGoneDoesNothing)
{
    NotificationCenter center;
    auto owner = make<Thing>();
    int calls = 0;
    // The overload with an owner ties the observer to the owner's lifetime without extending it:
    // after the reset below the count stays at 1, with no call to remove anything.
    center.addObserver(owner, "N", Value(), [&](const Notification&) { ++calls; });
    center.post("N");
    owner.reset();
    center.post("N");
    center.post("N");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, WeakOwnerStaysAliveDuringItsCallback)
{
    NotificationCenter center;
    auto owner = make<Thing>();
    Weak<Thing> weak = owner;
    bool aliveInside = false;
    center.addObserver(owner, "N", Value(), [&](const Notification&) {
        // Drops the last outside reference from inside the callback, so the owner survives to the
        // next line only if the center holds a strong reference during the call.
        owner.reset();
        aliveInside = !weak.expired();
    });
    center.post("N");
    EXPECT_TRUE(aliveInside);
    // The center's reference must end with the post, or the owner would live on unnoticed.
    EXPECT_TRUE(weak.expired());
}

TEST(NotificationCenter, RemoveAllObserversOfAnOwner)
{
    NotificationCenter center;
    auto owner = make<Thing>();
    auto other = make<Thing>();
    std::vector<std::string> calls;
    center.addObserver(owner, "A", Value(), [&](const Notification&) { calls.push_back("owner-A"); });
    center.addObserver(owner, "", Value(), [&](const Notification&) { calls.push_back("owner-any"); });
    center.addObserver(other, "A", Value(), [&](const Notification&) { calls.push_back("other-A"); });
    // The raw pointer serves as the key. Both of the owner's registrations go, the named and the
    // catch-all one, while the other owner's observer of the same name stays.
    center.removeObservers(owner.get());
    center.post("A");
    EXPECT_EQ(calls, (std::vector<std::string>{"other-A"}));
}

TEST(NotificationCenter, RemovedTokenIsNotCalled)
{
    NotificationCenter center;
    int calls = 0;
    ObserverToken t = center.addObserver("N", Value(), [&](const Notification&) { ++calls; });
    // Zero is the placeholder used for a token not yet assigned, as in the removal test above, so
    // a real token must differ from it.
    EXPECT_NE(t, 0u);
    center.removeObserver(t);
    center.removeObserver(t); // twice is harmless
    center.post("N");
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, SubscriptionEndsWithItsOwner)
{
    NotificationCenter center;
    int calls = 0;
    struct Owner {
        Subscription subscription;
    };
    auto owner = std::make_unique<Owner>();
    owner->subscription = center.subscribe("A", Value(), [&](const Notification&) { ++calls; });
    EXPECT_TRUE(owner->subscription.isActive());
    center.post("A");

    // Moved, it still observes; the moved-from one removes nothing.
    Subscription moved = std::move(owner->subscription);
    // Reading the moved-from object is intended: the move must leave it inactive, so that
    // destroying the owner next cannot end the observation that moved now holds.
    EXPECT_FALSE(owner->subscription.isActive());
    owner.reset();
    center.post("A");
    EXPECT_EQ(calls, 2);

    // Assigning an empty subscription over an active one has to end the old observation, so the
    // third post leaves the count at 2.
    moved = Subscription();
    center.post("A");
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, SubscriptionResetDuringAPostTakesEffectAtOnce)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    // Captured by reference before it is filled. Locals are destroyed in reverse order, so both
    // subscriptions end before the center they belong to.
    Subscription second;
    Subscription first = center.subscribe("A", Value(), [&](const Notification&) {
        calls.push_back("first");
        second.reset();
    });
    second = center.subscribe("A", Value(), [&](const Notification&) { calls.push_back("second"); });
    center.post("A");
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST(NotificationCenter, DefaultCenterIsShared)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    auto t = NotificationCenter::defaultCenter().addObserver("TovTestOnly", Value(),
                                                             [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post("TovTestOnly");
    // The shared center outlives this test and the callback refers to a local counter, so the
    // observer must be gone before the test returns.
    NotificationCenter::defaultCenter().removeObserver(t);
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrations)
{
    NotificationCenter center;
    std::atomic<int> stable{0};
    // Registered before any thread starts, so it must see every post: 3 posters times 300 posts
    // makes 900. The counter is atomic because the posters can run this callback at the same time.
    center.addObserver("N", Value(), [&](const Notification&) { stable.fetch_add(1); });
    constexpr int kPosters = 3, kPosts = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                center.post("N");
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kPosts; ++i) {
            // The owner dies at the end of each round and leaves an expired catch-all registration
            // behind, while the token is removed explicitly. Both ways of ending an observer thus
            // overlap with the running posts.
            auto owner = make<Thing>();
            auto token = center.addObserver("N", Value(), [](const Notification&) {});
            center.addObserver(owner, "", Value(), [](const Notification&) {});
            center.removeObserver(token);
        }
    });
    // Joining comes before the count is read, and before the locals that the threads use by
    // reference go away.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(stable.load(), kPosters * kPosts);
}
