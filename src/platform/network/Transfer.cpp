// One load over the HTTP read stream, on the network thread: the request
// turned into a head, the proxy chosen, the reply read, decoded and capped,
// redirects and challenges answered, and stream errors turned into URL errors.
#include "network/Transfer.h"

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Timer.h"
#include "foundation/ByteBuffer.h"
#include "foundation/FileUtil.h"
#include "foundation/InputStream.h"
#include "foundation/Text.h"
#include "foundation/URL.h"
#include "foundation/Zlib.h"
#include "network/BodyLimit.h"
#include "network/HTTPAuthentication.h"
#include "network/HTTPMessage.h"
#include "network/HTTPReadStream.h"
#include "network/HTTPTransport.h"
#include "network/NetworkThread.h"
#include "network/ProxyScript.h"
#include "network/ProxySettings.h"
#include "network/TransferLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tov::net::detail {

namespace {

// Carries one HTTP load from request to reply. begin() checks the URL, chooseProxy() settles the
// route, open() builds the head and starts the stream, and onEvent() then drives takeHead() and
// readBody() until bodyEnded(), with complete() reporting the outcome once. A challenge or
// redirect puts a request in next_; the body of that reply is read and dropped, and restart()
// begins another round. With Events the load streams to a delegate, which gets redirects as they
// are; without them redirects are followed and the body collects in body_.
constexpr int kMaxRedirects = 16;
// The connection group of URL loads in the shared pool of kept connections.
constexpr long kURLConnectionStreamID = -1;
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kMaxScriptBytes = 1 << 20;
// What a body may reserve up front from its announced length.
constexpr std::uint64_t kMaxReserve = std::uint64_t(64) << 20;

// A body stream of unknown length, sent in chunks.
class ChunkedBody final : public fd::InputStream {
public:
    explicit ChunkedBody(std::shared_ptr<fd::InputStream> source) : source_(std::move(source)) {}

    void open() override
    {
        if (source_->streamStatus() == fd::StreamStatus::NotOpen)
            source_->open();
        setStatus(fd::StreamStatus::Open);
    }
    void close() override
    {
        source_->close();
        setStatus(fd::StreamStatus::Closed);
    }
    // Frames are built whole in frame_ and handed out in pieces as the caller's buffer allows,
    // with at_ marking how far they have gone. A source read of 300 bytes becomes 12c, CR LF, the
    // data and CR LF, 307 bytes in all.
    long read(std::uint8_t* buffer, std::size_t maxLength) override
    {
        if (at_ == frame_.size()) {
            if (ended_) {
                setStatus(fd::StreamStatus::AtEnd);
                return 0;
            }
            frame_.resize(kReadSize);
            long n = source_->read(frame_.data(), frame_.size());
            if (n < 0) {
                fail(source_->streamError().value_or(fd::Error("network", 1, fd::Value("the body stream failed"))));
                return -1;
            }
            std::string text;
            // A zero-length chunk ends the body in HTTP, so it is written only when the source is
            // at its end. The flag lets these five bytes go out first; the read after them reports
            // AtEnd.
            if (n == 0) {
                ended_ = true;
                text = "0\r\n\r\n";
                frame_.assign(text.begin(), text.end());
            } else {
                frame_.resize(static_cast<std::size_t>(n));
                char size[24];
                int length = std::snprintf(size, sizeof size, "%lx\r\n", n);
                frame_.insert(frame_.begin(), size, size + length);
                frame_.push_back('\r');
                frame_.push_back('\n');
            }
            at_ = 0;
        }
        std::size_t count = std::min(maxLength, frame_.size() - at_);
        std::memcpy(buffer, frame_.data() + at_, count);
        at_ += count;
        return static_cast<long>(count);
    }
    bool hasBytesAvailable() const override { return at_ < frame_.size() || !ended_; }

private:
    std::shared_ptr<fd::InputStream> source_;
    std::vector<std::uint8_t> frame_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

// A header line may not end early: CR and LF would start another header.
std::string headerText(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// Only the first entry counts; later ones are not kept as a fallback. No entry, a type of none or
// an empty host means a direct connection, and each type other than SOCKS is spoken to as an HTTP
// proxy.
std::optional<HTTPStreamProxy> proxyFor(const std::vector<ProxyEntry>& entries)
{
    if (entries.empty() || entries.front().type == kProxyTypeNone || entries.front().host.empty())
        return std::nullopt;
    const ProxyEntry& entry = entries.front();
    return HTTPStreamProxy{entry.type == kProxyTypeSOCKS ? HTTPStreamProxy::Kind::SOCKS : HTTPStreamProxy::Kind::HTTP,
                           entry.host, entry.port};
}

// A proxy script's text, from a file or over HTTP (straight to its server); none when it cannot be had.
std::optional<std::vector<std::uint8_t>> fetchScript(const fd::URL& url)
{
    const std::string scheme = fd::text::asciiLowercase(url.scheme());
    if (scheme == "file") {
        auto path = fd::text::percentUnescape(url.path());
        std::ifstream in(path.value_or(std::string()), std::ios::binary);
        if (!path || !in)
            return std::nullopt;
        // One byte over the limit is asked for, so that a file of exactly 1048576 bytes passes
        // while a longer one is told apart by its count.
        std::vector<std::uint8_t> bytes(kMaxScriptBytes + 1);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (static_cast<std::size_t>(in.gcount()) > kMaxScriptBytes)
            return std::nullopt;
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return bytes;
    }
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    // Blocks this worker until the nested transfer is done. It must not run on the network thread,
    // which has to carry that transfer. The wait also keeps alive the locals that the callback
    // takes by reference.
    auto done = dispatch::Semaphore::make(0);
    std::optional<fd::ErrorOr<URLReply>> outcome;
    Transfer::Events events;
    events.maxBodyBytes = kMaxScriptBytes;
    auto transfer = std::make_shared<Transfer>(URLRequest(url.absoluteString()), [&](fd::ErrorOr<URLReply> result) {
        outcome.emplace(std::move(result));
        done->signal();
    });
    // Without this the script's own load would ask for a proxy and could end up fetching the
    // script again.
    transfer->setDirect();
    TransferLoop::shared().start(transfer);
    done->wait();
    if (!*outcome || (*outcome)->response->statusCode() != 200 || (*outcome)->data.size() > kMaxScriptBytes)
        return std::nullopt;
    return std::move((*outcome)->data);
}

// Only a single coding of these names is undone; a list such as "gzip, br" matches none and its
// bytes are passed on as received.
bool isEncoded(const HTTPURLResponse& response)
{
    auto coding = response.valueForHTTPHeaderField("Content-Encoding");
    if (!coding)
        return false;
    std::string value = fd::text::asciiLowercase(fd::text::trim(*coding, fd::text::CharacterSet::Whitespace));
    return value == "gzip" || value == "x-gzip" || value == "deflate";
}

} // namespace

bool isRedirect(const HTTPURLResponse& response)
{
    const long status = response.statusCode();
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           response.valueForHTTPHeaderField("Location");
}

// Call only after isRedirect(), since the Location field is used unchecked. A 303 turns any method
// but HEAD into a GET and empties the body; a 301 or 302 does so only to a POST. A PUT answered
// with 302 thus stays a PUT with its body, as it does under 307 or 308.
std::optional<URLRequest> redirectedRequest(const URLRequest& current, const HTTPURLResponse& response)
{
    auto base = fd::URL::parse(response.url());
    auto location = base ? fd::URL::parse(*response.valueForHTTPHeaderField("Location"), *base) : std::nullopt;
    if (!location)
        return std::nullopt;
    URLRequest next = current;
    next.setURL(location->absoluteString());
    const long status = response.statusCode();
    if (status == 303 || ((status == 301 || status == 302) && current.httpMethod() == "POST")) {
        if (current.httpMethod() != "HEAD")
            next.setHTTPMethod("GET");
        next.setHTTPBody(std::vector<std::uint8_t>());
    }
    return next;
}

// original_ has to be declared ahead of request_: members initialise in declaration order, and
// request_ moves the parameter away.
Transfer::Transfer(URLRequest request, Done done)
    : original_(request), request_(std::move(request)), done_(std::move(done)), lastActivity_(dispatch::Clock::now())
{}

Transfer::Transfer(URLRequest request, Events events, Done done)
    : original_(request), request_(std::move(request)), done_(std::move(done)),
      events_(std::make_unique<Events>(std::move(events))), lastActivity_(dispatch::Clock::now())
{}

Transfer::~Transfer() = default;

void Transfer::noteActivity()
{
    lastActivity_.store(dispatch::Clock::now(), std::memory_order_release);
}

// On the program clock, so a test's virtual clock drives it; a timer of the
// network loop itself, so arming it wakes no other thread.
void Transfer::watchTimeout(double delay)
{
    if (isFinished())
        return;
    // A weak reference, so an armed timer does not keep a dropped transfer alive.
    std::weak_ptr<Transfer> weak = weak_from_this();
    timeout_ = networkLoop()->performAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self || self->isFinished())
            return;
        const double interval = self->request().timeoutInterval();
        const double idle = dispatch::Clock::now() - self->lastActivity();
        if (idle >= interval) {
            self->fail(urlError(URLErrorCode::TimedOut, self->request().url()));
            return;
        }
        // Bytes do not rearm the timer; it works out the remainder when it fires. With an interval
        // of 60 seconds and the last activity 45 seconds ago, it waits 15 more.
        self->watchTimeout(interval - idle);
    });
}

void Transfer::begin()
{
    if (isFinished())
        return;
    url_.reset();
    if (request_.url().empty()) {
        fail(urlError(URLErrorCode::BadURL, request_.url()));
        return;
    }
    auto parsed = fd::URL::parse(request_.url());
    if (!parsed) {
        fail(urlError(URLErrorCode::BadURL, request_.url()));
        return;
    }
    const std::string scheme = fd::text::asciiLowercase(parsed->scheme());
    if (scheme != "http" && scheme != "https") {
        fail(urlError(URLErrorCode::UnsupportedURL, request_.url()));
        return;
    }
    if (parsed->host().empty()) {
        fail(urlError(URLErrorCode::BadURL, request_.url()));
        return;
    }
    url_ = std::move(*parsed);
    if (const auto& stream = request_.httpBodyStream(); stream && stream->streamStatus() == fd::StreamStatus::NotOpen) {
        stream->open();
        // A stream that cannot open fails the load before anything is sent:
        // a peer may answer the head before the first body read notices.
        if (stream->streamStatus() == fd::StreamStatus::Error) {
            fail(urlError(URLErrorCode::Unknown, request_.url(), "the body stream could not be read"));
            return;
        }
    }
    chooseProxy();
}

void Transfer::chooseProxy()
{
    proxy_.reset();
    if (direct_ || !request_.connectAddress().empty()) {
        open();
        return;
    }
    auto entries = proxiesForURL(*url_, ProxySettings::system());
    if (!entries) {
        fail(urlError(URLErrorCode::CannotConnectToHost, request_.url(), "the proxy for this URL cannot be read"));
        return;
    }
    if (entries->empty() || entries->front().type != kProxyTypeAutoConfigurationURL) {
        if (auto proxy = proxyFor(*entries))
            proxy_ = std::make_unique<HTTPStreamProxy>(*proxy);
        open();
        return;
    }
    // The script is fetched and run off the network thread: it may take up to its time limit.
    auto self = shared_from_this();
    // The worker holds the transfer alive and works on copies of the script address and URL,
    // leaving the members to the network thread. If the script cannot be had or gives no answer,
    // chosen stays empty and the load goes direct.
    dispatch::Queue::global()->async([self, script = *entries->front().scriptURL, url = *url_] {
        std::vector<ProxyEntry> chosen;
        if (auto bytes = fetchScript(script)) {
            const bool secure = fd::text::caseInsensitiveEquals(url.scheme(), "https");
            auto answer = ProxyScript::evaluate(ProxyScript::decode(*bytes), url, ProxyScript::defaultLimits());
            if (answer)
                chosen = parseProxyScriptAnswer(answer.value(), secure);
        }
        networkLoop()->perform([self, chosen] {
            if (self->isFinished())
                return;
            if (auto proxy = proxyFor(chosen))
                self->proxy_ = std::make_unique<HTTPStreamProxy>(*proxy);
            self->open();
        });
    });
}

void Transfer::open()
{
    const std::string& method = request_.httpMethod();
    head_ = HTTPMessage::request(method, *url_, HTTPVersion::V1_1);
    for (const auto& [name, value] : request_.allHTTPHeaderFields())
        head_->setHeaderField(headerText(name), headerText(value));
    auto setDefault = [this](std::string_view name, std::string_view value) {
        if (!head_->headerField(name))
            head_->setHeaderField(name, value);
    };
    setDefault("Accept", "*/*");
    setDefault("Accept-Encoding", "gzip, deflate");
    if (request_.cachePolicy() == URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData) {
        setDefault("Cache-Control", "no-cache");
        setDefault("Pragma", "no-cache");
    }
    const bool hasBody = method != "GET" && method != "HEAD";
    std::shared_ptr<fd::InputStream> bodyStream = hasBody ? request_.httpBodyStream() : nullptr;
    if (hasBody) {
        setDefault("Content-Type", "application/x-www-form-urlencoded");
        // Without a stream the length is known and replaces whatever the caller put there. A
        // stream goes out raw if the caller announced a length, and wrapped in ChunkedBody
        // otherwise, so that the peer can find its end.
        if (!bodyStream)
            head_->setHeaderField("Content-Length", std::to_string(request_.httpBody().size()));
        else if (!head_->headerField("Content-Length")) {
            head_->setHeaderField("Transfer-Encoding", "chunked");
            bodyStream = std::make_shared<ChunkedBody>(std::move(bodyStream));
        }
    }
    // Credentials: the delegate's, or the URL's own (never sent up front to a delegate's load).
    HTTPCredentials credentials;
    if (events_) {
        credentials.user = events_->user;
        credentials.password = events_->password;
    } else if (!url_->user().empty()) {
        credentials.user = fd::text::percentUnescape(url_->user()).value_or(url_->user());
        const std::string password = url_->password().value_or("");
        credentials.password = fd::text::percentUnescape(password).value_or(password);
    }
    // Records whether this round sent Basic before being asked; takeHead() needs it to see that a
    // 401 is a refusal. A negotiated authentication goes first, a caller's Authorization field is
    // left alone, and a digest load waits for the server's challenge.
    upFrontBasic_ = false;
    if (authentication_ && authentication_->isValid()) {
        authentication_->apply(*head_, credentials);
    } else if (!credentials.user.empty() && !head_->headerField("Authorization") && !(events_ && events_->digest)) {
        head_->setHeaderField("Authorization", auth::basicAuthorization(credentials.user, credentials.password));
        upFrontBasic_ = true;
    }
    if (proxyAuthentication_ && proxyAuthentication_->isValid())
        proxyAuthentication_->apply(*head_, credentials);

    if (bodyStream)
        stream_ = HTTPReadStream::makeWithBodyStream(head_, bodyStream);
    else if (hasBody && !request_.httpBody().empty())
        stream_ = HTTPReadStream::make(head_, std::make_shared<const std::vector<std::uint8_t>>(request_.httpBody()));
    else
        stream_ = HTTPReadStream::make(head_);
    // bodyEnded() hands the connection back under this key. Scheme and host are in lower case so
    // that spelling does not split the pool; proxy and fixed address are added where set, so that
    // a load through a proxy and a direct one do not share an entry.
    poolKey_ = fd::text::asciiLowercase(url_->scheme()) + "://" + fd::text::asciiLowercase(url_->host()) + ":" +
               std::to_string(url_->effectivePort());
    if (proxy_) {
        stream_->setProxy(*proxy_);
        poolKey_ += "|" + proxy_->host + ":" + std::to_string(proxy_->port);
    }
    if (!request_.connectAddress().empty()) {
        stream_->setConnectAddress(request_.connectAddress());
        poolKey_ += "|@" + request_.connectAddress();
    }
    // Body bytes sent are activity when they go; the delegate hears of them in a later turn.
    stream_->setSendProgress([weak = weak_from_this()](std::uint64_t) {
        auto self = weak.lock();
        if (!self)
            return;
        self->noteActivity();
        if (self->uploadReportPosted_ || !self->events_ || !self->events_->uploadProgress)
            return;
        // Progress calls arriving before the posted turn runs are folded into one report;
        // reportUpload() works from the stream's total, so no bytes go missing from the count.
        self->uploadReportPosted_ = true;
        networkLoop()->perform([self] {
            self->uploadReportPosted_ = false;
            if (!self->isFinished())
                self->reportUpload();
        });
    });
    stream_->setShouldAttemptPersistentConnection(true);
    stream_->setStreamID(kURLConnectionStreamID);
    // The stream holds its transfer until it lets the stream go.
    HTTPReadStream* stream = stream_.get();
    // The transfer owns the stream and this callback owns the transfer, a ring that
    // releaseStream() breaks by clearing the client. The pointer comparison drops a late event of
    // a stream that a retry or restart has already replaced.
    stream_->setClient(static_cast<std::uint32_t>(fd::StreamEvent::HasBytesAvailable) |
                           static_cast<std::uint32_t>(fd::StreamEvent::ErrorOccurred) |
                           static_cast<std::uint32_t>(fd::StreamEvent::EndEncountered),
                       [self = shared_from_this(), stream](HTTPReadStream& from, fd::StreamEvent event) {
                           if (&from == stream && self->stream_.get() == stream)
                               self->onEvent(static_cast<int>(event));
                       });
    stream_->schedule(networkLoop(), std::string(dispatch::kDefaultMode));
    stream_->open();
}

// Sorts by error domain first, as the same number means different things in each. ETIMEDOUT from
// the system counts as a failed connect; the TimedOut code comes from watchTimeout().
fd::Error Transfer::streamFailure(const fd::Error& error) const
{
    const std::string& url = request_.url();
    const std::string description = error.localizedDescription();
    URLErrorCode code = URLErrorCode::Unknown;
    if (error.domain() == kHTTPStreamErrorDomain) {
        switch (error.code()) {
        case kHTTPBadURL: code = URLErrorCode::BadURL; break;
        case kHTTPParseFailure: code = URLErrorCode::BadServerResponse; break;
        case kHTTPConnectionLost:
        case kHTTPConnectionLostOnReuse: code = URLErrorCode::NetworkConnectionLost; break;
        default: break;
        }
    } else if (error.domain() == kHTTPNetDBErrorDomain) {
        code = URLErrorCode::CannotFindHost;
    } else if (error.domain() == fd::kPOSIXErrorDomain) {
        switch (error.code()) {
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EADDRNOTAVAIL:
        case ETIMEDOUT: code = URLErrorCode::CannotConnectToHost; break;
        default: code = URLErrorCode::NetworkConnectionLost; break;
        }
    } else if (error.domain() == kOSStatusErrorDomain) {
        const long status = error.code();
        // Four of these are the TlsStatus numbers for a chain that does not verify, an unknown
        // root, and expired or not yet valid certificates. A host name mismatch, -9843, falls to
        // SecureConnectionFailed.
        code = status == -9807 || status == -9808 || status == -9812 || status == -9813 || status == -9814 ||
                       status == -9815
                   ? URLErrorCode::ServerCertificateUntrusted
                   : URLErrorCode::SecureConnectionFailed;
    }
    return urlError(code, url, description);
}

void Transfer::onEvent(int event)
{
    if (isFinished() || !stream_)
        return;
    if (event == static_cast<int>(fd::StreamEvent::ErrorOccurred)) {
        const fd::Error error = stream_->streamError().value_or(fd::Error(kHTTPStreamErrorDomain, kHTTPConnectionLost));
        // A kept connection the server had closed meanwhile: once more on a new one.
        if (!headTaken_ && error.domain() == kHTTPStreamErrorDomain && error.code() == kHTTPConnectionLostOnReuse &&
            reuseRetries_ < 2 && !request_.httpBodyStream()) {
            // At most two repeats for the whole transfer, since restart() does not reset the
            // count. A body stream rules a repeat out because part of it may have been read
            // already.
            ++reuseRetries_;
            releaseStream(false);
            open();
            return;
        }
        fail(streamFailure(error));
        return;
    }
    // An event can come before the head is complete; only the end of the stream makes its absence
    // an error. Once takeHead() accepts, the body is read in the same event.
    if (!headTaken_) {
        if (!stream_->responseHeader()) {
            if (event == static_cast<int>(fd::StreamEvent::EndEncountered))
                fail(urlError(URLErrorCode::BadServerResponse, request_.url(), "the server sent no response head"));
            return;
        }
        if (!takeHead())
            return;
    }
    readBody();
}

// Decides what becomes of the reply. A true result lets onEvent() read the body, either to deliver
// it or, with next_ set, to discard it; false means the load has already ended.
bool Transfer::takeHead()
{
    headTaken_ = true;
    noteActivity();
    reportUpload();
    fd::Ref<HTTPMessage> head = stream_->responseHeader();
    const int status = head->statusCode();
    response_ = std::make_shared<HTTPURLResponse>(request_.url(), status, head->allHeaderFields());

    if (status == 401 || status == 407) {
        const bool haveCredentials = events_ ? !events_->user.empty() : !url_->user().empty();
        fd::Ref<HTTPAuthentication>& slot = status == 401 ? authentication_ : proxyAuthentication_;
        if (haveCredentials) {
            // The first challenge creates the authentication, a later one updates it. When no
            // valid one results, next_ stays empty and the 401 or 407 itself becomes the reply,
            // which keeps refused credentials from being sent round after round.
            if (!slot) {
                slot = HTTPAuthentication::fromResponse(*head);
                // Basic went up front already: asking again means it was refused.
                if (slot && status == 401 && upFrontBasic_ && slot->method() == kHTTPAuthenticationSchemeBasic)
                    slot.reset();
            } else {
                slot->updateFromResponse(*head);
            }
            if (slot && slot->isValid())
                next_ = request_;
        }
    } else if (!events_ && isRedirect(*response_)) {
        // Sixteen redirects are followed; the seventeenth fails the load.
        if (++redirects_ > kMaxRedirects) {
            fail(urlError(URLErrorCode::HTTPTooManyRedirects, request_.url()));
            return false;
        }
        if (auto next = redirectedRequest(request_, *response_)) {
            next_ = std::move(*next);
            // Belongs to the server that asked, so the redirected request starts without it.
            authentication_.reset();
        }
    }
    if (next_)
        return true;

    // Refused before anyone sizes a buffer by the announced length.
    cap_ = bodyCap();
    // A HEAD, 204 or 304 reply may announce a length it does not send, so the test skips them. A
    // number too large for the type becomes its maximum and is refused by any smaller cap; text
    // without a number counts as 0.
    const bool hasBody = request_.httpMethod() != "HEAD" && status != 204 && status != 304;
    if (hasBody) {
        auto length = response_->valueForHTTPHeaderField("Content-Length");
        if (length && std::strtoull(length->c_str(), nullptr, 10) > cap_) {
            fail(bodyTooLargeError(request_.url(), cap_));
            return false;
        }
    }
    if (isEncoded(*response_) && request_.httpMethod() != "HEAD")
        inflater_ = std::make_unique<fd::Inflater>(fd::Inflater::Header::GzipOrZlib, cap_);
    if (events_) {
        if (events_->response)
            events_->response(response_);
    } else if (!inflater_) {
        // Sized once by the announced length: the reads land in place.
        const std::int64_t expected = response_->expectedContentLength();
        // An announced 200 MiB that passes the cap gets 64 MiB at first; the rest is added by
        // deliverBody(). The size is only space to fill, and bodyFill_ tells how much of it holds
        // data.
        if (expected > 0 && request_.httpMethod() != "HEAD")
            body_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(expected, kMaxReserve)));
    }
    return !isFinished();
}

// Reads until the stream has nothing more for now. A read of 0 short of the end returns to the
// event loop, and the next event resumes here; only AtEnd finishes the body.
void Transfer::readBody()
{
    for (;;) {
        if (isFinished() || !stream_)
            return;
        long n;
        // The direct path serves a plain collected reply while the announced space lasts. It does
        // not use takeBody(), so it counts bodyBytes_ itself. Once the space is full the buffer
        // path takes over, if only to meet the end.
        if (!events_ && !inflater_ && !next_ && bodyFill_ < body_.size()) {
            // Straight into the reply.
            n = stream_->read(body_.data() + bodyFill_, body_.size() - bodyFill_);
            if (n > 0) {
                bodyFill_ += static_cast<std::size_t>(n);
                bodyBytes_ += static_cast<std::uint64_t>(n);
                noteActivity();
                continue;
            }
        } else {
            // Left uninitialised: most replies fill a small part of it.
            if (!buffer_)
                buffer_.reset(new std::uint8_t[kReadSize]);
            n = stream_->read(buffer_.get(), kReadSize);
            if (n > 0) {
                noteActivity();
                if (!next_ && !takeBody(buffer_.get(), static_cast<std::size_t>(n)))
                    return;
                continue;
            }
        }
        if (n < 0) {
            fail(
                streamFailure(stream_->streamError().value_or(fd::Error(kHTTPStreamErrorDomain, kHTTPConnectionLost))));
            return;
        }
        break;
    }
    if (stream_->streamStatus() == fd::StreamStatus::AtEnd)
        bodyEnded();
}

// False means the load has ended and the caller has to stop. SinkRefused needs no fail() of its
// own, because deliverBody() refuses only once the load has finished.
bool Transfer::takeBody(std::uint8_t* bytes, std::size_t length)
{
    if (!inflater_)
        return deliverBody(bytes, length);
    fd::ZStatus status =
        inflater_->inflate(std::span<const std::uint8_t>(bytes, length),
                           [this](const std::uint8_t* piece, std::size_t count) { return deliverBody(piece, count); });
    switch (status) {
    case fd::ZStatus::Ok:
    case fd::ZStatus::Ended: return true;
    case fd::ZStatus::TooLarge:
        fail(bodyTooLargeError(request_.url(), cap_));
        return false;
    case fd::ZStatus::SinkRefused: return false; // failed already
    case fd::ZStatus::Failed: break;
    }
    fail(urlError(URLErrorCode::CannotDecodeContentData, request_.url(), "the body cannot be decoded"));
    return false;
}

std::uint64_t Transfer::bodyCap() const
{
    const std::uint64_t cap = maximumBodyLength();
    return events_ && events_->maxBodyBytes ? std::min(events_->maxBodyBytes, cap) : cap;
}

// Takes each piece of the buffered path, plain or decoded. With an inflater bodyBytes_ counts
// decoded bytes; a body of exactly cap_ passes and one byte more fails.
bool Transfer::deliverBody(const std::uint8_t* bytes, std::size_t length)
{
    if (isFinished())
        return false;
    bodyBytes_ += length;
    if (bodyBytes_ > cap_) {
        fail(bodyTooLargeError(request_.url(), cap_));
        return false;
    }
    if (events_) {
        if (events_->data && length)
            events_->data(bytes, length);
        return !isFinished();
    }
    // Cuts off the unfilled part of the space takeHead() set aside, so that the new bytes follow
    // the last real one.
    body_.resize(bodyFill_);
    fd::appendWithin(body_, {bytes, length}, cap_);
    bodyFill_ = body_.size();
    return true;
}

void Transfer::bodyEnded()
{
    // Handing the connection back comes first, so that a round started by restart() can pick it up
    // again.
    releaseStream(true);
    if (next_) {
        URLRequest next = std::move(*next_);
        restart(std::move(next));
        return;
    }
    URLReply reply;
    reply.response = events_ ? nullptr : response_;
    body_.resize(bodyFill_);
    reply.data = std::move(body_);
    complete(std::move(reply));
}

// Clears what belongs to one round, but not redirects_ or reuseRetries_, whose limits have to span
// rounds to end a loop. For the same URL the parsed url_ and the chosen proxy_ still hold, so
// open() is enough.
void Transfer::restart(URLRequest next)
{
    const bool sameURL = next.url() == request_.url();
    request_ = std::move(next);
    headTaken_ = false;
    next_.reset();
    inflater_.reset();
    response_.reset();
    bodyBytes_ = 0;
    body_.clear();
    bodyFill_ = 0;
    uploaded_ = 0;
    if (sameURL) {
        open();
        return;
    }
    begin();
}

// Reports the growth since last time: with 1000 bytes told and 3000 written, it sends 2000, the
// total 3000 and the expected size. That size is -1 for a stream without a declared length.
void Transfer::reportUpload()
{
    if (!stream_)
        return;
    const std::uint64_t written = stream_->requestBytesWritten();
    if (written <= uploaded_)
        return;
    const long long sent = static_cast<long long>(written - uploaded_);
    uploaded_ = written;
    if (!events_ || !events_->uploadProgress)
        return;
    long long expected = -1;
    if (auto declared = request_.valueForHTTPHeaderField("Content-Length"))
        expected = std::strtoll(declared->c_str(), nullptr, 10);
    else if (!request_.httpBodyStream())
        expected = static_cast<long long>(request_.httpBody().size());
    events_->uploadProgress(sent, static_cast<long long>(written), expected);
}

// stream_ is emptied first, so a nested call finds nothing to release and onEvent() ignores the
// old stream. The client is cleared before the stream goes to the pool, or the kept stream would
// hold on to this transfer and go on calling it.
void Transfer::releaseStream(bool keep)
{
    fd::Ref<HTTPReadStream> stream = std::move(stream_);
    if (!stream)
        return;
    stream->setClient(0, {});
    if (keep)
        TransferLoop::shared().keep(poolKey_, std::move(stream));
    else
        stream->close();
}

void Transfer::fail(fd::Error error)
{
    if (isFinished())
        return;
    releaseStream(false);
    complete(std::move(error));
}

void Transfer::complete(fd::ErrorOr<URLReply> result)
{
    if (finished_.exchange(true, std::memory_order_acq_rel))
        return;
    // Dropping the stream's callback below may release the last outside reference, so one is held
    // to the end.
    auto self = shared_from_this();
    Done done = std::move(done_);
    if (timeout_)
        timeout_->invalidate();
    releaseStream(false);
    events_.reset(); // they may hold their connection
    // Runs last, when timer, stream and events have been let go, so the callback finds nothing of
    // this load still at work.
    if (done)
        done(std::move(result));
}

} // namespace tov::net::detail
