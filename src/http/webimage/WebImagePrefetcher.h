// Loads a list of image URLs into the image cache ahead of need, a few at a
// time and at low priority, through an image manager of its own, and says
// when the whole list is done. Used from the main thread, where the manager
// answers.
#pragma once

#include "foundation/Object.h"
#include "http/webimage/WebImageManager.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tov {

class WebImagePrefetcher : public fd::Object {
public:
    // (finished count, skipped count)
    using CompletionBlock = std::function<void(std::uint32_t finishedCount, std::uint32_t skippedCount)>;

    static const fd::Ref<WebImagePrefetcher>& sharedImagePrefetcher();

    WebImagePrefetcher();

    // Cancels the list under way, then starts this one; the block runs once,
    // after the last URL. An empty list starts nothing and never calls it.
    void prefetchURLs(std::vector<std::string> urls, CompletionBlock completion = {});
    void startPrefetchingAtIndex(std::size_t index);
    void cancelPrefetching();
    void reportStatus() const;

    WebImageOptions options() const { return options_; }
    void setOptions(WebImageOptions options) { options_ = options; }
    const fd::Ref<WebImageManager>& manager() const { return manager_; }
    const std::vector<std::string>& prefetchURLsList() const { return prefetchURLs_; }
    std::uint32_t requestedCount() const { return requestedCount_; }
    std::uint32_t skippedCount() const { return skippedCount_; }
    std::uint32_t finishedCount() const { return finishedCount_; }
    double startedTime() const { return startedTime_; }
    std::uint32_t maxConcurrentDownloads() const;
    void setMaxConcurrentDownloads(std::uint32_t count);

    std::string className() const override { return "WebImagePrefetcher"; }

private:
    void finishedOne(std::uint64_t list, bool gotImage);

    fd::Ref<WebImageManager> manager_;
    WebImageOptions options_ = WebImageLowPriority;
    std::vector<std::string> prefetchURLs_;
    std::uint32_t requestedCount_ = 0;
    std::uint32_t skippedCount_ = 0;
    std::uint32_t finishedCount_ = 0;
    double startedTime_ = 0;
    CompletionBlock completionBlock_;
    std::uint64_t list_ = 0; // which list the answers belong to
};

} // namespace tov
