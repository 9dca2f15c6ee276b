// The download cache's stores, files and rules.
#include "http/stream/StreamDownloadCache.h"

#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/Text.h"
#include "foundation/URL.h"
#include "http/stream/StreamHTTPRequest.h"
#include "security/Digest.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace tov {

namespace {

// Keeps HTTP responses on disk as two files, a body and a property list of headers, named after a
// digest of the URL and placed in a session or a permanent folder. storeResponseForRequest()
// writes the pair, the lookups search both folders, and canUseCachedDataForRequest() weighs the
// request's policy bits and, where needed, the entry's freshness. setStoragePath() must come
// first; until then lookups find nothing and stores do nothing. Settings and files are guarded by
// one recursive lock, so methods holding it can call each other.
constexpr const char* kSessionStore = "SessionStore";
constexpr const char* kPermanentStore = "PermanentStore";

fd::Error cacheError(const char* name, const std::string& reason)
{
    return fd::Error::withDescription(name, 1, reason);
}

bool hasToken(std::string_view value, std::string_view token)
{
    // The pieces are views into this copy, so it must outlive the loop. The token has to be given
    // in lower case: "private, No-Store" matches "no-store", while "x-no-store" does not.
    std::string lower = fd::text::asciiLowercase(value);
    for (std::string_view piece : fd::text::split(lower, ",")) {
        piece = fd::text::trim(piece, fd::text::CharacterSet::Whitespace);
        // Cuts an argument off the name; with no '=' the position is npos and the piece stays
        // whole.
        piece = piece.substr(0, piece.find('='));
        if (fd::text::trim(piece, fd::text::CharacterSet::Whitespace) == token)
            return true;
    }
    return false;
}

std::optional<std::string> headerOf(const net::HTTPHeaderFields& headers, std::string_view name)
{
    return net::headerValue(headers, name);
}

// Copies a file to a temporary name beside the target, then renames it over.
bool copyFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The temporary file sits in the target's folder so that the rename stays on one file system
    // and replaces the target in a single step. The process id keeps two processes from sharing a
    // temporary name.
    std::filesystem::path temporary = to;
    temporary += ".tmp" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::copy_file(from, temporary, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    std::filesystem::rename(temporary, to, ec);
    if (ec)
        std::filesystem::remove(temporary, ec);
    return !ec;
}

} // namespace

const std::shared_ptr<StreamDownloadCache>& StreamDownloadCache::sharedCache()
{
    // Built once, on first use, even when several threads arrive together. An error from
    // setStoragePath() is not reported to the caller.
    static const std::shared_ptr<StreamDownloadCache> cache = [] {
        auto made = std::make_shared<StreamDownloadCache>();
        (void)made->setStoragePath(fd::cachesDirectory() / "StreamHTTPRequestCache");
        return made;
    }();
    return cache;
}

StreamDownloadCache::StreamDownloadCache() = default;

StreamDownloadCache::AccessGuard StreamDownloadCache::lockAccess() const
{
    // The guard carries the mutex's shared pointer along with the lock, so the mutex outlives the
    // guard's use of it even if setAccessLock() installs another meanwhile.
    auto mutex = accessLock_.load();
    std::unique_lock lock(*mutex);
    return {std::move(mutex), std::move(lock)};
}

void StreamDownloadCache::setAccessLock(std::shared_ptr<std::recursive_mutex> lock)
{
    // Null is ignored, so lockAccess() has a mutex to lock. The swap does not wait for calls
    // holding the old mutex, so install a shared lock before the cache is in use.
    if (lock)
        accessLock_.store(std::move(lock));
}

std::optional<std::filesystem::path> StreamDownloadCache::storagePath() const
{
    auto held = lockAccess();
    return storagePath_;
}

fd::ErrorOr<void> StreamDownloadCache::setStoragePath(const std::filesystem::path& path)
{
    // Empties the session store of the old path, so it must run before storagePath_ changes. On
    // the first call there is no path and nothing happens.
    auto held = lockAccess();
    (void)clearStore(kStreamCacheForSessionDurationCacheStoragePolicy);
    // Assigned before the folders are checked, so the new path remains set when an error is
    // returned below.
    storagePath_ = path;
    // The parent comes first, then the two stores inside it.
    for (const auto& folder : {path, path / kSessionStore, path / kPermanentStore}) {
        if (fd::fileExists(folder) && !fd::directoryExists(folder))
            return cacheError(kStreamCacheFileExistsAtCachePath, "Cannot create a directory for the cache at '" +
                                                                     folder.string() +
                                                                     "', because a file already exists");
        if (!fd::fileExists(folder)) {
            (void)fd::createDirectories(folder, 0700);
            // The folder's existence decides, not the result of creating it, so a folder that
            // another process made in between is accepted.
            if (!fd::directoryExists(folder))
                return cacheError(kStreamCacheFailedToCreateCacheDirectory,
                                  "Failed to create a directory for the cache at '" + folder.string() + "'");
        }
    }
    // Now storagePath_ is the new path, so this removes session files an earlier run left there.
    return clearStore(kStreamCacheForSessionDurationCacheStoragePolicy);
}

int StreamDownloadCache::defaultCachePolicy()
{
    auto held = lockAccess();
    return defaultCachePolicy_;
}

void StreamDownloadCache::setDefaultCachePolicy(int policy)
{
    auto held = lockAccess();
    // Zero means "use the default" and cannot itself be the default, so it becomes the policy that
    // asks the server when the entry is stale.
    defaultCachePolicy_ = policy == 0 ? kStreamAskServerIfModifiedWhenStaleCachePolicy : policy;
}

bool StreamDownloadCache::shouldRespectCacheControlHeaders() const
{
    auto held = lockAccess();
    return shouldRespectCacheControlHeaders_;
}

void StreamDownloadCache::setShouldRespectCacheControlHeaders(bool respect)
{
    auto held = lockAccess();
    shouldRespectCacheControlHeaders_ = respect;
}

std::string StreamDownloadCache::keyForURL(const fd::URL& url)
{
    std::string text = url.absoluteString();
    // One trailing slash is dropped, so paths "/a/" and "/a" share an entry. Changing how the key
    // is made would orphan the files already stored.
    if (text.ends_with('/'))
        text.pop_back();
    return fd::text::asciiUppercase(sec::hexDigest(sec::DigestAlgorithm::MD5, std::string_view(text)));
}

// The body's file name: the key and the URL's extension, "html" when there is
// none or it is more than a plain extension (it must not reach out of the store).
std::string StreamDownloadCache::dataFileName(const fd::URL& url)
{
    std::string extension = url.pathExtension();
    // The empty check is needed because all_of is true for an empty range. "mp3" is kept, while
    // "mp3;x" becomes "html". The cast avoids passing a negative char to isalnum, which is
    // undefined.
    bool plain = !extension.empty() && extension.size() <= 16 &&
                 std::all_of(extension.begin(), extension.end(),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    return keyForURL(url) + "." + (plain ? extension : std::string("html"));
}

double StreamDownloadCache::maxAgeFromCacheControl(std::string_view cacheControl)
{
    std::string lower = fd::text::asciiLowercase(cacheControl);
    // For "public, max-age=3600" this finds 8, the '=' is at 15, the digits run from 16 to 20 and
    // the result is 3600. "s-maxage" does not match, as it has no hyphen before "age".
    std::size_t at = lower.find("max-age");
    if (at == std::string::npos)
        return 0;
    std::size_t equals = lower.find('=', at);
    if (equals == std::string::npos)
        return 0;
    std::size_t start = equals + 1;
    while (start < lower.size() && (lower[start] == ' ' || lower[start] == '\t'))
        ++start;
    std::size_t end = start;
    // A sign counts only in first place, so "max-age=-1" gives -1, which expiryDateForRequest()
    // turns into a time one second ago.
    while (end < lower.size() && (std::isdigit(static_cast<unsigned char>(lower[end])) || lower[end] == '.' ||
                                  (end == start && (lower[end] == '-' || lower[end] == '+'))))
        ++end;
    if (end == start)
        return 0;
    double value = std::strtod(lower.substr(start, end - start).c_str(), nullptr);
    // A number too long for a double becomes infinity and is treated as no age.
    return std::isfinite(value) ? value : 0;
}

std::optional<fd::Date> StreamDownloadCache::expiryDateForRequest(StreamHTTPRequest& request, double maxAge)
{
    const auto& headers = request.responseHeaders();
    // Zero stands for no age given. The caller's age wins over Cache-Control, which wins over
    // Expires: 60 from the caller beats "max-age=3600".
    if (maxAge == 0) {
        if (auto cacheControl = headerOf(headers, "Cache-Control"))
            maxAge = maxAgeFromCacheControl(*cacheControl);
    }
    if (maxAge != 0)
        return fd::Date::now().addingSeconds(maxAge);
    if (auto expires = headerOf(headers, "Expires"))
        return StreamHTTPRequest::dateFromRFC1123String(*expires);
    return std::nullopt;
}

std::optional<std::filesystem::path> StreamDownloadCache::storeFolder(int storagePolicy) const
{
    // Without a storage path there is no folder, and callers treat that as nothing to read, write
    // or clear.
    if (!storagePath_)
        return std::nullopt;
    return *storagePath_ /
           (storagePolicy == kStreamCacheForSessionDurationCacheStoragePolicy ? kSessionStore : kPermanentStore);
}

std::optional<std::filesystem::path> StreamDownloadCache::pathToStoreCachedResponseHeadersForRequest(
    StreamHTTPRequest& request)
{
    auto held = lockAccess();
    auto folder = storeFolder(request.cacheStoragePolicy());
    if (!folder || !request.url())
        return std::nullopt;
    return *folder / (keyForURL(*request.url()) + ".cachedheaders");
}

std::optional<std::filesystem::path> StreamDownloadCache::pathToStoreCachedResponseDataForRequest(
    StreamHTTPRequest& request)
{
    auto held = lockAccess();
    auto folder = storeFolder(request.cacheStoragePolicy());
    if (!folder || !request.url())
        return std::nullopt;
    return *folder / dataFileName(*request.url());
}

std::optional<std::filesystem::path> StreamDownloadCache::findFile(const fd::URL&, const std::string& fileName) const
{
    if (!storagePath_)
        return std::nullopt;
    // The session store is searched first, so its file hides one of the same name in the permanent
    // store.
    for (const char* store : {kSessionStore, kPermanentStore}) {
        auto path = *storagePath_ / store / fileName;
        if (fd::fileExists(path))
            return path;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> StreamDownloadCache::pathToCachedResponseHeadersForURL(const fd::URL& url)
{
    auto held = lockAccess();
    return findFile(url, keyForURL(url) + ".cachedheaders");
}

std::optional<std::filesystem::path> StreamDownloadCache::pathToCachedResponseDataForURL(const fd::URL& url)
{
    auto held = lockAccess();
    return findFile(url, dataFileName(url));
}

std::optional<fd::Value> StreamDownloadCache::storedHeaders(const fd::URL& url)
{
    auto path = pathToCachedResponseHeadersForURL(url);
    if (!path)
        return std::nullopt;
    auto headers = fd::PropertyList::readFromFile(*path);
    // A file that cannot be read as a dictionary counts as no entry, so the response is loaded
    // again rather than served with broken headers.
    if (!headers || !headers->isDictionary())
        return std::nullopt;
    return *headers;
}

std::optional<net::HTTPHeaderFields> StreamDownloadCache::cachedResponseHeadersForURL(const fd::URL& url)
{
    auto held = lockAccess();
    auto stored = storedHeaders(url);
    if (!stored)
        return std::nullopt;
    net::HTTPHeaderFields fields;
    // Copies the whole dictionary, so the cache's own expiry and status entries come out among the
    // response headers.
    for (std::size_t i = 0; i < stored->size(); ++i) {
        const auto& entry = stored->entryAt(i);
        fields.emplace_back(std::string(entry.key.text()), entry.value.stringValue());
    }
    return fields;
}

std::optional<std::vector<std::uint8_t>> StreamDownloadCache::cachedResponseDataForURL(const fd::URL& url)
{
    auto held = lockAccess();
    auto path = findFile(url, dataFileName(url));
    if (!path)
        return std::nullopt;
    auto bytes = fd::readFile(*path);
    if (!bytes)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

bool StreamDownloadCache::serverAllowsResponseCachingForRequest(StreamHTTPRequest& request)
{
    const auto& headers = request.responseHeaders();
    if (auto cacheControl = headerOf(headers, "Cache-Control")) {
        std::string lower = fd::text::asciiLowercase(*cacheControl);
        // "no-store" counts anywhere in the list, "no-cache" only as the whole value: "private,
        // no-store" is refused here, "private, no-cache" is not.
        if (lower == "no-cache" || lower == "no-store" || hasToken(lower, "no-store"))
            return false;
    }
    if (auto pragma = headerOf(headers, "Pragma"))
        if (fd::text::asciiLowercase(*pragma) == "no-cache")
            return false;
    return true;
}

void StreamDownloadCache::storeResponseForRequest(StreamHTTPRequest& request, double maxAge)
{
    auto held = lockAccess();
    if (request.error() || request.responseHeaders().empty() ||
        (request.cachePolicy() & kStreamDoNotWriteToCacheCachePolicy))
        return;
    int status = request.responseStatusCode();
    // Success and these redirects are stored. A 304 is left out, so its response does not replace
    // the full one already cached.
    if (status != 200 && status != 301 && status != 302 && status != 303 && status != 307)
        return;
    if (shouldRespectCacheControlHeaders_ && !serverAllowsResponseCachingForRequest(request))
        return;
    auto headerPath = pathToStoreCachedResponseHeadersForRequest(request);
    auto dataPath = pathToStoreCachedResponseDataForRequest(request);
    if (!headerPath || !dataPath)
        return;
    bool compressed = request.isResponseCompressed();
    fd::DictionaryBuilder headers;
    for (const auto& [name, value] : request.responseHeaders()) {
        // Left out for a compressed response, so a reader of the cached headers is not told to
        // inflate the stored body.
        if (compressed && fd::text::caseInsensitiveEquals(name, "Content-Encoding"))
            continue;
        headers.set(name, fd::Value(value));
    }
    // With no known expiry the entry is stored without one, and isCachedDataCurrentForRequest()
    // treats it as expired while Cache-Control is respected.
    if (auto expires = expiryDateForRequest(request, maxAge))
        headers.set(kStreamCachedExpiresHeader, fd::Value(expires->secondsSince1970));
    headers.set(kStreamCachedStatusCodeHeader, fd::Value(status));

    // The body first: a header file never names a body that is not there.
    if (!request.downloadDestinationPath().empty()) {
        // The request may have downloaded straight into the cache file; then the body is already
        // in place and must not be copied onto itself.
        if (request.downloadDestinationPath() != *dataPath &&
            !copyFileAtomically(request.downloadDestinationPath(), *dataPath))
            return;
    } else {
        auto body = request.responseData();
        if (!body)
            return;
        if (!fd::writeFileAtomically(*dataPath, std::span<const std::uint8_t>(*body)))
            return;
    }
    (void)fd::PropertyList::writeToFile(*headerPath, headers.build());
}

void StreamDownloadCache::updateExpiryForRequest(StreamHTTPRequest& request, double maxAge)
{
    auto held = lockAccess();
    // Looks in the store the request's storage policy names and does not search the other one.
    auto headerPath = pathToStoreCachedResponseHeadersForRequest(request);
    if (!headerPath)
        return;
    auto stored = fd::PropertyList::readFromFile(*headerPath);
    if (!stored || !stored->isDictionary())
        return;
    auto expires = expiryDateForRequest(request, maxAge);
    if (!expires)
        return;
    // Starts from the stored dictionary, so the remaining headers survive and just the expiry
    // changes.
    fd::DictionaryBuilder headers(*stored);
    headers.set(kStreamCachedExpiresHeader, fd::Value(expires->secondsSince1970));
    (void)fd::PropertyList::writeToFile(*headerPath, headers.build());
}

bool StreamDownloadCache::isCachedDataCurrentForRequest(StreamHTTPRequest& request)
{
    auto held = lockAccess();
    if (!storagePath_ || !request.url())
        return false;
    auto stored = storedHeaders(*request.url());
    if (!stored || !pathToCachedResponseDataForURL(*request.url()))
        return false;
    // The server has confirmed the copy, so this is settled before the expiry date, which may have
    // passed, is looked at.
    if (request.responseStatusCode() == 304)
        return true;
    // Once a full response is in, both validators must be present on both sides and equal. If the
    // server sent an Etag but no Last-Modified, the entry is not current.
    if (!request.responseHeaders().empty() && request.complete()) {
        for (const char* name : {"Etag", "Last-Modified"}) {
            auto fresh = headerOf(request.responseHeaders(), name);
            const fd::Value* old = nullptr;
            // Names are compared without case, as the server may have written "ETag". The pointer
            // leads into stored, which must stay alive while it is used.
            for (std::size_t i = 0; i < stored->size() && !old; ++i)
                if (fd::text::caseInsensitiveEquals(stored->entryAt(i).key.text(), name))
                    old = &stored->entryAt(i).value;
            if (!fresh || !old || old->stringValue() != *fresh)
                return false;
        }
    }
    if (shouldRespectCacheControlHeaders_) {
        const fd::Value& expires = (*stored)[kStreamCachedExpiresHeader];
        // Stored at second 1000 with an age of 60, the entry expires at 1060: it is current at
        // 1060 and stale after that. A missing or non-numeric expiry counts as stale.
        return expires.isNumber() && expires.doubleValue() >= fd::Date::now().secondsSince1970;
    }
    return true;
}

bool StreamDownloadCache::canUseCachedDataForRequest(StreamHTTPRequest& request)
{
    auto held = lockAccess();
    int policy = request.cachePolicy();
    // The order of these tests sets the precedence: a ban on reading beats the bits below.
    if (policy & kStreamDoNotReadFromCacheCachePolicy)
        return false;
    // Answers true before looking for an entry, so the caller must be ready to find no cached
    // data.
    if (policy & kStreamDontLoadCachePolicy)
        return true;
    // From here on an entry exists with both its headers and its body.
    if (!request.url() || !storedHeaders(*request.url()) || !pathToCachedResponseDataForURL(*request.url()))
        return false;
    if (policy & kStreamOnlyLoadIfNotCachedCachePolicy)
        return true;
    // A complete request has had its attempt at loading, so the stored copy may stand in whatever
    // its age.
    if (request.complete() && (policy & kStreamFallbackToCacheIfLoadFailsCachePolicy))
        return true;
    // The second bit counts only after response headers have arrived. Before that the answer is
    // false and the server gets asked; a 304 then makes the entry current.
    bool asks = (policy & kStreamAskServerIfModifiedWhenStaleCachePolicy) ||
                ((policy & kStreamAskServerIfModifiedCachePolicy) && !request.responseHeaders().empty());
    return asks && isCachedDataCurrentForRequest(request);
}

void StreamDownloadCache::removeCachedDataForRequest(StreamHTTPRequest& request)
{
    if (request.url())
        removeCachedDataForURL(*request.url());
}

void StreamDownloadCache::removeCachedDataForURL(const fd::URL& url)
{
    auto held = lockAccess();
    // The two files are looked up separately, so a missing header file does not keep the body from
    // being removed.
    if (auto headers = pathToCachedResponseHeadersForURL(url))
        (void)fd::removeItem(*headers);
    if (auto data = pathToCachedResponseDataForURL(url))
        (void)fd::removeItem(*data);
}

void StreamDownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy)
{
    (void)clearStore(storagePolicy);
}

fd::ErrorOr<void> StreamDownloadCache::clearStore(int storagePolicy)
{
    auto held = lockAccess();
    auto folder = storeFolder(storagePolicy);
    // Nothing to clear is a success, which setStoragePath() relies on when no path was set before.
    if (!folder || !fd::directoryExists(*folder))
        return {};
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an error value instead of an
    // exception.
    std::filesystem::directory_iterator it(*folder, ec);
    if (ec)
        return cacheError(kStreamCacheFailedToTraverseCacheDirectory,
                          "Listing cache directory failed at path '" + folder->string() + "'");
    for (const auto& entry : it) {
        // Stops at the first failure; files removed before it stay removed. The folder itself is
        // kept, so storing can go on without creating it again.
        if (!fd::removeItem(entry.path()))
            return cacheError(kStreamCacheFailedToRemoveCacheFile,
                              "Failed to remove cached data at path '" + entry.path().string() + "'");
    }
    return {};
}

} // namespace tov
