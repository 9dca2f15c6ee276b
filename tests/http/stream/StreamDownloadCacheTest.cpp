// The download cache: keys and file names, which replies are kept and for
// how long, answers from the cache without the network, revalidation with
// Etag (304), falling back to the cache, and files written whole.
#include "StreamPeers.h"

#include "dispatch/Clock.h"
#include "foundation/FileUtil.h"
#include "foundation/PropertyList.h"
#include "http/stream/StreamDownloadCache.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tov;
using tov::testing::LoopbackServer;
using tov::testing::runRequest;
using tov::testing::streamPeers;
using tov::testing::text;

namespace {

// The parse result is dereferenced unchecked, so callers must pass only text that is known to be a
// valid URL.
fd::URL url(std::string_view text)
{
    return *fd::URL::parse(text);
}

// Gives each test a new cache in its own temporary directory, so no stored reply carries over. The
// path is set in SetUp because ASSERT macros cannot be used in a constructor.
class StreamDownloadCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cache->setStoragePath(dir.path() / "cache")); }

    // Builds a request tied to this cache without starting it. With policy 0 the tests below see a
    // fresh entry answered from the store and a stale one taken back to the server.
    fd::Ref<StreamHTTPRequest> cached(const std::string& target, int policy = 0)
    {
        return StreamHTTPRequest::requestWithURL(url(target), cache, policy);
    }

    // Declared before the cache, so it is destroyed after the fixture's own reference to the cache
    // is released.
    tov::testing::TempDir dir;
    std::shared_ptr<StreamDownloadCache> cache = std::make_shared<StreamDownloadCache>();
};

} // namespace

// Works out keys and paths only; none of these requests is run. A trailing slash does not change
// the key, while a query does.
TEST_F(StreamDownloadCacheTest, KeysAndFileNames)
{
    EXPECT_EQ(StreamDownloadCache::keyForURL(url("http://h/a/")), StreamDownloadCache::keyForURL(url("http://h/a")));
    EXPECT_NE(StreamDownloadCache::keyForURL(url("http://h/a?x=1")), StreamDownloadCache::keyForURL(url("http://h/a")));
    // The literal pins the key itself. A change in how it is derived would make files that are
    // already stored impossible to find, and comparing two computed keys would not show that.
    EXPECT_EQ(StreamDownloadCache::keyForURL(url("http://h/a")), "2CE7276502725C281E6D5AE4E55AED55");
    auto png = cached("http://h/img/logo.png");
    auto root = cached("http://h/");
    // Percent-decoded, the last part reads "a.../x", so a naive extension would carry dots and a
    // slash into the file name. The file must stay directly in SessionStore and fall back to
    // ".html", as the root URL does.
    auto odd = cached("http://h/a.%2E%2E%2Fx");
    EXPECT_EQ(cache->pathToStoreCachedResponseDataForRequest(*png)->filename(),
              StreamDownloadCache::keyForURL(url("http://h/img/logo.png")) + ".png");
    EXPECT_EQ(cache->pathToStoreCachedResponseDataForRequest(*root)->extension(), ".html");
    EXPECT_EQ(cache->pathToStoreCachedResponseDataForRequest(*odd)->parent_path(), dir.path() / "cache" / "SessionStore");
    EXPECT_EQ(cache->pathToStoreCachedResponseDataForRequest(*odd)->extension(), ".html");
    // The path is worked out on each call, so changing the policy of the same request moves its
    // file to the other store.
    png->setCacheStoragePolicy(kStreamCachePermanentlyCacheStoragePolicy);
    EXPECT_EQ(cache->pathToStoreCachedResponseDataForRequest(*png)->parent_path(), dir.path() / "cache" / "PermanentStore");

    // Zero is not stored as a policy of its own; it selects the standard one.
    cache->setDefaultCachePolicy(0);
    EXPECT_EQ(cache->defaultCachePolicy(), kStreamAskServerIfModifiedWhenStaleCachePolicy);
    // The directive is found whatever its case and with spaces around the equals sign. A missing
    // or unreadable number gives 0, the same result as an explicit max-age=0.
    EXPECT_EQ(StreamDownloadCache::maxAgeFromCacheControl("Public, MAX-AGE = 60"), 60);
    EXPECT_EQ(StreamDownloadCache::maxAgeFromCacheControl("no-cache"), 0);
    EXPECT_EQ(StreamDownloadCache::maxAgeFromCacheControl("max-age=oops"), 0);
}

// Judges each reply by whether headers can be found in the cache afterwards, not by what the
// request reports.
TEST_F(StreamDownloadCacheTest, WhichRepliesAreKept)
{
    auto& peers = streamPeers();
    struct Case {
        const char* path;
        bool kept;
    };
    const Case cases[] = {
        {"/cache/fresh/page.txt", true},
        {"/cache/nocache-maxage/page.txt", true}, // not exactly "no-cache"
        {"/cache/nocache/page.txt", false},
        {"/cache/nostore/page.txt", false},       // "no-store" anywhere
        {"/cache/pragma/page.txt", false},
        {"/static/missing.txt", false},           // 404
    };
    for (const Case& c : cases) {
        auto request = cached(peers.plain + c.path);
        runRequest(request);
        EXPECT_EQ(cache->cachedResponseHeadersForURL(url(peers.plain + c.path)).has_value(), c.kept) << c.path;
    }
    // A 206 is never kept either.
    LoopbackServer server;
    // The reply holds 4 of 9 bytes. Kept under the page's key, it would later be handed out as the
    // whole page.
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(206, "part", {{"Content-Range", "bytes 0-3/9"}})});
    auto partial = cached(server.url("/partial"));
    runRequest(partial);
    EXPECT_FALSE(cache->cachedResponseHeadersForURL(url(server.url("/partial"))));
}

// Follows one entry through its life: stored for 60 seconds, answered locally while fresh, then
// fetched again at 61.
TEST_F(StreamDownloadCacheTest, AFreshEntryAnswersWithoutTheNetwork)
{
    // Has to exist before the first request. The stored expiry and the later reading of the
    // current time then come from a clock that stands still between steps, which is what lets the
    // expiry below be compared exactly.
    dispatch::VirtualClock clock;
    LoopbackServer server;
    server.push({LoopbackServer::Action::Reply,
                 LoopbackServer::response(200, "cached body", {{"Cache-Control", "max-age=60"}, {"Content-Type", "text/plain; charset=utf-8"}})});
    auto first = cached(server.url("/page"));
    ASSERT_EQ(runRequest(first).completions, 1);
    // Reads the stored file directly, because the status and expiry are kept in it beside the
    // server's own fields. An answer from the cache needs both and has no status line to take them
    // from.
    auto headers = fd::PropertyList::readFromFile(*cache->pathToCachedResponseHeadersForURL(url(server.url("/page"))));
    ASSERT_TRUE(headers);
    EXPECT_EQ((*headers)[kStreamCachedStatusCodeHeader].intValue(), 200);
    EXPECT_DOUBLE_EQ((*headers)[kStreamCachedExpiresHeader].doubleValue(), fd::Date::now().secondsSince1970 + 60);

    auto second = cached(server.url("/page"));
    ASSERT_EQ(runRequest(second).completions, 1);
    EXPECT_TRUE(second->didUseCachedResponse());
    EXPECT_EQ(second->responseStatusCode(), 200);
    EXPECT_EQ(text(second->responseData()), "cached body");
    // The encoding comes from the Content-Type that was stored with the first reply.
    EXPECT_EQ(second->responseEncoding(), fd::kUTF8StringEncoding);
    EXPECT_EQ(server.received().size(), 1u); // no stream was opened

    clock.advance(61); // stale: the server is asked again
    // The script must be queued before the request runs. The count of 2 below then proves that the
    // stale entry led back to the server.
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "new body", {{"Cache-Control", "max-age=60"}})});
    auto third = cached(server.url("/page"));
    ASSERT_EQ(runRequest(third).completions, 1);
    EXPECT_FALSE(third->didUseCachedResponse());
    EXPECT_EQ(text(third->responseData()), "new body");
    EXPECT_EQ(server.received().size(), 2u);
}

// The first request stores the page with its tag. The second is answered with 304 and no body, so
// its status and text have to come from the stored copy.
TEST_F(StreamDownloadCacheTest, AStaleEntryIsRevalidatedWithItsEtag)
{
    auto& peers = streamPeers();
    const std::string target = peers.plain + "/cache/stale/page.txt";
    auto first = cached(target);
    ASSERT_EQ(runRequest(first).completions, 1);
    ASSERT_TRUE(cache->cachedResponseHeadersForURL(url(target)));
    auto etag = net::headerValue(first->responseHeaders(), "ETag");
    // Without a tag in the first reply the second request would have none to send, and the test
    // would no longer cover revalidation by tag.
    ASSERT_TRUE(etag);

    // Keep the entry current by the server's word (304) only.
    auto second = cached(target);
    ASSERT_EQ(runRequest(second).completions, 1);
    EXPECT_EQ(second->responseStatusCode(), 200); // the cached status, after nginx's 304
    EXPECT_TRUE(second->didUseCachedResponse());
    EXPECT_EQ(text(second->responseData()), "cached stale");
}

// Checks the stored form of a compressed reply first, then the fallback when a load fails, and
// last the clearing of the session store.
TEST_F(StreamDownloadCacheTest, CompressedRepliesAreKeptInflatedAndFailuresFallBack)
{
    auto& peers = streamPeers();
    const std::string target = peers.plain + "/gzip/text.txt";
    auto first = cached(target, kStreamOnlyLoadIfNotCachedCachePolicy);
    ASSERT_EQ(runRequest(first).completions, 1);
    auto stored = cache->cachedResponseHeadersForURL(url(target));
    ASSERT_TRUE(stored);
    // The body is stored inflated, so this field has to go. Left in place, it would describe plain
    // text as compressed.
    EXPECT_FALSE(net::headerValue(*stored, "Content-Encoding"));
    EXPECT_EQ(text(cache->cachedResponseDataForURL(url(target))), peers.textFile);

    // Files are complete under their names: nothing else is left in the store.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "cache" / "SessionStore")) {
        ++files;
        EXPECT_TRUE(entry.path().extension() == ".cachedheaders" || entry.path().extension() == ".txt") << entry.path();
    }
    EXPECT_EQ(files, 2u);

    // The server is gone: a request that may fall back gets the cached copy.
    LoopbackServer gone;
    // With max-age=0 the copy is kept but is stale at once, so the fallback below is shown to
    // accept a copy that is past its time.
    gone.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "keep", {{"Cache-Control", "max-age=0"}})});
    auto keep = cached(gone.url("/k"));
    ASSERT_EQ(runRequest(keep).completions, 1);
    // The next connection is reset instead of answered. The request must still end with a normal
    // completion, served from the stored copy.
    gone.push({LoopbackServer::Action::Reset, {}});
    auto fallback = cached(gone.url("/k"), kStreamFallbackToCacheIfLoadFailsCachePolicy);
    auto outcome = runRequest(fallback);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_TRUE(fallback->didUseCachedResponse());
    EXPECT_EQ(text(fallback->responseData()), "keep");

    // clearSession is static and works on the default cache, so this cache is installed just for
    // the call. It is taken out again so that later tests do not run with it.
    StreamHTTPRequest::setDefaultCache(cache);
    StreamHTTPRequest::clearSession(); // empties the session store
    StreamHTTPRequest::setDefaultCache(nullptr);
    EXPECT_FALSE(cache->cachedResponseHeadersForURL(url(target)));
}

// A hard link is a second name for the same file. Writing in place would change what the link
// shows, while a rename moves only the stored name to a new file and leaves the link on the old
// bytes.
TEST_F(StreamDownloadCacheTest, StoredFilesAreReplacedWholeByRename)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Reply,
                 LoopbackServer::response(200, "first body", {{"Cache-Control", "max-age=60"}})});
    server.push({LoopbackServer::Action::Reply,
                 LoopbackServer::response(200, "second, longer body", {{"Cache-Control", "max-age=60"}})});
    const std::string target = server.url("/page.txt");
    ASSERT_EQ(runRequest(cached(target)).completions, 1);
    auto data = cache->pathToCachedResponseDataForURL(url(target));
    auto headers = cache->pathToCachedResponseHeadersForURL(url(target));
    ASSERT_TRUE(data && headers);
    // Links to the stored files: a reader that opened them keeps seeing them whole.
    auto oldData = dir.path() / "old-data";
    auto oldHeaders = dir.path() / "old-headers";
    std::filesystem::create_hard_link(*data, oldData);
    std::filesystem::create_hard_link(*headers, oldHeaders);
    auto contents = [](const std::filesystem::path& path) {
        auto bytes = fd::readFile(path);
        return bytes ? *bytes : std::string();
    };
    // Read before the second request, since the comparison needs the bytes as they were then.
    auto headersBefore = contents(oldHeaders);

    // The entry is still fresh for 60 seconds, so a request with the usual policy would be
    // answered from the cache and nothing would be rewritten.
    ASSERT_EQ(runRequest(cached(target, kStreamDoNotReadFromCacheCachePolicy)).completions, 1);
    EXPECT_EQ(contents(*data), "second, longer body");
    EXPECT_EQ(contents(oldData), "first body"); // a new file took the name
    // An unreadable file also gives an empty string, and two failed reads would pass the next
    // comparison.
    EXPECT_FALSE(headersBefore.empty());
    EXPECT_EQ(contents(oldHeaders), headersBefore);
    EXPECT_FALSE(std::filesystem::equivalent(*data, oldData));
    EXPECT_FALSE(std::filesystem::equivalent(*headers, oldHeaders));
    for (const auto& entry : std::filesystem::directory_iterator(data->parent_path()))
        EXPECT_TRUE(entry.path() == *data || entry.path() == *headers) << entry.path(); // no temporary left
}

// Covers caches that share a lock but not their settings: the second cache still has no storage
// path at the end.
TEST_F(StreamDownloadCacheTest, CachesGivenOneLockShareIt)
{
    auto other = std::make_shared<StreamDownloadCache>();
    EXPECT_NE(other->accessLock(), cache->accessLock()); // a new lock each
    other->setAccessLock(cache->accessLock());
    EXPECT_EQ(other->accessLock(), cache->accessLock());
    other->setAccessLock(nullptr); // no lock at all is refused
    ASSERT_TRUE(other->accessLock());

    // Holding the lock keeps other threads out; the holder itself goes on (recursive).
    std::unique_lock held(*cache->accessLock());
    bool othersWait = false;
    // The attempt has to come from another thread, because a recursive lock would let its holder
    // in again. Joining at once means the flag is written before it is read.
    std::thread([&] {
        othersWait = !other->accessLock()->try_lock();
    }).join();
    EXPECT_TRUE(othersWait);
    EXPECT_EQ(other->storagePath(), std::nullopt);
    EXPECT_EQ(cache->storagePath(), dir.path() / "cache");
}
