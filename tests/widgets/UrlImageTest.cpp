// The expiring disk cache on real files (expiry, the delayed index save, the
// refused index key, keys that look like paths, purging at start) and the
// URL image loader, views and buttons against a loopback server (one
// download per URL, 406 for bytes that are no picture, the size bound, the
// current URL only, cached pictures at once).
#include "dispatch/Clock.h"
#include "foundation/FileUtil.h"
#include "foundation/PropertyList.h"
#include "graphics/Image.h"
#include "network/BodyLimit.h"
#include "network/URLError.h"
#include "security/Digest.h"
#include "support/LoopbackServer.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"
#include "widgets/url-image/ExpiringCache.h"
#include "widgets/url-image/UrlImageButton.h"
#include "widgets/url-image/UrlImageLoader.h"
#include "widgets/url-image/UrlImageView.h"

#include <gtest/gtest.h>

using namespace tov;

namespace urlimage_test {

// Copies the characters without a terminating zero, so the result compares equal to what was
// stored.
std::vector<std::uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Reads the index from disk and not through a cache object, so tests see what a restarted program
// would find. A missing or unreadable file gives an empty value; a test that expects an entry
// therefore fails cleanly, while a size of 0 does not prove that the file exists.
fd::Value readIndex()
{
    auto file = fd::readFile(ExpiringCache::cacheDirectory() / ExpiringCache::kIndexFileName);
    auto index = file ? fd::PropertyList::parseBinary(*file) : fd::ErrorOr<fd::Value>(fd::Value());
    return index ? *index : fd::Value();
}

// A picture whose width the caller picks. The tests recognise a loaded picture by that width,
// since the placeholder is 1 wide.
std::vector<std::uint8_t> pngBytes(int width)
{
    return gfx::Image::filled(gfx::Size{double(width), 10}, gfx::Rgba8{0, 128, 255, 255})->pngData().value();
}

} // namespace urlimage_test

using urlimage_test::bytes;
using urlimage_test::readIndex;

// Each test gets its own home directory, so no cached file or index carries over from another, and
// a virtual clock, so that expiry and the delayed save happen exactly when the test says.
class ExpiringCacheTest : public ::testing::Test {
protected:
    tov::testing::TestHome home;
    dispatch::VirtualClock clock;
};

TEST_F(ExpiringCacheTest, StoresEachKindAndAnswersByExpiry)
{
    auto cache = fd::make<ExpiringCache>();
    // With a default of 0, anything stored without an interval would be expired at once. The test
    // therefore raises it to 60 before storing the first four entries.
    EXPECT_EQ(cache->defaultTimeoutInterval(), 0);
    cache->setDefaultTimeoutInterval(60);
    cache->setData(bytes("raw"), "data");
    cache->setString("文字", "text");
    cache->setPlist(fd::Value::dictionary({{"n", fd::Value(std::int64_t(7))}}), "plist");
    cache->setImage(*gfx::Image::filled(gfx::Size{3, 2}, gfx::Rgba8{255, 0, 0, 255}), "image");
    cache->setData(bytes("gone"), "zero", 0);
    // Runs the queued work, so the files are written before they are read back and looked for on
    // disk.
    dispatch::drain();

    EXPECT_EQ(cache->dataForKey("data"), bytes("raw"));
    EXPECT_EQ(cache->stringForKey("text"), "文字");
    EXPECT_EQ(cache->plistForKey("plist")["n"].asInt(), 7);
    ASSERT_TRUE(cache->imageForKey("image"));
    EXPECT_EQ(cache->imageForKey("image")->size().width, 3);
    // An interval of 0 is expired at once, but its file is there until purged.
    EXPECT_FALSE(cache->hasCacheForKey("zero"));
    EXPECT_FALSE(cache->dataForKey("zero"));
    EXPECT_TRUE(fd::fileExists(cache->pathForKey("zero")));
    EXPECT_FALSE(cache->dataForKey("never stored"));

    // One second past the default of 60, so the entries that were stored without an interval of
    // their own have run out.
    clock.advance(61);
    EXPECT_FALSE(cache->hasCacheForKey("data"));
    EXPECT_FALSE(cache->stringForKey("text"));
    // Pictures are read without the index.
    EXPECT_TRUE(cache->imageForKey("image"));

    cache->removeCacheForKey("image");
    dispatch::drain();
    EXPECT_FALSE(cache->imageForKey("image"));
    EXPECT_FALSE(readIndex().contains("image"));
    // The entry for "data" expired long ago but is still listed: expiry hides an entry from
    // readers, while removing and clearing are what take its key out.
    EXPECT_TRUE(readIndex().contains("data"));
    cache->clearCache();
    dispatch::drain();
    EXPECT_EQ(readIndex().size(), 0u);
    EXPECT_FALSE(fd::fileExists(cache->pathForKey("data")));
}

TEST_F(ExpiringCacheTest, FilesAreNamedByDigestAndTheIndexKeyIsRefused)
{
    auto cache = fd::make<ExpiringCache>();
    const auto dir = ExpiringCache::cacheDirectory();
    cache->setString("kept", "k", 100);
    // Writes the index now instead of after the delay. The text read next is the reference for the
    // refused calls, so nothing may still be waiting to be saved.
    cache->saveCacheDictionary();
    const std::string index = fd::readFile(dir / ExpiringCache::kIndexFileName).value();

    struct Case {
        const char* key;
        std::function<void()> store;
    };
    tov::testing::TempDir source;
    ASSERT_TRUE(fd::writeFileAtomically(source.path() / "in", std::string_view("copied")));
    // Cache files and the index share one directory. Each call here uses the index's own file name
    // as its key, and none may write, replace or delete the index or add an entry for that key.
    const Case refused[] = {
        {"data", [&] { cache->setData(bytes("x"), ExpiringCache::kIndexFileName, 100); }},
        {"string", [&] { cache->setString("x", ExpiringCache::kIndexFileName, 100); }},
        {"copy", [&] { cache->copyFilePath(source.path() / "in", ExpiringCache::kIndexFileName, 100); }},
        {"remove", [&] { cache->removeCacheForKey(ExpiringCache::kIndexFileName); }},
    };
    for (const Case& c : refused) {
        c.store();
        dispatch::drain();
        // Gives a delayed save time to happen. Without this step, an entry wrongly added in memory
        // would not have reached the file yet and the comparison would pass too early.
        clock.advance(1);
        EXPECT_EQ(fd::readFile(dir / ExpiringCache::kIndexFileName).value(), index) << c.key;
    }

    const char* const pathLike[] = {"../x", "/etc/y", "a/../../b", "..", ""};
    for (const char* key : pathLike) {
        cache->setString("inside", key, 100);
        dispatch::drain();
        const auto path = cache->pathForKey(key);
        EXPECT_EQ(path.parent_path(), dir) << key;
        // The file name is the hex digest of the key, so separators and dots in a key cannot reach
        // the path. The key "../x" ends up as a file of hex digits directly inside the cache
        // directory.
        EXPECT_EQ(path.filename(), sec::hexDigest(sec::DigestAlgorithm::SHA256, std::string_view(key))) << key;
        EXPECT_EQ(cache->stringForKey(key), "inside") << key;
    }
    // This is where "../x" would have been written had the key been joined to the directory as it
    // is.
    EXPECT_FALSE(fd::fileExists(dir.parent_path() / "x"));

    cache->copyFilePath(source.path() / "in", "copied", 100);
    // Read without a drain in between, unlike after the stores above: the copy is in place when
    // the call returns.
    EXPECT_EQ(cache->stringForKey("copied"), "copied");
    // A missing source still sets the entry, which then answers nothing.
    cache->copyFilePath(source.path() / "missing", "absent", 100);
    EXPECT_FALSE(cache->hasCacheForKey("absent"));
}

// Each change starts the wait again. The file is still missing 0.25 s after the second change and
// present at 0.35 s. A wait counted from the first change would already have run out at 0.45 s, so
// the first check tells the two apart.
TEST_F(ExpiringCacheTest, TheIndexIsWrittenOnceAfterTheLastChange)
{
    auto cache = fd::make<ExpiringCache>();
    const auto indexPath = ExpiringCache::cacheDirectory() / ExpiringCache::kIndexFileName;
    cache->setString("1", "first", 100);
    clock.advance(0.2);
    cache->setString("2", "second", 100);
    clock.advance(0.25);
    // 0.45 s after the first change, 0.25 s after the last: not yet.
    EXPECT_FALSE(fd::fileExists(indexPath));
    clock.advance(0.1);
    ASSERT_TRUE(fd::fileExists(indexPath));
    const fd::Value index = readIndex();
    EXPECT_EQ(index.size(), 2u);
    ASSERT_TRUE(index["second"].isDate());
    // The index maps each key to the date it expires. Both entries got 100 s but were stored 0.2 s
    // apart, so their dates differ by the same 0.2; the tolerance covers rounding in the stored
    // dates.
    EXPECT_NEAR(index["second"].asDate().timeIntervalSince(index["first"].asDate()), 0.2, 1e-3);
}

TEST_F(ExpiringCacheTest, ARestartPurgesExpiredFilesButKeepsTheirKeys)
{
    {
        auto cache = fd::make<ExpiringCache>();
        cache->setString("short", "short", 10);
        cache->setString("long", "long", 100);
        dispatch::drain();
        // The clock does not move inside this block, so the delayed save would not have run before
        // the cache goes away. Saving by hand leaves the index the next instance reads.
        cache->saveCacheDictionary();
    }
    // Between the two intervals: 20 is past the 10 of "short" and well within the 100 of "long".
    clock.advance(20);
    // Creating the cache is what purges: the file of "short" is gone before any method is called
    // on the new instance.
    auto cache = fd::make<ExpiringCache>();
    EXPECT_FALSE(fd::fileExists(cache->pathForKey("short")));
    EXPECT_FALSE(cache->hasCacheForKey("short"));
    EXPECT_TRUE(readIndex().contains("short"));
    EXPECT_EQ(cache->stringForKey("long"), "long");

    // A broken index starts the cache empty.
    ASSERT_TRUE(fd::writeFileAtomically(ExpiringCache::cacheDirectory() / ExpiringCache::kIndexFileName,
                                        std::string_view("not a list")));
    auto fresh = fd::make<ExpiringCache>();
    // The entry for "long" had 80 s left and nothing removed its file. It is lost because an entry
    // without a date in the index counts as not cached.
    EXPECT_FALSE(fresh->hasCacheForKey("long"));
}

// The loader uses the shared cache: one home for the suite.
class UrlImageLoaderTest : public ::testing::Test {
protected:
    // Set up once for the suite, because the shared loader and its cache outlive a single test.
    // Cached pictures therefore carry over between tests, and each test has to use paths of its
    // own to start with an unknown URL.
    static void SetUpTestSuite()
    {
        home_ = new tov::testing::TestHome;
        server_ = new tov::testing::LoopbackServer;
        // Replies by the start of the path, so a test can make up new URLs of a kind by changing
        // the rest: "/wide" gives a picture 40 wide, "/huge" a reply that is too long, anything
        // else a page.
        server_->setHandler([](const tov::testing::LoopbackServer::Received& request) {
            using Server = tov::testing::LoopbackServer;
            if (request.target.starts_with("/wide")) {
                auto png = urlimage_test::pngBytes(40);
                return Server::Script{Server::Action::Reply,
                                      Server::response(200, std::string_view((const char*)png.data(), png.size()),
                                                       {{"Content-Type", "image/png"}})};
            }
            // Declares a length one byte over the bound but sends two bytes. The length in the
            // header is enough to make the download fail, so no large body has to be sent.
            if (request.target.starts_with("/huge"))
                return Server::Script{Server::Action::Reply,
                                      "HTTP/1.1 200 OK\r\nContent-Length: " +
                                          std::to_string(net::kDefaultMaximumBodyLength + 1) +
                                          "\r\nConnection: close\r\n\r\nxx"};
            // The status is 200, so a failure for these paths can come only from the loader
            // looking at the bytes.
            return Server::Script{Server::Action::Reply, Server::response(200, "<html>error</html>")};
        });
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete home_;
    }

    static fd::URL url(std::string_view path) { return fd::URL::parse(server_->url(path)).value(); }
    // Counts requests with exactly this target. Together with paths used by one test alone, it
    // tells how many downloads that test caused.
    std::size_t requestsFor(std::string_view path) const
    {
        std::size_t n = 0;
        for (const auto& r : server_->received())
            n += r.target == path;
        return n;
    }
    // The start is 0.01 s away on the virtual clock; the reply comes in real time.
    bool settle(const std::function<bool()>& done)
    {
        clock.advance(UrlImageLoader::kStartDelay);
        return tov::testing::runMainLoopUntil(done);
    }

    static tov::testing::TestHome* home_;
    static tov::testing::LoopbackServer* server_;
    dispatch::VirtualClock clock;
    // Kept for the whole test, because the checks compare a view's picture with this very object
    // to see that nothing replaced it.
    fd::Ref<gfx::Image> placeholder = gfx::Image::filled(gfx::Size{1, 1}, gfx::Rgba8{0, 0, 0, 255});
};

tov::testing::TestHome* UrlImageLoaderTest::home_ = nullptr;
tov::testing::LoopbackServer* UrlImageLoaderTest::server_ = nullptr;

namespace urlimage_test {

// Serves as the delegate of views and buttons alike, so a test can wait for one total however the
// pictures are shown.
struct Recorder : UrlImageViewDelegate, UrlImageButtonDelegate {
    int loaded = 0;
    std::vector<fd::Error> failures;
    void imageViewLoadedImage(UrlImageView&) override { ++loaded; }
    void imageViewFailedToLoadImage(UrlImageView&, const fd::Error& error) override { failures.push_back(error); }
    void imageButtonLoadedImage(UrlImageButton&) override { ++loaded; }
    void imageButtonFailedToLoadImage(UrlImageButton&, const fd::Error& error) override
    {
        failures.push_back(error);
    }
};

} // namespace urlimage_test

using urlimage_test::Recorder;

TEST_F(UrlImageLoaderTest, ViewsOfOneUrlShareOneDownload)
{
    auto recorder = std::make_shared<Recorder>();
    auto first = fd::make<UrlImageView>(placeholder, recorder);
    auto second = fd::make<UrlImageView>(placeholder, recorder);
    auto button = fd::make<UrlImageButton>(placeholder, recorder);
    const fd::URL shared = url("/wide-shared.png");
    first->setImageURL(shared);
    second->setImageURL(shared);
    // All three ask before the clock moves, so the download has not started when the second and
    // third join it.
    button->setImageURL(shared);
    EXPECT_EQ(first->image(), placeholder);
    // A URL counts as loading from the moment it is asked for, already during the start delay.
    EXPECT_TRUE(UrlImageLoader::sharedImageLoader()->isLoadingImageURL(shared));
    ASSERT_TRUE(settle([&] { return recorder->loaded == 3; }));
    EXPECT_EQ(requestsFor("/wide-shared.png"), 1u);
    EXPECT_EQ(first->image()->size().width, 40);
    EXPECT_EQ(second->image()->size().width, 40);
    EXPECT_EQ(button->imageForState(ui::UIControlState::Normal)->size().width, 40);
    EXPECT_FALSE(UrlImageLoader::sharedImageLoader()->isLoadingImageURL(shared));
    const auto headers = server_->received().back().headers;
    EXPECT_EQ(net::headerValue(headers, "Accept-Encoding"), "gzip");

    // Cached now: the view shows it at once and tells its delegate; the button does not tell.
    dispatch::drain();
    EXPECT_TRUE(UrlImageLoader::sharedImageLoader()->hasLoadedImageURL(shared));
    auto later = fd::make<UrlImageView>(placeholder, recorder);
    later->setImageURL(shared);
    EXPECT_EQ(later->image()->size().width, 40);
    // No settle comes before this check: a cached picture is set, and the view's delegate told,
    // inside the call that sets the URL.
    EXPECT_EQ(recorder->loaded, 4);
    auto laterButton = fd::make<UrlImageButton>(placeholder, recorder);
    laterButton->setImageURL(shared);
    EXPECT_EQ(laterButton->imageForState(ui::UIControlState::Normal)->size().width, 40);
    EXPECT_EQ(recorder->loaded, 4);
    EXPECT_EQ(requestsFor("/wide-shared.png"), 1u);

    // Clearing the URL shows the placeholder again.
    later->setImageURL(std::nullopt);
    EXPECT_EQ(later->image(), placeholder);
}

TEST_F(UrlImageLoaderTest, BytesThatAreNoPictureFailWith406AndAreNotCached)
{
    auto recorder = std::make_shared<Recorder>();
    auto view = fd::make<UrlImageView>(placeholder, recorder);
    const fd::URL page = url("/page.html");
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        // Clears the URL so that the second round sets it anew and asks for the page again instead
        // of staying with the failed one.
        view->setImageURL(std::nullopt);
        view->setImageURL(page);
        ASSERT_TRUE(settle([&] { return recorder->failures.size() == attempt; }));
        // The server answered 200, so this code is the loader's own. The error's domain is the
        // host without the port.
        EXPECT_EQ(recorder->failures.back().code(), 406);
        EXPECT_EQ(recorder->failures.back().domain(), "127.0.0.1");
        EXPECT_EQ(view->image(), placeholder);
        EXPECT_FALSE(UrlImageLoader::sharedImageLoader()->hasLoadedImageURL(page));
        // One request per round shows that a failure is not remembered: the next attempt goes back
        // to the server.
        EXPECT_EQ(requestsFor("/page.html"), attempt);
    }
    EXPECT_EQ(recorder->loaded, 0);
}

TEST_F(UrlImageLoaderTest, ADownloadPastTheBoundFails)
{
    auto recorder = std::make_shared<Recorder>();
    auto button = fd::make<UrlImageButton>(placeholder, recorder);
    button->setImageURL(url("/huge.png"));
    ASSERT_TRUE(settle([&] { return !recorder->failures.empty(); }));
    EXPECT_EQ(recorder->failures[0].code(), long(net::URLErrorCode::DataLengthExceedsMaximum));
    EXPECT_EQ(button->imageForState(ui::UIControlState::Normal), placeholder);
    // Runs queued cache writes first; the check for an uncached URL would otherwise hold merely
    // because a write was still waiting.
    dispatch::drain();
    EXPECT_FALSE(UrlImageLoader::sharedImageLoader()->hasLoadedImageURL(url("/huge.png")));
}

TEST_F(UrlImageLoaderTest, AViewShowsOnlyItsCurrentUrlAndCancelStopsTheStart)
{
    auto recorder = std::make_shared<Recorder>();
    auto view = fd::make<UrlImageView>(placeholder, recorder);
    auto other = fd::make<UrlImageView>(placeholder, recorder);
    view->setImageURL(url("/wide-old.png"));
    other->setImageURL(url("/wide-old.png"));
    view->setImageURL(url("/page-new.html"));
    // Two views asked for the old picture but one moved on, so exactly one load and one failure
    // are due. A view still listening to its old URL would make the count of loads 2.
    ASSERT_TRUE(settle([&] { return recorder->loaded == 1 && recorder->failures.size() == 1; }));
    // The old picture reached the view that still shows it, not the one that moved on.
    EXPECT_EQ(other->image()->size().width, 40);
    EXPECT_EQ(view->image(), placeholder);

    view->setImageURL(url("/wide-cancelled.png"));
    // Cancelled within the start delay, before a request has gone out, and no other view wants
    // this URL, so the load is dropped altogether.
    view->cancelImageLoad();
    EXPECT_FALSE(UrlImageLoader::sharedImageLoader()->isLoadingImageURL(url("/wide-cancelled.png")));
    clock.advance(1);
    // The condition stays false on purpose and the result is not used: the loop runs for a full
    // second of real time, so that a request sent in spite of the cancel would reach the server
    // and be counted.
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(requestsFor("/wide-cancelled.png"), 0u);
    EXPECT_EQ(recorder->loaded, 1);
}

// Needs neither server nor cache, because keys and names are worked out from the URL alone. Views
// that ask for equal URLs must arrive at the same key, even when each parsed its own copy.
TEST(UrlImageKeys, KeysAndNotificationNamesFollowTheUrl)
{
    const fd::URL a = fd::URL::parse("http://h/a.png").value();
    const fd::URL b = fd::URL::parse("http://h/b.png").value();
    const std::string key = UrlImageLoader::cacheKeyForURL(a);
    EXPECT_TRUE(key.starts_with("UrlImageLoader-"));
    EXPECT_EQ(key.size(), std::string("UrlImageLoader-").size() + 32);
    EXPECT_NE(key, UrlImageLoader::cacheKeyForURL(b));
    EXPECT_EQ(key, UrlImageLoader::cacheKeyForURL(fd::URL::parse("http://h/a.png").value()));
    // A style adds a part after the plain key, so styled versions of one picture are stored apart
    // from each other and from the unstyled one.
    EXPECT_TRUE(UrlImageLoader::cacheKeyForURL(a, "round").starts_with(key + "-"));
    EXPECT_NE(UrlImageLoader::cacheKeyForURL(a, "round"), UrlImageLoader::cacheKeyForURL(a, "square"));
    // The name contains the key, so an observer registers for one URL and is not called for
    // others; loaded and failed differ in the prefix.
    EXPECT_EQ(UrlImageLoader::loadedNotificationName(a), "kUrlImageLoaderNotificationLoaded-" + key);
    EXPECT_EQ(UrlImageLoader::loadFailedNotificationName(a), "kUrlImageLoaderNotificationLoadFailed-" + key);
}
