// Turns image URLs into downloads: one WebImageDownloaderOperation per URL
// on a queue of its own (2 at a time unless set), whatever the number of
// callers asking for it; each caller's progress and completion blocks hear
// the one download, in the order the callers came.
//
// Every caller gets its own handle: cancelling it drops that caller's blocks
// only, and the download stops when no caller is left. The final report
// takes the URL's callers and frees the URL in one step, so a caller either
// hears that report or starts a new download. Reports come on the
// operation's queue (partial images on the main queue).
#pragma once

#include "foundation/Object.h"
#include "http/webimage/WebImageDownloaderOperation.h"
#include "network/HTTPHeaders.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class OperationQueue;
class Queue;
} // namespace tov::dispatch

namespace tov {

inline constexpr const char* WebImageDownloadStartNotification = "WebImageDownloadStartNotification";
inline constexpr const char* WebImageDownloadStopNotification = "WebImageDownloadStopNotification";

enum WebImageDownloaderExecutionOrder : int {
    WebImageDownloaderFIFOExecutionOrder = 0,
    WebImageDownloaderLIFOExecutionOrder = 1,
};

class WebImageDownloader : public fd::Object {
public:
    // One waiting caller's blocks (either may be empty).
    struct CallbackEntry {
        std::uint64_t caller = 0;
        WebImageDownloaderProgressBlock progress;
        WebImageDownloaderCompletedBlock completed;
    };

    static const fd::Ref<WebImageDownloader>& sharedDownloader();

    WebImageDownloader();
    ~WebImageDownloader() override;

    int maxConcurrentDownloads() const;
    void setMaxConcurrentDownloads(int count);
    WebImageDownloaderExecutionOrder executionOrder() const;
    void setExecutionOrder(WebImageDownloaderExecutionOrder order);

    // For every later request; no value removes the field.
    void setValue(std::optional<std::string> value, std::string_view field);
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;

    // An empty URL is none: the completion runs at once, on the caller's
    // thread, with nothing and finished false, and no handle comes back.
    fd::Ref<WebImageOperation> downloadImageWithURL(const std::string& url, WebImageDownloaderOptions options,
                                                    WebImageDownloaderProgressBlock progress,
                                                    WebImageDownloaderCompletedBlock completed,
                                                    WebImageDownloaderDealedBlock dealed = {});

    // A copy of the URL's waiting callers (empty when none).
    std::vector<CallbackEntry> callbacksForURL(const std::string& url) const;

    std::string className() const override { return "WebImageDownloader"; }

private:
    struct Pending {
        std::uint64_t download = 0;
        std::vector<CallbackEntry> entries;
        std::weak_ptr<WebImageDownloaderOperation> operation;
    };
    class Handle;

    fd::Ref<WebImageDownloaderOperation> makeOperation(const std::string& url, std::uint64_t download,
                                                       WebImageDownloaderOptions options,
                                                       WebImageDownloaderDealedBlock dealed);
    // The URL's callers when they still wait for `download`, removed from the table.
    std::vector<CallbackEntry> takeCallbacks(const std::string& url, std::uint64_t download);
    void dropCaller(const std::string& url, std::uint64_t caller);

    fd::Ref<dispatch::OperationQueue> downloadQueue_;
    fd::Ref<dispatch::Queue> barrierQueue_;
    std::map<std::string, Pending> URLCallbacks_; // on barrierQueue_ only
    std::uint64_t nextId_ = 1;                    // on barrierQueue_ only

    mutable std::mutex mutex_;
    WebImageDownloaderExecutionOrder executionOrder_ = WebImageDownloaderFIFOExecutionOrder;
    std::weak_ptr<WebImageDownloaderOperation> lastAddedOperation_;
    net::HTTPHeaderFields HTTPHeaders_;
};

} // namespace tov
