// The thread-safe array: reads and writes through the class's queue.
#include "core/threading/NSMutableThreadSafeArray.h"

#include "dispatch/Clock.h"
#include "dispatch/Group.h"
#include "dispatch/Queue.h"
#include "platform/dispatch/ReportedErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tov {
namespace {

using fd::Value;

using Reports = dispatch::testing::ReportedErrors;

// Exercises the array wrapper from one thread and from many: its creation forms, writes, reads,
// identity, and the one queue that all wrappers share. A write may still be queued when its call
// returns, but a later read sees it, so the tests can write and then compare contents without
// waiting. This helper takes such a read of the whole array and unpacks it for comparison. Errors
// reported for bad indexes are counted through Reports.
std::vector<Value> itemsOf(const NSMutableThreadSafeArray& a)
{
    // Kept in a local so that begin() and end() belong to the same snapshot.
    Value array = a.array();
    return std::vector<Value>(array.begin(), array.end());
}

TEST(NSMutableThreadSafeArray, AddThenCountIncludesTheNewObject)
{
    auto a = NSMutableThreadSafeArray::make();
    EXPECT_EQ(a->count(), 0u);
    a->addObject(Value("x"));
    EXPECT_EQ(a->count(), 1u);
    a->addObject(Value(2));
    EXPECT_EQ(a->count(), 2u);
    EXPECT_EQ(a->objectAtIndex(1), Value(2));
}

TEST(NSMutableThreadSafeArray, AddObjectsFromATextChangesNothing)
{
    auto a = NSMutableThreadSafeArray::arrayWithObject(Value("only"));
    // Neither a text nor nil is an array, so both calls leave the single item alone.
    a->addObjectsFromArray(Value("not an array"));
    a->addObjectsFromArray(Value());
    EXPECT_EQ(itemsOf(*a), (std::vector<Value>{Value("only")}));
}

TEST(NSMutableThreadSafeArray, AddObjectsFromAnArrayOrAnotherWrapper)
{
    auto a = NSMutableThreadSafeArray::arrayWithArray(Value::array({Value(1), Value(2)}));
    auto b = NSMutableThreadSafeArray::arrayWithObject(Value(3));
    a->addObjectsFromArray(Value::array({Value(4)}));
    a->addObjectsFromArray(*b);
    b->addObject(Value(5)); // after the append was issued: not part of it
    // Appending the wrapper to itself adds the contents it had before the call: [1 2 4 3] doubles
    // to eight items and does not keep growing.
    a->addObjectsFromArray(*a);
    EXPECT_EQ(itemsOf(*a), (std::vector<Value>{1, 2, 4, 3, 1, 2, 4, 3}));
    EXPECT_EQ(itemsOf(*b), (std::vector<Value>{3, 5}));
}

TEST(NSMutableThreadSafeArray, CreationForms)
{
    EXPECT_EQ(NSMutableThreadSafeArray::make()->count(), 0u);
    EXPECT_EQ(itemsOf(*NSMutableThreadSafeArray::arrayWithArray(Value::array({Value("a"), Value("b")}))),
              (std::vector<Value>{Value("a"), Value("b")}));
    // A value that is no array gives an empty wrapper, not one holding the 7.
    EXPECT_EQ(NSMutableThreadSafeArray::arrayWithArray(Value(7))->count(), 0u);
    EXPECT_EQ(itemsOf(*NSMutableThreadSafeArray::arrayWithObject(Value(7))), (std::vector<Value>{7}));
    NSMutableThreadSafeArray onStack;
    onStack.initWithArray(Value::array({Value(1)}));
    onStack.addObject(Value(2));
    EXPECT_EQ(itemsOf(onStack), (std::vector<Value>{1, 2}));
}

// A table of writes and the contents they leave, starting from [a b c b].
struct WriteCase {
    const char* name;
    std::function<void(NSMutableThreadSafeArray&)> write;
    std::vector<Value> expected;
    // Number of errors the write must report. A refused index reports one and leaves the contents
    // as they were.
    std::size_t reports;
};

TEST(NSMutableThreadSafeArray, Writes)
{
    const Value a("a"), b("b"), c("c"), z("z");
    // Inserting accepts an index equal to the count, so 4 appends and 5 is refused, while removing
    // and replacing need an index below 4. Removing by value drops both b items. An absent value
    // or a nil is ignored without a report.
    const std::vector<WriteCase> cases = {
        {"insert at front", [&](auto& x) { x.insertObject(z, 0); }, {z, a, b, c, b}, 0},
        {"insert at end", [&](auto& x) { x.insertObject(z, 4); }, {a, b, c, b, z}, 0},
        {"insert past end", [&](auto& x) { x.insertObject(z, 5); }, {a, b, c, b}, 1},
        {"remove at index", [&](auto& x) { x.removeObjectAtIndex(1); }, {a, c, b}, 0},
        {"remove past end", [&](auto& x) { x.removeObjectAtIndex(4); }, {a, b, c, b}, 1},
        {"remove every equal", [&](auto& x) { x.removeObject(b); }, {a, c}, 0},
        {"remove absent", [&](auto& x) { x.removeObject(z); }, {a, b, c, b}, 0},
        {"remove last", [&](auto& x) { x.removeLastObject(); }, {a, b, c}, 0},
        {"remove all", [&](auto& x) { x.removeAllObjects(); }, {}, 0},
        {"replace", [&](auto& x) { x.replaceObjectAtIndex(2, z); }, {a, b, z, b}, 0},
        {"replace past end", [&](auto& x) { x.replaceObjectAtIndex(9, z); }, {a, b, c, b}, 1},
        {"nil is never stored", [&](auto& x) { x.addObject(Value()); x.insertObject(Value(), 0); }, {a, b, c, b}, 0},
    };
    for (const auto& c0 : cases) {
        SCOPED_TRACE(c0.name);
        // Made anew for each case, so reports from one write do not count towards the next.
        Reports reports;
        auto x = NSMutableThreadSafeArray::arrayWithArray(Value::array({a, b, c, b}));
        c0.write(*x);
        // Reading the contents first makes sure the write has run before its reports are counted.
        EXPECT_EQ(itemsOf(*x), c0.expected);
        EXPECT_EQ(reports.count(), c0.reports);
    }
}

TEST(NSMutableThreadSafeArray, Reads)
{
    Reports reports;
    auto x = NSMutableThreadSafeArray::arrayWithArray(Value::array({Value("a"), Value("b"), Value("a")}));
    EXPECT_EQ(x->firstObject(), Value("a"));
    EXPECT_EQ(x->lastObject(), Value("a"));
    EXPECT_TRUE(x->containsObject(Value("b")));
    EXPECT_FALSE(x->containsObject(Value("c")));
    // "a" is at 0 and 2; the first match wins.
    EXPECT_EQ(x->indexOfObject(Value("a")), 0u);
    EXPECT_EQ(x->indexOfObject(Value("b")), 1u);
    EXPECT_EQ(x->indexOfObject(Value("c")), NSMutableThreadSafeArray::kNotFound);
    // Checked before the bad index below, which shows that a search without a match reports
    // nothing.
    EXPECT_EQ(reports.count(), 0u);
    // The count is 3, so index 3 is the first one past the end: the read gives nil and one report.
    EXPECT_TRUE(x->objectAtIndex(3).isNil());
    EXPECT_EQ(reports.count(), 1u);
    auto empty = NSMutableThreadSafeArray::make();
    EXPECT_TRUE(empty->firstObject().isNil());
    EXPECT_TRUE(empty->lastObject().isNil());
}

TEST(NSMutableThreadSafeArray, IdentityIsTheWrappersOwn)
{
    auto x = NSMutableThreadSafeArray::arrayWithObject(Value(1));
    auto y = NSMutableThreadSafeArray::arrayWithObject(Value(1));
    // Both wrappers hold [1], yet they differ, because equality does not look at the contents.
    EXPECT_FALSE(x->isEqual(*y));
    EXPECT_TRUE(x->isEqual(*x));
    EXPECT_NE(x->description().find("NSMutableThreadSafeArray"), std::string::npos);
}

TEST(NSMutableThreadSafeArray, TheClassQueueIsMadeOnceAndIsConcurrent)
{
    std::vector<dispatch::Queue*> seen(8);
    // Each thread writes only its own element, so the vector needs no lock. Eight equal pointers
    // collapse to one entry in the set.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = NSMutableThreadSafeArray::queue().get(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<dispatch::Queue*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(NSMutableThreadSafeArray::queue()->label(), "com.VORMutiArray.operation");
    EXPECT_EQ(NSMutableThreadSafeArray::queue()->kind(), dispatch::Queue::Kind::Concurrent);
}

TEST(NSMutableThreadSafeArray, ManyThreadsWritingAndReadingLoseNothing)
{
    auto x = NSMutableThreadSafeArray::make();
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // With i below 200, t * 1000 + i differs for every write: thread 0 adds 0 to 199,
                // thread 5 adds 5000 to 5199.
                x->addObject(Value(t * 1000 + i));
                // A read after one's own write sees it.
                if (!x->containsObject(Value(t * 1000 + i)))
                    badReads++;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(x->count(), 1200u);
    EXPECT_EQ(badReads.load(), 0);
    std::set<std::int64_t> values;
    for (const auto& v : itemsOf(*x))
        values.insert(v.asInt());
    // The count alone could hide a lost value behind a duplicate; 1200 distinct values rule that
    // out.
    EXPECT_EQ(values.size(), 1200u);
}

TEST(NSMutableThreadSafeArray, AWriteKeepsTheWrapperAliveUntilItRan)
{
    auto keepGoing = dispatch::Group::make();
    keepGoing->enter();
    // Holds up the class queue until leave() is called, or until the wait runs out after 20, so
    // the write below stays pending for as long as the test needs.
    NSMutableThreadSafeArray::queue()->asyncBarrier([keepGoing] { keepGoing->wait(20); });
    std::weak_ptr<NSMutableThreadSafeArray> weak;
    {
        auto x = NSMutableThreadSafeArray::make();
        weak = x;
        x->addObject(Value(1)); // queued behind the blocked barrier
    }
    // The local owner is gone by now, so only the pending write can be keeping the wrapper alive.
    EXPECT_FALSE(weak.expired());
    // The barrier must be released before the drain, which then lets the write run and drop its
    // hold on the wrapper.
    keepGoing->leave();
    dispatch::drain();
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace tov
