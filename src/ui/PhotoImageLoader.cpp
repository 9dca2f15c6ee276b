// The two loaders: the web image manager's (the default: its image cache,
// then the network) and the file cache's (memory tier, disk, network).
// Both load as the view's one current load.
#include "ui/PhotoImageLoader.h"

#include "dispatch/Queue.h"
#include "graphics/Image.h"
#include "http/webimage/WebImageManager.h"
#include "storage/QMFileCache.h"
#include "storage/QMImageDownloader.h"
#include "ui/UIImageViewWebCache.h"
#include "uikit/UIViewLoad.h"

#include <mutex>

namespace tov {

namespace {

class WebImagePhotoLoader : public PhotoImageLoader {
public:
    void loadImage(const fd::Ref<ui::UIImageView>& view, const std::string& url, fd::Ref<gfx::Image> placeholder,
                   Progress progress, Completion completion) override
    {
        WebImageDownloaderProgressBlock onProgress;
        if (progress) {
            // Progress comes from the download's queue; the page hears it on the main thread.
            const fd::Weak<ui::UIImageView> weak = view;
            onProgress = [weak, progress](std::uint32_t received, std::int64_t expected) {
                dispatch::Queue::main()->async([weak, progress, received, expected] {
                    if (weak.lock())
                        progress(received, expected);
                });
            };
        }
        setImageWithURL(
            view, fd::URL::parse(url), std::move(placeholder), WebImageRetryFailed | WebImageLowPriority,
            std::move(onProgress),
            [completion](const fd::Ref<gfx::Image>& image, const std::optional<fd::Error>&, WebImageCacheType) {
                if (completion)
                    completion(image);
            });
    }
    void cancelImageLoad(const fd::Ref<ui::UIImageView>& view) override { cancelCurrentImageLoad(view); }
    void preload(const std::string& url) override
    {
        WebImageManager::downloadWithURL(
            url, [](const fd::Ref<gfx::Image>&, const std::optional<fd::Error>&, WebImageCacheType, bool) {});
    }
};

// What it downloads is kept on disk only: the memory tier counts decoded
// pictures by number, not by size, and the browser holds the pictures near
// the page shown itself.
class FileCachePhotoLoader : public PhotoImageLoader {
public:
    void loadImage(const fd::Ref<ui::UIImageView>& view, const std::string& url, fd::Ref<gfx::Image> placeholder,
                   Progress progress, Completion completion) override
    {
        const ui::UIViewLoad load = ui::UIViewLoad::start(view);
        view->setImage(std::move(placeholder));
        QMImageProgressBlock onProgress;
        if (progress)
            onProgress = [load, progress](std::int64_t received, std::int64_t expected) {
                load.onMain([=](const fd::Ref<ui::UIView>&) { progress(received, expected); },
                            ui::UIViewLoad::Ending::No);
            };
        auto operation = QMImageDownloader::shareDownLoader()->downloadImageWithURL(
            std::string_view(url), std::move(onProgress),
            [load, completion](const fd::Ref<gfx::Image>& image, const fd::Value&, const std::optional<fd::Error>&,
                               bool finished, int source) {
                // Partial pictures are not shown; the load ends with the final report or a cancellation.
                if (!finished && source != QMImageSourceNothing)
                    return;
                load.onMain(
                    [image, completion](const fd::Ref<ui::UIView>& target) {
                        if (image)
                            std::static_pointer_cast<ui::UIImageView>(target)->setImage(image);
                        if (completion)
                            completion(image);
                    },
                    ui::UIViewLoad::Ending::Yes);
            },
            QMImageCacheDisk);
        if (operation)
            load.keep(operation, [operation] { operation->cancel(); });
    }
    void cancelImageLoad(const fd::Ref<ui::UIImageView>& view) override { ui::UIViewLoad::cancel(view); }
    void preload(const std::string& url) override
    {
        // A picture on disk already needs no work (and no decoding) now.
        if (QMFileCache::shareCache()->fileCached(url))
            return;
        QMImageDownloader::shareDownLoader()->downloadImageWithURL(
            std::string_view(url), nullptr,
            [](const fd::Ref<gfx::Image>&, const fd::Value&, const std::optional<fd::Error>&, bool, int) {},
            QMImageCacheDisk);
    }
};

std::mutex loaderMutex;

std::shared_ptr<PhotoImageLoader>& sharedLoader()
{
    static std::shared_ptr<PhotoImageLoader> loader;
    return loader;
}

} // namespace

std::shared_ptr<PhotoImageLoader> PhotoImageLoader::shared()
{
    std::lock_guard lock(loaderMutex);
    std::shared_ptr<PhotoImageLoader>& loader = sharedLoader();
    if (!loader)
        loader = std::make_shared<WebImagePhotoLoader>();
    return loader;
}

std::shared_ptr<PhotoImageLoader> PhotoImageLoader::fileCache()
{
    return std::make_shared<FileCachePhotoLoader>();
}

void PhotoImageLoader::setShared(std::shared_ptr<PhotoImageLoader> loader)
{
    std::lock_guard lock(loaderMutex);
    sharedLoader() = std::move(loader);
}

} // namespace tov
