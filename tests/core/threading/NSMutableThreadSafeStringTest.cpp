// The thread-safe string: UTF-16 counting, edits, creation forms, the queue.
#include "core/threading/NSMutableThreadSafeString.h"

#include "platform/dispatch/ReportedErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tov {
namespace {

using Reports = dispatch::testing::ReportedErrors;

// Checks the string through its creation forms, edits, substring reads and shared queue. Text goes
// in and out as UTF-8, while indexes, ranges and lengths count UTF-16 units, so the expected
// numbers differ from byte counts. An edit outside the text must leave it unchanged and file one
// report, whereas a read outside it is cut to fit. The tables give each row its own object so that
// rows cannot affect one another, and the threaded tests join their threads before looking at the
// results.
TEST(NSMutableThreadSafeString, CreationForms)
{
    // The last two units are one surrogate pair, so a count of 4 takes in the emoji and a count of
    // 2 stops just before it.
    const char16_t units[] = {u'h', u'i', 0xD83D, 0xDE00};
    struct Case {
        const char* name;
        fd::Ref<NSMutableThreadSafeString> made;
        std::string text;
        std::uint32_t length;
    };
    // Without arguments the format form still folds %% into %, giving the 9 units of "100% sure",
    // but leaves %@ and %d in the text.
    const Case cases[] = {
        {"string", NSMutableThreadSafeString::make(), "", 0},
        {"stringWithString", NSMutableThreadSafeString::stringWithString("héllo"), "héllo", 5},
        {"stringWithCharacters", NSMutableThreadSafeString::stringWithCharacters(units, 4), "hi😀", 4},
        {"stringWithCharacters, part", NSMutableThreadSafeString::stringWithCharacters(units, 2), "hi", 2},
        {"stringWithUTF8String", NSMutableThreadSafeString::stringWithUTF8String("abc"), "abc", 3},
        {"stringWithUTF8String, null", NSMutableThreadSafeString::stringWithUTF8String(nullptr), "", 0},
        {"stringWithFormat, plain", NSMutableThreadSafeString::stringWithFormat("100%% sure"), "100% sure", 9},
        {"stringWithFormat, directive kept", NSMutableThreadSafeString::stringWithFormat("%@ and %d"),
         "%@ and %d", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.made->string(), c.text);
        EXPECT_EQ(c.made->length(), c.length);
    }
}

TEST(NSMutableThreadSafeString, LengthCountsUtf16Units)
{
    auto s = NSMutableThreadSafeString::stringWithString("a😀b");
    // The emoji takes two units: 1 + 2 + 1 = 4. The character appended next adds one unit, though
    // it is three bytes in UTF-8.
    EXPECT_EQ(s->length(), 4u);
    s->appendString("中");
    EXPECT_EQ(s->length(), 5u);
}

// Edits on "a😀bc" (units: a, two halves of the emoji, b, c).
struct EditCase {
    const char* name;
    std::function<void(NSMutableThreadSafeString&)> edit;
    std::string expected;
    int reports;
};

TEST(NSMutableThreadSafeString, Edits)
{
    // The text has 5 units, so inserting at 5 appends and 6 is refused. A range may end at 5, as
    // {3, 2} does, but not at 6, as {3, 3} would; {6, 0} is refused although it is empty.
    const std::vector<EditCase> cases = {
        {"append", [](auto& s) { s.appendString("!"); }, "a😀bc!", 0},
        {"insert at start", [](auto& s) { s.insertString(">", 0); }, ">a😀bc", 0},
        {"insert after the emoji", [](auto& s) { s.insertString("-", 3); }, "a😀-bc", 0},
        {"insert at end", [](auto& s) { s.insertString("<", 5); }, "a😀bc<", 0},
        {"insert past end", [](auto& s) { s.insertString("x", 6); }, "a😀bc", 1},
        {"delete the emoji", [](auto& s) { s.deleteCharactersInRange({1, 2}); }, "abc", 0},
        {"delete to end", [](auto& s) { s.deleteCharactersInRange({3, 2}); }, "a😀", 0},
        {"delete past end", [](auto& s) { s.deleteCharactersInRange({3, 3}); }, "a😀bc", 1},
        {"delete from past end", [](auto& s) { s.deleteCharactersInRange({6, 0}); }, "a😀bc", 1},
        {"replace", [](auto& s) { s.replaceCharactersInRange({3, 1}, "BB"); }, "a😀BBc", 0},
        {"replace empty range inserts", [](auto& s) { s.replaceCharactersInRange({0, 0}, "0"); }, "0a😀bc", 0},
        {"replace past end", [](auto& s) { s.replaceCharactersInRange({4, 2}, "x"); }, "a😀bc", 1},
        {"set", [](auto& s) { s.setString("new"); }, "new", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the edit runs and be new for each row, so that the count holds just
        // that row's reports.
        Reports reports;
        auto s = NSMutableThreadSafeString::stringWithString("a😀bc");
        c.edit(*s);
        EXPECT_EQ(s->string(), c.expected);
        EXPECT_EQ(reports.count(), static_cast<std::size_t>(c.reports));
    }
}

TEST(NSMutableThreadSafeString, SubstringsClampToTheText)
{
    auto s = NSMutableThreadSafeString::stringWithString("a😀bc");
    EXPECT_EQ(s->substringWithRange({1, 2}), "😀");
    // Starts at 3 and would end at 13; the end is pulled back to 5, which leaves "bc".
    EXPECT_EQ(s->substringWithRange({3, 10}), "bc");
    EXPECT_EQ(s->substringWithRange({9, 1}), "");
    EXPECT_EQ(s->substringFromIndex(3), "bc");
    EXPECT_EQ(s->substringFromIndex(7), "");
    EXPECT_EQ(s->substringToIndex(1), "a");
    EXPECT_EQ(s->substringToIndex(99), "a😀bc");
    // Half of a surrogate pair reads as U+FFFD.
    EXPECT_EQ(s->substringWithRange({1, 1}), "\xEF\xBF\xBD");
}

TEST(NSMutableThreadSafeString, HasAQueueOfItsOwnWithTheSameLabel)
{
    // Sized up front so that each thread writes a slot of its own and the vector needs no lock.
    std::vector<dispatch::Queue*> seen(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] { seen[i] = NSMutableThreadSafeString::queue().get(); });
    for (auto& t : threads)
        t.join();
    // Six calls from racing threads must collapse to one pointer in the set.
    EXPECT_EQ(std::set<dispatch::Queue*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(NSMutableThreadSafeString::queue()->label(), "com.VORMutiArray.operation");
}

TEST(NSMutableThreadSafeString, ConcurrentAppendsAllArrive)
{
    auto s = NSMutableThreadSafeString::make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The string is shared by reference, but t is copied, since the loop goes on changing it
        // while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                s->appendString(std::string(1, static_cast<char>('a' + t)));
        });
    }
    for (auto& th : threads)
        th.join();
    std::string text = s->string();
    // 4 threads times 100 one-byte appends; a lost update would make this smaller. The order of
    // the letters is left open, so they are counted one by one.
    EXPECT_EQ(text.size(), 400u);
    for (char c : {'a', 'b', 'c', 'd'})
        EXPECT_EQ(std::count(text.begin(), text.end(), c), 100);
}

} // namespace
} // namespace tov
