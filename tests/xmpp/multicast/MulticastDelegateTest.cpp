// The multicast delegate across queues (order per queue, pruning, snapshot
// enumerators walked elsewhere) and element receipts; also run under the
// thread sanitizer.
#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "xmpp/utilities/MulticastDelegate.h"
#include "xmpp/utilities/XMPPElementReceipt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace tov {
namespace {

// An object passed as an argument. The multicast is given a reference-counted pointer to it, while
// the delegate method receives a plain reference.
class Sender : public fd::Object {
public:
    int number = 42;
};

class TickDelegate {
public:
    enum class Method { didTick, didName, didSend };
    virtual ~TickDelegate() = default;
    // A delegate answers nothing unless it says so, and the methods below do nothing by default. A
    // subclass therefore has to override both respondsTo() and the method it wants.
    virtual bool respondsTo(Method) const { return false; }
    virtual void didTick(int) {}
    virtual void didName(const std::string&, double) {}
    virtual void didSend(Sender&, std::uint64_t) {}
};

// Records the calls it gets and whether they came on the expected queue. The list of implemented
// methods is fixed at construction, so respondsTo() can read it without the lock.
class Recorder : public TickDelegate {
public:
    explicit Recorder(std::vector<Method> implemented) : implemented_(std::move(implemented)) {}
    bool respondsTo(Method m) const override
    {
        return std::find(implemented_.begin(), implemented_.end(), m) != implemented_.end();
    }
    void didTick(int n) override
    {
        check();
        std::lock_guard lock(mutex_);
        ticks.push_back(n);
    }
    void didName(const std::string& name, double value) override
    {
        check();
        std::lock_guard lock(mutex_);
        // The value is cut to a whole number, so the arguments "n" and 3.0 are stored as "n=3".
        names.push_back(name + "=" + std::to_string(static_cast<int>(value)));
    }
    void didSend(Sender& sender, std::uint64_t n) override
    {
        check();
        std::lock_guard lock(mutex_);
        // Adds the sender's number to the argument, 42 + 1 = 43 in the test, which shows that both
        // arrived and that the sender was still readable.
        sends.push_back(static_cast<std::uint64_t>(sender.number) + n);
    }
    std::vector<int> ticksSeen()
    {
        std::lock_guard lock(mutex_);
        return ticks;
    }

    // Left empty, it turns the queue check off. A test must set it before the first event, as it
    // is read without the lock.
    std::string expectedQueue;
    std::atomic<int> wrongQueue{0};
    std::vector<int> ticks;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sends;

private:
    void check()
    {
        // Only counts the mismatch, since it runs on a delegate queue; the test thread checks the
        // counter after the drain.
        if (!expectedQueue.empty() && dispatch::Queue::currentLabel() != expectedQueue)
            ++wrongQueue;
    }
    std::vector<Method> implemented_;
    std::mutex mutex_;
};

// Claims every method but counts only didTick, so it also stands for a delegate that is asked for
// didName or didSend and does nothing.
class OtherDelegate : public TickDelegate {
public:
    bool respondsTo(Method) const override { return true; }
    void didTick(int) override { ++calls; }
    std::atomic<int> calls{0};
};

using M = TickDelegate::Method;

TEST(MulticastDelegate, OrderPerQueueAcrossThreeQueues)
{
    auto owner = dispatch::Queue::serial("owner");
    MulticastDelegate<TickDelegate> multicast;
    std::vector<fd::Ref<dispatch::Queue>> queues = {dispatch::Queue::serial("q0"), dispatch::Queue::serial("q1"),
                                                    dispatch::Queue::serial("q2")};
    std::vector<fd::Ref<Recorder>> recorders;
    // Six recorders share three queues: 0 and 3 are on q0, 1 and 4 on q1, 2 and 5 on q2. Each
    // queue thus has two receivers whose calls are interleaved.
    for (int i = 0; i < 6; ++i) {
        auto r = fd::make<Recorder>(std::vector<M>{M::didTick});
        r->expectedQueue = "q" + std::to_string(i % 3);
        recorders.push_back(r);
    }
    owner->sync([&] {
        for (int i = 0; i < 6; ++i)
            multicast.addDelegate(recorders[i], queues[i % 3]);
    });
    constexpr int kEvents = 2000;
    // The multicast is used only from the owner queue in this test; the deliveries are what
    // spreads over the three queues.
    owner->sync([&] {
        for (int n = 0; n < kEvents; ++n)
            multicast.invoke(M::didTick, &TickDelegate::didTick, n);
    });
    dispatch::drain();
    // The full list 0 to 1999 is compared, so a lost, repeated or reordered tick on any queue is
    // noticed.
    std::vector<int> expected(kEvents);
    for (int n = 0; n < kEvents; ++n)
        expected[n] = n;
    for (const auto& r : recorders) {
        EXPECT_EQ(r->ticksSeen(), expected);
        EXPECT_EQ(r->wrongQueue, 0);
    }
}

TEST(MulticastDelegate, OnlyImplementersReceiveAndArgumentsAreCopies)
{
    MulticastDelegate<TickDelegate> multicast;
    auto q = dispatch::Queue::serial("q");
    auto ticker = fd::make<Recorder>(std::vector<M>{M::didTick});
    auto namer = fd::make<Recorder>(std::vector<M>{M::didName, M::didSend});
    auto none = fd::make<Recorder>(std::vector<M>{});
    for (const auto& d : {ticker, namer, none})
        multicast.addDelegate(d, q);
    {
        std::string name = "n";
        multicast.invoke(M::didName, &TickDelegate::didName, name, 3.0);
        // The call may still be waiting in the queue at this point. It must hold its own copy of
        // the string, so that the recorder sees "n" and never "changed".
        name = "changed";
    }
    auto sender = fd::make<Sender>();
    multicast.invoke(M::didSend, &TickDelegate::didSend, sender, std::uint64_t{1});
    sender.reset(); // the queued call keeps it alive
    multicast.invoke(M::didTick, &TickDelegate::didTick, 5);
    dispatch::drain();
    EXPECT_EQ(ticker->ticks, std::vector<int>{5});
    EXPECT_TRUE(ticker->names.empty());
    EXPECT_EQ(namer->names, std::vector<std::string>{"n=3"});
    EXPECT_EQ(namer->sends, std::vector<std::uint64_t>{43});
    EXPECT_TRUE(namer->ticks.empty());
    EXPECT_TRUE(none->ticks.empty() && none->names.empty());
    EXPECT_EQ(multicast.countForSelector(M::didName), 1u);
    EXPECT_TRUE(multicast.hasDelegateThatRespondsToSelector(M::didSend));
    // The value 9 is no method of the enumeration, so no recorder lists it.
    EXPECT_FALSE(multicast.hasDelegateThatRespondsToSelector(static_cast<M>(9)));
}

TEST(MulticastDelegate, SameDelegateTwiceIsCalledTwiceAndRemovedTogether)
{
    MulticastDelegate<TickDelegate> multicast;
    auto q1 = dispatch::Queue::serial("a");
    auto q2 = dispatch::Queue::serial("b");
    auto r = fd::make<Recorder>(std::vector<M>{M::didTick});
    multicast.addDelegate(r, q1);
    multicast.addDelegate(r, q1);
    multicast.addDelegate(r, q2);
    // A missing delegate or a missing queue adds no entry, so the count stays at the three real
    // ones.
    multicast.addDelegate(nullptr, q1);
    multicast.addDelegate(r, nullptr);
    EXPECT_EQ(multicast.count(), 3u);
    multicast.invoke(M::didTick, &TickDelegate::didTick, 1);
    dispatch::drain();
    EXPECT_EQ(r->ticks.size(), 3u);
    // With a queue given, only the entry for that pair goes. Without one, the next removal takes
    // both remaining entries at once.
    multicast.removeDelegate(r.get(), q2);
    EXPECT_EQ(multicast.count(), 2u);
    multicast.removeDelegate(r.get());
    EXPECT_EQ(multicast.count(), 0u);
    multicast.invoke(M::didTick, &TickDelegate::didTick, 2);
    dispatch::drain();
    EXPECT_EQ(r->ticks.size(), 3u);
}

TEST(MulticastDelegate, GoneDelegateIsCountedUntilTheNextEventPrunesIt)
{
    auto owner = dispatch::Queue::serial("owner");
    MulticastDelegate<TickDelegate> multicast;
    auto q = dispatch::Queue::serial("q");
    auto stays = fd::make<Recorder>(std::vector<M>{M::didTick});
    auto goes = fd::make<Recorder>(std::vector<M>{M::didTick});
    owner->sync([&] {
        multicast.addDelegate(goes, q);
        multicast.addDelegate(stays, q);
    });
    // The multicast doesn't own its delegates, so this destroys the recorder. Its entry stays in
    // the list and is still counted.
    goes.reset();
    owner->sync([&] { EXPECT_EQ(multicast.count(), 2u); });
    // A message no delegate answers prunes nothing.
    owner->sync([&] {
        // Neither recorder implements didName, yet the count falls from 2 to 1: walking the list
        // for an event is enough to drop the entry of a delegate that is gone.
        multicast.invoke(M::didName, &TickDelegate::didName, std::string("x"), 1.0);
        EXPECT_EQ(multicast.count(), 1u);
        multicast.invoke(M::didTick, &TickDelegate::didTick, 7);
        EXPECT_EQ(multicast.count(), 1u);
    });
    dispatch::drain();
    EXPECT_EQ(stays->ticks, std::vector<int>{7});
}

TEST(MulticastDelegate, EnumeratorIsASnapshotWalkedOnAnotherQueue)
{
    auto owner = dispatch::Queue::serial("owner");
    auto walker = dispatch::Queue::serial("walker");
    MulticastDelegate<TickDelegate> multicast;
    auto q = dispatch::Queue::serial("q");
    std::vector<fd::Ref<Recorder>> recorders;
    for (int i = 0; i < 50; ++i)
        recorders.push_back(fd::make<Recorder>(std::vector<M>{M::didTick}));
    auto other = fd::make<OtherDelegate>();
    fd::Ref<MulticastDelegateEnumerator<TickDelegate>> snapshot;
    owner->sync([&] {
        for (const auto& r : recorders)
            multicast.addDelegate(r, q);
        multicast.addDelegate(other, q);
        // Taken on the owner queue, where the list is also changed, and only then handed to the
        // walker.
        snapshot = multicast.delegateEnumerator();
        EXPECT_EQ(multicast.countOfClass<OtherDelegate>(), 1u);
        // Counting by class includes derived classes: all 51 entries are TickDelegates, while just
        // one is an OtherDelegate.
        EXPECT_EQ(multicast.countOfClass<TickDelegate>(), 51u);
    });
    std::atomic<int> seen{0};
    // The owner removes half while another queue walks the snapshot.
    walker->async([&] {
        fd::Ref<TickDelegate> d;
        fd::Ref<dispatch::Queue> dq;
        // The enumerator keeps its own position and gives the delegate and its queue together
        // until it returns false.
        while (snapshot->getNextDelegate(&d, &dq)) {
            EXPECT_EQ(dq, q);
            ++seen;
        }
    });
    owner->async([&] {
        for (int i = 0; i < 25; ++i)
            multicast.removeDelegate(recorders[i].get());
    });
    dispatch::drain();
    // The two blocks race, so the exact number is open. 51 entries less the 25 removed leave at
    // least 26, and a walk that finishes first sees all 51. The snapshot's own count stays 51
    // either way.
    EXPECT_GE(seen.load(), 26);
    EXPECT_LE(seen.load(), 51);
    EXPECT_EQ(snapshot->count(), 51u);

    owner->sync([&] {
        auto e = multicast.delegateEnumerator();
        fd::Ref<OtherDelegate> found;
        // The 25 recorders still in the list are passed over to reach the one of the right class.
        // The position isn't reset, so the second call finds nothing more.
        EXPECT_TRUE(e->getNextDelegateOfClass<OtherDelegate>(&found, nullptr));
        EXPECT_EQ(found, other);
        EXPECT_FALSE(e->getNextDelegateOfClass<OtherDelegate>(&found, nullptr));
        // The first enumerator is used up, so a new one is needed. Only the OtherDelegate claims
        // didName, and the out pointers may be null when just the yes or no matters.
        auto bySelector = multicast.delegateEnumerator();
        EXPECT_EQ(bySelector->countForSelector(M::didName), 1u);
        EXPECT_TRUE(bySelector->getNextDelegate(nullptr, nullptr, M::didName));
        EXPECT_FALSE(bySelector->getNextDelegate(nullptr, nullptr, M::didName));
        multicast.removeAllDelegates();
        EXPECT_EQ(multicast.count(), 0u);
    });
}

TEST(MulticastDelegate, SubInterfaceMethodsReachOnlyThoseDelegates)
{
    class Extended : public TickDelegate {
    public:
        bool respondsTo(Method) const override { return true; }
        virtual void didExtra(int n) { extra += n; }
        std::atomic<int> extra{0};
    };
    MulticastDelegate<TickDelegate> multicast;
    auto q = dispatch::Queue::serial("q");
    auto extended = fd::make<Extended>();
    auto plain = fd::make<OtherDelegate>();
    multicast.addDelegate(plain, q);
    multicast.addDelegate(extended, q);
    // Both delegates answer didTick, but the method called belongs to Extended. The plain one
    // isn't of that class and must be skipped, not called through a wrong cast.
    multicast.invoke(M::didTick, &Extended::didExtra, 4);
    dispatch::drain();
    EXPECT_EQ(extended->extra, 4);
    EXPECT_EQ(plain->calls, 0);
}

TEST(XMPPElementReceipt, SignalledBeforeWait)
{
    auto ok = fd::make<XMPPElementReceipt>();
    // The receipt remembers the signal, so a wait that starts later still gets the result at once.
    ok->signalSuccess();
    EXPECT_TRUE(ok->wait(-1));
    auto failed = fd::make<XMPPElementReceipt>();
    failed->signalFailure();
    EXPECT_FALSE(failed->wait(10));
    auto both = fd::make<XMPPElementReceipt>();
    // The first signal decides: a success after a failure doesn't change the outcome.
    both->signalFailure();
    both->signalSuccess();
    EXPECT_FALSE(both->wait(0));
}

TEST(XMPPElementReceipt, WaiterWakesWhenSignalledFromAnotherQueue)
{
    auto receipt = fd::make<XMPPElementReceipt>();
    std::atomic<bool> result{false};
    auto group = dispatch::Queue::serial("waiter");
    // Either block may run first, and both orders must end in true. The drain keeps the locals
    // captured by reference alive until the waiter is done.
    group->async([&] { result = receipt->wait(-1); });
    dispatch::Queue::serial("signaller")->async([receipt] { receipt->signalSuccess(); });
    dispatch::drain();
    EXPECT_TRUE(result);
}

TEST(XMPPElementReceipt, TimeOutOnTheProgramClock)
{
    // Declared first, so that the receipt's time-out and the two readings of now() all use the
    // virtual clock and the test needs no real waiting.
    dispatch::VirtualClock clock;
    auto receipt = fd::make<XMPPElementReceipt>();
    // Three states: -1 while the waiter is still blocked, 0 for a time-out and 1 for success.
    std::atomic<int> result{-1};
    double start = dispatch::Clock::now();
    std::atomic<double> woke{0};
    dispatch::Queue::serial("waiter")->async([&] {
        result = receipt->wait(0.5) ? 1 : 0;
        woke = dispatch::Clock::now();
    });
    // Lets the waiter get as far as its wait before time moves. The drain returns although that
    // block hasn't finished, as the -1 below shows.
    dispatch::drain();
    EXPECT_EQ(result, -1);
    // 0.4 of the 0.5 seconds have passed, so the waiter must still be blocked. The next step of
    // 0.1 reaches the limit.
    clock.advance(0.4);
    EXPECT_EQ(result, -1);
    clock.advance(0.1);
    dispatch::drain();
    EXPECT_EQ(result, 0);
    // Allows a tiny difference, because 0.4 and 0.1 are added as floating-point numbers.
    EXPECT_NEAR(woke - start, 0.5, 1e-9);
}

} // namespace
} // namespace tov
