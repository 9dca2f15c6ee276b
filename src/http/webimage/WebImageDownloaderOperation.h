// One image download for the image downloader: a URL connection whose events
// come on a serial queue of the operation's own, the bytes gathered (under a
// cap checked before anything is allocated), turned into a scaled and
// decoded image, with partial images of a progressive download on the way.
//
// Threads: start() hands the work to the operation's queue; progress and
// final reports run there, partial images on the main queue (posted, never
// waited for; when they come faster than the main thread takes them only
// the newest is shown). Once cancel() has returned, from any thread, no
// report and no block runs (cancel waits out one running elsewhere, so
// blocks must not wait for the thread that cancels). A download fails as
// timed out after 10 s without bytes, however long it runs while they come.
#pragma once

#include "dispatch/Operation.h"
#include "foundation/Error.h"
#include "http/webimage/WebImageOperation.h"
#include "network/EventGate.h"
#include "network/URLConnectionDelegate.h"
#include "network/URLRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tov::dispatch {
class Queue;
}
namespace tov::gfx {
class Image;
}

namespace tov {

// Bits of WebImageDownloaderOptions.
enum : std::int32_t {
    WebImageDownloaderLowPriority = 1 << 0,
    WebImageDownloaderProgressiveDownload = 1 << 1,
    WebImageDownloaderUseNSURLCache = 1 << 2,
    WebImageDownloaderIgnoreCachedResponse = 1 << 3,
};
using WebImageDownloaderOptions = std::int32_t;

inline constexpr const char* kWebImageErrorDomain = "WebImageErrorDomain";

using WebImageData = std::shared_ptr<const std::vector<std::uint8_t>>;
// (bytes received, expected size: -1 while unknown, 0 when none was announced)
using WebImageDownloaderProgressBlock = std::function<void(std::uint32_t receivedSize, std::int64_t expectedSize)>;
// (image, its bytes, error, finished: false for a partial image)
using WebImageDownloaderCompletedBlock = std::function<void(const fd::Ref<gfx::Image>& image, const WebImageData& data,
                                                            const std::optional<fd::Error>& error, bool finished)>;
using WebImageNoParamsBlock = std::function<void()>;
// Replacement bytes for a downloaded image.
using WebImageDownloaderDealedBlock =
    std::function<WebImageData(const fd::Ref<gfx::Image>& image, const WebImageData& data)>;

class WebImageDownloaderOperation : public dispatch::Operation,
                                    public WebImageOperation,
                                    private net::URLConnectionDelegate {
public:
    // Seconds without bytes after which a download fails as timed out.
    static constexpr double kIdleTimeout = 10.0;
    // A body past the cap of every HTTP path (network/BodyLimit.h) fails
    // like an undecodable image.

    WebImageDownloaderOperation(net::URLRequest request, WebImageDownloaderOptions options,
                                WebImageDownloaderProgressBlock progress, WebImageDownloaderCompletedBlock completed,
                                WebImageNoParamsBlock cancelled, WebImageDownloaderDealedBlock dealed = {});
    ~WebImageDownloaderOperation() override;

    const net::URLRequest& request() const { return request_; }
    WebImageDownloaderOptions options() const { return options_; }

    void start() override;
    void cancel() override;
    bool isAsynchronous() const override { return true; }

    // The expected length of the response (0 when none was announced).
    std::int64_t expectedSize() const;

    std::string className() const override { return "WebImageDownloaderOperation"; }

private:
    struct Progressive;

    void begin();
    void armIdleTimer(double delay);
    void didReceiveResponse(net::URLConnection&, const fd::Ref<net::HTTPURLResponse>& response) override;
    void didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data) override;
    std::optional<net::CachedURLResponse> willCacheResponse(net::URLConnection&,
                                                            const net::CachedURLResponse& proposed) override;
    void connectionDidFinishLoading(net::URLConnection&) override;
    void didFailWithError(net::URLConnection&, const fd::Error& error) override;

    void fail(const fd::Error& error);
    void showPartial(fd::Ref<gfx::Image> partial);
    void reportProgress(std::uint32_t received, std::int64_t expected);
    void reportCompleted(const fd::Ref<gfx::Image>& image, const WebImageData& data,
                         const std::optional<fd::Error>& error, bool finished);
    // Runs a final report unless cancelled; finishes either way.
    void reportAndFinish(const fd::Ref<gfx::Image>& image, const WebImageData& data,
                         const std::optional<fd::Error>& error);
    // Finished and not executing, once; false when it already was.
    bool finishOnce();
    void reset();
    std::string key() const { return request_.url(); }

    const net::URLRequest request_;
    const WebImageDownloaderOptions options_;
    WebImageDownloaderDealedBlock dealedBlock_; // kept until the operation goes

    // Reports pass it one at a time; cancel() closes it, waiting out one on
    // another thread. The blocks are read and dropped under blocksMutex_.
    net::EventGate gate_;
    std::mutex blocksMutex_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finalReported_{false};
    std::atomic<std::int64_t> expectedSize_{0};
    WebImageDownloaderProgressBlock progressBlock_;
    WebImageDownloaderCompletedBlock completedBlock_;
    WebImageNoParamsBlock cancelBlock_;

    mutable std::mutex stateMutex_;
    bool done_ = false;
    bool cancelCalled_ = false;
    fd::Ref<net::URLConnection> connection_;
    fd::Ref<dispatch::Queue> events_;

    // The operation's queue only.
    std::vector<std::uint8_t> imageData_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool responseFromCached_ = true;
    double lastActivity_ = 0;
    std::shared_ptr<Progressive> progressive_; // the newest partial image not yet shown
};

} // namespace tov
