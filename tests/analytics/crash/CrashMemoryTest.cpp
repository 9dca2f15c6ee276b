// Safe reads, the bounded string comparison and memory objects.
#include "ReportSupport.h"
#include "analytics/crash/AsyncMemory.h"
#include "device/SafeMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

using namespace tov;
using namespace tov::testing;

namespace {

// The offsets in these tests only land where they say on a system whose pages are 4096 bytes,
// because mprotect changes whole pages and wants a page-aligned start.
constexpr std::size_t kPage = 4096;

// Three pages, the ones named unreadable.
struct Pages {
    // Takes the indexes (0 to 2) of the pages that lose all access. An empty list leaves all three
    // readable.
    explicit Pages(std::initializer_list<int> unreadable)
    {
        base = static_cast<char*>(::mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // The fill has to come before the mprotect loop, since writing to a PROT_NONE page would
        // fault.
        std::memset(base, 'p', 3 * kPage);
        for (int page : unreadable)
            ::mprotect(base + page * kPage, kPage, PROT_NONE);
    }
    ~Pages() { ::munmap(base, 3 * kPage); }
    // Gives the address as a number, the form the read functions take, and checks no bounds, so a
    // test may point into a hole.
    std::uint64_t at(std::size_t offset) const { return reinterpret_cast<std::uintptr_t>(base) + offset; }

    char* base;
};

} // namespace

TEST(SafeReadTest, UnreadableMemoryIsAnErrorNotAFault)
{
    Pages pages({1});
    char out[16] = {};
    EXPECT_EQ(crashlog_async_read_addr(pages.at(8), out, 8), 0);
    EXPECT_EQ(std::string(out, 8), "pppppppp");
    EXPECT_NE(crashlog_async_read_addr(pages.at(kPage + 8), out, 8), 0);
    // Bytes 4092 to 4099: the first four are readable and the last four are in page 1. A partly
    // readable range must fail as a whole.
    EXPECT_NE(crashlog_async_read_addr(pages.at(kPage - 4), out, 8), 0) << "a range that runs into the hole";
    EXPECT_NE(crashlog_async_read_addr(0, out, 8), 0);
    // Start plus length wraps past zero here, so the end comes out smaller than the start.
    EXPECT_NE(crashlog_async_read_addr(UINT64_MAX - 2, out, 8), 0);
    EXPECT_TRUE(device::isReadable(pages.at(0), kPage));
    // One byte more than page 0 holds is enough to touch page 1.
    EXPECT_FALSE(device::isReadable(pages.at(0), kPage + 1));
}

TEST(AsyncStrncmpTest, AgreesWithABoundedComparison)
{
    struct Case {
        const char* a;
        const char* b;
        std::size_t n;
        // Just -1, 0 or 1: strncmp promises a sign and no particular value, so results are reduced
        // before they are compared.
        int sign;
    };
    // With n = 6 the comparison stops before the extra X. With n = 7 it sets the terminator of the
    // first string against X and gives -1. With n = 0 even different strings are equal.
    const Case cases[] = {
        {"__TEXT", "__TEXT", 16, 0}, {"__TEXT", "__TEXTX", 6, 0}, {"__TEXT", "__TEXTX", 7, -1},
        {"abc", "abd", 3, -1},       {"abd", "abc", 3, 1},        {"", "", 4, 0},
        {"a", "b", 0, 0},
    };
    for (const Case& c : cases) {
        const int result = crashlog_async_strncmp(c.a, c.b, c.n);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b << " / " << c.n;
        // Checks the table itself against the C library, so a wrong expected sign can't pass
        // unnoticed.
        EXPECT_EQ((result > 0) - (result < 0), (std::strncmp(c.a, c.b, c.n) > 0) - (std::strncmp(c.a, c.b, c.n) < 0));
    }
}

TEST(MemoryObjectTest, AFullyReadableRangeIsAWindowWithSlideZero)
{
    Pages pages({});
    crashlog_async_mobject mobj;
    // The range covers bytes 100 to 8291, so it begins in page 0 and ends in page 2.
    ASSERT_EQ(crashlog_async_mobject_init(&mobj, pages.at(100), 2 * kPage, true), CRASHLOG_ESUCCESS);
    EXPECT_EQ(mobj.address, pages.at(100));
    EXPECT_EQ(mobj.target_address, pages.at(100));
    EXPECT_EQ(mobj.length, 2 * kPage);
    EXPECT_EQ(mobj.vm_slide, 0);
    // The vm fields describe whole pages: the start rounds down to 0 and the end, 8292, rounds up
    // to 12288, three pages.
    EXPECT_EQ(mobj.vm_address, pages.at(0));
    EXPECT_EQ(mobj.vm_length, 3 * kPage);
    crashlog_async_mobject_free(&mobj);
    EXPECT_EQ(mobj.vm_address, 0u);
}

TEST(MemoryObjectTest, LaterUnreadablePagesCutTheWindowUnlessAllIsRequired)
{
    Pages pages({2});
    crashlog_async_mobject mobj;
    // The request runs from byte 10 to the end of page 2, which is the hole. What remains is 8192
    // - 10 = 8182 bytes, and the call still succeeds.
    ASSERT_EQ(crashlog_async_mobject_init(&mobj, pages.at(10), 3 * kPage - 10, false), CRASHLOG_ESUCCESS);
    EXPECT_EQ(mobj.length, 2 * kPage - 10);
    EXPECT_EQ(crashlog_async_mobject_init(&mobj, pages.at(10), 3 * kPage - 10, true), CRASHLOG_ENOTMAPPED);
}

TEST(MemoryObjectTest, AnUnreadableFirstPageFailsWithItsDiagnostic)
{
    Pages pages({0});
    crashlog_async_mobject mobj;
    // Has to exist before the init call, or the message would go out uncaptured.
    StderrCapture errors;
    // Even without requiring the whole range, there must be a readable start to cut down to.
    EXPECT_EQ(crashlog_async_mobject_init(&mobj, pages.at(16), 64, false), CRASHLOG_ENOTMAPPED);
    char expected[64];
    // The message carries the requested address, base + 16, and not the start of its page.
    std::snprintf(expected, sizeof expected, "No mappable pages found at 0x%llx\n",
                  static_cast<unsigned long long>(pages.at(16)));
    EXPECT_NE(errors.text().find(expected), std::string::npos) << errors.text();
}

TEST(MemoryObjectTest, AddressesOutsideTheWindowHaveNoLocalPointer)
{
    Pages pages({});
    crashlog_async_mobject mobj;
    // The window is bytes 100 to 299, and the limits below are measured against it and not against
    // the pages around it.
    ASSERT_EQ(crashlog_async_mobject_init(&mobj, pages.at(100), 200, true), CRASHLOG_ESUCCESS);
    EXPECT_EQ(crashlog_async_mobject_remap_address(&mobj, pages.at(100), 200), pages.base + 100);
    EXPECT_EQ(crashlog_async_mobject_remap_address(&mobj, pages.at(150), 50), pages.base + 150);
    // 150 + 151 = 301, one past the window's end at 300.
    EXPECT_EQ(crashlog_async_mobject_remap_address(&mobj, pages.at(150), 151), nullptr);
    // Byte 99 is readable and in the same page, yet it is before the window and so has no pointer.
    EXPECT_EQ(crashlog_async_mobject_remap_address(&mobj, pages.at(99), 1), nullptr);
    // 150 + SIZE_MAX wraps to 149, which a plain end check would take as inside the window.
    EXPECT_EQ(crashlog_async_mobject_remap_address(&mobj, pages.at(150), SIZE_MAX), nullptr) << "overflow";
    EXPECT_TRUE(crashlog_async_mobject_contains_local(&mobj, pages.base + 100, 200));
    EXPECT_FALSE(crashlog_async_mobject_contains_local(&mobj, pages.base + 100, 201));
    EXPECT_FALSE(crashlog_async_mobject_contains_local(&mobj, pages.base + 99, 2));
    // The same wrap for a local pointer: 120 + SIZE_MAX comes out as 119.
    EXPECT_FALSE(crashlog_async_mobject_contains_local(&mobj, pages.base + 120, SIZE_MAX));
}
