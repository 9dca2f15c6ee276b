// One HTTP request of the stream library: an asynchronous operation that
// builds the request (headers, cookies, a body in memory or a file, gzip on
// demand), sends it over an HTTP read stream on the library's one network
// thread, reuses kept-alive connections, follows redirects, retries a lost
// reused connection once, throttles to a bandwidth limit, inflates gzip
// bodies, answers from a download cache, and reports to a delegate, blocks
// and a queue on the main thread.
//
// Delivery to the main thread waits for the receiver when the request itself
// runs on the main thread (a synchronous request there): the report then
// runs inline, as the design asks.
//
// A server's 401 is answered with credentials from the request, its URL, the
// session store or the keychain, or by asking the delegate or its block on
// the main thread; a proxy's 407 likewise, with credentials that go to the
// proxy alone. The proxy comes from the request's own settings, else the
// machine's proxy settings or a proxy script (a file or an http URL, run in
// a limited helper process); a script that fails, overruns or does not
// arrive within timeOutSeconds is skipped and the request goes direct. The
// form-data and web-page requests and the network queue build on this class
// elsewhere.
#pragma once

#include "dispatch/Operation.h"
#include "foundation/Error.h"
#include "foundation/StringEncoding.h"
#include "foundation/URL.h"
#include "foundation/UniqueFd.h"
#include "foundation/Value.h"
#include "http/stream/StreamHTTPRequestDelegate.h"
#include "http/stream/StreamHTTPRequestErrors.h"
#include "network/HTTPCookie.h"
#include "network/HTTPHeaders.h"
#include "network/HTTPStreamSettings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class FdWatch;
class RunLoop;
class Thread;
class Timer;
} // namespace tov::dispatch

namespace tov::fd {
class InputStream;
class OutputStream;
} // namespace tov::fd

namespace tov::net {
struct ProxyEntry;
class HTTPAuthentication;
class HTTPMessage;
struct URLCredential;
class HTTPReadStream;
} // namespace tov::net

namespace tov::ui {
class UIAlertView;
} // namespace tov::ui

namespace tov {

class ProgressHUD;
class StreamCacheDelegate;
class StreamDataDecompressor;
class StreamInputStream;
struct StreamConnectionEntry;

inline constexpr const char* kStreamHTTPRequestRunLoopMode = "StreamHTTPRequestRunLoopMode";

// Keys of a cached response's extra headers.
inline constexpr const char* kStreamCachedStatusCodeHeader = "X-StreamHTTPRequest-Response-Status-Code";
inline constexpr const char* kStreamCachedExpiresHeader = "X-StreamHTTPRequest-Expires";

// One pool entry: a connection to a host, scheme and port (and client
// identity and proxy) that requests take in turn.
struct StreamConnectionEntry {
    long id = 0;
    std::string host;
    int port = 0;
    std::string scheme;
    // Client identity and proxy: connections differing in them are not shared.
    std::string identity;
    // The requestID of the request using it; none while free.
    std::optional<long> request;
    fd::Ref<net::HTTPReadStream> stream;
    // Program-clock time after which a free entry is closed.
    std::optional<double> expires;
};

class StreamHTTPRequest : public dispatch::Operation {
public:
    using Block = std::function<void()>;
    using HeadersBlock = std::function<void(const net::HTTPHeaderFields& headers)>;
    using ProgressBlock = std::function<void(std::uint64_t amount, std::uint64_t total)>;
    using SizeBlock = std::function<void(std::int64_t amount)>;
    using DataBlock = std::function<void(const std::vector<std::uint8_t>& data)>;
    using Data = std::vector<std::uint8_t>;
    using SharedData = std::shared_ptr<Data>;

    // ---- Creation -----------------------------------------------------------
    // A request for the URL; nullopt (no URL) fails with code 5 when started.
    static fd::Ref<StreamHTTPRequest> requestWithURL(std::optional<fd::URL> url);
    // The URL read from text (none when the text is no URL).
    static fd::Ref<StreamHTTPRequest> requestWithURL(std::string_view urlText);
    static fd::Ref<StreamHTTPRequest>
    requestWithURL(std::optional<fd::URL> url, const std::shared_ptr<StreamCacheDelegate>& cache, int cachePolicy = 0);

    explicit StreamHTTPRequest(std::optional<fd::URL> url);
    ~StreamHTTPRequest() override;

    // ---- Class services ---------------------------------------------------------
    static fd::Ref<dispatch::Thread> threadForRequest(const StreamHTTPRequest* request = nullptr);
    static const fd::Ref<dispatch::OperationQueue>& sharedQueue();
    static double defaultTimeOutSeconds();
    static void setDefaultTimeOutSeconds(double seconds);
    static std::optional<std::string> defaultUserAgentString();
    // "name version (model; system version; locale)" for an application on
    // this device; the version is "short rv:build" when both exist and
    // differ. Nothing without a name.
    static std::optional<std::string> userAgentString(std::string_view name, std::string_view shortVersion,
                                                      std::string_view version);
    static void setDefaultUserAgentString(std::optional<std::string> agent);
    static std::shared_ptr<StreamCacheDelegate> defaultCache();
    static void setDefaultCache(std::shared_ptr<StreamCacheDelegate> cache);

    static std::vector<net::HTTPCookie> sessionCookies();
    // Removes the current session cookies from the shared cookie storage, then replaces the list.
    static void setSessionCookies(std::vector<net::HTTPCookie> cookies);
    static void addSessionCookie(const net::HTTPCookie& cookie);
    // Empties the session credential stores (servers and proxies) and the
    // session cookies, and the default cache's session store.
    static void clearSession();
    // Credential entries kept for this process (filled by authentication).
    static std::vector<fd::Value> sessionCredentialsStore();
    static std::vector<fd::Value> sessionProxyCredentialsStore();

    // The MIME type of an existing file by its extension; nullopt when no
    // file is there, "application/octet-stream" for an unknown extension.
    static std::optional<std::string> mimeTypeForFileAtPath(const std::filesystem::path& path);
    static std::string base64forData(const Data& data);
    static std::optional<fd::Date> dateFromRFC1123String(std::string_view text);
    // The media type before ";" and, after "charset=" (any case, quotes
    // removed), the encoding it names; the encoding is left alone when the
    // name is unknown or missing.
    static void parseMimeType(std::string* mimeType, fd::StringEncoding* encoding,
                              std::optional<std::string_view> contentType);
    static bool isMultitaskingSupported();

    // Bandwidth (bytes per second; 0 is no limit).
    static bool isBandwidthThrottled();
    static std::uint32_t maxBandwidthPerSecond();
    static void setMaxBandwidthPerSecond(std::uint32_t bytes);
    static void incrementBandwidthUsedInLastSecond(std::uint32_t bytes);
    static void recordBandwidthUsage();
    static std::uint32_t averageBandwidthUsedPerSecond();
    static void measureBandwidthUsage();
    static std::uint32_t maxUploadReadLength();
    // On: throttle to 14800 B/s while on a mobile network.
    static void setShouldThrottleBandwidthForWWAN(bool throttle);
    // Throttles to the limit while on a mobile network; a limit of 0 means no limit.
    static void throttleBandwidthForWWANUsingLimit(std::uint32_t limit);
    static void registerForNetworkReachabilityNotifications();
    static void unsubscribeFromNetworkReachabilityNotifications();
    static bool isNetworkReachableViaWWAN();
    static void reachabilityChanged();
    // The program-clock times of the throttle's wake-up and of the current
    // measurement window's end (none when unset).
    static std::optional<double> throttleWakeUpTime();
    static std::optional<double> bandwidthMeasurementDate();
    static std::uint32_t bandwidthUsedInLastSecond();
    // Forgets every bandwidth figure and limit (tests, start-up).
    static void resetBandwidthFigures();

    // The network activity indicator follows the scheduled read streams.
    static bool isNetworkInUse();
    static void setShouldUpdateNetworkActivityIndicator(bool update);
    static void showNetworkActivityIndicator();
    static void hideNetworkActivityIndicator();
    static void hideNetworkActivityIndicatorAfterDelay();
    static void hideNetworkActivityIndicatorIfNeeeded();

    // Closes and drops expired free pool entries.
    static void expirePersistentConnections();
    // The pool (copies of the entries, for inspection).
    static std::vector<StreamConnectionEntry> connectionPool();

    // ---- Address, method, identity ------------------------------------------------
    std::optional<fd::URL> url() const;
    void setURL(std::optional<fd::URL> url);
    const std::optional<fd::URL>& originalURL() const { return originalURL_; }
    const std::optional<fd::URL>& redirectURL() const { return redirectURL_; }
    std::string requestMethod() const;
    void setRequestMethod(std::string method);
    bool useHTTPVersionOne() const { return useHTTPVersionOne_; }
    void setUseHTTPVersionOne(bool one) { useHTTPVersionOne_ = one; }
    const std::string& runLoopMode() const { return runLoopMode_; }
    void setRunLoopMode(std::string mode) { runLoopMode_ = std::move(mode); }
    std::optional<long> requestID() const { return requestID_; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    const fd::Value& userInfo() const { return userInfo_; }
    void setUserInfo(fd::Value info) { userInfo_ = std::move(info); }

    // ---- Callbacks ------------------------------------------------------------------
    fd::Ref<StreamHTTPRequestDelegate> delegate() const;
    void setDelegate(const fd::Ref<StreamHTTPRequestDelegate>& delegate);
    fd::Ref<StreamRequestQueue> queue() const;
    void setQueue(fd::Ref<StreamRequestQueue> queue);
    fd::Ref<StreamProgressDelegate> uploadProgressDelegate() const;
    void setUploadProgressDelegate(const fd::Ref<StreamProgressDelegate>& delegate);
    fd::Ref<StreamProgressDelegate> downloadProgressDelegate() const;
    void setDownloadProgressDelegate(const fd::Ref<StreamProgressDelegate>& delegate);
    void setDidStartSelector(StreamHTTPRequestDelegate::Selector s) { didStartSelector_ = s; }
    void setDidReceiveResponseHeadersSelector(StreamHTTPRequestDelegate::HeadersSelector s)
    {
        didReceiveResponseHeadersSelector_ = s;
    }
    void setWillRedirectSelector(StreamHTTPRequestDelegate::RedirectSelector s) { willRedirectSelector_ = s; }
    void setDidFinishSelector(StreamHTTPRequestDelegate::Selector s) { didFinishSelector_ = s; }
    void setDidFailSelector(StreamHTTPRequestDelegate::Selector s) { didFailSelector_ = s; }
    void setDidReceiveDataSelector(StreamHTTPRequestDelegate::DataSelector s) { didReceiveDataSelector_ = s; }

    void setStartedBlock(Block block);
    void setHeadersReceivedBlock(HeadersBlock block);
    void setCompletionBlock(Block block);
    void setFailedBlock(Block block);
    void setBytesReceivedBlock(ProgressBlock block);
    void setBytesSentBlock(ProgressBlock block);
    void setDownloadSizeIncrementedBlock(SizeBlock block);
    void setUploadSizeIncrementedBlock(SizeBlock block);
    void setDataReceivedBlock(DataBlock block);
    void setAuthenticationNeededBlock(Block block);
    void setProxyAuthenticationNeededBlock(Block block);
    void setRequestRedirectedBlock(Block block);

    // ---- Headers and cookies ------------------------------------------------------------
    // Sets a header (a later value replaces an earlier one; names in any case).
    void addRequestHeader(std::string_view name, std::string_view value);
    const net::HTTPHeaderFields& requestHeaders() const { return requestHeaders_; }
    void setRequestHeaders(net::HTTPHeaderFields headers) { requestHeaders_ = std::move(headers); }
    const net::HTTPHeaderFields& responseHeaders() const { return responseHeaders_; }
    void setResponseHeaders(net::HTTPHeaderFields headers) { responseHeaders_ = std::move(headers); }
    const std::vector<net::HTTPCookie>& requestCookies() const { return requestCookies_; }
    void setRequestCookies(std::vector<net::HTTPCookie> cookies) { requestCookies_ = std::move(cookies); }
    const std::vector<net::HTTPCookie>& responseCookies() const { return responseCookies_; }
    bool useCookiePersistence() const { return useCookiePersistence_; }
    void setUseCookiePersistence(bool use) { useCookiePersistence_ = use; }
    const std::optional<std::string>& userAgent() const { return userAgent_; }
    void setUserAgent(std::optional<std::string> agent) { userAgent_ = std::move(agent); }
    int responseStatusCode() const { return responseStatusCode_; }
    const std::string& responseStatusMessage() const { return responseStatusMessage_; }

    // ---- Credentials -------------------------------------------------------------------
    // Sends "Authorization: Basic ..." up front; the scheme becomes Basic.
    void addBasicAuthenticationHeader(std::string_view user, std::string_view password);
    // For whoever was asked for credentials: try again with the user name and
    // password now set, or give up with code 3. Both work on the network thread.
    void retryUsingSuppliedCredentials();
    void cancelAuthentication();
    // A credentials dictionary (user name, password, and the account domain
    // for NTLM) from the URL, the main request, this request or the keychain.
    fd::Value findCredentials();
    // The session entry for this request's URL, realm and credentials; nil when none.
    fd::Value findSessionAuthenticationCredentials() const;
    fd::Value findSessionProxyAuthenticationCredentials() const;
    // Session entries; storing replaces the entry holding the very same credentials dictionary.
    static void storeAuthenticationCredentialsInSessionStore(fd::Value entry);
    static void storeProxyAuthenticationCredentialsInSessionStore(fd::Value entry);
    static void removeAuthenticationCredentialsFromSessionStore(const fd::Value& credentials);
    static void removeProxyAuthenticationCredentialsFromSessionStore(const fd::Value& credentials);
    // The keychain: a permanent default credential per host, port, protocol and realm.
    static void saveCredentials(const net::URLCredential& credential, const std::string& host, int port,
                                const std::string& protocol, const std::string& realm);
    static std::optional<net::URLCredential>
    savedCredentialsForHost(const std::string& host, int port, const std::string& protocol, const std::string& realm);
    static void removeCredentialsForHost(const std::string& host, int port, const std::string& protocol,
                                         const std::string& realm);
    const std::string& username() const { return username_; }
    void setUsername(std::string v) { username_ = std::move(v); }
    const std::string& password() const { return password_; }
    void setPassword(std::string v) { password_ = std::move(v); }
    const std::string& domain() const { return domain_; }
    void setDomain(std::string v) { domain_ = std::move(v); }
    const std::string& authenticationRealm() const { return authenticationRealm_; }
    const std::string& authenticationScheme() const { return authenticationScheme_; }
    const fd::Value& requestCredentials() const { return requestCredentials_; }
    bool useKeychainPersistence() const { return useKeychainPersistence_; }
    void setUseKeychainPersistence(bool v) { useKeychainPersistence_ = v; }
    bool useSessionPersistence() const { return useSessionPersistence_; }
    void setUseSessionPersistence(bool v) { useSessionPersistence_ = v; }
    bool shouldPresentAuthenticationDialog() const { return shouldPresentAuthenticationDialog_; }
    void setShouldPresentAuthenticationDialog(bool v) { shouldPresentAuthenticationDialog_ = v; }
    bool shouldPresentCredentialsBeforeChallenge() const { return shouldPresentCredentialsBeforeChallenge_; }
    void setShouldPresentCredentialsBeforeChallenge(bool v) { shouldPresentCredentialsBeforeChallenge_ = v; }
    // 0 none, 1 the server asked, 2 the proxy asked.
    int authenticationNeeded() const { return authenticationNeeded_; }
    int authenticationRetryCount() const { return authenticationRetryCount_; }
    // The client certificate and key offered to TLS servers, and further
    // chain certificates (PEM) sent after it.
    const std::optional<net::TLSClientIdentity>& clientCertificateIdentity() const
    {
        return clientCertificateIdentity_;
    }
    void setClientCertificateIdentity(std::optional<net::TLSClientIdentity> identity)
    {
        clientCertificateIdentity_ = std::move(identity);
    }
    const std::vector<std::string>& clientCertificates() const { return clientCertificates_; }
    void setClientCertificates(std::vector<std::string> pems) { clientCertificates_ = std::move(pems); }
    // Certificates are checked whatever this says (it is kept and copied only).
    bool validatesSecureCertificate() const { return validatesSecureCertificate_; }
    void setValidatesSecureCertificate(bool v) { validatesSecureCertificate_ = v; }

    // ---- Proxy ------------------------------------------------------------------------------
    // The proxy's host and port (none: found when the request starts); the
    // type is one of net::kProxyType* (HTTP when empty).
    const std::string& proxyHost() const { return proxyHost_; }
    void setProxyHost(std::string v) { proxyHost_ = std::move(v); }
    int proxyPort() const { return proxyPort_; }
    void setProxyPort(int v) { proxyPort_ = v; }
    const std::string& proxyType() const { return proxyType_; }
    void setProxyType(std::string v) { proxyType_ = std::move(v); }
    const std::string& proxyUsername() const { return proxyUsername_; }
    void setProxyUsername(std::string v) { proxyUsername_ = std::move(v); }
    const std::string& proxyPassword() const { return proxyPassword_; }
    void setProxyPassword(std::string v) { proxyPassword_ = std::move(v); }
    const std::string& proxyDomain() const { return proxyDomain_; }
    void setProxyDomain(std::string v) { proxyDomain_ = std::move(v); }
    bool shouldPresentProxyAuthenticationDialog() const { return shouldPresentProxyAuthenticationDialog_; }
    void setShouldPresentProxyAuthenticationDialog(bool v) { shouldPresentProxyAuthenticationDialog_ = v; }
    const std::optional<fd::URL>& PACurl() const { return PACurl_; }
    void setPACurl(std::optional<fd::URL> v) { PACurl_ = std::move(v); }
    const std::string& proxyAuthenticationScheme() const { return proxyAuthenticationScheme_; }
    const std::string& proxyAuthenticationRealm() const { return proxyAuthenticationRealm_; }
    const fd::Value& proxyCredentials() const { return proxyCredentials_; }
    int proxyAuthenticationRetryCount() const { return proxyAuthenticationRetryCount_; }
    // A request that fetches a proxy script: it needs no proxy itself and reports on its own thread.
    bool isPACFileRequest() const { return isPACFileRequest_; }
    void setPACFileRequest(bool v) { isPACFileRequest_ = v; }
    const fd::Ref<StreamHTTPRequest>& PACFileRequest() const { return PACFileRequest_; }
    // Proxy credentials from the main request, this request (the user's own
    // for NTLM) or the keychain, with the account domain for NTLM.
    fd::Value findProxyCredentials();
    static void saveCredentialsForProxy(const net::URLCredential& credential, const std::string& proxyHost, int port,
                                        const std::string& realm);
    // The protocol is not used: a proxy's credentials are the same for every scheme.
    static std::optional<net::URLCredential> savedCredentialsForProxy(const std::string& proxyHost, int port,
                                                                      const std::string& protocol,
                                                                      const std::string& realm);
    static void removeCredentialsForProxy(const std::string& proxyHost, int port, const std::string& realm);

    // ---- Body ---------------------------------------------------------------------------------
    const SharedData& postBody() const { return postBody_; }
    void setPostBody(SharedData body) { postBody_ = std::move(body); }
    void setPostBody(Data body) { postBody_ = std::make_shared<Data>(std::move(body)); }
    std::uint64_t postLength() const { return postLength_; }
    void setPostLength(std::uint64_t length) { postLength_ = length; }
    const std::filesystem::path& postBodyFilePath() const { return postBodyFilePath_; }
    void setPostBodyFilePath(std::filesystem::path path) { postBodyFilePath_ = std::move(path); }
    bool shouldStreamPostDataFromDisk() const { return shouldStreamPostDataFromDisk_; }
    void setShouldStreamPostDataFromDisk(bool v) { shouldStreamPostDataFromDisk_ = v; }
    bool didCreateTemporaryPostDataFile() const { return didCreateTemporaryPostDataFile_; }
    bool shouldCompressRequestBody() const { return shouldCompressRequestBody_; }
    void setShouldCompressRequestBody(bool v) { shouldCompressRequestBody_ = v; }
    const SharedData& compressedPostBody() const { return compressedPostBody_; }
    const std::filesystem::path& compressedPostBodyFilePath() const { return compressedPostBodyFilePath_; }
    bool haveBuiltPostBody() const { return haveBuiltPostBody_; }
    bool haveBuiltRequestHeaders() const { return haveBuiltRequestHeaders_; }
    std::uint64_t uploadBufferSize() const { return uploadBufferSize_; }

    void setupPostBody();
    void appendPostData(const Data& data);
    void appendPostDataFromFile(const std::filesystem::path& path);
    // Subclasses turn what they collected into the body here, then call this.
    virtual void buildPostBody();
    void buildRequestHeaders();
    void applyCookieHeader();
    void updatePartialDownloadSize();

    // ---- Response body ----------------------------------------------------------------------
    // The body as received (gzip bytes stay compressed when inflating waits for the end).
    const Data& rawResponseData() const { return rawResponseData_; }
    void setRawResponseData(Data data) { rawResponseData_ = std::move(data); }
    // The body, inflated when the response is compressed and inflating waits
    // for the end; nullopt when inflating fails.
    std::optional<Data> responseData() const;
    // The body as text in responseEncoding; nullopt without data or when the bytes do not fit.
    std::optional<std::string> responseString() const;
    bool isResponseCompressed() const;
    std::uint64_t contentLength() const { return contentLength_; }
    std::uint64_t partialDownloadSize() const { return partialDownloadSize_; }
    const std::filesystem::path& downloadDestinationPath() const { return downloadDestinationPath_; }
    void setDownloadDestinationPath(std::filesystem::path path) { downloadDestinationPath_ = std::move(path); }
    const std::filesystem::path& temporaryFileDownloadPath() const { return temporaryFileDownloadPath_; }
    void setTemporaryFileDownloadPath(std::filesystem::path path) { temporaryFileDownloadPath_ = std::move(path); }
    const std::filesystem::path& temporaryUncompressedDataDownloadPath() const
    {
        return temporaryUncompressedDataDownloadPath_;
    }
    bool allowResumeForFileDownloads() const { return allowResumeForFileDownloads_; }
    void setAllowResumeForFileDownloads(bool v) { allowResumeForFileDownloads_ = v; }
    bool allowCompressedResponse() const { return allowCompressedResponse_; }
    void setAllowCompressedResponse(bool v) { allowCompressedResponse_ = v; }
    bool shouldWaitToInflateCompressedResponses() const { return shouldWaitToInflateCompressedResponses_; }
    void setShouldWaitToInflateCompressedResponses(bool v) { shouldWaitToInflateCompressedResponses_ = v; }
    fd::StringEncoding defaultResponseEncoding() const { return defaultResponseEncoding_; }
    void setDefaultResponseEncoding(fd::StringEncoding e) { defaultResponseEncoding_ = e; }
    fd::StringEncoding responseEncoding() const { return responseEncoding_; }
    void setResponseEncoding(fd::StringEncoding e) { responseEncoding_ = e; }

    // ---- Progress ------------------------------------------------------------------------------
    bool showAccurateProgress() const { return showAccurateProgress_; }
    void setShowAccurateProgress(bool v) { showAccurateProgress_ = v; }
    bool shouldResetDownloadProgress() const { return shouldResetDownloadProgress_; }
    void setShouldResetDownloadProgress(bool v) { shouldResetDownloadProgress_ = v; }
    bool shouldResetUploadProgress() const { return shouldResetUploadProgress_; }
    void setShouldResetUploadProgress(bool v) { shouldResetUploadProgress_ = v; }
    std::uint64_t totalBytesRead() const { return totalBytesRead_; }
    std::uint64_t totalBytesSent() const { return totalBytesSent_; }
    std::uint64_t lastBytesRead() const { return lastBytesRead_; }
    std::uint64_t lastBytesSent() const { return lastBytesSent_; }
    bool updatedProgress() const { return updatedProgress_; }
    fd::Ref<StreamHTTPRequest> mainRequest() const { return mainRequest_.lock(); }
    // A mark for whoever watches the headers; the request never reads it.
    bool haveExaminedHeaders() const { return haveExaminedHeaders_; }
    void setHaveExaminedHeaders(bool v) { haveExaminedHeaders_ = v; }

    void updateProgressIndicators();
    void incrementDownloadSizeBy(std::int64_t amount);
    void incrementUploadSizeBy(std::int64_t amount);
    void removeUploadProgressSoFar();

    // ---- State ------------------------------------------------------------------------------------
    std::optional<fd::Error> error() const;
    bool complete() const { return complete_; }
    bool inProgress() const { return isExecuting(); }
    bool downloadComplete() const { return downloadComplete_; }
    bool needsRedirect() const { return needsRedirect_; }
    bool willRetryRequest() const { return willRetryRequest_; }
    int redirectCount() const { return redirectCount_; }
    int retryCount() const { return retryCount_; }
    int numberOfTimesToRetryOnTimeout() const { return numberOfTimesToRetryOnTimeout_; }
    void setNumberOfTimesToRetryOnTimeout(int n) { numberOfTimesToRetryOnTimeout_ = n; }
    bool shouldRedirect() const { return shouldRedirect_; }
    void setShouldRedirect(bool v) { shouldRedirect_ = v; }
    bool shouldUseRFC2616RedirectBehaviour() const { return shouldUseRFC2616RedirectBehaviour_; }
    void setShouldUseRFC2616RedirectBehaviour(bool v) { shouldUseRFC2616RedirectBehaviour_ = v; }
    bool isSynchronous() const { return isSynchronous_; }
    void setSynchronous(bool v) { isSynchronous_ = v; }
    // The lock that guards cancelling, the URL, the method and the blocks.
    std::recursive_mutex& cancelledLock() const { return cancelledLock_; }
    // The 0.25 s status check while loading; none before or after.
    const fd::Ref<dispatch::Timer>& statusTimer() const { return statusTimer_; }
    const fd::Ref<net::HTTPReadStream>& readStream() const { return readStream_; }
    double lastActivityTime() const { return lastActivityTime_; }
    bool readStreamIsScheduled() const { return readStreamIsScheduled_; }
    bool shouldContinueWhenAppEntersBackground() const { return shouldContinueWhenAppEntersBackground_; }
    void setShouldContinueWhenAppEntersBackground(bool v) { shouldContinueWhenAppEntersBackground_ = v; }
    bool isCancelledRequest() const;

    // ---- Time-outs and connections ------------------------------------------------------------------
    double timeOutSeconds() const { return timeOutSeconds_; }
    void setTimeOutSeconds(double seconds) { timeOutSeconds_ = seconds; }
    bool shouldAttemptPersistentConnection() const { return shouldAttemptPersistentConnection_; }
    void setShouldAttemptPersistentConnection(bool v) { shouldAttemptPersistentConnection_ = v; }
    double persistentConnectionTimeoutSeconds() const { return persistentConnectionTimeoutSeconds_; }
    void setPersistentConnectionTimeoutSeconds(double s) { persistentConnectionTimeoutSeconds_ = s; }
    bool connectionCanBeReused() const { return connectionCanBeReused_; }
    // The "id" of the pool entry in use; none without one.
    std::optional<long> connectionID() const;
    // A copy of the pool entry in use; none without one.
    std::optional<StreamConnectionEntry> connectionInfo() const;

    // ---- Cache ------------------------------------------------------------------------------------------
    std::shared_ptr<StreamCacheDelegate> downloadCache() const { return downloadCache_.lock(); }
    void setDownloadCache(const std::shared_ptr<StreamCacheDelegate>& cache) { downloadCache_ = cache; }
    int cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(int policy) { cachePolicy_ = policy; }
    int cacheStoragePolicy() const { return cacheStoragePolicy_; }
    void setCacheStoragePolicy(int policy) { cacheStoragePolicy_ = policy; }
    bool didUseCachedResponse() const { return didUseCachedResponse_; }
    double secondsToCache() const { return secondsToCache_; }
    void setSecondsToCache(double seconds) { secondsToCache_ = seconds; }

    // ---- Streams of the body and the download (none outside a load) ----------------------------------
    const fd::Ref<fd::OutputStream>& postBodyWriteStream() const { return postBodyWriteStream_; }
    const fd::Ref<StreamInputStream>& postBodyReadStream() const { return postBodyReadStream_; }
    const fd::Ref<fd::OutputStream>& fileDownloadOutputStream() const { return fileDownloadOutputStream_; }
    const fd::Ref<fd::OutputStream>& inflatedFileDownloadOutputStream() const
    {
        return inflatedFileDownloadOutputStream_;
    }
    // The decompressor of a body inflated as it arrives.
    StreamDataDecompressor* dataDecompressor() const { return dataDecompressor_.get(); }

    // ---- The caller's own fields: kept for the caller, never read here ---------------------------------
    const fd::Ref<ProgressHUD>& hud() const { return hud_; }
    void setHud(fd::Ref<ProgressHUD> hud) { hud_ = std::move(hud); }
    const fd::Ref<ui::UIAlertView>& alert() const { return alert_; }
    void setAlert(fd::Ref<ui::UIAlertView> alert) { alert_ = std::move(alert); }
    const std::string& attachment() const { return attachment_; }
    void setAttachment(std::string attachment) { attachment_ = std::move(attachment); }

    // ---- Running ------------------------------------------------------------------------------------------
    void startAsynchronous();
    void startSynchronous();
    void start() override;
    void main() override;
    void cancel() override;
    bool isAsynchronous() const override { return true; }
    // start() posts main() to the request's thread and returns.
    bool startOnlyHandsOff() const override { return true; }
    void clearDelegatesAndCancel();
    // The delegate's go-ahead for a redirect it was asked to confirm.
    void redirectToURL(const fd::URL& url);
    // A HEAD request for the same URL whose headers and failure go to this one.
    fd::Ref<StreamHTTPRequest> HEADRequest();
    // A new request with this one's settings (not its blocks, selectors or cache).
    virtual fd::Ref<StreamHTTPRequest> copy() const;

    // Removes a file; true when nothing is there any more, else a code 8 error.
    static fd::ErrorOr<void> removeFileAtPath(const std::filesystem::path& path);

    // ---- Internal steps (public for the other parts of the library) ---------------------------------------
    void failWithError(std::optional<fd::Error> error);
    void startRequest();
    void checkRequestStatus();
    bool shouldTimeOut();
    void performRedirect();
    void performThrottling();
    void scheduleReadStream();
    void unscheduleReadStream();
    void destroyReadStream();
    void cancelLoad();
    // Ends the operation (a subclass that finishes later keeps it running).
    virtual void markAsFinished();
    void useDataFromCache();
    bool retryUsingNewConnection();

protected:
    // Carries this request's settings over to a new request (what copy() does).
    void copySettingsTo(StreamHTTPRequest& c) const;
    // The body has arrived: reports success (a subclass may work on the body first).
    virtual void requestFinished();
    // Runs the block on the loop the request runs on.
    void performOnRequestThread(std::function<void()> block);
    // For a subclass that keeps the request going after its body arrived.
    void setComplete(bool complete) { complete_ = complete; }

private:
    friend class StreamHTTPRequestReporter;

    void cancelOnRequestThread();
    void handleNetworkEvent(std::uint32_t event);
    void handleBytesAvailable();
    void handleStreamComplete();
    void handleStreamError();
    void readResponseHeaders();
    bool willRedirect();
    bool willAskDelegateToConfirmRedirect();
    void applyAuthorizationHeader();
    bool applyCredentials(const fd::Value& credentials);
    void saveCredentialsToKeychain(const fd::Value& credentials);
    void attemptToApplyCredentialsAndResume();
    bool applySessionCredentialsAndRestart();
    enum class Challenger { Server, Proxy };
    // Asks the delegate, else the queue, else the block, on the main thread; false when none answers.
    bool willAskDelegate(Challenger challenger);
    void askDelegate(Challenger challenger);
    bool willAskDelegateForCredentials();
    void askDelegateForCredentials();
    bool showAuthenticationDialog();
    bool applyProxyCredentials(const fd::Value& credentials);
    void saveProxyCredentialsToKeychain(const fd::Value& credentials);
    // Answers the challenge of one side (server or proxy) with what is known, or asks.
    struct ChallengeSide;
    void resumeWithCredentials(const ChallengeSide& side);
    bool applySessionProxyCredentialsAndRestart();
    bool willAskDelegateForProxyCredentials();
    void askDelegateForProxyCredentials();
    bool showProxyAuthenticationDialog();
    // True when the request can start now; false while it waits for a proxy script or has failed.
    bool configureProxies();
    void takeProxyEntry(const std::vector<net::ProxyEntry>& entries);
    void fetchPACFile();
    void readPACFile();
    void closePACFile();
    void timeOutPACRead();
    void runPACScript(std::optional<Data> bytes);
    void finishedDownloadingPACFile();
    void cancelProxyDiscovery();
    void takeConnection();
    void releaseBlocksOnMainThread();
    void closeDownloadStreams();
    void reportStarted();
    void reportRedirected();
    void reportResponseHeaders(const net::HTTPHeaderFields& headers);
    void reportWillRedirect(const fd::URL& url);
    void reportFinished();
    void reportFailure();
    void passOnReceivedData(const Data& data);
    void updateDownloadProgress();
    void updateUploadProgress();
    using ProgressField = fd::Weak<StreamProgressDelegate> StreamHTTPRequest::*;
    // Sets progress / total on the delegate the field holds when the main thread gets to it.
    void updateProgressIndicator(ProgressField field, std::uint64_t progress, std::uint64_t total);
    using ProgressCall = std::function<void(StreamProgressDelegate&, StreamHTTPRequest&)>;
    // Calls `call` on the delegate the field holds when the main thread gets to it.
    void deliverToProgressDelegate(ProgressField field, ProgressCall call);
    struct Blocks;
    // Tells the queue and the field's progress delegate (both through `call`),
    // then hands the blocks to `block`, on the main thread.
    void tellProgress(ProgressField field, const ProgressCall& call, std::function<void(Blocks&)> block);
    std::shared_ptr<Blocks> currentBlocks() const;
    void writeDownloadedBytes(const std::uint8_t* raw, std::size_t rawLength, const Data* inflated);
    void failWithFileError(std::string_view description, const std::optional<fd::Error>& underlying);
    void armThrottleWakeUp(double time);
    void performOnMainThread(std::function<void(StreamHTTPRequest& request)> work);
    // Whether a delegate, the queue, a block or a progress delegate would hear a report.
    bool isHeard() const;
    bool removeTemporaryDownloadFile();
    bool removeTemporaryUncompressedDownloadFile();
    bool removeTemporaryUploadFile();
    bool removeTemporaryCompressedUploadFile();
    bool removeFileChecked(std::filesystem::path& path);
    fd::Ref<StreamHTTPRequest> self();

    mutable std::recursive_mutex cancelledLock_;

    std::optional<fd::URL> url_;
    std::optional<fd::URL> originalURL_;
    std::optional<fd::URL> redirectURL_;
    std::string requestMethod_ = "GET";
    bool useHTTPVersionOne_ = false;
    std::string runLoopMode_;
    std::optional<long> requestID_;
    int tag_ = 0;
    fd::Value userInfo_;

    fd::Weak<StreamHTTPRequestDelegate> delegate_;
    fd::Ref<StreamRequestQueue> queue_;
    fd::Weak<StreamProgressDelegate> uploadProgressDelegate_;
    fd::Weak<StreamProgressDelegate> downloadProgressDelegate_;
    StreamHTTPRequestDelegate::Selector didStartSelector_ = &StreamHTTPRequestDelegate::requestStarted;
    StreamHTTPRequestDelegate::HeadersSelector didReceiveResponseHeadersSelector_ =
        &StreamHTTPRequestDelegate::requestDidReceiveResponseHeaders;
    StreamHTTPRequestDelegate::RedirectSelector willRedirectSelector_ =
        &StreamHTTPRequestDelegate::requestWillRedirectToURL;
    StreamHTTPRequestDelegate::Selector didFinishSelector_ = &StreamHTTPRequestDelegate::requestFinished;
    StreamHTTPRequestDelegate::Selector didFailSelector_ = &StreamHTTPRequestDelegate::requestFailed;
    StreamHTTPRequestDelegate::DataSelector didReceiveDataSelector_ = &StreamHTTPRequestDelegate::requestDidReceiveData;

    struct Blocks {
        Block started;
        HeadersBlock headersReceived;
        Block completion;
        Block failure;
        ProgressBlock bytesReceived;
        ProgressBlock bytesSent;
        SizeBlock downloadSizeIncremented;
        SizeBlock uploadSizeIncremented;
        DataBlock dataReceived;
        Block authenticationNeeded;
        Block proxyAuthenticationNeeded;
        Block requestRedirected;
    };
    // Set by callers, read on the main thread; guarded by cancelledLock_.
    std::shared_ptr<Blocks> blocks_ = std::make_shared<Blocks>();

    net::HTTPHeaderFields requestHeaders_;
    net::HTTPHeaderFields responseHeaders_;
    std::vector<net::HTTPCookie> requestCookies_;
    std::vector<net::HTTPCookie> responseCookies_;
    bool useCookiePersistence_ = true;
    std::optional<std::string> userAgent_;
    int responseStatusCode_ = 0;
    std::string responseStatusMessage_;

    std::string username_, password_, domain_, authenticationRealm_, authenticationScheme_;
    fd::Value requestCredentials_;
    fd::Ref<net::HTTPAuthentication> requestAuthentication_;
    bool useKeychainPersistence_ = false;
    bool useSessionPersistence_ = true;
    bool shouldPresentAuthenticationDialog_ = false;
    bool shouldPresentCredentialsBeforeChallenge_ = true;
    int authenticationNeeded_ = 0;
    int authenticationRetryCount_ = 0;
    std::optional<net::TLSClientIdentity> clientCertificateIdentity_;
    std::vector<std::string> clientCertificates_;
    bool validatesSecureCertificate_ = true;

    std::string proxyHost_, proxyType_, proxyUsername_, proxyPassword_, proxyDomain_;
    int proxyPort_ = 0;
    bool shouldPresentProxyAuthenticationDialog_ = true;
    std::optional<fd::URL> PACurl_;
    std::string proxyAuthenticationScheme_, proxyAuthenticationRealm_;
    fd::Value proxyCredentials_;
    fd::Ref<net::HTTPAuthentication> proxyAuthentication_;
    int proxyAuthenticationRetryCount_ = 0;
    bool isPACFileRequest_ = false;
    fd::Ref<StreamHTTPRequest> PACFileRequest_;
    fd::UniqueFd PACFileDescriptor_;
    fd::Ref<dispatch::FdWatch> PACFileWatch_;
    fd::Ref<dispatch::Timer> PACFileTimer_;
    Data PACFileData_;

    SharedData postBody_;
    std::uint64_t postLength_ = 0;
    std::filesystem::path postBodyFilePath_;
    bool shouldStreamPostDataFromDisk_ = false;
    bool didCreateTemporaryPostDataFile_ = false;
    fd::Ref<fd::OutputStream> postBodyWriteStream_;
    fd::Ref<StreamInputStream> postBodyReadStream_;
    bool shouldCompressRequestBody_ = false;
    SharedData compressedPostBody_;
    std::filesystem::path compressedPostBodyFilePath_;
    bool haveBuiltPostBody_ = false;
    bool haveBuiltRequestHeaders_ = false;
    std::uint64_t uploadBufferSize_ = 0;

    Data rawResponseData_;
    std::uint64_t contentLength_ = 0;
    std::uint64_t partialDownloadSize_ = 0;
    std::filesystem::path downloadDestinationPath_;
    std::filesystem::path temporaryFileDownloadPath_;
    std::filesystem::path temporaryUncompressedDataDownloadPath_;
    bool allowResumeForFileDownloads_ = false;
    fd::Ref<fd::OutputStream> fileDownloadOutputStream_;
    fd::Ref<fd::OutputStream> inflatedFileDownloadOutputStream_;
    bool allowCompressedResponse_ = true;
    bool shouldWaitToInflateCompressedResponses_ = true;
    std::unique_ptr<StreamDataDecompressor> dataDecompressor_;
    fd::StringEncoding defaultResponseEncoding_ = fd::kISOLatin1StringEncoding;
    fd::StringEncoding responseEncoding_ = 0;

    bool showAccurateProgress_ = true;
    bool shouldResetDownloadProgress_ = true;
    bool shouldResetUploadProgress_ = true;
    std::uint64_t totalBytesRead_ = 0;
    std::uint64_t totalBytesSent_ = 0;
    std::uint64_t lastBytesRead_ = 0;
    std::uint64_t lastBytesSent_ = 0;
    bool updatedProgress_ = false;
    bool haveExaminedHeaders_ = false;
    // This attempt's head was taken (a head may hold no fields at all).
    bool responseHeadersRead_ = false;
    fd::Weak<StreamHTTPRequest> mainRequest_;

    std::optional<fd::Error> error_;
    bool complete_ = false;
    // markAsFinished() came during a stream event: announced when the event ends.
    bool finishDeferred_ = false;
    bool cancelled_ = false;
    bool downloadComplete_ = false;
    bool needsRedirect_ = false;
    bool willRetryRequest_ = false;
    int redirectCount_ = 0;
    int retryCount_ = 0;
    int numberOfTimesToRetryOnTimeout_ = 0;
    bool shouldRedirect_ = true;
    bool shouldUseRFC2616RedirectBehaviour_ = false;
    bool isSynchronous_ = false;
    double lastActivityTime_ = 0;
    bool haveActivityTime_ = false;
    fd::Ref<dispatch::Timer> statusTimer_;
    fd::Ref<dispatch::Timer> throttleTimer_;
    fd::Ref<net::HTTPMessage> request_;
    fd::Ref<net::HTTPReadStream> readStream_;
    // The stream a taken pool entry held, closed once the new one is open.
    fd::Ref<net::HTTPReadStream> pendingOldStream_;
    bool readStreamIsScheduled_ = false;
    bool shouldContinueWhenAppEntersBackground_ = false;
    std::uint64_t backgroundTask_ = 0;
    // The loop the request runs on: the network thread's, or a synchronous caller's.
    fd::Ref<dispatch::RunLoop> requestLoop_;
    bool finalReportDone_ = false;
    std::optional<fd::Error> fileError_;

    double timeOutSeconds_;
    bool shouldAttemptPersistentConnection_ = true;
    double persistentConnectionTimeoutSeconds_ = 60.0;
    bool connectionCanBeReused_ = false;
    fd::Ref<StreamConnectionEntry> connectionInfo_;

    fd::Weak<StreamCacheDelegate> downloadCache_;
    int cachePolicy_ = 0;
    int cacheStoragePolicy_ = 0;
    bool didUseCachedResponse_ = false;
    double secondsToCache_ = 0;

    fd::Ref<ProgressHUD> hud_;
    fd::Ref<ui::UIAlertView> alert_;
    std::string attachment_;
};

} // namespace tov
