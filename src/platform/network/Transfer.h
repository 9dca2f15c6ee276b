// Internal: one load on the network thread: the curl handle, what it sends
// and what came back, and the one completion.
#pragma once

#include "foundation/Error.h"
#include "network/URLConnection.h"
#include "network/URLError.h"
#include "network/URLRequest.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef void CURL;
struct curl_slist;
struct Curl_URL;

namespace tov::net::detail {

class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    using Done = std::function<void(fd::ErrorOr<URLReply>)>;

    // What a connection with a delegate hears, on the network thread. With
    // these the transfer does not follow redirects, hands over each final
    // response as its head ends and each body chunk as it comes (the reply
    // given to Done then has no data).
    struct Events {
        std::function<void(fd::Ref<HTTPURLResponse>)> response;
        std::function<void(const char* bytes, std::size_t length)> data;
        // (bytes sent since the last call, total sent, total expected)
        std::function<void(long long, long long, long long)> uploadProgress;
        // Sent as HTTP authentication when set: Basic up front, Digest after
        // curl's own round trip for the server's nonce.
        std::string user;
        std::string password;
        bool digest = false;
        // A body longer than this (announced or received, after decoding)
        // fails the load with DataLengthExceedsMaximum; 0: no limit.
        std::uint64_t maxBodyBytes = 0;
    };

    Transfer(URLRequest request, Done done);
    Transfer(URLRequest request, Events events, Done done);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const URLRequest& request() const { return request_; }
    // The program-clock time of the last bytes sent or received (or of the start).
    double lastActivity() const { return lastActivity_.load(std::memory_order_acquire); }
    void noteActivity();
    bool isFinished() const { return finished_.load(std::memory_order_acquire); }

    // ---- Network thread ---------------------------------------------------
    // Builds the curl handle; an error when the request cannot be sent.
    fd::ErrorOr<CURL*> prepare();
    CURL* handle() const { return easy_.get(); }
    // Completes with what curl reported.
    void finish(int curlCode);
    // Completes with an error (cancelled, timed out).
    void fail(fd::Error error);

private:
    struct EasyCleanup {
        void operator()(CURL* easy) const;
    };
    struct ListFree {
        void operator()(curl_slist* list) const;
    };
    struct UrlCleanup {
        void operator()(Curl_URL* url) const;
    };

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBodyStream(char* buffer, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static int onProgress(void* self, long long dlTotal, long long dlNow, long long ulTotal, long long ulNow);
    void complete(fd::ErrorOr<URLReply> result);
    fd::Ref<HTTPURLResponse> currentResponse();
    // False when the head announces a body over the cap.
    bool deliverHead();

    URLRequest request_;
    Done done_;
    std::unique_ptr<Events> events_;
    bool headDelivered_ = false;
    bool bodyStreamFailed_ = false;
    bool bodyTooLarge_ = false;
    std::uint64_t bodyBytes_ = 0;
    long long uploaded_ = 0;
    std::unique_ptr<CURL, EasyCleanup> easy_;
    std::unique_ptr<curl_slist, ListFree> headerList_;
    std::unique_ptr<curl_slist, ListFree> connectTo_;
    std::unique_ptr<Curl_URL, UrlCleanup> curlUrl_;
    std::string noProxy_;
    HTTPHeaderFields responseHeaders_;
    std::vector<std::uint8_t> body_;
    long long progressed_ = 0;
    std::atomic<double> lastActivity_;
    std::atomic<bool> finished_{false};
};

} // namespace tov::net::detail
