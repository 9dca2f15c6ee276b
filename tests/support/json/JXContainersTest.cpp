// The decoder's array and dictionary classes: capacity table, probing,
// removal inside clusters, mutation rules and misuse reports.
#include "FirstIndex.h"
#include "support/json/JXArray.h"
#include "support/json/JXDeserializing.h"
#include "support/json/JXDictionary.h"
#include "support/json/JXDictionaryEnumerator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tov;

namespace {

using tov::testing::kFirst;

// On a parse error the test is marked as failed but goes on with a nil Value. The text given here
// should therefore be valid JSON, as callers cast the result and use it directly.
fd::Value mutableJson(std::string_view text)
{
    auto r = mutableObjectFromJSONString(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : fd::Value();
}

fd::Value immutableJson(std::string_view text)
{
    auto r = objectFromJSONString(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : fd::Value();
}

TEST(JXContainers, CapacityComesFromTheTable)
{
    // The expected sizes fit the count times 1.33, rounded down, and then the next size in the
    // table: 10 gives 13 and stays at 13, while 11 gives 14 and moves up to 23. A count of 0 needs
    // no table at all.
    const std::pair<std::size_t, std::uint32_t> cases[] = {
        {0, 0}, {1, 3}, {2, 3}, {3, 3}, {4, 7}, {5, 7}, {6, 7}, {7, 13}, {10, 13}, {11, 23}, {100, 191}, {1000, 1723},
    };
    for (auto [count, capacity] : cases)
        EXPECT_EQ(jxDictionaryCapacity(count), capacity) << count;
}

TEST(JXContainers, MutationCounterNeverReturnsToZero)
{
    EXPECT_EQ(jxNextMutation(1), 2u);
    EXPECT_EQ(jxNextMutation(0xFFFFFFFEu), 0xFFFFFFFFu);
    // Plain 32-bit addition would wrap to 0 here, so the counter skips that value and continues at
    // 1.
    EXPECT_EQ(jxNextMutation(0xFFFFFFFFu), 1u);
}

TEST(JXDictionaryTest, EmptyMutableDictionaryGrowsToCapacityThree)
{
    fd::Value v = mutableJson("{}");
    JXDictionary* d = JXDictionary::cast(v);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->capacity(), 0u);
    EXPECT_TRUE(d->objectForKey("a").isNil());
    // The counter is compared with its earlier value, not with a fixed number, so the check does
    // not depend on where counting starts.
    std::uint32_t before = d->mutations();
    ASSERT_TRUE(d->setObject(fd::Value(1), fd::Value("a")).ok());
    EXPECT_EQ(d->capacity(), 3u);
    EXPECT_EQ(d->count(), 1u);
    EXPECT_EQ(d->mutations(), before + 1);
    // The entry added through the pointer d is seen through v, as both refer to the same
    // dictionary.
    EXPECT_EQ(v["a"].asInt(), 1);
}

TEST(JXDictionaryTest, SettingAPresentKeyReplacesItsValue)
{
    fd::Value v = mutableJson(R"({"a":1,"b":2})");
    JXDictionary* d = JXDictionary::cast(v);
    // Replacing a value adds no entry, so the count stays 2, and "a" keeps its place in front of
    // "b".
    ASSERT_TRUE(d->setObject(fd::Value("new"), fd::Value("a")).ok());
    EXPECT_EQ(d->count(), 2u);
    EXPECT_EQ(v["a"].text(), "new");
    EXPECT_EQ(v.keys(), (std::vector<std::string>{"a", "b"}));
}

// A key whose slot was taken sits further along the probe path. If removal simply emptied a slot,
// the search for such a key would stop at the gap and report it missing, so the rest of the
// cluster has to stay reachable.
TEST(JXDictionaryTest, RemovalInsideAProbeClusterKeepsEveryOtherKeyFindable)
{
    // 120 keys in a table of 191 slots make long clusters; remove every third.
    fd::Value v = mutableJson("{}");
    JXDictionary* d = JXDictionary::cast(v);
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(d->setObject(fd::Value(i), fd::Value("k" + std::to_string(i))).ok());
    // 120 times 1.33 is 159 after rounding down, and the next table size is 191.
    EXPECT_EQ(d->capacity(), 191u);
    for (int i = 0; i < 120; i += 3)
        ASSERT_TRUE(d->removeObjectForKey(fd::Value("k" + std::to_string(i))).ok());
    // The loop removes 0, 3, 6 and so on up to 117, which is 40 keys, leaving 80.
    EXPECT_EQ(d->count(), 80u);
    for (int i = 0; i < 120; ++i) {
        fd::Value found = d->objectForKey("k" + std::to_string(i));
        if (i % 3 == 0)
            EXPECT_TRUE(found.isNil()) << i;
        else
            EXPECT_EQ(found.asInt(), i) << i;
    }
    // Iteration sees exactly the remaining entries, in insertion order.
    std::vector<std::string> keys = v.keys();
    ASSERT_EQ(keys.size(), 80u);
    // k0 was removed, so k1 is now first. 119 is not a multiple of 3, so the last key added is
    // still there.
    EXPECT_EQ(keys.front(), "k1");
    EXPECT_EQ(keys.back(), "k119");
}

TEST(JXDictionaryTest, RemovingAnAbsentKeyIsNoMutation)
{
    fd::Value v = mutableJson(R"({"a":1})");
    JXDictionary* d = JXDictionary::cast(v);
    std::uint32_t before = d->mutations();
    // Removing a key that is not there succeeds without touching the counter; only a removal that
    // takes an entry out advances it.
    ASSERT_TRUE(d->removeObjectForKey(fd::Value("zz")).ok());
    EXPECT_EQ(d->mutations(), before);
    ASSERT_TRUE(d->removeObjectForKey(fd::Value("a")).ok());
    EXPECT_EQ(d->mutations(), before + 1);
    EXPECT_EQ(d->count(), 0u);
}

TEST(JXDictionaryTest, MisuseIsReportedWithTheExceptionText)
{
    fd::Value m = mutableJson("{}");
    JXDictionary* d = JXDictionary::cast(m);
    // Each call runs while the array below is being filled, and its result is kept for the loop.
    // The temporary immutable dictionary in the last case lives long enough for the call made on
    // it.
    struct Case {
        fd::ErrorOr<void> result;
        const char* domain;
        const char* text;
    };
    const Case cases[] = {
        {d->setObject(fd::Value(1), fd::Value()), "NSInvalidArgumentException",
         "*** -[JXDictionary setObject:forKey:]: attempt to insert nil key"},
        {d->setObject(fd::Value(), fd::Value("k")), "NSInvalidArgumentException",
         "*** -[JXDictionary setObject:forKey:]: attempt to insert nil value (key: k)"},
        {d->removeObjectForKey(fd::Value()), "NSInvalidArgumentException",
         "*** -[JXDictionary removeObjectForKey:]: attempt to remove nil key"},
        {JXDictionary::cast(immutableJson("{}"))->removeObjectForKey(fd::Value("a")),
         "NSInternalInconsistencyException",
         "*** -[JXDictionary removeObjectForKey:]: mutating method sent to immutable object"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result.ok()) << c.text;
        EXPECT_EQ(c.result.error().domain(), c.domain);
        EXPECT_EQ(c.result.error().localizedDescription(), c.text);
    }
    // None of the refused calls may leave anything behind in the dictionary.
    EXPECT_EQ(d->count(), 0u);
}

TEST(JXDictionaryTest, MutableResultStoresACopyOfTheKey)
{
    fd::Value v = mutableJson("{}");
    fd::Value key(std::string("a key longer than thirteen"));
    ASSERT_TRUE(JXDictionary::cast(v)->setObject(fd::Value(1), key).ok());
    // Reading the stored entry itself shows the key's text in full, which a successful lookup
    // would not.
    EXPECT_EQ(v.entryAt(0).key.text(), "a key longer than thirteen");
    // A number key is stored under its printed form.
    ASSERT_TRUE(JXDictionary::cast(v)->setObject(fd::Value(2), fd::Value(42)).ok());
    EXPECT_EQ(v["42"].asInt(), 2);
}

TEST(JXDictionaryTest, CopiesAndEnumeration)
{
    fd::Value immutable = immutableJson(R"({"a":1,"b":2,"c":3})");
    JXDictionary* d = JXDictionary::cast(immutable);
    // Copying an immutable dictionary gives back the same storage, since nothing can change it; a
    // mutable copy has to be a separate one.
    EXPECT_TRUE(d->copy().sharesStorageWith(immutable));
    fd::Value mutableCopy = d->mutableCopy();
    EXPECT_TRUE(JXDictionary::cast(mutableCopy)->isMutable());
    EXPECT_EQ(mutableCopy, immutable);

    fd::Value m = mutableJson(R"({"a":1})");
    fd::Value copy = JXDictionary::cast(m)->copy();
    // The source can still change, so this copy must be independent. Its class is NSDictionary and
    // not the decoder's own, yet it compares equal because equality looks at the contents.
    EXPECT_FALSE(copy.sharesStorageWith(m));
    EXPECT_STREQ(copy.containerClassName(), "NSDictionary");
    EXPECT_EQ(copy, m);

    // getObjects is given no length, so both arrays must have room for every entry, here three. A
    // null array is allowed and means that side is not wanted.
    fd::Value objects[3], keys[3];
    d->getObjects(objects, keys);
    EXPECT_EQ(keys[1].text(), "b");
    EXPECT_EQ(objects[2].asInt(), 3);
    d->getObjects(nullptr, keys);

    JXDictionaryEnumerator e = d->keyEnumerator();
    EXPECT_EQ(e.nextObject().text(), "a");
    // allObjects returns only what nextObject has not yet handed out, "b" and "c", and uses up the
    // enumerator, so the next call gives nil.
    fd::Value rest = e.allObjects();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[kFirst].text(), "b");
    EXPECT_TRUE(e.nextObject().isNil());
    // An enumerator over a nil Value acts as one over an empty dictionary.
    EXPECT_TRUE(JXDictionaryEnumerator(fd::Value()).nextObject().isNil());
}

TEST(JXArrayTest, InsertAtCountAppendsAndPastItIsOutOfBounds)
{
    fd::Value v = mutableJson("[1,2]");
    JXArray* a = JXArray::cast(v);
    ASSERT_TRUE(a->insertObject(fd::Value(3), 2).ok());
    EXPECT_EQ(v[2].asInt(), 3);
    // The array holds three elements, so index 3 would still append and 4 is the first bad index.
    // The bound in the message is count + 1 for insertion, while the other methods report the
    // count itself.
    auto r = a->insertObject(fd::Value(9), 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain(), "NSRangeException");
    EXPECT_EQ(r.error().localizedDescription(), "*** -[JXArray insertObject:atIndex:]: index (4) beyond bounds (4)");
    EXPECT_EQ(a->count(), 3u);
}

TEST(JXArrayTest, StorageGrowsBySixteenAndKeepsOrder)
{
    fd::Value v = mutableJson("[]");
    JXArray* a = JXArray::cast(v);
    // Each insertion goes to the front, so the array ends up as 39, 38, down to 0. Forty elements
    // need three steps of sixteen, hence 48 slots.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(a->insertObject(fd::Value(i), 0).ok());
    EXPECT_EQ(a->capacity(), 48u);
    // Removing 39 brings 38 to the front, where it is replaced by "x". That leaves 37 at index 1
    // and 0 at index 38, the last of 39 elements.
    ASSERT_TRUE(a->removeObjectAtIndex(0).ok());
    ASSERT_TRUE(a->replaceObjectAtIndex(0, fd::Value("x")).ok());
    ASSERT_EQ(v.size(), 39u);
    EXPECT_EQ(v[kFirst].text(), "x");
    EXPECT_EQ(v[1].asInt(), 37);
    EXPECT_EQ(v[38].asInt(), 0);
}

TEST(JXArrayTest, MisuseIsReportedWithTheExceptionText)
{
    fd::Value m = mutableJson("[1,2,3]");
    JXArray* a = JXArray::cast(m);
    fd::Value buffer[3];
    struct Case {
        fd::ErrorOr<void> result;
        const char* domain;
        const char* text;
    };
    // Removal and replacement need an index below the count, so 3 is already out of bounds for
    // three elements. For a range that runs too far, the message names the end of the range:
    // starting at 2 with length 2 gives 4.
    const Case cases[] = {
        {a->insertObject(fd::Value(), 0), "NSInvalidArgumentException",
         "*** -[JXArray insertObject:atIndex:]: attempt to insert nil"},
        {a->replaceObjectAtIndex(0, fd::Value()), "NSInvalidArgumentException",
         "*** -[JXArray replaceObjectAtIndex:withObject:]: attempt to insert nil"},
        {a->removeObjectAtIndex(3), "NSRangeException",
         "*** -[JXArray removeObjectAtIndex:]: index (3) beyond bounds (3)"},
        {a->replaceObjectAtIndex(7, fd::Value(1)), "NSRangeException",
         "*** -[JXArray replaceObjectAtIndex:withObject:]: index (7) beyond bounds (3)"},
        {a->getObjects(nullptr, 1, 2), "NSRangeException",
         "*** -[JXArray getObjects:range:]: pointer to objects array is NULL but range length is 3"},
        {a->getObjects(buffer, 2, 2), "NSRangeException",
         "*** -[JXArray getObjects:range:]: index (4) beyond bounds (3)"},
        {JXArray::cast(immutableJson("[1]"))->insertObject(fd::Value(1), 0), "NSInternalInconsistencyException",
         "*** -[JXArray insertObject:atIndex:]: mutating method sent to immutable object"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result.ok()) << c.text;
        EXPECT_EQ(c.result.error().domain(), c.domain);
        EXPECT_EQ(c.result.error().localizedDescription(), c.text);
    }
    // objectAtIndex returns a value or an error, not ErrorOr<void>, so it cannot go in the table
    // and is checked alone.
    auto past = a->objectAtIndex(3);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().localizedDescription(), "*** -[JXArray objectAtIndex:]: index (3) beyond bounds (3)");
    EXPECT_EQ(m.size(), 3u);
}

TEST(JXArrayTest, CopiesAndReads)
{
    fd::Value immutable = immutableJson(R"([1,"two",[3]])");
    JXArray* a = JXArray::cast(immutable);
    EXPECT_TRUE(a->copy().sharesStorageWith(immutable));
    EXPECT_EQ(a->objectAtIndex(1)->text(), "two");
    fd::Value buffer[2];
    // The range starts at index 1 and takes two elements, "two" and [3], so buffer[1] is the
    // nested array.
    ASSERT_TRUE(a->getObjects(buffer, 1, 2).ok());
    EXPECT_EQ(buffer[1][kFirst].asInt(), 3);

    fd::Value mutableCopy = a->mutableCopy();
    EXPECT_TRUE(JXArray::cast(mutableCopy)->isMutable());
    EXPECT_EQ(mutableCopy, immutable);
    fd::Value copy = JXArray::cast(mutableCopy)->copy();
    // Copying a mutable array yields a plain NSArray, not the decoder's own class.
    EXPECT_STREQ(copy.containerClassName(), "NSArray");
    EXPECT_EQ(copy, immutable);
    // cast recognises only the decoder's array class, so an array built by fd::Value::array gives
    // a null pointer even though it is an array.
    EXPECT_EQ(JXArray::cast(fd::Value::array({1})), nullptr);
}

} // namespace
