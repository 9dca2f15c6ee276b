// The response side: stream events, the head (status, cookies, encoding,
// length, keep-alive, redirects), the body into memory or a file with gzip
// inflated on the fly or at the end, the wind-up, failures and the retry of a
// lost reused connection, answers from the cache, read-stream scheduling,
// progress and every report on the main thread.
#include "http/stream/StreamHTTPRequest.h"

#include "device/BackgroundTasks.h"
#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"
#include "foundation/ByteBuffer.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/OutputStream.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/Zlib.h"
#include "http/stream/StreamCacheDelegate.h"
#include "http/stream/StreamDataDecompressor.h"
#include "http/stream/StreamHeaderScans.h"
#include "http/stream/StreamInputStream.h"
#include "http/stream/StreamRequestState.h"
#include "network/BodyLimit.h"
#include "network/HTTPCookieStorage.h"
#include "network/HTTPMessage.h"
#include "network/HTTPReadStream.h"
#include "network/URLError.h"
#include "security/Random.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>

namespace tov {

namespace {

// handleStreamError compares the underlying error's domain with this text; together with a code
// from -9818 to -9800 it adds the SSL hint to the failure description.
constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";
// A server's length is believed up to this much memory at once.
constexpr std::uint64_t kMaxReserve = std::uint64_t(256) << 20;


// A rename, or a copy and removal across file systems.
fd::ErrorOr<void> moveFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // rename puts the new file in place of an old one in a single step, so a reader sees either
    // the old body or the whole new one. It works only inside one file system.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return {};
    // EXDEV says the two paths lie on different file systems, the one case a copy can solve. Any
    // other errno is returned at once and leaves both paths as they were.
    if (errno != EXDEV)
        return fd::posixError(errno, "move", from);
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return fd::posixError(ec.value(), "copy", from);
    // The destination is complete by now, so a source that cannot be removed does not turn the
    // move into a failure.
    std::filesystem::remove(from, ec);
    return {};
}

// Puts the cause under the request's own domain and kStreamFileManagementError, so a caller can
// test one code and still reach the system error through the underlying one.
fd::Error moveFileError(const std::filesystem::path& from, const std::filesystem::path& to, const fd::Error& cause)
{
    return fd::errorWithUnderlying(kStreamHTTPRequestErrorDomain, kStreamFileManagementError,
                                   "Failed to move file from '" + from.string() + "' to '" + to.string() + "'", cause);
}

// Matches whole list items without regard to case or surrounding blanks: "Upgrade, Keep-Alive"
// holds "keep-alive", while "keep-alive-x" does not. A missing header holds no token.
bool hasToken(const std::optional<std::string>& value, std::string_view token)
{
    if (!value)
        return false;
    for (std::string_view piece : fd::text::split(*value, ","))
        if (fd::text::caseInsensitiveEquals(fd::text::trim(piece, fd::text::CharacterSet::Whitespace), token))
            return true;
    return false;
}

// Runs a delegate call, logging an exception it raises with the given tag.
template <class F> void guarded(const char* tag, F&& call)
{
    // An exception leaves the whole lambda, so calls that stand after the throwing one inside the
    // same lambda are skipped. What a caller wants to run regardless has to stand outside guarded.
    // Only exceptions derived from std::exception are caught.
    try {
        call();
    } catch (const std::exception& e) {
        fd::logWarning("%s%s", tag, e.what());
    }
}

// An inflating failure past the body cap is told as the error every HTTP
// path gives for a body past it; any other stays as it is.
fd::Error bodyCapped(const fd::Error& error, const std::optional<fd::URL>& url)
{
    // Walks from the error down through its underlying errors, because the decompressor may have
    // wrapped the one that names the cap. The first match replaces the whole chain; with no match
    // the original error comes back untouched.
    for (std::optional<fd::Error> at = error; at; at = fd::underlyingError(*at))
        if (net::isURLError(*at, net::URLErrorCode::DataLengthExceedsMaximum))
            return net::bodyTooLargeError(url ? url->absoluteString() : std::string(), net::maximumBodyLength());
    return error;
}

// Whether a gzip body kept as it came inflates past the body cap; counted, not kept.
bool inflatesPastCap(const StreamHTTPRequest::Data& body)
{
    // The sink accepts each piece and drops it, so the check costs time but does not hold the
    // inflated body in memory. Only TooLarge counts: a body broken in some other way yields false
    // here.
    fd::InflateRules rules;
    rules.limit = net::maximumBodyLength();
    const fd::ZSink discard = [](const std::uint8_t*, std::size_t) { return true; };
    return fd::inflateData(body, discard, rules) == fd::InflateResult::TooLarge;
}

} // namespace

// ---- Stream events ------------------------------------------------------------------

namespace {
// The request whose stream event this thread handles under the request's lock.
thread_local const StreamHTTPRequest* handlingEvent = nullptr;
} // namespace

// Works in two phases. Under cancelledLock_ it lets one handler process the event and then adjusts
// throttling. After the lock is released it does what the handler only noted down: the deferred
// finish, then a redirect or another try with credentials.
void StreamHTTPRequest::handleNetworkEvent(std::uint32_t event)
{
    // Handlers below reach failWithError and others that take cancelledLock_ again on this thread,
    // so the lock has to be recursive. Holding it for the whole event keeps a cancel from another
    // thread that takes the same lock from cutting in halfway.
    std::unique_lock lock(cancelledLock_);
    if (complete_ || cancelled_)
        return;
    // A handler may cause the last outside reference to be dropped, yet members are still read
    // after the lock is released. This reference keeps the object alive until the method returns.
    auto keep = self();
    {
        // markAsFinished looks at this marker to learn whether it runs inside an event. The former
        // value is put back even if a handler throws, so an event nested within another one leaves
        // the outer marker intact.
        const StreamHTTPRequest* outer = std::exchange(handlingEvent, this);
        struct Restore {
            const StreamHTTPRequest* outer;
            ~Restore() { handlingEvent = outer; }
        } restore{outer};
        switch (static_cast<fd::StreamEvent>(event)) {
        case fd::StreamEvent::HasBytesAvailable: handleBytesAvailable(); break;
        case fd::StreamEvent::ErrorOccurred: handleStreamError(); break;
        case fd::StreamEvent::EndEncountered: handleStreamComplete(); break;
        default: break;
        }
        // Runs after each handled event, since the bytes just read may have used up the allowance.
        // If the handler destroyed the stream, it returns at once.
        performThrottling();
    }
    lock.unlock();
    // After the restore above, handlingEvent equals this only if an outer event of the same
    // request is still on the stack. The finish is then left to that outer event.
    if (finishDeferred_ && handlingEvent != this) {
        finishDeferred_ = false;
        // The qualified name bypasses virtual dispatch, so an override that already ran and led to
        // the deferral is not run a second time.
        StreamHTTPRequest::markAsFinished();
    }
    // A redirect waits for the end of the response that announced it. When the delegate or queue
    // is asked to confirm, following it is up to them and nothing more happens here.
    if (downloadComplete_ && needsRedirect_) {
        if (!willAskDelegateToConfirmRedirect())
            performRedirect();
    } else if (complete_ && authenticationNeeded_ && !error_) {
        // Reached after a complete 401 or 407 response. handleStreamComplete has left the stream
        // in place for this case, and a recorded error rules the new attempt out.
        attemptToApplyCredentialsAndResume();
    }
}

// Called on the first bytes, or from handleStreamComplete when a response had no body. While the
// head is still incomplete it returns with responseHeadersRead_ unset, so the next event tries
// again.
void StreamHTTPRequest::readResponseHeaders()
{
    authenticationNeeded_ = 0;
    fd::Ref<net::HTTPMessage> message = readStream_ ? readStream_->responseHeader() : nullptr;
    if (!message || !message->isHeaderComplete())
        return;
    responseHeadersRead_ = true;
    responseHeaders_ = message->mergedHeaderFields();
    responseStatusCode_ = message->statusCode();
    responseStatusMessage_ = message->statusLine();

    // The cache is asked before authentication, cookies and redirects are looked at, so a response
    // answered from it skips all of these. The expiry is renewed first, then the stored response
    // takes over the request.
    if (auto cache = downloadCache(); cache && cache->canUseCachedDataForRequest(*this)) {
        cache->updateExpiryForRequest(*this, secondsToCache_);
        useDataFromCache();
        return;
    }
    // 0 means no authentication is wanted, 1 that the server asks (401), 2 that a proxy asks
    // (407). Other methods test only for non-zero, which keeps the stream and the upload files for
    // another attempt.
    if (responseStatusCode_ == 401)
        authenticationNeeded_ = 1;
    else if (responseStatusCode_ == 407)
        authenticationNeeded_ = 2;

    responseEncoding_ = defaultResponseEncoding_;
    parseMimeType(nullptr, &responseEncoding_, net::headerValue(responseHeaders_, "Content-Type"));

    // Cookies are taken from the message's full field list and not from the merged one: several
    // Set-Cookie lines cannot be joined by commas and split again, because an Expires date
    // contains a comma itself.
    responseCookies_ = net::HTTPCookie::cookiesWithResponseHeaderFields(message->allHeaderFields(), *url_,
                                                                       fd::Date::now());
    if (useCookiePersistence_) {
        net::HTTPCookieStorage::sharedHTTPCookieStorage().setCookies(responseCookies_);
        for (const auto& cookie : responseCookies_)
            addSessionCookie(cookie);
    }

    // willRedirect does more than answer: when it returns true it has already prepared the next
    // request. The length of a redirecting response is skipped here so that it does not count
    // towards the size of the real download.
    if (!willRedirect()) {
        // A request made on behalf of a main request records the size there, so that the main one
        // has its total before its own body arrives.
        auto main = mainRequest();
        StreamHTTPRequest& target = main ? *main : *this;
        auto lengthText = net::headerValue(responseHeaders_, "Content-Length");
        std::optional<std::uint64_t> length;
        if (lengthText) {
            std::uint64_t value = 0;
            // The number must fill the whole header value. "1234" is taken; "1234 bytes" or a
            // figure too large for 64 bits leaves length empty, which is handled like a missing
            // header.
            auto [end, ec] = std::from_chars(lengthText->data(), lengthText->data() + lengthText->size(), value);
            if (ec == std::errc() && end == lengthText->data() + lengthText->size())
                length = value;
        }
        // This request's own switches decide: a HEAD copy counts the size for
        // its main request, whose own reset a queue has already taken over.
        if (length) {
            // For such a copy with compressed responses allowed, a length of exactly 20 is not
            // recorded as the body's size. The main request drops to coarse progress instead, with
            // a total of one unit.
            if (main && allowCompressedResponse_ && *length == 20 && showAccurateProgress_ &&
                shouldResetDownloadProgress_) {
                main->showAccurateProgress_ = false;
                main->incrementDownloadSizeBy(1);
            } else {
                // The total covers the whole file, not just the part still to come. With 300 bytes
                // on disk from an earlier try and a Content-Length of 700, the download size grows
                // by 1000.
                target.contentLength_ = *length;
                if (showAccurateProgress_ && shouldResetDownloadProgress_)
                    target.incrementDownloadSizeBy(
                        static_cast<std::int64_t>(target.contentLength_ + target.partialDownloadSize_));
            }
        } else if (showAccurateProgress_ && shouldResetDownloadProgress_) {
            // Without a usable length there is nothing to measure against. The download counts as
            // one unit, and updateDownloadProgress reports that unit once when the request is
            // complete.
            target.showAccurateProgress_ = false;
            target.incrementDownloadSizeBy(1);
        }
    }

    // HTTP/1.1 connections persist unless told otherwise, while an HTTP/1.0 server has to say
    // "keep-alive". A "close" token rules reuse out in both cases.
    if (shouldAttemptPersistentConnection_) {
        auto connection = net::headerValue(responseHeaders_, "Connection");
        bool oneZero = message->version() == net::HTTPVersion::V1_0;
        if ((!oneZero || hasToken(connection, "keep-alive")) && !hasToken(connection, "close")) {
            // If the server sends a Keep-Alive header, it must allow more than five further
            // requests. With a max of 100 and a timeout of 15 the connection is reused and expires
            // after 15 seconds; a max of 3, or no max, leaves it unused afterwards.
            if (auto keepAlive = net::headerValue(responseHeaders_, "Keep-Alive")) {
                KeepAliveFigures figures = scanKeepAlive(*keepAlive);
                if (figures.max && *figures.max > 5) {
                    connectionCanBeReused_ = true;
                    if (figures.timeout)
                        persistentConnectionTimeoutSeconds_ = static_cast<double>(*figures.timeout);
                }
            } else {
                connectionCanBeReused_ = true;
            }
        }
    }

    // The report gets its own copy because it may run later on the main thread, when a redirect or
    // a cached answer may have replaced responseHeaders_.
    net::HTTPHeaderFields headers = responseHeaders_;
    performOnMainThread([headers](StreamHTTPRequest& request) { request.reportResponseHeaders(headers); });
}

// Decides and prepares in one go. It returns false without changing the request if redirects are
// off, Location is missing or cannot be parsed, or the status is none of 301, 302, 303 and 307.
// Otherwise the method, headers and body are already those of the next request.
bool StreamHTTPRequest::willRedirect()
{
    if (!shouldRedirect_)
        return false;
    auto location = net::headerValue(responseHeaders_, "Location");
    int status = responseStatusCode_;
    if (!location || (status != 301 && status != 302 && status != 303 && status != 307))
        return false;
    // A relative Location is resolved against the current URL: "/next" stays on the same host with
    // a new path.
    auto target = fd::URL::parse(*location, *url_);
    if (!target)
        return false;
    performOnMainThread([](StreamHTTPRequest& request) { request.reportRedirected(); });
    // 307 keeps the method and body, and so do 301 and 302 when the RFC 2616 switch is on.
    // Otherwise the next request is a GET: a POST answered with 302 is followed without its body
    // by default, and 303 ends up there in either mode.
    if (status == 307 || (shouldUseRFC2616RedirectBehaviour_ && (status == 301 || status == 302))) {
        std::erase_if(requestHeaders_, [](const net::HTTPHeaderField& f) {
            return fd::text::caseInsensitiveEquals(f.first, "Cookie");
        });
        haveBuiltRequestHeaders_ = false;
    } else {
        // With the body gone, headers that describe it, such as Content-Type or Content-Length,
        // would be false. Only User-Agent and Accept are therefore carried over.
        setRequestMethod("GET");
        postBody_.reset();
        postLength_ = 0;
        std::erase_if(requestHeaders_, [](const net::HTTPHeaderField& f) {
            return !fd::text::caseInsensitiveEquals(f.first, "User-Agent") &&
                   !fd::text::caseInsensitiveEquals(f.first, "Accept");
        });
        haveBuiltRequestHeaders_ = false;
    }
    // Credentials meant for one server never travel to another.
    if (!target->host().empty() && url_ && !detail::streamSameOrigin(*target, *url_))
        std::erase_if(requestHeaders_, [](const net::HTTPHeaderField& f) {
            // Only the branch that kept the method can still hold this header; the GET branch has
            // already dropped it.
            return fd::text::caseInsensitiveEquals(f.first, "Authorization");
        });
    // needsRedirect_ tells the rest of the response handling that this body is not the final one.
    // The cookies set for the old URL are cleared so that they are not applied to the new one.
    redirectURL_ = std::move(target);
    needsRedirect_ = true;
    requestCookies_.clear();
    return true;
}

// The delegate goes before the queue, the same order reportWillRedirect uses. True means the
// question has been posted, and the caller must not follow the redirect itself.
bool StreamHTTPRequest::willAskDelegateToConfirmRedirect()
{
    std::lock_guard lock(cancelledLock_);
    auto delegate = delegate_.lock();
    bool delegateConfirms = delegate && delegate->respondsToRedirectSelector(willRedirectSelector_);
    bool queueConfirms = !delegateConfirms && queue_ && queue_->confirmsRedirects();
    if (!delegateConfirms && !queueConfirms)
        return false;
    // The target is taken out of the field and travels only with the report, so whoever confirms
    // the redirect gets it as an argument.
    std::optional<fd::URL> target = std::exchange(redirectURL_, std::nullopt);
    if (!target)
        return false;
    performOnMainThread([target = *target](StreamHTTPRequest& request) { request.reportWillRedirect(target); });
    return true;
}

// Performs at most one read per event and sends the bytes to one of four places: dropped for a
// redirect, handed to the delegate or block, written to the download file, or collected in memory.
// Inflating happens before that choice is carried out.
void StreamHTTPRequest::handleBytesAvailable()
{
    if (!responseHeadersRead_)
        readResponseHeaders();
    // The conditions are tested again after the head is read, because a cached answer may have
    // completed the request and destroyed the stream in the meantime.
    if (complete_ || !readStream_ || !readStream_->hasBytesAvailable())
        return;
    const std::uint64_t cap = net::maximumBodyLength();
    // Refused before a buffer is sized by the announced length.
    if (responseHeadersRead_ && !needsRedirect_ && requestMethod_ != "HEAD" && responseStatusCode_ != 204 &&
        responseStatusCode_ != 304 && contentLength_ > cap) {
        // Responses to HEAD and those with status 204 or 304 carry no body even if they announce a
        // length, and a redirect's body is not the final one, so the announced figure refuses none
        // of these.
        failWithError(net::bodyTooLargeError(url_ ? url_->absoluteString() : std::string(), cap));
        return;
    }
    // The read size follows the announced length: 300000 gives 262144, 100000 gives 65536, and a
    // small or unknown length gives 16384.
    std::size_t bufferSize = contentLength_ > 262144 ? 262144 : contentLength_ > 65536 ? 65536 : 16384;
    if (isBandwidthThrottled()) {
        std::lock_guard lock(detail::streamRequestState().bandwidthLock);
        auto& s = detail::streamRequestState();
        // The limit is tested again under its lock, as it may have been lifted since
        // isBandwidthThrottled answered.
        if (s.maxBandwidthPerSecond > 0) {
            // One read takes at most a quarter of what is left of this second. With a limit of
            // 10000 and 4000 used, 6000 remain and the read is held to 1500 bytes. Once the limit
            // is exceeded the quarter comes out as 0.
            long long left = static_cast<long long>(s.maxBandwidthPerSecond) - s.bandwidthUsedInLastSecond;
            if (left < 0)
                left = 1;
            if (static_cast<std::size_t>(left / 4) < bufferSize)
                bufferSize = static_cast<std::size_t>(left / 4);
        }
        // A read of zero bytes would look the same as having no data, so at least one byte is
        // asked for.
        bufferSize = std::max<std::size_t>(bufferSize, 1);
    }
    // One buffer per thread that runs requests, never cleared: a read overwrites what it uses.
    thread_local const std::unique_ptr<std::uint8_t[]> readBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(262144);
    // The buffer is as large as the biggest read size chosen above; the two figures have to change
    // together.
    std::uint8_t* const buffer = readBuffer.get();
    long n = readStream_->read(buffer, bufferSize);
    if (n < 0) {
        handleStreamError();
        return;
    }
    // Zero bytes is not treated as the end of the body, which arrives as an EndEncountered event
    // of its own.
    if (n == 0)
        return;
    const auto count = static_cast<std::size_t>(n);
    // With resuming allowed, a redirect's body must not land in the partial file that the final
    // response is to continue. It is still read and counted, so that the stream reaches its end.
    const bool dropped = needsRedirect_ && shouldRedirect_ && allowResumeForFileDownloads_;
    bool passOn = false;
    {
        // The delegate and the blocks can be exchanged from another thread, so both are examined
        // under the lock. If either takes the data, the request itself keeps nothing of it.
        std::lock_guard lock(cancelledLock_);
        auto delegate = delegate_.lock();
        passOn = (delegate && delegate->respondsToDataSelector(didReceiveDataSelector_)) ||
                 static_cast<bool>(blocks_->dataReceived);
    }
    const bool intoMemory = !dropped && !passOn && downloadDestinationPath_.empty();
    const bool inflating = isResponseCompressed() && !shouldWaitToInflateCompressedResponses_;
    std::optional<Data> inflated;
    if (inflating) {
        // One decompressor serves the entire body, since a gzip stream continues across reads and
        // needs its state from the previous piece. handleStreamComplete releases it.
        if (!dataDecompressor_)
            dataDecompressor_ = StreamDataDecompressor::decompressor();
        fd::Error inflateError;
        bool ok;
        if (intoMemory) {
            // Straight into place: one read of a hostile body can inflate to the whole cap.
            ok = dataDecompressor_->inflateInto(
                buffer, count,
                [this, cap](const std::uint8_t* piece, std::size_t length) {
                    fd::appendWithin(rawResponseData_, {piece, length}, cap);
                    return true;
                },
                &inflateError);
        } else {
            inflated = dataDecompressor_->uncompressBytes(buffer, count, &inflateError);
            ok = inflated.has_value();
        }
        if (!ok) {
            failWithError(bodyCapped(inflateError, url_));
            return;
        }
    }
    // Counts the bytes as they came over the network, before inflating, because Content-Length
    // refers to the encoded body as well. Progress would not add up otherwise.
    totalBytesRead_ += count;
    if (!inflating && totalBytesRead_ > cap) {
        failWithError(net::bodyTooLargeError(url_ ? url_->absoluteString() : std::string(), cap));
        return;
    }
    lastActivityTime_ = dispatch::Clock::now();
    incrementBandwidthUsedInLastSecond(static_cast<std::uint32_t>(count));

    if (dropped)
        return;
    if (passOn) {
        // The thread's buffer is overwritten by the next read, while the report may still be
        // waiting for the main thread. It therefore owns its data, either the inflated piece or a
        // copy of the raw one.
        Data data = inflated ? std::move(*inflated) : Data(buffer, buffer + count);
        performOnMainThread([data = std::move(data)](StreamHTTPRequest& request) { request.passOnReceivedData(data); });
        return;
    }
    if (!downloadDestinationPath_.empty()) {
        writeDownloadedBytes(buffer, count, inflated ? &*inflated : nullptr);
        return;
    }
    // The inflated bytes were already appended by the sink above; adding the raw ones would mix
    // both forms in one body.
    if (inflating)
        return;
    // The body's length is known up front most of the time: one allocation holds it.
    if (rawResponseData_.empty() && contentLength_ > 0)
        rawResponseData_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(contentLength_, kMaxReserve)));
    fd::appendWithin(rawResponseData_, {buffer, count}, cap);
}

// Writes the bytes as received to the temporary file and, when inflating on the fly, the inflated
// piece to a second file beside it. Both are opened on the first piece, when the response headers
// needed to choose between appending and starting over are known.
void StreamHTTPRequest::writeDownloadedBytes(const std::uint8_t* raw, std::size_t rawLength, const Data* inflated)
{
    bool compressedOnTheFly = inflated != nullptr;
    if (!fileDownloadOutputStream_) {
        fd::FileWriteMode mode = fd::FileWriteMode::Truncate;
        if (temporaryFileDownloadPath_.empty()) {
            temporaryFileDownloadPath_ = detail::newTemporaryPath();
        } else if (allowResumeForFileDownloads_ && net::findHeaderField(requestHeaders_, "Range")) {
            // Append only what continues the partial file; anything else is the whole body again.
            auto range = net::headerValue(responseHeaders_, "Content-Range");
            // With 500 bytes on disk, a Content-Range that starts at 500 is appended. One that
            // starts at 0 fails the request. No Content-Range at all means the server sent the
            // whole body, and the file is truncated.
            auto start = range ? contentRangeStart(*range) : std::nullopt;
            if (start && *start == partialDownloadSize_) {
                mode = fd::FileWriteMode::Append;
            } else if (range) {
                // A piece from elsewhere in the file would leave it corrupt.
                failWithFileError("Failed to resume the download at path '" + temporaryFileDownloadPath_.string() +
                                      "': the server sent the range " + *range,
                                  std::nullopt);
                return;
            } else {
                // The total announced from the headers included the partial file. With 300 bytes
                // on disk and a full body of 1000 it stood at 1300; taking back 300 corrects it,
                // and the zeroed partial size keeps later progress in step.
                incrementDownloadSizeBy(-static_cast<std::int64_t>(partialDownloadSize_));
                partialDownloadSize_ = 0;
            }
        }
        fileDownloadOutputStream_ = fd::OutputStream::outputStreamToFileAtPath(temporaryFileDownloadPath_, mode);
        fileDownloadOutputStream_->open();
        if (compressedOnTheFly) {
            if (temporaryUncompressedDataDownloadPath_.empty())
                temporaryUncompressedDataDownloadPath_ = detail::newTemporaryPath();
            // Opened in the same mode as the raw file, so that the two continue or start over
            // together.
            inflatedFileDownloadOutputStream_ =
                fd::OutputStream::outputStreamToFileAtPath(temporaryUncompressedDataDownloadPath_, mode);
            inflatedFileDownloadOutputStream_->open();
        }
    }
    fileDownloadOutputStream_->write(raw, rawLength);
    if (fileDownloadOutputStream_->streamStatus() == fd::StreamStatus::Error) {
        failWithFileError("Failed to write to file at path '" + temporaryFileDownloadPath_.string() + "'",
                          fileDownloadOutputStream_->streamError());
        return;
    }
    if (compressedOnTheFly && inflatedFileDownloadOutputStream_) {
        // An empty piece is normal: the decompressor can take in input, such as the gzip header,
        // before it has output to give.
        if (!inflated->empty())
            inflatedFileDownloadOutputStream_->write(inflated->data(), inflated->size());
        if (inflatedFileDownloadOutputStream_->streamStatus() == fd::StreamStatus::Error)
            failWithFileError("Failed to write to file at path '" + temporaryUncompressedDataDownloadPath_.string() +
                                  "'",
                              inflatedFileDownloadOutputStream_->streamError());
    }
}

void StreamHTTPRequest::failWithFileError(std::string_view description, const std::optional<fd::Error>& underlying)
{
    failWithError(fd::errorWithUnderlying(kStreamHTTPRequestErrorDomain, kStreamFileManagementError, description,
                                          underlying));
}

// Winds up a response whose stream has ended: closes and moves the files, stores the response in
// the cache and releases the connection. It then either finishes the request or leaves it open for
// handleNetworkEvent to redirect or authenticate.
void StreamHTTPRequest::handleStreamComplete()
{
    if (statusTimer_)
        statusTimer_->invalidate();
    downloadComplete_ = true;
    // A response without a body may end without a bytes-available event, so its head is read here
    // at the latest.
    if (!responseHeadersRead_)
        readResponseHeaders();
    // useDataFromCache has already dealt with the stream and with the outcome of the request, so
    // none of the steps below apply.
    if (didUseCachedResponse_)
        return;
    std::optional<fd::Error> fileError; // a failure in place of success
    {
        std::lock_guard progress(detail::streamRequestState().progressLock);
        lastBytesSent_ = totalBytesSent_;
        totalBytesSent_ = readStream_ ? readStream_->requestBytesWritten() : totalBytesSent_;
        // Has to come before updateProgressIndicators, which lets the single coarse report through
        // only when the request is complete.
        complete_ = true;
        // If no length was announced, the bytes received become the length. Progress then ends at
        // received divided by received, that is at 1.
        if (contentLength_ == 0)
            contentLength_ = totalBytesRead_;
        updateProgressIndicators();
        if (postBodyReadStream_) {
            postBodyReadStream_->close();
            postBodyReadStream_.reset();
        }
        dataDecompressor_.reset();
        // After a 401 or 407 the same body may have to be sent again, so the temporary upload
        // files stay until no authentication is wanted.
        if (didCreateTemporaryPostDataFile_ && !authenticationNeeded_) {
            removeTemporaryUploadFile();
            removeTemporaryCompressedUploadFile();
        }
        if (!temporaryFileDownloadPath_.empty()) {
            // The files are closed before anything reads or moves them, so that the whole body is
            // in place.
            closeDownloadStreams();
            // A redirect met during a resumable download leaves the temporary file alone, because
            // the response from the new address may continue it.
            if (!(needsRedirect_ && shouldRedirect_ && allowResumeForFileDownloads_)) {
                if (isResponseCompressed()) {
                    if (shouldWaitToInflateCompressedResponses_) {
                        // Inflated beside, then moved: a body that fails to inflate leaves no
                        // partial file at the destination (nor spoils one already there).
                        fd::Error inflateError;
                        auto inflated = detail::newTemporaryPath();
                        if (!StreamDataDecompressor::uncompressDataFromFile(temporaryFileDownloadPath_, inflated,
                                                                            &inflateError)) {
                            fileError = bodyCapped(inflateError, url_);
                        } else if (auto moved = moveFile(inflated, downloadDestinationPath_); !moved) {
                            fileError = moveFileError(inflated, downloadDestinationPath_, moved.error());
                        }
                        std::error_code ignored;
                        // After a successful move there is nothing left at this path, and after a
                        // failure this clears away the partial output. The result of the removal
                        // does not matter in either case.
                        std::filesystem::remove(inflated, ignored);
                    } else {
                        auto moved = moveFile(temporaryUncompressedDataDownloadPath_, downloadDestinationPath_);
                        if (!moved)
                            fileError = moveFileError(temporaryUncompressedDataDownloadPath_,
                                                      downloadDestinationPath_, moved.error());
                        temporaryUncompressedDataDownloadPath_.clear();
                    }
                    removeTemporaryDownloadFile();
                } else {
                    // An existing destination is removed first. If that fails, the move is not
                    // tried and the failure takes the place of success.
                    auto removed = removeFileAtPath(downloadDestinationPath_);
                    if (!removed) {
                        fileError = removed.error();
                    } else {
                        // The temporary path is cleared only when the move succeeds; after a
                        // failed one the request still knows where the body lies.
                        auto moved = moveFile(temporaryFileDownloadPath_, downloadDestinationPath_);
                        if (!moved)
                            fileError = moveFileError(temporaryFileDownloadPath_, downloadDestinationPath_,
                                                      moved.error());
                        else
                            temporaryFileDownloadPath_.clear();
                    }
                }
            }
        } else if (downloadDestinationPath_.empty() && isResponseCompressed() &&
                   shouldWaitToInflateCompressedResponses_ && !needsRedirect_ && !authenticationNeeded_ &&
                   inflatesPastCap(rawResponseData_)) {
            // Kept as it came, to be inflated when asked for: a body that cannot be
            // had under the cap fails here, as on every other path.
            fileError = net::bodyTooLargeError(url_ ? url_->absoluteString() : std::string(), net::maximumBodyLength());
        }
        // Comes last in this block: the body is at its destination by now, and a failure noted
        // above keeps the response out of the cache.
        if (auto cache = downloadCache(); cache && !didUseCachedResponse_ && !fileError && !error_)
            cache->storeResponseForRequest(*this, secondsToCache_);
    }
    {
        // unscheduleReadStream takes poolLock again on this thread, which only a recursive lock
        // permits.
        std::lock_guard pool(detail::streamRequestState().poolLock);
        if (!connectionCanBeReused_)
            unscheduleReadStream();
        // Lets go of the connection and starts its idle time from now: with a timeout of 15
        // seconds it expires 15 seconds after this response ended.
        if (connectionInfo_) {
            connectionInfo_->request.reset();
            connectionInfo_->expires = dispatch::Clock::now() + persistentConnectionTimeoutSeconds_;
        }
    }
    // For a 401 or 407 the stream is kept, since handleNetworkEvent goes on to apply credentials
    // once this method returns.
    if (!authenticationNeeded_)
        destroyReadStream();
    if (!needsRedirect_ && !authenticationNeeded_ && !didUseCachedResponse_) {
        // A file failure is raised only here, after progressLock and poolLock are released.
        // failWithError may call markAsFinished too; within a stream event both calls merely set
        // finishDeferred_, so the request still ends once.
        if (fileError)
            failWithError(*fileError);
        else if (!error_)
            requestFinished();
        markAsFinished();
        return;
    }
    // The request is not finished yet. Stopping the loop only returns control to the code that is
    // running it.
    if (authenticationNeeded_)
        dispatch::RunLoop::current()->stop();
}

// Ends in one of three ways: quiet cleanup if an error is already recorded, a single retry if a
// reused connection turned out to be dead, or a connection failure that carries the stream's error
// as its cause.
void StreamHTTPRequest::handleStreamError()
{
    // Fetched before the load is cancelled and the stream is gone, because the stream is what
    // holds the error.
    std::optional<fd::Error> underlying = readStream_ ? readStream_->streamError() : std::nullopt;
    if (error_) {
        cancelLoad();
        return;
    }
    if (underlying) {
        // These errors mean that the connection was gone when the request tried to use it, as
        // happens when a server closes an idle one. Other failures are reported without a retry.
        bool lost = (underlying->domain() == fd::kPOSIXErrorDomain &&
                     (underlying->code() == ENOTCONN || underlying->code() == EPIPE)) ||
                    (underlying->domain() == net::kHTTPStreamErrorDomain &&
                     underlying->code() == net::kHTTPConnectionLostOnReuse);
        if (lost && retryUsingNewConnection())
            return;
    }
    cancelLoad();
    std::string description = "A connection failure occurred";
    if (underlying && underlying->domain() == kOSStatusErrorDomain && underlying->code() >= -9818 &&
        underlying->code() <= -9800)
        description = "A connection failure occurred: SSL problem (Possible causes may include a bad/expired/"
                      "self-signed certificate, clock set to wrong date)";
    failWithError(fd::errorWithUnderlying(kStreamHTTPRequestErrorDomain, kStreamConnectionFailureErrorType,
                                          description, underlying));
    checkRequestStatus();
}

// Permits one retry per count: a second loss finds retryCount_ at 1, returns false and is reported
// as a failure by handleStreamError.
bool StreamHTTPRequest::retryUsingNewConnection()
{
    if (retryCount_ != 0)
        return false;
    willRetryRequest_ = true;
    cancelLoad();
    willRetryRequest_ = false;
    {
        std::lock_guard pool(detail::streamRequestState().poolLock);
        // The dead connection must leave the pool before startRequest, which could otherwise be
        // given the same one again.
        if (connectionInfo_) {
            connectionInfo_->request.reset();
            std::erase(detail::streamRequestState().pool, connectionInfo_);
            connectionInfo_.reset();
        }
    }
    ++retryCount_;
    startRequest();
    return true;
}

// Cleans up first and reports afterwards. The connection is released even for a request that was
// cancelled or has already failed; only then is it decided whether the cache can answer instead or
// whether the error is recorded, told and the request finished.
void StreamHTTPRequest::failWithError(std::optional<fd::Error> error)
{
    std::lock_guard lock(cancelledLock_);
    complete_ = true;
    // A body past the cap is refused whole: what came of it is neither kept
    // nor handed out (nor inflated again when asked for).
    if (error && net::isURLError(*error, net::URLErrorCode::DataLengthExceedsMaximum))
        Data().swap(rawResponseData_);
    // Wrong credentials and too many redirects are verdicts on a working exchange, so the
    // connection stays usable. With any other error it is taken out of the pool and the stream is
    // destroyed.
    bool keepsConnection = error && error->domain() == kStreamHTTPRequestErrorDomain &&
                           (error->code() == kStreamAuthenticationErrorType ||
                            error->code() == kStreamTooMuchRedirectionErrorType);
    if (!keepsConnection) {
        {
            std::lock_guard pool(detail::streamRequestState().poolLock);
            if (connectionInfo_) {
                connectionInfo_->request.reset();
                std::erase(detail::streamRequestState().pool, connectionInfo_);
            }
        }
        destroyReadStream();
    }
    if (connectionCanBeReused_ && connectionInfo_) {
        std::lock_guard pool(detail::streamRequestState().poolLock);
        connectionInfo_->expires = dispatch::Clock::now() + persistentConnectionTimeoutSeconds_;
    }
    // The first error stands: a later one does not replace it or cause a second report. A
    // cancelled request stops here as well.
    if (cancelled_ || error_)
        return;
    // Under this policy a usable cached response takes the place of the failure. error_ is not set
    // on this path, so the request can finish as a success.
    if (auto cache = downloadCache(); cache && (cachePolicy_ & kStreamFallbackToCacheIfLoadFailsCachePolicy) &&
                                      cache->canUseCachedDataForRequest(*this)) {
        useDataFromCache();
        return;
    }
    error_ = error;
    auto main = mainRequest();
    if (main) {
        // The main request's lock is taken while this one's is held. Code that needs both has to
        // follow the same order to avoid a deadlock.
        std::lock_guard mainLock(main->cancelledLock_);
        main->error_ = error;
    }
    StreamHTTPRequest& reported = main ? *main : *this;
    // A proxy-script request tells the request waiting for it on this thread, at once.
    if (isPACFileRequest_)
        reportFailure();
    else
        reported.performOnMainThread([](StreamHTTPRequest& request) { request.reportFailure(); });
    // A request that fails without having started executing is reported but not marked as finished
    // here.
    if (isExecuting())
        markAsFinished();
}

void StreamHTTPRequest::markAsFinished()
{
    // Within a stream event the lock is held: a waiter woken now would sleep
    // again on it at once. The event announces the end once it lets go.
    if (handlingEvent == this) {
        finishDeferred_ = true;
        return;
    }
    // Announcing the finish can make an owner drop its reference, while members are still used
    // below.
    auto keep = self();
    bool wasExecuting = isExecuting();
    if (!isFinished())
        setFinished(true);
    if (wasExecuting)
        setExecuting(false);
    dispatch::RunLoop::current()->stop();
    if (isMultitaskingSupported() && shouldContinueWhenAppEntersBackground_) {
        std::weak_ptr<fd::Object> weak = weak_from_this();
        // The task is looked up and ended on the main thread only. Resetting the identifier there
        // makes a second call find nothing to end, and the weak pointer lets the request go in the
        // meantime.
        dispatch::performOnMain([weak] {
            auto strong = std::static_pointer_cast<StreamHTTPRequest>(weak.lock());
            if (!strong || strong->backgroundTask_ == device::kInvalidBackgroundTask)
                return;
            device::BackgroundTasks::end(strong->backgroundTask_);
            strong->backgroundTask_ = device::kInvalidBackgroundTask;
        });
    }
}

// Answers from the stored response, either for this request or, if there is one, for its main
// request. It returns without touching anything if the stored headers or the data path are
// missing.
void StreamHTTPRequest::useDataFromCache()
{
    auto cache = downloadCache();
    if (!cache || !url_)
        return;
    auto headers = cache->cachedResponseHeadersForURL(*url_);
    auto dataPath = cache->pathToCachedResponseDataForURL(*url_);
    if (!headers || !dataPath)
        return;
    // A stream that brought the server's word (a 304) is done with: the rest comes from the cache.
    if (readStream_) {
        {
            std::lock_guard pool(detail::streamRequestState().poolLock);
            if (connectionInfo_) {
                connectionInfo_->request.reset();
                std::erase(detail::streamRequestState().pool, connectionInfo_);
            }
        }
        if (statusTimer_)
            statusTimer_->invalidate();
        // Cleared so that destroyReadStream really closes the stream; with the flag set it would
        // leave the connection open.
        connectionCanBeReused_ = false;
        destroyReadStream();
    }
    auto main = mainRequest();
    StreamHTTPRequest& target = main ? *main : *this;
    // The stored status replaces the one just received, so a 304 from the server appears as the
    // 200 that was cached with the body.
    if (auto status = net::headerValue(*headers, kStreamCachedStatusCodeHeader))
        responseStatusCode_ = std::atoi(status->c_str());
    didUseCachedResponse_ = true;
    target.responseStatusCode_ = responseStatusCode_;
    target.responseHeaders_ = *headers;
    target.responseHeadersRead_ = true;
    if (!target.downloadDestinationPath_.empty()) {
        // The target's path is pointed at the cache's own file. Nothing is copied to the path that
        // was asked for.
        target.downloadDestinationPath_ = *dataPath;
    } else if (auto data = cache->cachedResponseDataForURL(*url_)) {
        target.rawResponseData_ = std::move(*data);
    }
    if (auto length = net::headerValue(*headers, "Content-Length")) {
        std::uint64_t value = 0;
        std::from_chars(length->data(), length->data() + length->size(), value);
        // Length and bytes read get the same value, so progress shows a complete download. A value
        // that cannot be parsed leaves both at 0.
        target.contentLength_ = value;
        target.totalBytesRead_ = value;
    }
    target.responseEncoding_ = target.defaultResponseEncoding_;
    parseMimeType(nullptr, &target.responseEncoding_, net::headerValue(*headers, "Content-Type"));
    target.responseCookies_ =
        net::HTTPCookie::cookiesWithResponseHeaderFields(*headers, *url_, fd::Date::now());
    // A cached redirect is followed (or offered to the delegate) like a fresh one.
    if (target.willRedirect()) {
        // Marks the redirecting response as ended, as a stream would have done. The target is
        // neither finished nor reported here, because the next response is still to come.
        target.downloadComplete_ = true;
        if (!target.willAskDelegateToConfirmRedirect()) {
            auto redirecting = main ? main : self();
            performOnRequestThread([redirecting] { redirecting->performRedirect(); });
        }
        return;
    }
    target.complete_ = true;
    target.downloadComplete_ = true;
    if (target.redirectCount_ == 0)
        target.originalURL_ = target.url_;
    target.updateProgressIndicators();
    target.requestFinished();
    target.markAsFinished();
    if (main) {
        // Only the main request has an end to report: requestFinished ignores a request that has a
        // main one. This copy is simply closed after it.
        complete_ = true;
        markAsFinished();
    }
}

// ---- Scheduling ----------------------------------------------------------------------------

void StreamHTTPRequest::scheduleReadStream()
{
    // Calling this again while scheduled does nothing, which keeps scheduledStreams at one count
    // per stream.
    if (!readStream_ || readStreamIsScheduled_)
        return;
    {
        std::lock_guard pool(detail::streamRequestState().poolLock);
        ++detail::streamRequestState().scheduledStreams;
        if (detail::streamRequestState().shouldUpdateNetworkActivityIndicator)
            showNetworkActivityIndicator();
    }
    lastActivityTime_ = dispatch::Clock::now();
    haveActivityTime_ = true;
    readStream_->schedule(requestLoop_ ? requestLoop_ : dispatch::RunLoop::current(), runLoopMode_);
    readStreamIsScheduled_ = true;
}

void StreamHTTPRequest::unscheduleReadStream()
{
    if (!readStream_ || !readStreamIsScheduled_)
        return;
    {
        std::lock_guard pool(detail::streamRequestState().poolLock);
        --detail::streamRequestState().scheduledStreams;
        // Only the last stream to leave takes the activity indicator down, and the call is passed
        // to the main thread if this is another one.
        if (detail::streamRequestState().scheduledStreams == 0 && detail::streamRequestState().shouldUpdateNetworkActivityIndicator) {
            if (detail::onMainThread())
                hideNetworkActivityIndicatorAfterDelay();
            else
                dispatch::performOnMain([] { hideNetworkActivityIndicatorAfterDelay(); });
        }
    }
    readStream_->unschedule();
    readStreamIsScheduled_ = false;
}

void StreamHTTPRequest::destroyReadStream()
{
    // Stopped first, because a wake-up firing later would try to schedule the stream again.
    if (throttleTimer_)
        throttleTimer_->invalidate();
    if (!readStream_)
        return;
    unscheduleReadStream();
    // A reusable connection is left open and this request merely lets go of its stream. Otherwise
    // the client is removed before closing, so that no further event reaches this request.
    if (!connectionCanBeReused_) {
        readStream_->setClient(0, nullptr);
        readStream_->close();
    }
    readStream_.reset();
}

// Pauses the stream by taking it off the run loop until the common wake-up time, and puts it back
// when that time has passed or throttling is off.
void StreamHTTPRequest::performThrottling()
{
    if (!readStream_)
        return;
    measureBandwidthUsage();
    if (isBandwidthThrottled()) {
        std::optional<double> wakeUp;
        {
            std::lock_guard lock(detail::streamRequestState().bandwidthLock);
            wakeUp = detail::streamRequestState().throttleWakeUpTime;
            if (wakeUp && *wakeUp > dispatch::Clock::now()) {
                if (readStreamIsScheduled_)
                    unscheduleReadStream();
            } else {
                // An expired wake-up time counts as none: the stream is scheduled again and no
                // timer is set.
                wakeUp.reset();
                if (!readStreamIsScheduled_)
                    scheduleReadStream();
            }
        }
        if (wakeUp)
            armThrottleWakeUp(*wakeUp);
        return;
    }
    if (!readStreamIsScheduled_)
        scheduleReadStream();
}

void StreamHTTPRequest::armThrottleWakeUp(double time)
{
    // The paused stream goes on at its wake-up time, not at the next status check.
    if (!requestLoop_ ||
        (throttleTimer_ && throttleTimer_->isValid() && dispatch::toNanos(throttleTimer_->fireTime()) == dispatch::toNanos(time)))
        return;
    // A timer that is still set for a different time is replaced, so that one wake-up at most is
    // pending per request.
    if (throttleTimer_)
        throttleTimer_->invalidate();
    std::weak_ptr<fd::Object> weak = weak_from_this();
    throttleTimer_ = dispatch::Timer::make(time - dispatch::Clock::now(), dispatch::Repeats::No, [weak](dispatch::Timer&) {
        auto strong = std::static_pointer_cast<StreamHTTPRequest>(weak.lock());
        if (!strong)
            return;
        // The request may have ended just before the timer fired. Testing this under the lock
        // keeps a finished or cancelled request from being scheduled again.
        std::lock_guard lock(strong->cancelledLock_);
        if (!strong->complete_ && !strong->cancelled_)
            strong->performThrottling();
    });
    // Sets the exact time in place of the delay computed from the current clock. The comparison at
    // the top can then recognise a timer already armed for this wake-up.
    throttleTimer_->setFireTime(time);
    requestLoop_->addTimer(throttleTimer_, runLoopMode_);
}

// ---- Response accessors and files -------------------------------------------------------------

bool StreamHTTPRequest::isResponseCompressed() const
{
    auto encoding = net::headerValue(responseHeaders_, "Content-Encoding");
    // A lower-case substring search, so "GZIP" and "x-gzip" count as well.
    return encoding && fd::text::asciiLowercase(*encoding).find("gzip") != std::string::npos;
}

std::optional<StreamHTTPRequest::Data> StreamHTTPRequest::responseData() const
{
    // Inflates on each call, and only if the body was kept as it came; a body inflated on the fly
    // is already plain in rawResponseData_. An empty body is returned as empty, since no bytes at
    // all do not form a gzip stream.
    if (isResponseCompressed() && shouldWaitToInflateCompressedResponses_) {
        if (rawResponseData_.empty())
            return Data();
        return StreamDataDecompressor::uncompressData(rawResponseData_);
    }
    return rawResponseData_;
}

std::optional<std::string> StreamHTTPRequest::responseString() const
{
    auto data = responseData();
    if (!data)
        return std::nullopt;
    return fd::stringFromBytes(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                               responseEncoding_);
}

fd::ErrorOr<void> StreamHTTPRequest::removeFileAtPath(const std::filesystem::path& path)
{
    // An empty path or a missing file counts as success: what matters is that no file is left
    // there.
    if (path.empty() || !fd::fileExists(path))
        return {};
    if (::unlink(path.c_str()) == 0)
        return {};
    return fd::errorWithUnderlying(kStreamHTTPRequestErrorDomain, kStreamFileManagementError,
                                   "Failed to delete file at path '" + path.string() + "'",
                                   fd::posixError(errno, "remove", path));
}

// Takes the path by reference and clears it on success, so calling it again does nothing. A failed
// removal fails the whole request and keeps the path.
bool StreamHTTPRequest::removeFileChecked(std::filesystem::path& path)
{
    if (path.empty())
        return true;
    auto removed = removeFileAtPath(path);
    if (!removed) {
        failWithError(removed.error());
        return false;
    }
    path.clear();
    return true;
}

bool StreamHTTPRequest::removeTemporaryDownloadFile()
{
    return removeFileChecked(temporaryFileDownloadPath_);
}

bool StreamHTTPRequest::removeTemporaryUncompressedDownloadFile()
{
    return removeFileChecked(temporaryUncompressedDataDownloadPath_);
}

bool StreamHTTPRequest::removeTemporaryUploadFile()
{
    return removeFileChecked(postBodyFilePath_);
}

bool StreamHTTPRequest::removeTemporaryCompressedUploadFile()
{
    return removeFileChecked(compressedPostBodyFilePath_);
}

// ---- Progress -----------------------------------------------------------------------------------

void StreamHTTPRequest::updateProgressIndicators()
{
    // A request working for a main one reports no progress of its own; otherwise the same transfer
    // would be counted twice.
    if (mainRequest())
        return;
    // With coarse progress this lets exactly one report through, on completion; updatedProgress_
    // then blocks further ones.
    if (!showAccurateProgress_ && !(complete_ && !updatedProgress_))
        return;
    updateUploadProgress();
    updateDownloadProgress();
}

void StreamHTTPRequest::updateDownloadProgress()
{
    if (!responseHeadersRead_ || needsRedirect_ || (contentLength_ == 0 && !complete_))
        return;
    // With 200 bytes on disk and 1000 to come, 300 bytes read make 500 of 1200. The first report
    // then says 500, the next one after another 100 bytes says 100, and the indicator moves from
    // about 0.42 to 0.5.
    std::uint64_t bytesSoFar = totalBytesRead_ + partialDownloadSize_;
    std::uint64_t amount = 1;
    if (showAccurateProgress_ && contentLength_ > 0) {
        amount = bytesSoFar - lastBytesRead_;
        if (amount == 0)
            return;
    } else {
        updatedProgress_ = true;
    }
    std::uint64_t total = contentLength_ + partialDownloadSize_;
    auto signedAmount = static_cast<std::int64_t>(amount);
    tellProgress(
        &StreamHTTPRequest::downloadProgressDelegate_,
        [signedAmount](StreamProgressDelegate& d, StreamHTTPRequest& r) { d.requestDidReceiveBytes(r, signedAmount); },
        nullptr);
    updateProgressIndicator(&StreamHTTPRequest::downloadProgressDelegate_, bytesSoFar, total);
    tellProgress(&StreamHTTPRequest::downloadProgressDelegate_, nullptr, [amount, total](Blocks& blocks) {
        if (blocks.bytesReceived)
            blocks.bytesReceived(amount, total);
    });
    lastBytesRead_ = bytesSoFar;
}

void StreamHTTPRequest::updateUploadProgress()
{
    if (cancelled_ || totalBytesSent_ == 0)
        return;
    // The first figure short of the whole body is taken as bytes that are buffered, not yet sent,
    // and leaves the total. With a body of 100000 and a first figure of 32768, the total shrinks
    // to 67232; at 65536 the indicator shows 32768 of 67232, about 0.49.
    if (uploadBufferSize_ == 0 && totalBytesSent_ != postLength_) {
        uploadBufferSize_ = totalBytesSent_;
        incrementUploadSizeBy(-static_cast<std::int64_t>(uploadBufferSize_));
    }
    std::uint64_t amount = 1;
    if (showAccurateProgress_) {
        // The first partial figure is only the base for later differences, so it is not reported.
        // A body that went out whole in one step is.
        if (totalBytesSent_ != postLength_ && lastBytesSent_ == 0)
            return;
        amount = totalBytesSent_ - lastBytesSent_;
    } else {
        updatedProgress_ = true;
    }
    if (amount == 0)
        return;
    auto signedAmount = static_cast<std::int64_t>(amount);
    tellProgress(
        &StreamHTTPRequest::uploadProgressDelegate_,
        [signedAmount](StreamProgressDelegate& d, StreamHTTPRequest& r) { d.requestDidSendBytes(r, signedAmount); },
        nullptr);
    updateProgressIndicator(&StreamHTTPRequest::uploadProgressDelegate_, totalBytesSent_ - uploadBufferSize_,
                            postLength_ - uploadBufferSize_);
    std::uint64_t total = postLength_;
    tellProgress(&StreamHTTPRequest::uploadProgressDelegate_, nullptr, [amount, total](Blocks& blocks) {
        if (blocks.bytesSent)
            blocks.bytesSent(amount, total);
    });
}

void StreamHTTPRequest::incrementDownloadSizeBy(std::int64_t amount)
{
    tellProgress(
        &StreamHTTPRequest::downloadProgressDelegate_,
        [amount](StreamProgressDelegate& d, StreamHTTPRequest& r) { d.requestIncrementDownloadSizeBy(r, amount); },
        [amount](Blocks& blocks) {
            if (blocks.downloadSizeIncremented)
                blocks.downloadSizeIncremented(amount);
        });
}

void StreamHTTPRequest::incrementUploadSizeBy(std::int64_t amount)
{
    tellProgress(
        &StreamHTTPRequest::uploadProgressDelegate_,
        [amount](StreamProgressDelegate& d, StreamHTTPRequest& r) { d.requestIncrementUploadSizeBy(r, amount); },
        [amount](Blocks& blocks) {
            if (blocks.uploadSizeIncremented)
                blocks.uploadSizeIncremented(amount);
        });
}

// Takes back the upload progress told so far: after 400 bytes the delegate hears -400 and the
// indicator returns to 0, so that a repeated upload can count from the start.
void StreamHTTPRequest::removeUploadProgressSoFar()
{
    auto amount = -static_cast<std::int64_t>(totalBytesSent_);
    tellProgress(
        &StreamHTTPRequest::uploadProgressDelegate_,
        [amount](StreamProgressDelegate& d, StreamHTTPRequest& r) { d.requestDidSendBytes(r, amount); }, nullptr);
    updateProgressIndicator(&StreamHTTPRequest::uploadProgressDelegate_, 0, postLength_);
    std::uint64_t total = postLength_;
    tellProgress(&StreamHTTPRequest::uploadProgressDelegate_, nullptr, [amount, total](Blocks& blocks) {
        if (blocks.bytesSent)
            blocks.bytesSent(static_cast<std::uint64_t>(amount), total);
    });
}

// The shared pointer keeps this set of blocks alive for the caller even if a final report replaces
// blocks_ in the meantime.
std::shared_ptr<StreamHTTPRequest::Blocks> StreamHTTPRequest::currentBlocks() const
{
    std::lock_guard lock(cancelledLock_);
    return blocks_;
}

// Posts up to three separate reports in this order: the queue, the progress delegate, the block. A
// null call or block leaves out its part, which callers use to place the indicator update between
// the two.
void StreamHTTPRequest::tellProgress(ProgressField field, const ProgressCall& call, std::function<void(Blocks&)> block)
{
    if (call) {
        if (auto queue = this->queue())
            performOnMainThread([queue, call](StreamHTTPRequest& request) { call(*queue, request); });
        deliverToProgressDelegate(field, call);
    }
    if (block)
        performOnMainThread([block = std::move(block)](StreamHTTPRequest& request) { block(*request.currentBlocks()); });
}

void StreamHTTPRequest::deliverToProgressDelegate(ProgressField field,
                                                  std::function<void(StreamProgressDelegate&, StreamHTTPRequest&)> call)
{
    {
        // Avoids waking the main thread for a delegate that is already gone.
        std::lock_guard lock(cancelledLock_);
        if ((this->*field).expired())
            return;
    }
    // The field is read again on the main thread: a delegate cleared meanwhile hears nothing.
    performOnMainThread([field, call = std::move(call)](StreamHTTPRequest& request) {
        fd::Ref<StreamProgressDelegate> delegate;
        {
            // The lock covers only the lookup. The strong reference keeps the delegate alive
            // through the call, and its code runs without the lock held by this function.
            std::lock_guard lock(request.cancelledLock_);
            delegate = (request.*field).lock();
        }
        if (delegate)
            call(*delegate, request);
    });
}

void StreamHTTPRequest::updateProgressIndicator(ProgressField field, std::uint64_t progress, std::uint64_t total)
{
    // A total of zero gives 0 in place of a division by zero.
    auto value = static_cast<float>(total == 0 ? 0.0 : static_cast<double>(progress) / static_cast<double>(total));
    deliverToProgressDelegate(field, [value](StreamProgressDelegate& d, StreamHTTPRequest&) {
        std::lock_guard lock(detail::streamRequestState().progressLock);
        d.setProgress(value);
    });
}

// ---- Reporting -------------------------------------------------------------------------------------

bool StreamHTTPRequest::isHeard() const
{
    // Each kind of listener has to be listed here. A new block left out of the test below would
    // stay silent on a request that has no other listener, because performOnMainThread would not
    // post its report.
    std::lock_guard lock(cancelledLock_);
    if (!delegate_.expired() || queue_ || !uploadProgressDelegate_.expired() || !downloadProgressDelegate_.expired())
        return true;
    const Blocks& b = *blocks_;
    return b.started || b.headersReceived || b.completion || b.failure || b.bytesReceived || b.bytesSent ||
           b.downloadSizeIncremented || b.uploadSizeIncremented || b.dataReceived || b.authenticationNeeded ||
           b.proxyAuthenticationNeeded || b.requestRedirected;
}

void StreamHTTPRequest::performOnMainThread(std::function<void(StreamHTTPRequest& request)> work)
{
    // A report no one can hear is not posted: each post wakes the main thread.
    if (!isHeard())
        return;
    // The posted work owns a reference, so the request lives at least until the report has run.
    auto request = self();
    // Called on the main thread this runs at once, as the request's
    // perform-on-main-and-wait does; elsewhere it is queued.
    dispatch::RunLoop::main()->perform([request, work = std::move(work)] { work(*request); }, detail::mainThreadWait());
}

// The listeners are gathered before the first call, so a delegate that changes them in its
// callback does not affect who hears this report. Requests with an error or a main request report
// nothing.
void StreamHTTPRequest::reportStarted()
{
    if (error() || mainRequest())
        return;
    std::shared_ptr<Blocks> blocks = currentBlocks();
    fd::Ref<StreamHTTPRequestDelegate> delegate = this->delegate();
    fd::Ref<StreamRequestQueue> queue = this->queue();
    guarded("错误1 : ", [&] {
        if (delegate)
            std::invoke(didStartSelector_, *delegate, *this);
        if (blocks->started)
            blocks->started();
        if (queue)
            queue->requestStarted(*this);
    });
}

void StreamHTTPRequest::reportRedirected()
{
    if (error() || mainRequest())
        return;
    std::shared_ptr<Blocks> blocks = currentBlocks();
    fd::Ref<StreamHTTPRequestDelegate> delegate = this->delegate();
    // Only the delegate call is guarded, so the redirect block runs even if the delegate raises an
    // exception.
    guarded("错误2 : ", [&] {
        if (delegate)
            delegate->requestRedirected(*this);
    });
    if (blocks->requestRedirected)
        blocks->requestRedirected();
}

void StreamHTTPRequest::reportResponseHeaders(const net::HTTPHeaderFields& headers)
{
    if (error() || mainRequest())
        return;
    std::shared_ptr<Blocks> blocks = currentBlocks();
    fd::Ref<StreamHTTPRequestDelegate> delegate = this->delegate();
    fd::Ref<StreamRequestQueue> queue = this->queue();
    guarded("错误3 : ", [&] {
        if (delegate)
            std::invoke(didReceiveResponseHeadersSelector_, *delegate, *this, headers);
        if (blocks->headersReceived)
            blocks->headersReceived(headers);
        if (queue)
            queue->requestDidReceiveResponseHeaders(*this, headers);
    });
}

// Asks just one party, the delegate if it answers the selector and otherwise the queue, since a
// redirect needs a single decision.
void StreamHTTPRequest::reportWillRedirect(const fd::URL& url)
{
    if (error() || mainRequest())
        return;
    fd::Ref<StreamHTTPRequestDelegate> delegate = this->delegate();
    fd::Ref<StreamRequestQueue> queue = this->queue();
    if (delegate && delegate->respondsToRedirectSelector(willRedirectSelector_))
        ((*delegate).*willRedirectSelector_)(*this, url);
    else if (queue)
        queue->requestWillRedirectToURL(*this, url);
}

// A proxy-script request reports directly on the calling thread, as it does on failure. Posting to
// the main thread could leave the request that waits for it without an answer.
void StreamHTTPRequest::requestFinished()
{
    if (error_ || mainRequest())
        return;
    if (isPACFileRequest_)
        reportFinished();
    else
        performOnMainThread([](StreamHTTPRequest& request) { request.reportFinished(); });
}

void StreamHTTPRequest::reportFinished()
{
    std::shared_ptr<Blocks> blocks = currentBlocks();
    fd::Ref<StreamHTTPRequestDelegate> delegate = this->delegate();
    fd::Ref<StreamRequestQueue> queue = this->queue();
    if (delegate)
        ((*delegate).*didFinishSelector_)(*this);
    if (blocks->completion)
        blocks->completion();
    if (queue)
        queue->requestFinished(*this);
    // The final report is out: nothing calls the blocks again, and they may hold this request.
    std::lock_guard lock(cancelledLock_);
    // The set is replaced only if it is still the one just called; blocks installed by a callback
    // in the meantime are kept.
    if (blocks_ == blocks)
        blocks_ = std::make_shared<Blocks>();
}

// The delegate is told inside guarded, so the failure block and the queue get their turn even if
// it raises an exception. The queue comes last, after the request's own listeners have reacted.
void StreamHTTPRequest::reportFailure()
{
    std::shared_ptr<Blocks> blocks = currentBlocks();
    fd::Ref<StreamHTTPRequestDelegate> delegate = this->delegate();
    fd::Ref<StreamRequestQueue> queue = this->queue();
    guarded("错误4: ", [&] {
        if (delegate)
            std::invoke(didFailSelector_, *delegate, *this);
    });
    if (blocks->failure)
        blocks->failure();
    if (queue)
        queue->requestFailed(*this);
    std::lock_guard lock(cancelledLock_);
    // As after success, this breaks the cycle that arises when a block holds the request that owns
    // it.
    if (blocks_ == blocks)
        blocks_ = std::make_shared<Blocks>();
}

// Receives pieces that are already inflated when inflating on the fly, in the order they were
// read. The delegate and the block both get each piece if both are set, and the request keeps no
// copy.
void StreamHTTPRequest::passOnReceivedData(const Data& data)
{
    std::shared_ptr<Blocks> blocks = currentBlocks();
    fd::Ref<StreamHTTPRequestDelegate> delegate = this->delegate();
    if (delegate && delegate->respondsToDataSelector(didReceiveDataSelector_))
        ((*delegate).*didReceiveDataSelector_)(*this, data);
    if (blocks->dataReceived)
        blocks->dataReceived(data);
}

} // namespace tov
