// Internal: one load on the network thread over the HTTP read stream: the
// proxy chosen, the request head built, redirects and authentication
// answered, the body framed, decoded and capped, and the one completion.
#pragma once

#include "foundation/Error.h"
#include "foundation/URL.h"
#include "network/URLConnection.h"
#include "network/URLError.h"
#include "network/URLRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tov::fd {
class Inflater;
}
namespace tov::dispatch {
class Timer;
}

namespace tov::net {

class HTTPAuthentication;
class HTTPMessage;
class HTTPReadStream;
struct HTTPStreamProxy;

namespace detail {

// The request a redirect proposes: the Location resolved against the URL that
// answered; 303 (and 301 or 302 after a POST) turn into a GET without a body.
std::optional<URLRequest> redirectedRequest(const URLRequest& current, const HTTPURLResponse& response);
bool isRedirect(const HTTPURLResponse& response);

class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    using Done = std::function<void(fd::ErrorOr<URLReply>)>;

    // What a connection with a delegate hears, on the network thread. With
    // these the transfer does not follow redirects, hands over each final
    // response as its head ends and each body chunk as it comes (the reply
    // given to Done then has no data).
    struct Events {
        std::function<void(fd::Ref<HTTPURLResponse>)> response;
        std::function<void(const std::uint8_t* bytes, std::size_t length)> data;
        // (bytes sent since the last call, total sent, total expected)
        std::function<void(long long, long long, long long)> uploadProgress;
        // Sent as HTTP authentication when set: Basic up front, the other
        // schemes after the server's challenge.
        std::string user;
        std::string password;
        bool digest = false;
        // A body longer than this (announced or received, after decoding)
        // fails the load with DataLengthExceedsMaximum; 0: the body cap
        // (BodyLimit.h) alone, which a smaller value here cannot raise.
        std::uint64_t maxBodyBytes = 0;
    };

    Transfer(URLRequest request, Done done);
    Transfer(URLRequest request, Events events, Done done);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // As asked for (any thread); redirects change only the request sent.
    const URLRequest& request() const { return original_; }
    // The program-clock time of the last bytes sent or received (or of the start).
    double lastActivity() const { return lastActivity_.load(std::memory_order_acquire); }
    void noteActivity();
    bool isFinished() const { return finished_.load(std::memory_order_acquire); }
    // Goes straight to the server whatever the proxy settings say (a proxy script's own fetch).
    void setDirect() { direct_ = true; }

    // ---- Network thread ---------------------------------------------------
    void begin();
    // Fails the transfer once it has been idle for its request's interval,
    // checked first after `delay` seconds.
    void watchTimeout(double delay);
    // Completes with an error (cancelled, timed out).
    void fail(fd::Error error);

private:
    void chooseProxy();
    void open();
    void onEvent(int event);
    bool takeHead();
    void readBody();
    bool takeBody(std::uint8_t* bytes, std::size_t length);
    bool deliverBody(const std::uint8_t* bytes, std::size_t length);
    std::uint64_t bodyCap() const;
    void bodyEnded();
    void restart(URLRequest next);
    void reportUpload();
    void releaseStream(bool keep);
    void complete(fd::ErrorOr<URLReply> result);
    fd::Error streamFailure(const fd::Error& error) const;

    const URLRequest original_;
    URLRequest request_; // network thread
    Done done_;
    std::unique_ptr<Events> events_;
    bool direct_ = false;

    std::optional<fd::URL> url_;
    std::unique_ptr<HTTPStreamProxy> proxy_;
    std::string poolKey_;
    fd::Ref<HTTPMessage> head_;
    fd::Ref<HTTPReadStream> stream_;
    fd::Ref<HTTPAuthentication> authentication_;
    fd::Ref<HTTPAuthentication> proxyAuthentication_;
    int redirects_ = 0;
    int reuseRetries_ = 0;
    bool upFrontBasic_ = false;

    fd::Ref<HTTPURLResponse> response_;
    bool headTaken_ = false;
    // The response is not the answer (a redirect or challenge being followed): its body is dropped.
    std::optional<URLRequest> next_;
    std::unique_ptr<fd::Inflater> inflater_;
    std::uint64_t bodyBytes_ = 0;
    std::uint64_t cap_ = 0; // bodyCap() as the head came
    std::vector<std::uint8_t> body_;
    std::size_t bodyFill_ = 0; // of body_, which may be sized ahead
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t uploaded_ = 0;
    bool uploadReportPosted_ = false;
    std::optional<fd::Error> bodyFailure_;
    fd::Ref<dispatch::Timer> timeout_;
    std::atomic<double> lastActivity_;
    std::atomic<bool> finished_{false};
};

} // namespace detail
} // namespace tov::net
