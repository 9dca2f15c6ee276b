// The image list: order, lookups and removal, bringing it in line with the
// loader's, and changes made while a crash-time reader walks it (run under
// the thread sanitizer too).
#include "analytics/crash/ImageList.h"
#include "device/LoadedImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tov;

namespace {

// Fills an image list with made-up entries or the loader's real ones, changes it, and reads it
// back by walking it or by looking up an address. List owns the C structure from init to free, so
// each test starts empty. Walks that may overlap with changes are bracketed by mark_reading, and
// entries are used only inside the bracket. The last test does this from a second thread while the
// first adds and removes images, and recomputes each entry's fields from its base to notice a
// mixed one.
struct List {
    List() { crashlog_nasync_image_list_init(&list); }
    ~List() { crashlog_nasync_image_list_free(&list); }

    // Derives every field but the size from the base, so a reader can recompute them. Base 0x30000
    // gives the name /lib/image-196608.so, slide 0x2f000 and first id byte 0x30.
    void add(std::uint64_t base, std::uint64_t size = 0x1000)
    {
        const std::string name = "/lib/image-" + std::to_string(base) + ".so";
        const std::uint8_t id[] = {static_cast<std::uint8_t>(base >> 12), 0xab};
        crashlog_nasync_image_list_append(&list, base, static_cast<std::int64_t>(base) - 0x1000, size, name.c_str(), id);
    }
    // Adds an entry as the loader described it, for comparing with the real process.
    void add(const device::LoadedImage& image)
    {
        crashlog_nasync_image_list_append(&list, image.base, image.slide, image.size, image.path.c_str(),
                                          image.buildId);
    }
    // (base, name) of every image, in order.
    std::vector<std::pair<std::uint64_t, std::string>> names()
    {
        // Walks without marking itself as a reader, so it is for tests where no other thread
        // touches the list.
        std::vector<std::pair<std::uint64_t, std::string>> out;
        // A null image asks for the first one, and a null result ends the walk, at once when the
        // list is empty.
        for (auto* image = crashlog_nasync_image_list_next_image(&list, nullptr); image;
             image = crashlog_nasync_image_list_next_image(&list, image))
            out.emplace_back(image->header_addr, image->name);
        return out;
    }
    std::vector<std::uint64_t> bases()
    {
        std::vector<std::uint64_t> out;
        // Paired with the call after the loop. The bases are copied out in between, so no entry is
        // needed once the mark is taken back.
        crashlog_nasync_image_list_mark_reading(&list, true);
        for (auto* image = crashlog_nasync_image_list_next_image(&list, nullptr); image;
             image = crashlog_nasync_image_list_next_image(&list, image))
            out.push_back(image->header_addr);
        crashlog_nasync_image_list_mark_reading(&list, false);
        return out;
    }

    crashlog_nasync_image_list list;
};

} // namespace

TEST(ImageListTest, ImagesStayInLoadOrderAndAreFoundByAddress)
{
    List images;
    images.add(0x10000);
    // Added ahead of a lower base, so an order sorted by address would show in the next check.
    images.add(0x30000, 0x2000);
    images.add(0x20000);
    EXPECT_EQ(images.bases(), (std::vector<std::uint64_t>{0x10000, 0x30000, 0x20000}));
    // The image covers 0x30000 up to but not including 0x32000, so this is its last byte; 0x32000
    // itself must find nothing.
    const crashlog_async_image* found = crashlog_nasync_image_list_find_address(&images.list, 0x31fff);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->header_addr, 0x30000u);
    EXPECT_STREQ(found->name, "/lib/image-196608.so");
    EXPECT_EQ(found->vmaddr_slide, 0x2f000);
    EXPECT_EQ(found->uuid_len, 2u);
    EXPECT_EQ(found->uuid[0], 0x30);
    EXPECT_EQ(found->cpu_type, 0x01000007u);
    EXPECT_EQ(found->cpu_subtype, 3u);
    EXPECT_EQ(crashlog_nasync_image_list_find_address(&images.list, 0x32000), nullptr);
    EXPECT_EQ(crashlog_nasync_image_list_find_address(&images.list, 0xffff), nullptr);
}

TEST(ImageListTest, RemovalUnlinksHeadMiddleAndTailAndIgnoresUnknownAddresses)
{
    List images;
    for (std::uint64_t base : {0x10000, 0x20000, 0x30000, 0x40000})
        images.add(base);
    // Middle, head and tail go in turn, since each changes different links, then an address that
    // isn't in the list, which must change nothing.
    crashlog_nasync_image_list_remove(&images.list, 0x20000);
    EXPECT_EQ(images.bases(), (std::vector<std::uint64_t>{0x10000, 0x30000, 0x40000}));
    crashlog_nasync_image_list_remove(&images.list, 0x10000);
    EXPECT_EQ(images.bases(), (std::vector<std::uint64_t>{0x30000, 0x40000}));
    crashlog_nasync_image_list_remove(&images.list, 0x40000);
    EXPECT_EQ(images.bases(), (std::vector<std::uint64_t>{0x30000}));
    crashlog_nasync_image_list_remove(&images.list, 0x99999);
    EXPECT_EQ(images.bases(), (std::vector<std::uint64_t>{0x30000}));
    images.add(0x50000);
    EXPECT_EQ(images.bases(), (std::vector<std::uint64_t>{0x30000, 0x50000})) << "the tail was fixed";
    // Empties the list by removal, so the append after it shows that neither end still refers to a
    // removed entry.
    crashlog_nasync_image_list_remove(&images.list, 0x30000);
    crashlog_nasync_image_list_remove(&images.list, 0x50000);
    EXPECT_TRUE(images.bases().empty());
    images.add(0x60000);
    EXPECT_EQ(images.bases(), (std::vector<std::uint64_t>{0x60000}));
}

// A library closed since the list was taken goes, and one loaded since at
// the address of a closed one is named by its own path, not the old one's:
// before a report is written at crash time, and when the list is refreshed.
TEST(ImageListTest, ImagesClosedOrReplacedSinceTheListWasTakenGo)
{
    const std::vector<device::LoadedImage> loaded = device::loadedImages();
    // Starts after the executable and takes only an image with an absolute path, leaving out
    // entries that have no file behind them.
    const auto victim = std::find_if(loaded.begin() + 1, loaded.end(),
                                     [](const device::LoadedImage& image) { return image.path.starts_with("/"); });
    ASSERT_NE(victim, loaded.end());
    device::LoadedImage closed;
    closed.base = 0x10000;
    closed.size = 0x1000;
    closed.path = "/lib/closed-since.so";
    // Same base and size as the live image but another path, so comparing addresses alone would
    // wrongly keep it.
    device::LoadedImage replaced = *victim;
    replaced.path = "/lib/closed-and-replaced.so";
    // The list keeps its order; the image loaded since comes last.
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    // The stale entry is removed and the real one appended, which moves the victim from its old
    // place to the end.
    for (auto image = loaded.begin(); image != loaded.end(); ++image)
        if (image != victim)
            expected.emplace_back(image->base, image->path);
    expected.emplace_back(victim->base, victim->path);

    struct Way {
        const char* name;
        std::function<void(crashlog_nasync_image_list*)> sync;
    };
    // Both ways must leave the same list. The crash-time call gets only the list and returns how
    // many images it appended, while the refresh is handed the loader's images.
    const Way ways[] = {
        {"at crash time",
         [](crashlog_nasync_image_list* list) {
             EXPECT_EQ(crashlog_async_image_list_sync_loaded(list), 1) << "the image loaded since";
         }},
        {"when refreshed", [&](crashlog_nasync_image_list* list) { crashlog_nasync_image_list_sync(list, loaded); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        List images;
        // Builds the outdated list: the executable, the closed library right behind it, then the
        // rest, with the old path in the victim's place.
        for (auto image = loaded.begin(); image != loaded.end(); ++image) {
            images.add(image == victim ? replaced : *image);
            if (image == loaded.begin())
                images.add(closed);
        }
        way.sync(&images.list);
        EXPECT_EQ(images.names(), expected);
        const crashlog_async_image* found = crashlog_nasync_image_list_find_address(&images.list, victim->base);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, victim->path.c_str());
        EXPECT_EQ(crashlog_nasync_image_list_find_address(&images.list, closed.base), nullptr);
    }
}

TEST(ImageListTest, AReaderSeesWholeEntriesWhileImagesComeAndGo)
{
    List images;
    // Bases 0x10000 to 0x80000, the eight images expected again at the end.
    for (std::uint64_t i = 1; i <= 8; ++i)
        images.add(i << 16);
    std::atomic<bool> stop{false};
    std::atomic<long> passes{0};
    std::atomic<long> seen{0};
    std::atomic<long> broken{0};
    std::thread reader([&] {
        // A pass counts only after its whole walk, so a count above zero means the reader has been
        // through the list.
        for (; !stop.load(); ++passes) {
            crashlog_nasync_image_list_mark_reading(&images.list, true);
            for (auto* image = crashlog_nasync_image_list_next_image(&images.list, nullptr); image;
                 image = crashlog_nasync_image_list_next_image(&images.list, image)) {
                char expected[64];
                std::snprintf(expected, sizeof expected, "/lib/image-%llu.so",
                              static_cast<unsigned long long>(image->header_addr));
                // Each field is recomputed from the base, so an entry half written or reused
                // during the walk counts as broken.
                if (std::strcmp(expected, image->name) != 0 || image->size != 0x1000 ||
                    image->vmaddr_slide != static_cast<std::int64_t>(image->header_addr) - 0x1000)
                    ++broken;
                ++seen;
            }
            // Looks up an image the writer removes and adds again in some rounds, so either answer
            // is right and the result is ignored.
            crashlog_nasync_image_list_find_address(&images.list, 5u << 16);
            crashlog_nasync_image_list_mark_reading(&images.list, false);
            std::this_thread::yield();
        }
    });
    // Without this wait the rounds could be over before the reader thread had started.
    while (passes.load() == 0)
        std::this_thread::yield();
    // At least 200 rounds, and more until the reader has made 50 passes, so the two overlap on a
    // slow machine too.
    for (int round = 0; round < 200 || passes.load() < 50; ++round) {
        // Multipliers 100 to 106 never meet the permanent 1 to 8. A round adds this image, removes
        // and re-adds a permanent one, then removes this one, so it ends with eight again.
        const std::uint64_t base = static_cast<std::uint64_t>(100 + round % 7) << 16;
        images.add(base);
        crashlog_nasync_image_list_remove(&images.list, static_cast<std::uint64_t>(1 + round % 8) << 16);
        images.add(static_cast<std::uint64_t>(1 + round % 8) << 16);
        crashlog_nasync_image_list_remove(&images.list, base);
    }
    stop.store(true);
    // The reader uses locals of this test, so it must be finished before they are destroyed and
    // before the final walk.
    reader.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(images.bases().size(), 8u);
}
