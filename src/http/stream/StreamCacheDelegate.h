// The download cache a stream HTTP request consults (StreamDownloadCache is
// the one there is).
#pragma once

#include "network/HTTPHeaders.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tov::fd {
class URL;
}

namespace tov {

class StreamHTTPRequest;

// Cache policy bits of a request and a cache.
enum StreamCachePolicy : int {
    kStreamUseDefaultCachePolicy = 0,
    kStreamDoNotReadFromCacheCachePolicy = 1,
    kStreamDoNotWriteToCacheCachePolicy = 2,
    kStreamAskServerIfModifiedWhenStaleCachePolicy = 4,
    kStreamAskServerIfModifiedCachePolicy = 8,
    kStreamOnlyLoadIfNotCachedCachePolicy = 16,
    kStreamDontLoadCachePolicy = 32,
    kStreamFallbackToCacheIfLoadFailsCachePolicy = 64,
};

// Storage policy: 0 for the session, anything else permanent.
enum StreamCacheStoragePolicy : int {
    kStreamCacheForSessionDurationCacheStoragePolicy = 0,
    kStreamCachePermanentlyCacheStoragePolicy = 1,
};

class StreamCacheDelegate {
public:
    virtual ~StreamCacheDelegate() = default;

    virtual int defaultCachePolicy() = 0;
    virtual bool canUseCachedDataForRequest(StreamHTTPRequest& request) = 0;
    virtual std::optional<net::HTTPHeaderFields> cachedResponseHeadersForURL(const fd::URL& url) = 0;
    virtual std::optional<std::vector<std::uint8_t>> cachedResponseDataForURL(const fd::URL& url) = 0;
    virtual std::optional<std::filesystem::path> pathToCachedResponseDataForURL(const fd::URL& url) = 0;
    virtual std::optional<std::filesystem::path> pathToStoreCachedResponseDataForRequest(StreamHTTPRequest& request) = 0;
    virtual void updateExpiryForRequest(StreamHTTPRequest& request, double maxAge) = 0;
    virtual void storeResponseForRequest(StreamHTTPRequest& request, double maxAge) = 0;
    // Empties the store of a storage policy.
    virtual void clearCachedResponsesForStoragePolicy(int storagePolicy) = 0;
};

} // namespace tov
