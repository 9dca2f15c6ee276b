// The on-disk cache of whole responses: headers and body under the MD5 of
// the URL, in a session store (emptied when the storage path is set and when
// the request library's session is cleared) and a permanent store. Expiry
// comes from the server's caching headers; Etag and Last-Modified tell
// whether stored data is still current.
//
// Files are written to a temporary name and renamed, so a reader never sees
// half an entry. A reply whose Cache-Control says "no-store" anywhere is not
// kept; one whose Cache-Control or Pragma is exactly "no-cache" neither.
//
// One recursive lock makes every operation atomic; the cache is shared by all
// requests. Caches given the same lock serialise with each other too.
#pragma once

#include "foundation/Date.h"
#include "foundation/Error.h"
#include "http/stream/StreamCacheDelegate.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

// Error domains of the cache's directory failures (the names of what failed).
inline constexpr const char* kStreamCacheFileExistsAtCachePath = "FileExistsAtCachePath";
inline constexpr const char* kStreamCacheFailedToCreateCacheDirectory = "FailedToCreateCacheDirectory";
inline constexpr const char* kStreamCacheFailedToTraverseCacheDirectory = "FailedToTraverseCacheDirectory";
inline constexpr const char* kStreamCacheFailedToRemoveCacheFile = "FailedToRemoveCacheFile";

class StreamDownloadCache : public StreamCacheDelegate {
public:
    // The process's cache, its storage path the caches folder plus "StreamHTTPRequestCache".
    static const std::shared_ptr<StreamDownloadCache>& sharedCache();

    StreamDownloadCache();

    std::optional<std::filesystem::path> storagePath() const;
    // Clears the old path's session store, makes the folders of the new one
    // and clears its session store; an error (in one of the domains above)
    // when a folder cannot be made.
    fd::ErrorOr<void> setStoragePath(const std::filesystem::path& path);
    void setDefaultCachePolicy(int policy);
    bool shouldRespectCacheControlHeaders() const;
    void setShouldRespectCacheControlHeaders(bool respect);

    std::optional<fd::Date> expiryDateForRequest(StreamHTTPRequest& request, double maxAge);
    void removeCachedDataForRequest(StreamHTTPRequest& request);
    bool isCachedDataCurrentForRequest(StreamHTTPRequest& request);
    void removeCachedDataForURL(const fd::URL& url);
    std::optional<std::filesystem::path> pathToCachedResponseHeadersForURL(const fd::URL& url);
    std::optional<std::filesystem::path> pathToStoreCachedResponseHeadersForRequest(StreamHTTPRequest& request);

    // ---- StreamCacheDelegate ------------------------------------------------------
    int defaultCachePolicy() override;
    bool canUseCachedDataForRequest(StreamHTTPRequest& request) override;
    std::optional<net::HTTPHeaderFields> cachedResponseHeadersForURL(const fd::URL& url) override;
    std::optional<std::vector<std::uint8_t>> cachedResponseDataForURL(const fd::URL& url) override;
    std::optional<std::filesystem::path> pathToCachedResponseDataForURL(const fd::URL& url) override;
    std::optional<std::filesystem::path> pathToStoreCachedResponseDataForRequest(StreamHTTPRequest& request) override;
    void updateExpiryForRequest(StreamHTTPRequest& request, double maxAge) override;
    void storeResponseForRequest(StreamHTTPRequest& request, double maxAge) override;
    void clearCachedResponsesForStoragePolicy(int storagePolicy) override;
    // The same, answering why a store could not be emptied.
    fd::ErrorOr<void> clearStore(int storagePolicy);

    static bool serverAllowsResponseCachingForRequest(StreamHTTPRequest& request);
    // 32 upper-case hexadecimal digits of the MD5 of the URL (one trailing "/" removed).
    static std::string keyForURL(const fd::URL& url);
    // The max-age of a Cache-Control value (any case); 0 when none is readable.
    static double maxAgeFromCacheControl(std::string_view cacheControl);

    // The lock every operation holds for its whole run; a new one per cache.
    std::shared_ptr<std::recursive_mutex> accessLock() const { return accessLock_.load(); }
    void setAccessLock(std::shared_ptr<std::recursive_mutex> lock);

private:
    struct AccessGuard {
        std::shared_ptr<std::recursive_mutex> mutex;
        std::unique_lock<std::recursive_mutex> lock;
    };
    // Holds the current access lock (kept alive while held, even if replaced).
    AccessGuard lockAccess() const;

    std::optional<std::filesystem::path> storeFolder(int storagePolicy) const;
    std::optional<std::filesystem::path> findFile(const fd::URL& url, const std::string& fileName) const;
    static std::string dataFileName(const fd::URL& url);
    std::optional<fd::Value> storedHeaders(const fd::URL& url);

    std::atomic<std::shared_ptr<std::recursive_mutex>> accessLock_{std::make_shared<std::recursive_mutex>()};
    std::optional<std::filesystem::path> storagePath_;
    int defaultCachePolicy_ = kStreamAskServerIfModifiedWhenStaleCachePolicy;
    bool shouldRespectCacheControlHeaders_ = true;
};

} // namespace tov
