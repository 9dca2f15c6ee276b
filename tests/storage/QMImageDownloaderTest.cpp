// The file cache's image getters and loader: memory, disk and network
// answers with their sources, what each cache type keeps, failures from
// nginx, cancellation of queued and running loads (one report each), and
// image views loading through it as their one current load.
#include "support/ImageServer.h"

#include "core/threading/NSOperationQueueGlobal.h"
#include "dispatch/Clock.h"
#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "storage/QMFileCache.h"
#include "storage/UIImageViewCache.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"
#include "uikit/UIImageView.h"
#include "uikit/UIViewLoad.h"

#include <gtest/gtest.h>

using namespace tov;

namespace qmimage_test {

// Runs the image getters, the loader and the image view category end to end, and records each
// completion as a Report. Reports collects them under a lock, because a completion may arrive on
// the main thread or on a queue's thread. A typical test starts a load, waits for its operation,
// drains the queues and then counts the reports, so a second report fails the test just as a
// missing one does. Test pictures are told apart by their width. Each test creates its TestHome
// before it asks for the shared cache, and the network cases load from a shared nginx server.
struct Report {
    fd::Ref<gfx::Image> image;
    fd::Value data;
    std::optional<fd::Error> error;
    bool finished = false;
    int source = -1;
    bool onMain = false;
};

// Reports from any thread.
struct Reports {
    std::mutex mutex;
    std::vector<Report> list;

    // The block keeps a bare pointer to this object, so the Reports must outlive the load: wait
    // for the operation before it leaves scope.
    QMImageCompleteBlock block()
    {
        return [this](const fd::Ref<gfx::Image>& image, const fd::Value& data, const std::optional<fd::Error>& error,
                      bool finished, int source) {
            std::lock_guard lock(mutex);
            // The thread is noted here, inside the completion, as it cannot be found out
            // afterwards.
            list.push_back({image, data, error, finished, source, dispatch::isMainThread()});
        };
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return list.size();
    }
    // Needs at least one report, since back() on an empty list is undefined; tests assert the size
    // first. It returns a copy, which stays valid without the lock.
    Report last()
    {
        std::lock_guard lock(mutex);
        return list.back();
    }
};

// The width serves as the picture's identity in later checks. The scale is 1, so points and pixels
// agree.
fd::Value pngData(double width)
{
    auto png = gfx::Image::filled(gfx::Size{width, 3}, gfx::Rgba8{1, 2, 3, 255}, 1)->pngData().value();
    return fd::Value::data(std::span<const std::uint8_t>(png));
}

// Two frames of one pixel.
fd::Value gifData()
{
    const std::uint8_t frame[] = {0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00,
                                  0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00};
    std::vector<std::uint8_t> gif = {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00,
                                     0x80, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
    // The same frame goes in twice, which gives the two frames the getter test counts.
    for (int i = 0; i < 2; ++i)
        gif.insert(gif.end(), std::begin(frame), std::end(frame));
    gif.push_back(0x3B);
    return fd::Value::data(std::span<const std::uint8_t>(gif));
}

// Wraps the picture itself, not encoded bytes, so a getter can hand back the very same object.
fd::Value object(const fd::Ref<gfx::Image>& image)
{
    return fd::Value(fd::Ref<fd::Object>(image));
}

// Asks memory alone and never falls back to the disk. Null means either no entry or an entry that
// is not a decoded picture, such as raw bytes, so a non-null answer shows that the decoded image
// was kept.
fd::Ref<gfx::Image> memoryImage(std::string_view key)
{
    auto value = QMFileCache::shareCache()->getImageFromMemory(key);
    return value.isObject() ? std::dynamic_pointer_cast<gfx::Image>(value.object()) : nullptr;
}

// A failed ASSERT leaves this helper, not the calling test, which goes on to its own checks. The
// drain afterwards lets work that the operation left on the queues run before reports are counted.
void wait(const fd::Ref<dispatch::Operation>& operation)
{
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->waitUntilFinished(30), dispatch::WaitResult::Done);
    dispatch::drain();
}

// Holds a shared queue still while the test cancels what waits in it.
struct Suspended {
    // A reference to the caller's Ref, not a copy: that Ref must live longer than this guard.
    const fd::Ref<dispatch::OperationQueue>& queue;
    explicit Suspended(const fd::Ref<dispatch::OperationQueue>& q) : queue(q) { queue->setSuspended(true); }
    // Resuming in the destructor also covers a test that returns early from a failed ASSERT;
    // otherwise the shared queue would stay stopped for the tests after it.
    ~Suspended() { queue->setSuspended(false); }
};

} // namespace qmimage_test

using qmimage_test::Reports;

TEST(QMFileCacheImages, GettersDecodeDataAndKeepStoredImages)
{
    tov::testing::TestHome home;
    auto cache = QMFileCache::shareCache();
    auto picture = gfx::Image::filled(gfx::Size{5, 5}, gfx::Rgba8{9, 9, 9, 255}, 1);
    // In memory only, so the disk getter must find nothing under this key.
    ASSERT_TRUE(cache->storeFileToMemory(qmimage_test::object(picture), "object"));
    ASSERT_TRUE(cache->storeFile(qmimage_test::pngData(7), "png"));
    ASSERT_TRUE(cache->storeFileToDisk(qmimage_test::pngData(8), "disk only"));
    ASSERT_TRUE(cache->storeFileToDisk(qmimage_test::gifData(), "gif"));
    // Stored without complaint, since the cache takes any bytes; it is the getters that must
    // answer null when these do not decode.
    ASSERT_TRUE(cache->storeFile(fd::Value::data(std::string_view("no picture")), "text"));
    struct Case {
        const char* key;
        double cacheWidth; // 0: nothing
        double diskWidth;  // 0: nothing
        bool animated;
    };
    const Case cases[] = {
        {"object", 5, 0, false}, {"png", 7, 7, false},  {"disk only", 8, 8, false},
        {"gif", 1, 1, true},     {"text", 0, 0, false}, {"absent", 0, 0, false},
    };
    for (const Case& c : cases) {
        auto fromCache = cache->getImageFromCache(c.key);
        auto fromDisk = cache->getImageFromDisk(c.key);
        // Width times scale is the width in pixels: 7 points at scale 1 and 3.5 points at scale 2
        // both give 7, so the check does not depend on the scale chosen in decoding.
        EXPECT_EQ(fromCache ? fromCache->size().width * fromCache->scale() : 0, c.cacheWidth) << c.key;
        EXPECT_EQ(fromDisk ? fromDisk->size().width * fromDisk->scale() : 0, c.diskWidth) << c.key;
        if (fromDisk) {
            EXPECT_EQ(fromDisk->isAnimated(), c.animated) << c.key;
        }
    }
    // Compares references: the stored picture itself must come back, not an equal copy.
    EXPECT_EQ(cache->getImageFromCache("object"), picture);
    EXPECT_EQ(cache->getImageFromDisk("gif")->frames().size(), 2u);
}

TEST(QMImageDownloader, MemoryAnswersAtOnceAndDiskOnTheDatabaseQueue)
{
    tov::testing::TestHome home;
    auto cache = QMFileCache::shareCache();
    auto loader = QMImageDownloader::shareDownLoader();
    auto picture = gfx::Image::filled(gfx::Size{5, 5}, gfx::Rgba8{9, 9, 9, 255}, 1);
    cache->storeImageToMemory(qmimage_test::object(picture), "http://memory.example/a.png", 100);
    Reports memory;
    // A memory hit returns no operation and has called the block before returning, which is why
    // the report is counted without a wait.
    EXPECT_FALSE(loader->downloadImageWithURL("http://memory.example/a.png", nullptr, memory.block(), 2));
    ASSERT_EQ(memory.size(), 1u);
    EXPECT_EQ(memory.last().image, picture);
    // Memory holds the decoded picture, so there are no encoded bytes to pass on.
    EXPECT_TRUE(memory.last().data.isNil());
    EXPECT_TRUE(memory.last().finished);
    EXPECT_EQ(memory.last().source, QMImageSourceMemory);

    struct Case {
        const char* key;
        fd::Value bytes;
        int cacheType;
        bool decoded;
        bool keptInMemory;
    };
    // Type 1 leaves memory alone, while types 2 and 3 keep the decoded picture there. The last
    // entry is found but does not decode: its report is finished and carries the bytes, yet names
    // no source and leaves nothing in memory.
    const Case cases[] = {
        {"http://disk.example/1.png", qmimage_test::pngData(4), 1, true, false},
        {"http://disk.example/2.png", qmimage_test::pngData(4), 2, true, true},
        {"http://disk.example/3.png", qmimage_test::pngData(4), 3, true, true},
        {"http://disk.example/bad.png", fd::Value::data(std::string_view("bad")), 2, false, false},
    };
    for (const Case& c : cases) {
        // Written to the disk alone, so the load cannot be answered from memory and has to go
        // through an operation.
        ASSERT_TRUE(cache->storeFileToDisk(c.bytes, c.key));
        Reports reports;
        auto operation = loader->downloadImageWithURL(c.key, nullptr, reports.block(), c.cacheType);
        qmimage_test::wait(operation);
        ASSERT_EQ(reports.size(), 1u) << c.key;
        const auto report = reports.last();
        EXPECT_EQ(report.image != nullptr, c.decoded) << c.key;
        EXPECT_EQ(report.data.bytes().size(), c.bytes.bytes().size()) << c.key; // the bytes, decoded or not
        EXPECT_TRUE(report.finished) << c.key;
        EXPECT_EQ(report.source, c.decoded ? QMImageSourceDisk : QMImageSourceNothing) << c.key;
        // The loader reports on the thread that did the read; a caller that touches views must
        // move to the main thread itself.
        EXPECT_FALSE(report.onMain) << c.key;
        EXPECT_EQ(qmimage_test::memoryImage(c.key) != nullptr, c.keptInMemory) << c.key;
    }
    // Neither cached nor a URL: nothing at all.
    Reports none;
    // With neither an entry nor a URL there is no operation and no report, so a caller cannot rely
    // on its block being called.
    EXPECT_FALSE(loader->downloadImageWithURL("no url at all", nullptr, none.block(), 2));
    dispatch::drain();
    EXPECT_EQ(none.size(), 0u);
}

TEST(QMImageDownloader, DownloadsKeepWhatTheCacheTypeSaysAgainstNginx)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto cache = QMFileCache::shareCache();
    struct Case {
        int cacheType;
        bool onDisk, inMemory;
    };
    // The types are not bit flags: 1 keeps the file on disk, 2 keeps both copies, 3 keeps memory
    // alone, and 0 keeps nothing.
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {3, false, true}};
    for (const Case& c : cases) {
        // The query makes a separate cache key for each type while naming the same picture; with
        // one shared key, a copy kept by an earlier case would answer instead of the network.
        const std::string url = server.url("small.jpg") + "?type=" + std::to_string(c.cacheType);
        Reports reports;
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        auto operation = QMImageDownloader::shareDownLoader()->downloadImageWithURL(
            url, [&](std::int64_t received, std::int64_t expected) { progress.emplace_back(received, expected); },
            reports.block(), c.cacheType);
        // The progress lambda writes to a local vector without a lock, so the vector is read only
        // after the load has ended.
        qmimage_test::wait(operation);
        ASSERT_EQ(reports.size(), 1u) << c.cacheType;
        const auto report = reports.last();
        ASSERT_TRUE(report.image) << c.cacheType;
        EXPECT_EQ(report.image->size().width, 40);
        EXPECT_FALSE(report.data.bytes().empty());
        EXPECT_FALSE(report.error);
        EXPECT_TRUE(report.finished);
        EXPECT_EQ(report.source, QMImageSourceNetwork);
        EXPECT_EQ(cache->fileCached(url), c.onDisk) << c.cacheType;
        EXPECT_EQ(qmimage_test::memoryImage(url) != nullptr, c.inMemory) << c.cacheType;
        ASSERT_GE(progress.size(), 2u);
        // The first call comes before any byte and before the length is known: 0 received, -1
        // expected.
        EXPECT_EQ(progress.front(), (std::pair<std::int64_t, std::int64_t>{0, -1}));
        // At the end the received count must equal the expected length, which has replaced the -1.
        EXPECT_EQ(progress.back().first, progress.back().second);
    }

    struct Failure {
        const char* name;
        const char* domain;
        long code;
        int source;
    };
    // An HTTP error keeps the network as its source and the status, 404, as its code. A failure in
    // the image domain has code 0 and names no source.
    const Failure failures[] = {
        {"none.png", "NSURLErrorDomain", 404, QMImageSourceNetwork},
        {"text.png", kQMImageErrorDomain, 0, QMImageSourceNothing},
    };
    for (const Failure& f : failures) {
        Reports reports;
        qmimage_test::wait(QMImageDownloader::shareDownLoader()->downloadImageWithURL(server.url(f.name), nullptr,
                                                                                      reports.block(), 2));
        ASSERT_EQ(reports.size(), 1u) << f.name;
        const auto report = reports.last();
        EXPECT_FALSE(report.image) << f.name;
        ASSERT_TRUE(report.error) << f.name;
        EXPECT_EQ(report.error->domain(), f.domain) << f.name;
        EXPECT_EQ(report.error->code(), f.code) << f.name;
        EXPECT_TRUE(report.finished) << f.name;
        EXPECT_EQ(report.source, f.source) << f.name;
        // Type 2 would have kept a good picture on disk, so the absence comes from the failure and
        // not from the cache type.
        EXPECT_FALSE(cache->fileCached(server.url(f.name))) << f.name;
    }
}

TEST(QMImageDownloader, ACancelledLoadReportsOnceQueuedOrRunning)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto cache = QMFileCache::shareCache();
    auto loader = QMImageDownloader::shareDownLoader();
    ASSERT_TRUE(cache->storeFileToDisk(qmimage_test::pngData(4), "http://disk.example/queued.png"));

    // Queued disk read and queued download: one report each, and the download never starts.
    Reports read, download;
    bool progressed = false;
    fd::Ref<dispatch::Operation> readOperation, downloadOperation;
    {
        // With both queues stopped, the two loads are certain to be still waiting when they are
        // cancelled; otherwise a quick disk read could finish first.
        qmimage_test::Suspended database(NSOperationQueueGlobal::dboprationQueue());
        qmimage_test::Suspended downloads(NSOperationQueueGlobal::downLoadQueue());
        readOperation = loader->downloadImageWithURL("http://disk.example/queued.png", nullptr, read.block(), 2);
        downloadOperation = loader->downloadImageWithURL(
            server.url("wide.png"), [&](std::int64_t, std::int64_t) { progressed = true; }, download.block(), 2);
        readOperation->cancel();
        downloadOperation->cancel();
        // Cancelling again must not add a second report.
        downloadOperation->cancel();
        // The queue is still stopped here, so the download's report must have come from within
        // cancel() itself.
        EXPECT_EQ(download.size(), 1u);
    }
    // The waits stand after the block because its end lets both queues run again; a stopped queue
    // starts nothing.
    qmimage_test::wait(readOperation);
    qmimage_test::wait(downloadOperation);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(read.last().image);
    EXPECT_EQ(read.last().source, QMImageSourceNothing);
    ASSERT_EQ(download.size(), 1u);
    EXPECT_FALSE(download.last().image);
    // A cancelled load reports finished as false, unlike the failed loads, which report true.
    EXPECT_FALSE(download.last().finished);
    EXPECT_EQ(download.last().source, QMImageSourceNothing);
    EXPECT_FALSE(progressed);
    EXPECT_FALSE(qmimage_test::memoryImage("http://disk.example/queued.png"));

    // A running download: once some bytes are in, cancel; after the
    // partial reports (no image passed on), one cancellation and nothing more.
    Reports running;
    // Atomic because the progress block may run on another thread than the one polling it.
    std::atomic<std::int64_t> received{0};
    auto slow = loader->downloadImageWithURL(
        server.url("slow.png"), [&](std::int64_t bytes, std::int64_t) { received = bytes; }, running.block(), 2);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return received > 0; }));
    // How many partial reports have come by now depends on timing, so the count is taken here and
    // one more is expected: with 2 partials, exactly 3 after the cancel.
    const std::size_t partials = running.size();
    for (std::size_t i = 0; i < partials; ++i) {
        EXPECT_FALSE(running.list[i].image);
        EXPECT_FALSE(running.list[i].finished);
        EXPECT_EQ(running.list[i].source, QMImageSourceNetwork);
    }
    slow->cancel();
    ASSERT_EQ(running.size(), partials + 1);
    qmimage_test::wait(slow);
    // The condition is never true, so the main loop runs for the full second and a late report
    // would have time to arrive.
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(running.size(), partials + 1);
    EXPECT_EQ(running.last().source, QMImageSourceNothing);
    EXPECT_FALSE(running.last().finished);
    EXPECT_FALSE(cache->fileCached(server.url("slow.png")));
}

TEST(UIImageViewCache, ShowsThePlaceholderThenTheCurrentLoadsImage)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto placeholder = gfx::Image::filled(gfx::Size{1, 1}, gfx::Rgba8{0, 0, 0, 255}, 1);
    auto view = fd::make<ui::UIImageView>();
    Reports first, second;
    setImageWithURL(view, fd::URL::parse(server.url("slow.png")).value(), placeholder, QMImageCacheDiskAndMemory,
                    first.block());
    // Taken before the second load replaces it as the view's current handle; afterwards the view
    // could no longer give it.
    auto replaced = std::dynamic_pointer_cast<dispatch::Operation>(ui::UIViewLoad::currentHandle(view));
    ASSERT_TRUE(replaced);
    // The main loop has not been run yet, so the placeholder must be set within the call itself.
    EXPECT_EQ(view->image(), placeholder);
    setImageWithURL(view, fd::URL::parse(server.url("small.jpg")).value(), placeholder, QMImageCacheDiskAndMemory,
                    second.block());
    // Starting a new load for the same view cancels the old one, so a slow earlier picture cannot
    // overwrite a later one.
    EXPECT_TRUE(replaced->isCancelled());
    EXPECT_EQ(view->image(), placeholder);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return second.size() == 1; }));
    const auto report = second.last();
    // Through a view the completion comes on the main thread, while the loader used directly
    // reports disk reads off it.
    EXPECT_TRUE(report.onMain);
    EXPECT_TRUE(report.finished);
    EXPECT_EQ(view->image(), report.image);
    EXPECT_EQ(view->image()->size().width, 40);
    // The old load must have ended before its silence is checked; counting earlier could miss a
    // report still on its way.
    qmimage_test::wait(replaced);
    EXPECT_EQ(first.size(), 0u); // the replaced load reaches nobody

    // A view that is gone gets nothing, though the load ends and caches.
    Reports gone;
    // Declared outside the block so that the operation can still be waited for once the view is
    // gone.
    fd::Ref<dispatch::Operation> operation;
    {
        auto shortLived = fd::make<ui::UIImageView>();
        setImageWithURL(shortLived, fd::URL::parse(server.url("wide.png")).value(), nullptr, QMImageCacheDisk,
                        gone.block());
        operation = std::dynamic_pointer_cast<dispatch::Operation>(ui::UIViewLoad::currentHandle(shortLived));
    }
    qmimage_test::wait(operation);
    EXPECT_EQ(gone.size(), 0u);
    // The load is not tied to the view's life: it runs to its end and the file is kept for the
    // next view that asks.
    EXPECT_TRUE(QMFileCache::shareCache()->fileCached(server.url("wide.png")));
}
