// One load: the request turned into curl options, the reply gathered, and
// curl's result turned into a reply or a URL error.
#include "network/Transfer.h"

#include "dispatch/Clock.h"
#include "foundation/InputStream.h"
#include "foundation/Text.h"
#include "network/TrustStore.h"

#include <curl/curl.h>

#include <cstdlib>
#include <string_view>

namespace tov::net::detail {

namespace {

constexpr long kMaxRedirects = 16;

URLErrorCode codeFor(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return URLErrorCode::CannotFindHost;
    case CURLE_COULDNT_CONNECT: return URLErrorCode::CannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return URLErrorCode::TimedOut;
    case CURLE_URL_MALFORMAT: return URLErrorCode::BadURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return URLErrorCode::UnsupportedURL;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return URLErrorCode::NetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS: return URLErrorCode::HTTPTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return URLErrorCode::BadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING: return URLErrorCode::CannotDecodeContentData;
    case CURLE_PEER_FAILED_VERIFICATION: return URLErrorCode::ServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND: return URLErrorCode::SecureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK: return URLErrorCode::Cancelled;
    default: return URLErrorCode::Unknown;
    }
}

// A header line may not end early: CR and LF would start another header.
std::string headerText(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

std::string noProxyList()
{
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value && *value) {
            list += ',';
            list += value;
            break;
        }
    }
    return list;
}

CURLcode addTrustedAuthorities(CURL*, void* sslContext, void*)
{
    TrustStore::applyTo(static_cast<ssl_ctx_st*>(sslContext));
    return CURLE_OK;
}

} // namespace

void Transfer::EasyCleanup::operator()(CURL* easy) const
{
    curl_easy_cleanup(easy);
}

void Transfer::UrlCleanup::operator()(Curl_URL* url) const
{
    curl_url_cleanup(url);
}

void Transfer::ListFree::operator()(curl_slist* list) const
{
    curl_slist_free_all(list);
}

Transfer::Transfer(URLRequest request, Done done)
    : request_(std::move(request)), done_(std::move(done)), lastActivity_(dispatch::Clock::now())
{}

Transfer::Transfer(URLRequest request, Events events, Done done)
    : request_(std::move(request)), done_(std::move(done)), events_(std::make_unique<Events>(std::move(events))),
      lastActivity_(dispatch::Clock::now())
{}

Transfer::~Transfer() = default;

void Transfer::noteActivity()
{
    lastActivity_.store(dispatch::Clock::now(), std::memory_order_release);
}

fd::ErrorOr<CURL*> Transfer::prepare()
{
    easy_.reset(curl_easy_init());
    CURL* easy = easy_.get();
    if (!easy)
        return urlError(URLErrorCode::Unknown, request_.url(), "cannot create a transfer");
    if (request_.url().empty() || curl_easy_setopt(easy, CURLOPT_URL, request_.url().c_str()) != CURLE_OK)
        return urlError(URLErrorCode::BadURL, request_.url());
    // A delegate hands out credentials only when challenged, so the URL's own
    // user and password are not sent up front.
    if (events_ && request_.url().find('@') != std::string::npos) {
        curlUrl_.reset(curl_url());
        if (!curlUrl_ || curl_url_set(curlUrl_.get(), CURLUPART_URL, request_.url().c_str(), 0) != CURLUE_OK)
            return urlError(URLErrorCode::BadURL, request_.url());
        curl_url_set(curlUrl_.get(), CURLUPART_USER, nullptr, 0);
        curl_url_set(curlUrl_.get(), CURLUPART_PASSWORD, nullptr, 0);
        curl_easy_setopt(easy, CURLOPT_CURLU, curlUrl_.get());
    }

    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A delegate decides on each redirect itself.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, events_ ? 0L : 1L);
    if (events_ && !events_->user.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, events_->user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, events_->password.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, events_->digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
    }
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!request_.connectAddress().empty()) {
        connectTo_.reset(curl_slist_append(nullptr, ("::" + request_.connectAddress() + ":").c_str()));
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo_.get());
    }
    noProxy_ = noProxyList();
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy_.c_str());
    if (TrustStore::hasAddedCertificates())
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addTrustedAuthorities);

    const std::string& method = request_.httpMethod();
    const auto& body = request_.httpBody();
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (const auto& stream = request_.httpBodyStream()) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        stream->open();
        // A stream that cannot open fails the load before anything is sent:
        // a peer may answer the head before the first body read notices.
        if (stream->streamStatus() == fd::StreamStatus::Error)
            return urlError(URLErrorCode::Unknown, request_.url(), "the body stream could not be read");
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onBodyStream);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_off_t length = -1; // chunked
        if (auto declared = request_.valueForHTTPHeaderField("Content-Length"))
            length = std::strtoll(declared->c_str(), nullptr, 10);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str()))
            list = grown;
    };
    for (const auto& [name, value] : request_.allHTTPHeaderFields())
        append(value.empty() ? headerText(name) + ";" : headerText(name) + ": " + headerText(value));
    if (!request_.valueForHTTPHeaderField("Expect"))
        append("Expect:"); // no 100-continue round trip for large bodies
    if (request_.cachePolicy() == URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData) {
        if (!request_.valueForHTTPHeaderField("Cache-Control"))
            append("Cache-Control: no-cache");
        if (!request_.valueForHTTPHeaderField("Pragma"))
            append("Pragma: no-cache");
    }
    headerList_.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    return easy;
}

std::size_t Transfer::onHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* t = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    t->noteActivity();
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim 1xx): its fields replace the earlier ones.
        t->responseHeaders_.clear();
        return length;
    }
    line = fd::text::trim(line, fd::text::CharacterSet::WhitespaceAndNewlines);
    if (line.empty() && t->events_)
        return t->deliverHead() ? length : 0;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return length;
    std::string_view value = fd::text::trim(line.substr(colon + 1), fd::text::CharacterSet::Whitespace);
    t->responseHeaders_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return length;
}

std::size_t Transfer::onBodyStream(char* buffer, std::size_t size, std::size_t count, void* self)
{
    auto* t = static_cast<Transfer*>(self);
    long read = t->request_.httpBodyStream()->read(reinterpret_cast<std::uint8_t*>(buffer), size * count);
    if (read < 0) {
        t->bodyStreamFailed_ = true;
        return CURL_READFUNC_ABORT; // the load fails rather than send a short body
    }
    t->noteActivity();
    return static_cast<std::size_t>(read);
}

std::size_t Transfer::onBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* t = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    t->noteActivity();
    if (t->events_) {
        if (!t->deliverHead())
            return 0;
        t->bodyBytes_ += length;
        if (t->events_->maxBodyBytes && t->bodyBytes_ > t->events_->maxBodyBytes) {
            t->bodyTooLarge_ = true;
            return 0;
        }
        if (t->events_->data && length)
            t->events_->data(data, length);
        return length;
    }
    t->body_.insert(t->body_.end(), data, data + length);
    return length;
}

fd::Ref<HTTPURLResponse> Transfer::currentResponse()
{
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    const char* effective = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective);
    return std::make_shared<HTTPURLResponse>(effective ? std::string(effective) : request_.url(), status,
                                             std::move(responseHeaders_));
}

// Once per transfer, at the end of the final (not interim 1xx) head.
bool Transfer::deliverHead()
{
    if (headDelivered_)
        return true;
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200)
        return true;
    headDelivered_ = true;
    if (events_->maxBodyBytes) {
        // Refused before anyone sizes a buffer by the announced length.
        auto length = headerValue(responseHeaders_, "Content-Length");
        if (length && std::strtoull(length->c_str(), nullptr, 10) > events_->maxBodyBytes) {
            bodyTooLarge_ = true;
            return false;
        }
    }
    if (events_->response)
        events_->response(currentResponse());
    return true;
}

int Transfer::onProgress(void* self, long long, long long dlNow, long long ulTotal, long long ulNow)
{
    auto* t = static_cast<Transfer*>(self);
    if (dlNow + ulNow != t->progressed_) {
        t->progressed_ = dlNow + ulNow;
        t->noteActivity();
    }
    if (t->events_ && t->events_->uploadProgress && ulNow > t->uploaded_) {
        const long long sent = ulNow - t->uploaded_;
        t->uploaded_ = ulNow;
        t->events_->uploadProgress(sent, ulNow, ulTotal);
    }
    return 0;
}

void Transfer::finish(int curlCode)
{
    const auto code = static_cast<CURLcode>(curlCode);
    if (bodyStreamFailed_) {
        fail(urlError(URLErrorCode::Unknown, request_.url(), "the body stream could not be read"));
        return;
    }
    if (bodyTooLarge_) {
        fail(urlError(URLErrorCode::DataLengthExceedsMaximum, request_.url()));
        return;
    }
    if (code != CURLE_OK) {
        fail(urlError(codeFor(code), request_.url(), curl_easy_strerror(code)));
        return;
    }
    if (events_ && !deliverHead()) { // a reply without body bytes
        fail(urlError(URLErrorCode::DataLengthExceedsMaximum, request_.url()));
        return;
    }
    URLReply reply;
    reply.response = events_ ? nullptr : currentResponse();
    reply.data = std::move(body_);
    complete(std::move(reply));
}

void Transfer::fail(fd::Error error)
{
    complete(std::move(error));
}

void Transfer::complete(fd::ErrorOr<URLReply> result)
{
    if (finished_.exchange(true, std::memory_order_acq_rel))
        return;
    Done done = std::move(done_);
    easy_.reset();
    headerList_.reset();
    events_.reset(); // they may hold their connection
    if (done)
        done(std::move(result));
}

} // namespace tov::net::detail
