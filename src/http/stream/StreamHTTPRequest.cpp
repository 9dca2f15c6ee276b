// The request side: creation, properties, the body, headers and cookies, the
// three ways to start, building the message, opening the read stream on a
// pooled connection, the status check, redirects, cancelling and copies.
#include "http/stream/StreamHTTPRequest.h"

#include "device/BackgroundTasks.h"
#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"
#include "foundation/FileUtil.h"
#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "http/stream/StreamCacheDelegate.h"
#include "http/stream/StreamDataCompressor.h"
#include "http/stream/StreamDataDecompressor.h"
#include "http/stream/StreamInputStream.h"
#include "http/stream/StreamRequestState.h"
#include "network/HTTPAuthentication.h"
#include "network/HTTPCookieStorage.h"
#include "network/HTTPMessage.h"
#include "network/HTTPReadStream.h"
#include "network/ProxySettings.h"
#include "security/Random.h"

#include <exception>
#include <typeinfo>

namespace tov {

namespace {

// Keeps the file system's own error as the underlying one, so that the caller sees both the path
// in the description and the cause.
fd::Error fileError(std::string_view description, const std::optional<fd::Error>& underlying)
{
    return fd::errorWithUnderlying(kStreamHTTPRequestErrorDomain, kStreamFileManagementError, description, underlying);
}

fd::Error buildError(std::string_view description)
{
    return fd::Error::withDescription(kStreamHTTPRequestErrorDomain, kStreamInternalErrorWhileBuildingRequestType,
                                      description);
}


// The comparison is exact, case included: "post" is not "POST" here, and setRequestMethod would
// leave persistent connections on for it.
bool isMethod(std::string_view method, std::string_view name)
{
    return method == name;
}

} // namespace

// ---- Creation ---------------------------------------------------------------------

fd::Ref<StreamHTTPRequest> StreamHTTPRequest::requestWithURL(std::optional<fd::URL> url)
{
    return fd::make<StreamHTTPRequest>(std::move(url));
}

fd::Ref<StreamHTTPRequest> StreamHTTPRequest::requestWithURL(std::string_view urlText)
{
    return requestWithURL(fd::URL::parse(urlText));
}

fd::Ref<StreamHTTPRequest> StreamHTTPRequest::requestWithURL(std::optional<fd::URL> url,
                                                             const std::shared_ptr<StreamCacheDelegate>& cache,
                                                             int cachePolicy)
{
    auto request = requestWithURL(std::move(url));
    request->setDownloadCache(cache);
    request->setCachePolicy(cachePolicy);
    return request;
}

// A request may be created without a URL. Nothing fails here; main() reports badURLError when the
// request runs.
StreamHTTPRequest::StreamHTTPRequest(std::optional<fd::URL> url)
    : url_(std::move(url)), runLoopMode_(dispatch::kDefaultMode), timeOutSeconds_(defaultTimeOutSeconds())
{
    (void)detail::streamRequestState(); // the class state exists before any request runs
    downloadCache_ = defaultCache();
}

// The run loop may still hold the timers, so they are invalidated here rather than just dropped.
// The stream is closed unless its connection was marked reusable, because the pool entry may then
// share the same stream and hand it to a later request.
StreamHTTPRequest::~StreamHTTPRequest()
{
    if (statusTimer_)
        statusTimer_->invalidate();
    if (throttleTimer_)
        throttleTimer_->invalidate();
    if (readStream_ && !connectionCanBeReused_)
        readStream_->close();
}

// Works only once a Ref owns the request, so it must not be called from the constructor. The
// blocks queued on other threads hold this reference to keep the request alive until they have
// run.
fd::Ref<StreamHTTPRequest> StreamHTTPRequest::self()
{
    return std::static_pointer_cast<StreamHTTPRequest>(shared_from_this());
}

// ---- Properties with behaviour -------------------------------------------------------

std::optional<fd::URL> StreamHTTPRequest::url() const
{
    std::lock_guard lock(cancelledLock_);
    return url_;
}

// A new URL makes the built message and any pending redirect stale, so both are dropped; an equal
// URL changes nothing. The parameter is taken by value for a reason: performRedirect passes
// redirectURL_ itself, which is reset here after its value has been moved into url_.
void StreamHTTPRequest::setURL(std::optional<fd::URL> url)
{
    std::lock_guard lock(cancelledLock_);
    if (url == url_)
        return;
    url_ = std::move(url);
    request_.reset();
    redirectURL_.reset();
}

std::string StreamHTTPRequest::requestMethod() const
{
    std::lock_guard lock(cancelledLock_);
    return requestMethod_;
}

void StreamHTTPRequest::setRequestMethod(std::string method)
{
    std::lock_guard lock(cancelledLock_);
    if (method == requestMethod_)
        return;
    requestMethod_ = std::move(method);
    // A POST or PUT, or a body of whatever method, turns the persistent connection off, and
    // takeConnection then leaves the pool alone. Switching back to GET later does not turn it on
    // again. buildPostBody relies on this when it changes a GET with a body to POST.
    if (isMethod(requestMethod_, "POST") || isMethod(requestMethod_, "PUT") || (postBody_ && !postBody_->empty()) ||
        !postBodyFilePath_.empty())
        shouldAttemptPersistentConnection_ = false;
}

fd::Ref<StreamHTTPRequestDelegate> StreamHTTPRequest::delegate() const
{
    std::lock_guard lock(cancelledLock_);
    return delegate_.lock();
}

void StreamHTTPRequest::setDelegate(const fd::Ref<StreamHTTPRequestDelegate>& delegate)
{
    // Delegates are held weakly, so the request does not keep them alive, and the getter returns
    // null once the delegate is gone. The queue is different: it is held strongly until it is
    // replaced or clearDelegatesAndCancel drops it.
    std::lock_guard lock(cancelledLock_);
    delegate_ = delegate;
}

fd::Ref<StreamRequestQueue> StreamHTTPRequest::queue() const
{
    std::lock_guard lock(cancelledLock_);
    return queue_;
}

void StreamHTTPRequest::setQueue(fd::Ref<StreamRequestQueue> queue)
{
    std::lock_guard lock(cancelledLock_);
    queue_ = std::move(queue);
}

fd::Ref<StreamProgressDelegate> StreamHTTPRequest::uploadProgressDelegate() const
{
    std::lock_guard lock(cancelledLock_);
    return uploadProgressDelegate_.lock();
}

void StreamHTTPRequest::setUploadProgressDelegate(const fd::Ref<StreamProgressDelegate>& delegate)
{
    std::lock_guard lock(cancelledLock_);
    uploadProgressDelegate_ = delegate;
}

fd::Ref<StreamProgressDelegate> StreamHTTPRequest::downloadProgressDelegate() const
{
    std::lock_guard lock(cancelledLock_);
    return downloadProgressDelegate_.lock();
}

void StreamHTTPRequest::setDownloadProgressDelegate(const fd::Ref<StreamProgressDelegate>& delegate)
{
    std::lock_guard lock(cancelledLock_);
    downloadProgressDelegate_ = delegate;
}

// Each setter writes into the shared Blocks object under the lock. releaseBlocksOnMainThread swaps
// in a fresh Blocks rather than a null pointer, so setting a block after that still works.
#define TOV_BLOCK_SETTER(Setter, Type, field)                                                                          \
    void StreamHTTPRequest::Setter(Type block)                                                                         \
    {                                                                                                                  \
        std::lock_guard lock(cancelledLock_);                                                                          \
        blocks_->field = std::move(block);                                                                             \
    }
TOV_BLOCK_SETTER(setStartedBlock, Block, started)
TOV_BLOCK_SETTER(setHeadersReceivedBlock, HeadersBlock, headersReceived)
TOV_BLOCK_SETTER(setCompletionBlock, Block, completion)
TOV_BLOCK_SETTER(setFailedBlock, Block, failure)
TOV_BLOCK_SETTER(setBytesReceivedBlock, ProgressBlock, bytesReceived)
TOV_BLOCK_SETTER(setBytesSentBlock, ProgressBlock, bytesSent)
TOV_BLOCK_SETTER(setDownloadSizeIncrementedBlock, SizeBlock, downloadSizeIncremented)
TOV_BLOCK_SETTER(setUploadSizeIncrementedBlock, SizeBlock, uploadSizeIncremented)
TOV_BLOCK_SETTER(setDataReceivedBlock, DataBlock, dataReceived)
TOV_BLOCK_SETTER(setAuthenticationNeededBlock, Block, authenticationNeeded)
TOV_BLOCK_SETTER(setProxyAuthenticationNeededBlock, Block, proxyAuthenticationNeeded)
TOV_BLOCK_SETTER(setRequestRedirectedBlock, Block, requestRedirected)
#undef TOV_BLOCK_SETTER

void StreamHTTPRequest::addRequestHeader(std::string_view name, std::string_view value)
{
    // A field that is already there is overwritten in place, so adding a name twice keeps the
    // later value and the earlier position. The headers built in main() therefore replace what the
    // caller set, except where the code looks for the field first, as it does for User-Agent.
    if (net::HTTPHeaderField* field = net::findHeaderField(requestHeaders_, name)) {
        field->second = std::string(value);
        return;
    }
    requestHeaders_.emplace_back(std::string(name), std::string(value));
}

std::optional<fd::Error> StreamHTTPRequest::error() const
{
    std::lock_guard lock(cancelledLock_);
    return error_;
}

bool StreamHTTPRequest::isCancelledRequest() const
{
    std::lock_guard lock(cancelledLock_);
    return cancelled_;
}

std::optional<long> StreamHTTPRequest::connectionID() const
{
    // The entry is shared with the pool, where other requests read and change it, so it is guarded
    // by the pool lock and not by cancelledLock_. Where both are held, as when main() leads to
    // takeConnection, cancelledLock_ is taken first; keep that order to avoid a deadlock.
    std::lock_guard lock(detail::streamRequestState().poolLock);
    return connectionInfo_ ? std::optional<long>(connectionInfo_->id) : std::nullopt;
}

std::optional<StreamConnectionEntry> StreamHTTPRequest::connectionInfo() const
{
    std::lock_guard lock(detail::streamRequestState().poolLock);
    // Returns a copy, because the entry itself may change as soon as the pool lock is released.
    return connectionInfo_ ? std::optional<StreamConnectionEntry>(*connectionInfo_) : std::nullopt;
}

// ---- Body -------------------------------------------------------------------------------

void StreamHTTPRequest::setupPostBody()
{
    // Prepares whichever store the body goes to and may be called before every append. With
    // streaming on, a path is made up only if none was set, and the flag records that the request
    // owns that file, which is what later lets cancelLoad delete it.
    if (shouldStreamPostDataFromDisk_) {
        if (postBodyFilePath_.empty()) {
            postBodyFilePath_ = detail::newTemporaryPath();
            didCreateTemporaryPostDataFile_ = true;
        }
        // Opening truncates the file, so the stream is kept open between appends. Opening it again
        // for each piece would leave only the last one.
        if (!postBodyWriteStream_) {
            postBodyWriteStream_ = fd::OutputStream::outputStreamToFileAtPath(postBodyFilePath_, fd::FileWriteMode::Truncate);
            postBodyWriteStream_->open();
        }
        return;
    }
    if (!postBody_)
        postBody_ = std::make_shared<Data>();
}

void StreamHTTPRequest::appendPostData(const Data& data)
{
    // Runs before the check for empty data, so that even an empty append leaves a body or file in
    // place for buildPostBody to measure.
    setupPostBody();
    if (data.empty())
        return;
    if (shouldStreamPostDataFromDisk_)
        postBodyWriteStream_->write(data.data(), data.size());
    else
        postBody_->insert(postBody_->end(), data.begin(), data.end());
}

void StreamHTTPRequest::appendPostDataFromFile(const std::filesystem::path& path)
{
    // Copies the file in pieces, so a large upload streamed from disk does not have to fit in
    // memory. The buffer holds 256 KiB: with full reads, a file of 600,000 bytes goes over as
    // 262,144, 262,144 and 75,712 bytes. A count of zero or less ends the loop.
    setupPostBody();
    auto input = fd::InputStream::inputStreamWithFileAtPath(path);
    input->open();
    Data buffer(262144);
    while (input->hasBytesAvailable()) {
        long n = input->read(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        if (shouldStreamPostDataFromDisk_)
            postBodyWriteStream_->write(buffer.data(), static_cast<std::size_t>(n));
        else
            postBody_->insert(postBody_->end(), buffer.begin(), buffer.begin() + n);
    }
    input->close();
}

void StreamHTTPRequest::buildPostBody()
{
    // Runs once per request: a redirect enters main() again but must not compress or measure the
    // body a second time. The flag is set only at the end, so a build that failed on the way is
    // not taken for a finished one.
    if (haveBuiltPostBody_)
        return;
    if (!postBodyFilePath_.empty()) {
        // The write stream is closed before the file is compressed or measured, since bytes still
        // held by the stream would be missing from both.
        if (postBodyWriteStream_) {
            postBodyWriteStream_->close();
            postBodyWriteStream_.reset();
        }
        // The length has to describe the bytes that go out. With compression on, that is the
        // compressed file and not the original; startRequest makes the same choice when it opens
        // the body.
        std::filesystem::path measured = postBodyFilePath_;
        if (shouldCompressRequestBody_) {
            if (compressedPostBodyFilePath_.empty()) {
                compressedPostBodyFilePath_ = detail::newTemporaryPath();
                fd::Error compressionError;
                if (!StreamDataCompressor::compressDataFromFile(postBodyFilePath_, compressedPostBodyFilePath_,
                                                                &compressionError)) {
                    failWithError(compressionError);
                    return;
                }
            }
            measured = compressedPostBodyFilePath_;
        }
        auto attributes = fd::fileAttributes(measured);
        if (!attributes) {
            failWithError(fileError("Failed to get attributes for file at path '" + measured.string() + "'",
                                    attributes.error()));
            return;
        }
        postLength_ = attributes->size;
    } else if (shouldCompressRequestBody_) {
        fd::Error compressionError;
        auto compressed = StreamDataCompressor::compressData(postBody_ ? *postBody_ : Data(), &compressionError);
        // Compression that yields nothing is an error only if there was something to compress. An
        // empty body goes on with a length of 0 and is sent as no body at all.
        if (!compressed && postBody_ && !postBody_->empty()) {
            failWithError(compressionError);
            return;
        }
        compressedPostBody_ = compressed ? std::make_shared<Data>(std::move(*compressed)) : nullptr;
        postLength_ = compressedPostBody_ ? compressedPostBody_->size() : 0;
    } else {
        postLength_ = postBody_ ? postBody_->size() : 0;
    }
    if (postLength_ > 0) {
        // Only a body with bytes in it changes the method: GET, DELETE and HEAD become POST, while
        // PUT stays PUT. With 120 bytes, a GET turns into a POST with "Content-Length: 120". Going
        // through setRequestMethod also turns off the persistent connection.
        std::string method = requestMethod();
        if (method == "GET" || method == "DELETE" || method == "HEAD")
            setRequestMethod("POST");
        addRequestHeader("Content-Length", std::to_string(postLength_));
    }
    haveBuiltPostBody_ = true;
}

// ---- Headers and cookies -------------------------------------------------------------------

void StreamHTTPRequest::buildRequestHeaders()
{
    if (haveBuiltRequestHeaders_)
        return;
    // Set before the work is done, so the headers are built once however often main() runs, and
    // also when a HEAD request asks its main request to build them first.
    haveBuiltRequestHeaders_ = true;
    // A request made by HEADRequest takes over the main request's finished headers and builds none
    // of its own. This relies on main() having called buildRequestHeaders on the main request just
    // before.
    if (auto main = mainRequest()) {
        for (const auto& [name, value] : main->requestHeaders())
            addRequestHeader(name, value);
        return;
    }
    applyCookieHeader();
    if (!net::findHeaderField(requestHeaders_, "User-Agent")) {
        std::optional<std::string> agent = userAgent_ ? userAgent_ : defaultUserAgentString();
        if (agent)
            addRequestHeader("User-Agent", *agent);
    }
    if (allowCompressedResponse_)
        addRequestHeader("Accept-Encoding", "gzip");
    if (shouldCompressRequestBody_)
        addRequestHeader("Content-Encoding", "gzip");
    // Has to come before the Range header, which asks for the rest of a partly downloaded file:
    // with 5,000 bytes on disk the header is "bytes=5000-", the first byte still needed, as
    // offsets count from 0.
    updatePartialDownloadSize();
    if (partialDownloadSize_ > 0)
        addRequestHeader("Range", "bytes=" + std::to_string(partialDownloadSize_) + "-");
}

void StreamHTTPRequest::applyCookieHeader()
{
    std::optional<fd::URL> current = url();
    // Stored cookies are added after those the caller set, so both kinds go out in one header,
    // joined as "a=1; b=2". With no cookies the header is left out rather than sent empty.
    if (useCookiePersistence_ && current)
        for (const auto& cookie : net::HTTPCookieStorage::sharedHTTPCookieStorage().cookiesForURL(*current))
            requestCookies_.push_back(cookie);
    auto main = mainRequest();
    const std::vector<net::HTTPCookie>& cookies = main ? main->requestCookies() : requestCookies_;
    if (cookies.empty())
        return;
    std::string header;
    for (const auto& cookie : cookies) {
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    addRequestHeader("Cookie", header);
}

void StreamHTTPRequest::updatePartialDownloadSize()
{
    // Resuming needs the permission, a final path and a temporary file that exists. If one is
    // missing, the size is left as it was and not set to 0.
    if (!allowResumeForFileDownloads_ || downloadDestinationPath_.empty() || temporaryFileDownloadPath_.empty() ||
        !fd::fileExists(temporaryFileDownloadPath_))
        return;
    auto attributes = fd::fileAttributes(temporaryFileDownloadPath_);
    if (!attributes) {
        failWithError(fileError("Failed to get attributes for file at path '" + temporaryFileDownloadPath_.string() +
                                    "'",
                                attributes.error()));
        return;
    }
    partialDownloadSize_ = attributes->size;
}

// ---- Starting -----------------------------------------------------------------------------------

void StreamHTTPRequest::startAsynchronous()
{
    sharedQueue()->addOperation(self());
}

void StreamHTTPRequest::start()
{
    // Marks the operation as executing before the work is handed to the request's thread, so it
    // already counts as running when start() returns. The block holds a strong reference, which
    // keeps the request alive until main() has run.
    setExecuting(true);
    auto request = self();
    threadForRequest(this)->perform([request] { request->main(); }, dispatch::Wait::No);
}

void StreamHTTPRequest::startSynchronous()
{
    // Runs the request on the calling thread by spinning its run loop until complete_ is set. The
    // loop runs in a mode of the request's own, so timers and sources registered for other modes
    // do not fire in the caller while it waits.
    isSynchronous_ = true;
    runLoopMode_ = kStreamHTTPRequestRunLoopMode;
    setExecuting(true);
    if (!isCancelledRequest() && !complete_) {
        main();
        auto loop = dispatch::RunLoop::current();
        while (!complete_)
            loop->runMode(runLoopMode_, dispatch::kForever);
    }
    // The operation may already have been marked as finished on the way; this covers the case
    // where main() was skipped because the request was cancelled or complete.
    if (isExecuting())
        setExecuting(false);
}

void StreamHTTPRequest::performOnRequestThread(std::function<void()> block)
{
    // Uses the loop that main() recorded, which for a synchronous request is the caller's. Before
    // main() has run there is none, so the thread chosen for the request supplies it. The lock
    // covers only the read and is released before the block is queued.
    fd::Ref<dispatch::RunLoop> loop;
    {
        std::lock_guard lock(cancelledLock_);
        loop = requestLoop_;
    }
    if (!loop)
        loop = threadForRequest(this)->runLoop();
    // The request's own mode is named next to the common modes because a synchronous request runs
    // its loop in that mode alone; without it, a cancel or redirect would wait until the request
    // was over.
    loop->perform(std::move(block), dispatch::Wait::No, {std::string(dispatch::kCommonModes), runLoopMode_});
}

void StreamHTTPRequest::main()
{
    // Held for the whole of main(), so a cancel cannot come in between two steps. The methods
    // called from here, such as url() and requestMethod(), take the same lock again on this
    // thread, so it has to remain a recursive one.
    std::lock_guard lock(cancelledLock_);
    auto keep = self();
    requestLoop_ = dispatch::RunLoop::current();
    try {
        if (isMultitaskingSupported() && shouldContinueWhenAppEntersBackground_ && backgroundTask_ == 0) {
            // The system may keep this handler for a long time, so it holds the request weakly.
            // When the background time runs out, the handler moves to the main thread, ends the
            // task, marks it invalid so that it is not ended twice, and cancels the request.
            std::weak_ptr<fd::Object> weak = weak_from_this();
            backgroundTask_ = device::BackgroundTasks::begin([weak] {
                dispatch::performOnMain([weak] {
                    auto strong = std::static_pointer_cast<StreamHTTPRequest>(weak.lock());
                    if (!strong)
                        return;
                    if (strong->backgroundTask_ != device::kInvalidBackgroundTask)
                        device::BackgroundTasks::end(strong->backgroundTask_);
                    strong->backgroundTask_ = device::kInvalidBackgroundTask;
                    strong->cancel();
                });
            });
        }
        // An error may be there before the start, for instance from adding a file that does not
        // exist. The request then finishes here without touching the network.
        if (error_) {
            complete_ = true;
            markAsFinished();
            return;
        }
        complete_ = false;
        didUseCachedResponse_ = false;
        if (!url_) {
            failWithError(detail::streamRequestState().badURLError);
            return;
        }
        // A request with a main request sends no body of its own. For the others the body comes
        // before the message and the headers, because building it can change the method and adds
        // Content-Length.
        if (!mainRequest_.lock()) {
            buildPostBody();
            if (error_)
                return;
        }
        // Only GET responses go through the cache. The check follows buildPostBody, so a GET that
        // became a POST because of its body drops the cache too.
        if (requestMethod_ != "GET")
            downloadCache_.reset();
        request_ = net::HTTPMessage::request(requestMethod_, *url_,
                                             useHTTPVersionOne_ ? net::HTTPVersion::V1_0 : net::HTTPVersion::V1_1);
        if (auto main = mainRequest_.lock())
            main->buildRequestHeaders();
        buildRequestHeaders();
        if (error_)
            return;
        if (auto cache = downloadCache()) {
            // A policy of 0 means none was chosen for this request, so the cache's default
            // applies. It must be settled before the cache is asked whether its copy can be used.
            if (cachePolicy_ == 0)
                cachePolicy_ = cache->defaultCachePolicy();
            if (cache->canUseCachedDataForRequest(*this)) {
                useDataFromCache();
                return;
            }
            // The cached copy could not be used directly, but the server may confirm that it is
            // still current. These headers go into requestHeaders_ and so have to be added before
            // the loop below copies that list into the message.
            if (cachePolicy_ & (kStreamAskServerIfModifiedWhenStaleCachePolicy | kStreamAskServerIfModifiedCachePolicy)) {
                if (auto cached = cache->cachedResponseHeadersForURL(*url_)) {
                    if (auto etag = net::headerValue(*cached, "Etag"))
                        addRequestHeader("If-None-Match", *etag);
                    if (auto modified = net::headerValue(*cached, "Last-Modified"))
                        addRequestHeader("If-Modified-Since", *modified);
                }
            }
        }
        applyAuthorizationHeader();
        for (const auto& [name, value] : requestHeaders_)
            request_->setHeaderField(name, value);
        // Otherwise the request waits for its proxy script, or has failed.
        if (configureProxies())
            startRequest();
    } catch (const std::exception& e) {
        // An exception must not leave the thread's run loop, so it becomes an ordinary failure of
        // the request, with the exception's type as the description and its text as the reason.
        fd::Value info = fd::Value::dictionary({{fd::kLocalizedDescriptionKey, fd::Value(typeid(e).name())},
                                                {fd::kLocalizedFailureReasonErrorKey, fd::Value(e.what())}});
        failWithError(fd::Error(kStreamHTTPRequestErrorDomain, kStreamUnhandledExceptionError, info));
    }
}

void StreamHTTPRequest::takeConnection()
{
    // Finds or creates the pool entry for this request's stream. startRequest must already have
    // created readStream_ and filled in the proxy type, since the entry stores the first and is
    // matched by the second.
    expirePersistentConnections();
    std::lock_guard lock(detail::streamRequestState().poolLock);
    // Without a host and a scheme there is nothing to match entries by, so the request gives up
    // its entry and runs outside the pool.
    if (!url_ || url_->host().empty() || url_->scheme().empty()) {
        connectionInfo_.reset();
        shouldAttemptPersistentConnection_ = false;
    }
    if (!shouldAttemptPersistentConnection_)
        return;
    const std::string& host = url_->host();
    const std::string& scheme = url_->scheme();
    // A URL that names no port counts as port 0. One that spells out 443 therefore does not match
    // an entry made without a port, even for the same https host, and gets a connection of its
    // own.
    const int port = url_->port().value_or(0);
    // The client identity and a proxy set a connection apart as much as its endpoint does.
    std::string identity;
    if (clientCertificateIdentity_)
        identity += clientCertificateIdentity_->certificateChainPem + clientCertificateIdentity_->privateKeyPem;
    for (const auto& pem : clientCertificates_)
        identity += pem;
    if (!proxyHost_.empty() && proxyPort_ != 0)
        identity += "|proxy " + proxyType_ + " " + proxyHost_ + ":" + std::to_string(proxyPort_);
    // Host, scheme, port and identity must all be equal. Leaving out the identity would let a
    // request run over a connection opened with another client certificate or through another
    // proxy.
    auto matches = [&](const StreamConnectionEntry& entry) {
        return entry.host == host && entry.scheme == scheme && entry.port == port && entry.identity == identity;
    };
    // A request that comes back after a redirect or retry may still hold its entry. It is kept
    // only if it matches the new URL and has not expired; an expired one also leaves the pool so
    // that no one else picks it up.
    if (connectionInfo_) {
        if (!matches(*connectionInfo_)) {
            connectionInfo_.reset();
        } else if (connectionInfo_->expires && *connectionInfo_->expires < dispatch::Clock::now()) {
            std::erase(detail::streamRequestState().pool, connectionInfo_);
            connectionInfo_.reset();
        }
    }
    fd::Ref<net::HTTPReadStream> oldStream;
    if (!connectionInfo_) {
        // An entry with a request number is in use and is passed over. There is no break, so the
        // last free match in the pool wins.
        for (const auto& entry : detail::streamRequestState().pool)
            if (!entry->request && matches(*entry))
                connectionInfo_ = entry;
    }
    if (connectionInfo_) {
        oldStream = connectionInfo_->stream;
    } else {
        connectionInfo_ = std::make_shared<StreamConnectionEntry>();
        connectionInfo_->id = ++detail::streamRequestState().lastConnectionID;
        connectionInfo_->host = host;
        connectionInfo_->port = port;
        connectionInfo_->scheme = scheme;
        connectionInfo_->identity = identity;
        detail::streamRequestState().pool.push_back(connectionInfo_);
    }
    // The number is given out once and kept through redirects and retries. Stored in the entry, it
    // marks the connection as taken.
    if (!requestID_)
        requestID_ = ++detail::streamRequestState().lastRequestID;
    connectionInfo_->request = requestID_;
    connectionInfo_->stream = readStream_;
    // The entry's previous stream is kept aside and not closed here; startRequest closes it after
    // the new one is open. If both are the same stream there is nothing to close.
    pendingOldStream_ = oldStream != readStream_ ? oldStream : nullptr;
    readStream_->setShouldAttemptPersistentConnection(true);
    readStream_->setStreamID(connectionInfo_->id);
}

void StreamHTTPRequest::startRequest()
{
    // Creates and opens the read stream for the message that main() built. It runs again for a
    // timeout retry without main(), so everything that belongs to a single attempt is reset here.
    if (isCancelledRequest())
        return;
    performOnMainThread([](StreamHTTPRequest& request) { request.reportStarted(); });

    downloadComplete_ = false;
    complete_ = false;
    totalBytesRead_ = 0;
    lastBytesRead_ = 0;
    // Redirects change url_ and pass through here again, so the address first asked for is
    // recorded only while no redirect has happened.
    if (redirectCount_ == 0)
        originalURL_ = url_;
    // Takes back the progress the earlier attempt reported before its count is cleared; afterwards
    // the amount would be lost and a repeated upload would count twice.
    if (lastBytesSent_ > 0)
        removeUploadProgressSoFar();
    lastBytesSent_ = 0;
    contentLength_ = 0;
    responseHeaders_.clear();
    responseHeadersRead_ = false;
    if (downloadDestinationPath_.empty())
        rawResponseData_.clear();
    readStreamIsScheduled_ = false;
    requestLoop_ = dispatch::RunLoop::current();

    if (postLength_ > 0 && shouldStreamPostDataFromDisk_ && !postBodyFilePath_.empty() &&
        fd::fileExists(postBodyFilePath_)) {
        // The compressed file is sent only if it exists, otherwise the plain one. The choice has
        // to agree with the file buildPostBody measured, since Content-Length is already in the
        // message.
        const std::filesystem::path& body =
            shouldCompressRequestBody_ && !compressedPostBodyFilePath_.empty() && fd::fileExists(compressedPostBodyFilePath_)
                ? compressedPostBodyFilePath_
                : postBodyFilePath_;
        postBodyReadStream_ = StreamInputStream::inputStreamWithFileAtPath(body, self());
        readStream_ = net::HTTPReadStream::makeWithBodyStream(request_, postBodyReadStream_);
    } else if (postLength_ > 0 && postBody_ && !postBody_->empty()) {
        SharedData body = shouldCompressRequestBody_ && compressedPostBody_ ? compressedPostBody_ : postBody_;
        postBodyReadStream_ = StreamInputStream::inputStreamWithData(body, self());
        readStream_ = net::HTTPReadStream::makeWithBodyStream(request_, postBodyReadStream_);
    } else {
        readStream_ = net::HTTPReadStream::make(request_);
    }
    if (!readStream_) {
        failWithError(buildError("Unable to create read stream"));
        return;
    }
    if (fd::text::caseInsensitiveEquals(url_->scheme(), "https")) {
        // Certificates are checked whatever validatesSecureCertificate says.
        net::HTTPStreamTLSSettings tls;
        if (clientCertificateIdentity_) {
            // The extra certificates are appended to a local copy of the identity. Adding them to
            // the member would lengthen the chain on each retry or redirect and change the
            // identity string the pool compares.
            net::TLSClientIdentity identity = *clientCertificateIdentity_;
            for (const auto& pem : clientCertificates_)
                identity.certificateChainPem += pem;
            tls.clientIdentity = std::move(identity);
        }
        readStream_->setTLSSettings(std::move(tls));
    }
    if (!proxyHost_.empty() && proxyPort_ != 0) {
        // The default is filled in before takeConnection runs, so that the type is part of the
        // string that tells pooled connections apart.
        if (proxyType_.empty())
            proxyType_ = net::kProxyTypeHTTP;
        readStream_->setProxy(net::HTTPStreamProxy{
            proxyType_ == net::kProxyTypeSOCKS ? net::HTTPStreamProxy::Kind::SOCKS : net::HTTPStreamProxy::Kind::HTTP,
            proxyHost_, proxyPort_});
    }

    takeConnection();

    // Without a wake-up time, or with one that has passed, the stream is scheduled at once.
    // Otherwise it is opened but stays unscheduled, and shouldTimeOut does not count that wait as
    // idleness.
    std::optional<double> wakeUp = throttleWakeUpTime();
    if (!readStreamIsScheduled_ && (!wakeUp || *wakeUp <= dispatch::Clock::now()))
        scheduleReadStream();

    std::weak_ptr<fd::Object> weak = weak_from_this();
    // The raw pointer is only compared, never followed. A retry or redirect replaces the stream,
    // and a late event from the old one must not be taken for news about the new one.
    net::HTTPReadStream* stream = readStream_.get();
    readStream_->setClient(static_cast<std::uint32_t>(fd::StreamEvent::HasBytesAvailable) |
                               static_cast<std::uint32_t>(fd::StreamEvent::ErrorOccurred) |
                               static_cast<std::uint32_t>(fd::StreamEvent::EndEncountered),
                           [weak, stream](net::HTTPReadStream& from, fd::StreamEvent event) {
                               auto strong = std::static_pointer_cast<StreamHTTPRequest>(weak.lock());
                               if (strong && &from == stream)
                                   strong->handleNetworkEvent(static_cast<std::uint32_t>(event));
                           });
    readStream_->open();
    // The connection's former stream is closed only now, after the new one has been opened on the
    // same connection.
    if (pendingOldStream_) {
        pendingOldStream_->close();
        pendingOldStream_.reset();
    }

    if (!mainRequest_.lock()) {
        if (shouldResetUploadProgress_) {
            // With accurate progress the upload counts by its bytes, so a body of 2,000 bytes adds
            // 2,000. Otherwise the whole request counts as one unit.
            incrementUploadSizeBy(showAccurateProgress_ ? static_cast<std::int64_t>(postLength_) : 1);
            updateProgressIndicator(&StreamHTTPRequest::uploadProgressDelegate_, 0, 1);
        }
        // A resumed download starts with part of the file already there, so its indicator is not
        // put back to zero.
        if (shouldResetDownloadProgress_ && partialDownloadSize_ == 0)
            updateProgressIndicator(&StreamHTTPRequest::downloadProgressDelegate_, 0, 1);
    }
    // Starts the idle time for this attempt. Without it a retry would inherit the old timestamp
    // and time out at the first check.
    lastActivityTime_ = dispatch::Clock::now();
    haveActivityTime_ = true;
    if (statusTimer_)
        statusTimer_->invalidate();
    // Checks the request four times a second, so a timeout is noticed up to about a quarter of a
    // second late. The timer holds the request weakly and stops itself once the request is gone or
    // no longer executing. It is added in the request's own mode, as a synchronous request runs no
    // other.
    statusTimer_ = dispatch::Timer::make(0.25, dispatch::Repeats::Yes, [weak](dispatch::Timer& timer) {
        auto strong = std::static_pointer_cast<StreamHTTPRequest>(weak.lock());
        if (!strong) {
            timer.invalidate();
            return;
        }
        strong->checkRequestStatus();
        if (!strong->isExecuting())
            timer.invalidate();
    });
    requestLoop_->addTimer(statusTimer_, runLoopMode_);
}

// ---- Status check --------------------------------------------------------------------------------

void StreamHTTPRequest::checkRequestStatus()
{
    // A unique_lock rather than a lock_guard, because the retry below has to release it early.
    std::unique_lock lock(cancelledLock_);
    if (complete_ || cancelled_)
        return;
    auto keep = self();
    performThrottling();
    if (shouldTimeOut()) {
        // With a limit of 2 the request is tried three times in all: the first attempt and two
        // retries. The count is not reset by startRequest, so the limit holds for the request as a
        // whole.
        if (retryCount_ < numberOfTimesToRetryOnTimeout_) {
            updatePartialDownloadSize();
            // Written straight into the message, since a retry skips main() and nothing would copy
            // requestHeaders_ again. Data that arrived before the timeout is thus not asked for
            // twice.
            if (partialDownloadSize_ > 0 && request_)
                request_->setHeaderField("Range", "bytes=" + std::to_string(partialDownloadSize_) + "-");
            ++retryCount_;
            unscheduleReadStream();
            lock.unlock();
            startRequest();
            return;
        }
        // The load ends before the failure is out, so nothing changes once the operation has finished.
        complete_ = true;
        cancelLoad();
        failWithError(detail::streamRequestState().timedOutError);
        return;
    }
    if (readStream_) {
        // Compares the stream's count with that of the last check. A growing count is activity,
        // which keeps a slow but moving upload from timing out, and the difference goes towards
        // the bandwidth used.
        if (postLength_ > 0) {
            lastBytesSent_ = totalBytesSent_;
            totalBytesSent_ = readStream_->requestBytesWritten();
            if (totalBytesSent_ > lastBytesSent_) {
                lastActivityTime_ = dispatch::Clock::now();
                incrementBandwidthUsedInLastSecond(static_cast<std::uint32_t>(totalBytesSent_ - lastBytesSent_));
            }
        }
        updateProgressIndicators();
    }
}

bool StreamHTTPRequest::shouldTimeOut()
{
    // A stream held back by throttling, a request that has not started and a timeout of zero or
    // less never time out.
    if (!readStreamIsScheduled_ || !haveActivityTime_ || timeOutSeconds_ <= 0)
        return false;
    double idle = dispatch::Clock::now() - lastActivityTime_;
    if (idle <= timeOutSeconds_)
        return false;
    // An upload gets longer, as bytes may still sit in the send buffer. With a timeout of 10
    // seconds and 12 idle, a request without a body times out. One with a body does so only if the
    // buffer size is known and more than that was sent; otherwise it has until 15 seconds.
    return postLength_ == 0 || (uploadBufferSize_ > 0 && totalBytesSent_ > uploadBufferSize_) ||
           idle > 1.5 * timeOutSeconds_;
}

// ---- Redirects -------------------------------------------------------------------------------------

void StreamHTTPRequest::performRedirect()
{
    std::lock_guard lock(cancelledLock_);
    // What answered one origin's challenge is never offered to another.
    if (redirectURL_ && url_ && !detail::streamSameOrigin(*redirectURL_, *url_)) {
        // The retry count goes back to 0 along with the credentials, so that the new origin's
        // challenge starts with a full set of attempts.
        requestAuthentication_.reset();
        requestCredentials_ = fd::Value();
        authenticationRetryCount_ = 0;
    }
    // Also drops the old message; main() builds a new one for the new URL.
    setURL(redirectURL_);
    complete_ = true;
    needsRedirect_ = false;
    ++redirectCount_;
    // The count has just been raised, so five redirects are followed and the sixth fails. This is
    // what ends a loop of pages that redirect to each other.
    if (redirectCount_ >= 6) {
        failWithError(detail::streamRequestState().tooManyRedirectsError);
        complete_ = true;
        return;
    }
    main();
}

void StreamHTTPRequest::redirectToURL(const fd::URL& url)
{
    {
        std::lock_guard lock(cancelledLock_);
        redirectURL_ = url;
    }
    // The redirect runs later on the request's thread, where main() has to run. The lock is
    // released first, and the block's reference keeps the request alive until then.
    auto request = self();
    performOnRequestThread([request] { request->performRedirect(); });
}

// ---- Cancelling ----------------------------------------------------------------------------------------

void StreamHTTPRequest::cancel()
{
    // Only queues the cancel, so it may be called from any thread and returns before the request
    // has stopped. The load and its streams are taken down on the thread that uses them.
    auto request = self();
    performOnRequestThread([request] { request->cancelOnRequestThread(); });
}

void StreamHTTPRequest::cancelOnRequestThread()
{
    std::lock_guard lock(cancelledLock_);
    // The request may have finished or been cancelled while this block was queued; cancelling then
    // does nothing, so a finished request does not fail afterwards.
    if (complete_ || cancelled_)
        return;
    auto keep = self();
    // Set before cancelLoad, which discards received data only while the request is incomplete.
    // What had arrived by the time of the cancel therefore stays.
    complete_ = true;
    cancelLoad();
    failWithError(detail::streamRequestState().cancelledError);
    cancelled_ = true;
    dispatch::Operation::cancel();
}

void StreamHTTPRequest::clearDelegatesAndCancel()
{
    {
        std::lock_guard lock(cancelledLock_);
        delegate_.reset();
        queue_.reset();
        uploadProgressDelegate_.reset();
        downloadProgressDelegate_.reset();
        releaseBlocksOnMainThread();
    }
    // Comes after the delegates, the queue and the blocks are gone, so the failure that cancelling
    // causes finds none of them to report to. Callers use this before the delegate goes away.
    cancel();
}

void StreamHTTPRequest::releaseBlocksOnMainThread()
{
    std::shared_ptr<Blocks> old = std::exchange(blocks_, std::make_shared<Blocks>());
    // Blocks may hold objects of the main thread: they go away there.
    // Called on the main thread this runs at once, as the request's
    // perform-on-main-and-wait does; elsewhere it is queued.
    dispatch::RunLoop::main()->perform([old = std::move(old)]() mutable { old.reset(); }, detail::mainThreadWait());
}

void StreamHTTPRequest::cancelLoad()
{
    // Stops the request's network side and tidies up according to complete_: an incomplete request
    // loses its partial data, while one already marked complete, as by a cancel or timeout, keeps
    // it.
    cancelProxyDiscovery();
    destroyReadStream();
    if (postBodyReadStream_) {
        postBodyReadStream_->close();
        postBodyReadStream_.reset();
    }
    if (!rawResponseData_.empty() || downloadDestinationPath_.empty()) {
        if (!complete_)
            rawResponseData_.clear();
    } else if (!temporaryFileDownloadPath_.empty()) {
        // The files are closed before they are removed. The partial download survives if it may be
        // resumed, as updatePartialDownloadSize takes the resume offset from it; the uncompressed
        // copy is removed either way.
        closeDownloadStreams();
        if (!complete_) {
            if (!allowResumeForFileDownloads_)
                removeTemporaryDownloadFile();
            removeTemporaryUncompressedDownloadFile();
        }
    }
    // The body file goes only if the request made it itself and will not send it again: an answer
    // to an authentication challenge or a retry needs the same bytes. A file the caller supplied
    // is left alone.
    if (!authenticationNeeded_ && !willRetryRequest_ && didCreateTemporaryPostDataFile_) {
        removeTemporaryUploadFile();
        removeTemporaryCompressedUploadFile();
        didCreateTemporaryPostDataFile_ = false;
    }
}

void StreamHTTPRequest::closeDownloadStreams()
{
    // Each stream is closed and forgotten, so calling this twice does no harm.
    for (auto* stream : {&fileDownloadOutputStream_, &inflatedFileDownloadOutputStream_}) {
        if (*stream)
            (*stream)->close();
        stream->reset();
    }
}

// ---- Copies ------------------------------------------------------------------------------------------------

fd::Ref<StreamHTTPRequest> StreamHTTPRequest::HEADRequest()
{
    // Makes a request for the headers alone, with the same address, credentials, proxy and
    // connection settings. Delegates, blocks and body are not taken over. A new setting that
    // affects how the server is reached has to be added to this list by hand.
    auto head = fd::make<StreamHTTPRequest>(url());
    head->requestHeaders_ = requestHeaders_;
    head->requestCookies_ = requestCookies_;
    head->useCookiePersistence_ = useCookiePersistence_;
    head->useKeychainPersistence_ = useKeychainPersistence_;
    head->useSessionPersistence_ = useSessionPersistence_;
    head->allowCompressedResponse_ = allowCompressedResponse_;
    head->username_ = username_;
    head->password_ = password_;
    head->domain_ = domain_;
    head->proxyUsername_ = proxyUsername_;
    head->proxyPassword_ = proxyPassword_;
    head->proxyDomain_ = proxyDomain_;
    head->proxyHost_ = proxyHost_;
    head->proxyPort_ = proxyPort_;
    head->proxyType_ = proxyType_;
    head->shouldPresentAuthenticationDialog_ = shouldPresentAuthenticationDialog_;
    head->shouldPresentProxyAuthenticationDialog_ = shouldPresentProxyAuthenticationDialog_;
    head->timeOutSeconds_ = timeOutSeconds_;
    head->useHTTPVersionOne_ = useHTTPVersionOne_;
    head->validatesSecureCertificate_ = validatesSecureCertificate_;
    head->clientCertificateIdentity_ = clientCertificateIdentity_;
    head->clientCertificates_ = clientCertificates_;
    head->PACurl_ = PACurl_;
    head->shouldPresentCredentialsBeforeChallenge_ = shouldPresentCredentialsBeforeChallenge_;
    head->numberOfTimesToRetryOnTimeout_ = numberOfTimesToRetryOnTimeout_;
    head->shouldUseRFC2616RedirectBehaviour_ = shouldUseRFC2616RedirectBehaviour_;
    head->shouldAttemptPersistentConnection_ = shouldAttemptPersistentConnection_;
    head->persistentConnectionTimeoutSeconds_ = persistentConnectionTimeoutSeconds_;
    // Makes main() skip the body and take the headers from this request. The link is weak, so this
    // request must stay alive until the HEAD request has started, or that one builds headers of
    // its own.
    head->mainRequest_ = self();
    head->setRequestMethod("HEAD");
    return head;
}

fd::Ref<StreamHTTPRequest> StreamHTTPRequest::copy() const
{
    auto c = fd::make<StreamHTTPRequest>(url_);
    copySettingsTo(*c);
    return c;
}

void StreamHTTPRequest::copySettingsTo(StreamHTTPRequest& copy) const
{
    // Copies the settings and not the state of a running load: stream, connection, error, response
    // and blocks stay behind. A subclass's copy() can call this for the shared part. A new
    // property has to be added here, or copies silently get its default.
    std::lock_guard lock(cancelledLock_);
    StreamHTTPRequest* c = &copy;
    c->delegate_ = delegate_;
    c->requestMethod_ = requestMethod_;
    // Copies the pointer and not the bytes, so both requests share one body, and an append to one
    // shows in the other.
    c->postBody_ = postBody_;
    c->shouldStreamPostDataFromDisk_ = shouldStreamPostDataFromDisk_;
    // Both requests name the same file, but the flag that it is temporary is not copied, so
    // cancelLoad on the copy does not delete it.
    c->postBodyFilePath_ = postBodyFilePath_;
    c->requestHeaders_ = requestHeaders_;
    c->requestCookies_ = requestCookies_;
    c->useCookiePersistence_ = useCookiePersistence_;
    c->useKeychainPersistence_ = useKeychainPersistence_;
    c->useSessionPersistence_ = useSessionPersistence_;
    c->allowCompressedResponse_ = allowCompressedResponse_;
    c->downloadDestinationPath_ = downloadDestinationPath_;
    c->temporaryFileDownloadPath_ = temporaryFileDownloadPath_;
    c->username_ = username_;
    c->password_ = password_;
    c->domain_ = domain_;
    c->proxyUsername_ = proxyUsername_;
    c->proxyPassword_ = proxyPassword_;
    c->proxyDomain_ = proxyDomain_;
    c->proxyHost_ = proxyHost_;
    c->proxyPort_ = proxyPort_;
    c->proxyType_ = proxyType_;
    c->uploadProgressDelegate_ = uploadProgressDelegate_;
    c->downloadProgressDelegate_ = downloadProgressDelegate_;
    c->shouldPresentAuthenticationDialog_ = shouldPresentAuthenticationDialog_;
    c->shouldPresentProxyAuthenticationDialog_ = shouldPresentProxyAuthenticationDialog_;
    // Length and flag belong together: in the copy of a request whose body is built, buildPostBody
    // returns at once, and nothing else would set the length.
    c->postLength_ = postLength_;
    c->haveBuiltPostBody_ = haveBuiltPostBody_;
    c->didStartSelector_ = didStartSelector_;
    c->didFinishSelector_ = didFinishSelector_;
    c->didFailSelector_ = didFailSelector_;
    c->timeOutSeconds_ = timeOutSeconds_;
    c->shouldResetDownloadProgress_ = shouldResetDownloadProgress_;
    c->shouldResetUploadProgress_ = shouldResetUploadProgress_;
    c->showAccurateProgress_ = showAccurateProgress_;
    c->defaultResponseEncoding_ = defaultResponseEncoding_;
    c->allowResumeForFileDownloads_ = allowResumeForFileDownloads_;
    c->userInfo_ = userInfo_;
    c->tag_ = tag_;
    c->useHTTPVersionOne_ = useHTTPVersionOne_;
    c->shouldRedirect_ = shouldRedirect_;
    c->validatesSecureCertificate_ = validatesSecureCertificate_;
    c->clientCertificateIdentity_ = clientCertificateIdentity_;
    c->clientCertificates_ = clientCertificates_;
    c->PACurl_ = PACurl_;
    c->shouldPresentCredentialsBeforeChallenge_ = shouldPresentCredentialsBeforeChallenge_;
    c->numberOfTimesToRetryOnTimeout_ = numberOfTimesToRetryOnTimeout_;
    c->shouldUseRFC2616RedirectBehaviour_ = shouldUseRFC2616RedirectBehaviour_;
    c->shouldAttemptPersistentConnection_ = shouldAttemptPersistentConnection_;
    c->persistentConnectionTimeoutSeconds_ = persistentConnectionTimeoutSeconds_;
}

} // namespace tov
