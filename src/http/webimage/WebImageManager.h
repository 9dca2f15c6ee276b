// The one entry point for the image at a URL: the image cache first (memory,
// then disk), a download through the manager's own downloader only when the
// cache has nothing or a refresh was asked for, the result stored in both
// tiers, and URLs that failed remembered for a while.
//
// Every completion reaches the main queue, posted, in the order the answers
// came; only a memory hit asked for on the main thread answers at once,
// before the request returns. A cancelled request leaves the running list
// at once. Failed URLs are kept in a bounded set whose entries expire;
// time-outs, connection failures and cancellations are not remembered.
#pragma once

#include "dispatch/Clock.h"
#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"
#include "http/webimage/WebImageCache.h"
#include "http/webimage/WebImageDownloaderOperation.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class Operation;
}

namespace tov {

class WebImageDownloader;
class WebImageManager;

// Bits of WebImageOptions.
enum : std::int32_t {
    WebImageRetryFailed = 1 << 0,
    WebImageLowPriority = 1 << 1,
    WebImageCacheMemoryOnly = 1 << 2,
    WebImageProgressiveDownload = 1 << 3,
    WebImageRefreshCached = 1 << 4,
};
using WebImageOptions = std::int32_t;

// (image, error, where it was found, finished: false for a partial image)
using WebImageCompletedWithFinishedBlock =
    std::function<void(const fd::Ref<gfx::Image>& image, const std::optional<fd::Error>& error,
                       WebImageCacheType cacheType, bool finished)>;

class WebImageManagerDelegate {
public:
    virtual ~WebImageManagerDelegate() = default;
    // False forbids downloading the URL.
    virtual bool shouldDownloadImageForURL(WebImageManager&, const std::string& /*url*/) { return true; }
    // Whether transformDownloadedImage is to be asked at all.
    virtual bool transformsDownloadedImages() const { return false; }
    // The image to deliver and store in place of a downloaded one (off the main thread).
    virtual fd::Ref<gfx::Image> transformDownloadedImage(WebImageManager&, const fd::Ref<gfx::Image>& image,
                                                         const std::string& /*url*/)
    {
        return image;
    }
};

// One request: cancels the cache lookup and the download together.
class WebImageCombinedOperation : public fd::Object, public WebImageOperation {
public:
    void cancel() override;
    bool isCancelled() const;
    // Runs the block at once when already cancelled.
    void setCancelBlock(WebImageNoParamsBlock block);
    void setCacheOperation(fd::Ref<dispatch::Operation> operation);
    fd::Ref<dispatch::Operation> cacheOperation() const;

    std::string className() const override { return "WebImageCombinedOperation"; }

private:
    friend class WebImageManager;

    mutable std::mutex mutex_;
    bool cancelled_ = false;
    WebImageNoParamsBlock cancelBlock_;
    fd::Ref<dispatch::Operation> cacheOperation_;
    WebImageNoParamsBlock leaveRunning_; // set by the manager
};

class WebImageManager : public fd::Object {
public:
    // How long a failed URL fails at once, and how many are kept.
    static constexpr double kFailedURLLifetime = 300;
    static constexpr std::size_t kMaxFailedURLs = 256;

    static const fd::Ref<WebImageManager>& sharedManager();
    // The shared image cache.
    static fd::Ref<WebImageCache> createCache();

    // The shared cache, or the given one; a downloader of its own.
    WebImageManager();
    explicit WebImageManager(fd::Ref<WebImageCache> cache);
    ~WebImageManager() override;

    const fd::Ref<WebImageCache>& imageCache() const { return imageCache_; }
    const fd::Ref<WebImageDownloader>& imageDownloader() const { return imageDownloader_; }
    void setDelegate(std::weak_ptr<WebImageManagerDelegate> delegate);
    void setCacheKeyFilter(std::function<std::string(const std::string& url)> filter);

    // The filter's key for the URL, else its absolute text.
    std::string cacheKeyForURL(const std::string& url) const;

    // A URL that does not parse counts as none and fails with -1100, as does
    // one that failed lately unless WebImageRetryFailed is set. Without a
    // completion nothing happens. Never returns null.
    fd::Ref<WebImageCombinedOperation> downloadWithURL(const std::string& url, WebImageOptions options,
                                                       WebImageDownloaderProgressBlock progress,
                                                       WebImageCompletedWithFinishedBlock completed,
                                                       WebImageDownloaderDealedBlock dealed = {});
    // The same for a dynamic value: text is a URL, anything else none.
    fd::Ref<WebImageCombinedOperation> downloadWithURL(const fd::Value& url, WebImageOptions options,
                                                       WebImageDownloaderProgressBlock progress,
                                                       WebImageCompletedWithFinishedBlock completed);
    // Through the shared manager with WebImageRetryFailed | WebImageLowPriority; not cancellable.
    static void downloadWithURL(const std::string& url, WebImageCompletedWithFinishedBlock completed);

    void cancelAll();
    bool isRunning() const;
    std::vector<fd::Ref<WebImageCombinedOperation>> runningOperations() const;
    // The URLs that fail at once now.
    std::vector<std::string> failedURLs() const;

    std::string className() const override { return "WebImageManager"; }

private:
    struct Request;

    void cacheAnswered(const std::shared_ptr<Request>& request, const fd::Ref<gfx::Image>& image,
                       WebImageCacheType cacheType);
    void downloadReported(const std::shared_ptr<Request>& request, const fd::Ref<gfx::Image>& image,
                          const WebImageData& data, const std::optional<fd::Error>& error, bool finished);
    void leaveRunning(const WebImageCombinedOperation* operation);
    bool hasFailed(const std::string& url) const;
    void noteFailure(const std::string& url, const fd::Error& error);

    fd::Ref<WebImageCache> imageCache_;
    fd::Ref<WebImageDownloader> imageDownloader_;

    mutable std::mutex mutex_;
    std::weak_ptr<WebImageManagerDelegate> delegate_;
    std::function<std::string(const std::string&)> cacheKeyFilter_;

    mutable std::mutex runningMutex_;
    std::vector<fd::Ref<WebImageCombinedOperation>> runningOperations_;

    mutable std::mutex failedMutex_;
    std::map<std::string, dispatch::Nanos> failedURLs_; // URL -> when it may be tried again (exact, in nanoseconds)
};

} // namespace tov
