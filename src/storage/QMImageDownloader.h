// The file cache's image loader: the memory tier, else a disk read on the
// shared database queue, else a download on the shared download queue,
// keeping what it downloads as the caller's cache type says. The image-view
// category over it is in UIImageViewCache.h.
//
// Completions get (image, data, error, finished, source). A cancelled load
// reports once with source 3, whether it was queued or running; downloads
// stop at the body cap of every HTTP path (network/BodyLimit.h), which
// fails like data that does not decode.
#pragma once

#include "dispatch/Operation.h"
#include "foundation/Error.h"
#include "foundation/URL.h"
#include "foundation/Value.h"
#include "network/URLConnectionDelegate.h"
#include "network/URLRequest.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class Queue;
}

namespace tov::gfx {
class Image;
class ImageSource;
} // namespace tov::gfx

namespace tov::net {
class URLConnection;
}

namespace tov {

inline constexpr const char* kQMImageErrorDomain = "QMImageErrorDomain";

// Where a result came from.
enum QMImageSource : int {
    QMImageSourceNetwork = 0, // also an HTTP or connection error
    QMImageSourceDisk = 1,
    QMImageSourceMemory = 2,
    QMImageSourceNothing = 3, // a failure or a cancellation
};

// What a load keeps of a download: 1 the disk, 2 the disk and the memory
// tier, 3 the memory tier; any other value nothing.
enum QMImageCacheType : int { QMImageCacheDisk = 1, QMImageCacheDiskAndMemory = 2, QMImageCacheMemory = 3 };

// (image, data, error, finished, source); finished is false for a partial
// report and a cancellation. Data is nil when unknown.
using QMImageCompleteBlock = std::function<void(const fd::Ref<gfx::Image>& image, const fd::Value& data,
                                                const std::optional<fd::Error>& error, bool finished, int source)>;
// Bytes received so far, bytes expected (-1 before the response).
using QMImageProgressBlock = std::function<void(std::int64_t received, std::int64_t expected)>;

// Reads a cached file and decodes it.
class QMImageloadFomDatabaseOperation : public dispatch::Operation {
public:
    // Made and added to the shared database queue.
    static fd::Ref<QMImageloadFomDatabaseOperation> operationWithURL(std::string url, QMImageCompleteBlock complete);
    QMImageloadFomDatabaseOperation(std::string url, QMImageCompleteBlock complete);

    const std::string& url() const { return url_; }
    bool isAsynchronous() const override { return true; }
    void start() override;
    // Before the read or while it runs: one report (nil, nil, nil, false, 3).
    void cancel() override;
    std::string className() const override { return "QMImageloadFomDatabaseOperation"; }

private:
    // The one report of the operation; later ones are dropped.
    void report(const fd::Ref<gfx::Image>& image, const fd::Value& data, bool finished, int source);

    const std::string url_;
    std::mutex mutex_;
    QMImageCompleteBlock completeBlock_;
};

// Downloads one image: progress, partial reports on the main queue while it
// arrives, one final report on the operation's own serial queue.
class QMImageDownloadOperation : public dispatch::Operation, public net::URLConnectionDelegate {
public:
    QMImageDownloadOperation(net::URLRequest request, QMImageProgressBlock progress, QMImageCompleteBlock completed,
                             std::function<void()> cancelled);
    ~QMImageDownloadOperation() override;

    const net::URLRequest& request() const { return request_; }
    bool isAsynchronous() const override { return true; }
    void start() override;
    // Unless it ended already: the cancelled block runs once, and nothing
    // else is reported after this returns.
    void cancel() override;
    std::string className() const override { return "QMImageDownloadOperation"; }

    void didReceiveResponse(net::URLConnection&, const fd::Ref<net::HTTPURLResponse>& response) override;
    void didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data) override;
    void connectionDidFinishLoading(net::URLConnection&) override;
    void didFailWithError(net::URLConnection&, const fd::Error& error) override;

private:
    struct Blocks {
        QMImageProgressBlock progress;
        QMImageCompleteBlock completed;
        std::function<void()> cancelled;
    };
    // The blocks, taken once when the load ends (empty afterwards).
    Blocks takeBlocks();
    QMImageProgressBlock progressBlock();
    void fail(const fd::Error& error, int source);
    void postPartialImage();
    void done();

    const net::URLRequest request_;
    std::mutex mutex_;
    Blocks blocks_;
    bool ended_ = false;
    bool partialPending_ = false;
    fd::Ref<net::URLConnection> connection_;
    fd::Ref<dispatch::Queue> queue_;
    // Touched on the operation's queue only.
    std::vector<std::uint8_t> imageData_;
    std::int64_t expectedSize_ = 0;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::unique_ptr<gfx::ImageSource> source_;
};

class QMImageDownloader : public fd::Object {
public:
    static fd::Ref<QMImageDownloader> shareDownLoader();

    // The operation that carries the load, or null when it answered at once
    // from memory (the completion ran on the caller's thread) or could not
    // start (nothing is called back). A URL text is the cache key itself.
    fd::Ref<dispatch::Operation> downloadImageWithURL(const fd::URL& url, QMImageProgressBlock progress,
                                                      QMImageCompleteBlock complete, int cacheType);
    fd::Ref<dispatch::Operation> downloadImageWithURL(std::string_view url, QMImageProgressBlock progress,
                                                      QMImageCompleteBlock complete, int cacheType);

    std::string className() const override { return "QMImageDownloader"; }

private:
    fd::Ref<dispatch::Operation> load(const std::string& key, const std::optional<fd::URL>& url,
                                      QMImageProgressBlock progress, QMImageCompleteBlock complete, int cacheType);
};

} // namespace tov
