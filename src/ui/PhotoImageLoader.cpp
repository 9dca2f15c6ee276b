// The default loader: the file cache's image loader (memory tier, disk,
// network), as the view's one current load. What it downloads is kept on
// disk only: the memory tier counts decoded pictures by number, not by
// size, and the browser holds the pictures near the page shown itself.
#include "ui/PhotoImageLoader.h"

#include "graphics/Image.h"
#include "storage/QMFileCache.h"
#include "storage/QMImageDownloader.h"
#include "uikit/UIViewLoad.h"

#include <mutex>

namespace tov {

namespace {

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
        loader = std::make_shared<FileCachePhotoLoader>();
    return loader;
}

void PhotoImageLoader::setShared(std::shared_ptr<PhotoImageLoader> loader)
{
    std::lock_guard lock(loaderMutex);
    sharedLoader() = std::move(loader);
}

} // namespace tov
