// How the photo browser gets its pictures: a load tied to an image view
// (a new load for the view replaces the one it had, and a result reaches the
// view only while its load is current) and a preload into the image cache.
// Completions and progress run on the main thread.
#pragma once

#include "uikit/UIImageView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tov {

class PhotoImageLoader {
public:
    using Progress = std::function<void(std::int64_t received, std::int64_t expected)>;
    // Called once, when the load has ended: the picture, or null when it failed.
    using Completion = std::function<void(const fd::Ref<gfx::Image>& image)>;

    virtual ~PhotoImageLoader() = default;
    // Shows the placeholder, then loads the URL into the view.
    virtual void loadImage(const fd::Ref<ui::UIImageView>& view, const std::string& url,
                           fd::Ref<gfx::Image> placeholder, Progress progress, Completion completion) = 0;
    // Ends the view's load without a report.
    virtual void cancelImageLoad(const fd::Ref<ui::UIImageView>& view) = 0;
    // Loads the URL into the cache, so that a later load finds it there.
    virtual void preload(const std::string& url) = 0;

    // The loader the browser uses: the web image manager's unless set.
    static std::shared_ptr<PhotoImageLoader> shared();
    // A loader over the file cache's image loader instead (downloads kept on disk only).
    static std::shared_ptr<PhotoImageLoader> fileCache();
    // Tests and benchmarks put theirs in place; null restores the default.
    static void setShared(std::shared_ptr<PhotoImageLoader> loader);
};

} // namespace tov
