// The default loader: pictures from the file cache (memory tier, then the
// disk), decoded on a worker queue, handed to the view on the main queue.
#include "ui/PhotoImageLoader.h"

#include "dispatch/Queue.h"
#include "graphics/Image.h"
#include "storage/QMFileCache.h"

#include <mutex>
#include <unordered_map>

namespace tov {

namespace {

// A decoded picture of the cache: the memory tier's image, else the disk's bytes decoded (and kept in memory).
fd::Ref<gfx::Image> cachedPicture(const std::string& url)
{
    const auto cache = QMFileCache::shareCache();
    if (auto image = cache->getImageFromMemory(url).objectAs<gfx::Image>())
        return image;
    const fd::Value data = cache->getDataFromDisk(url);
    if (!data.isData())
        return nullptr;
    auto decoded = gfx::Image::decode(data.bytes());
    if (!decoded)
        return nullptr;
    cache->storeImageToMemory(fd::Value(fd::Ref<fd::Object>(*decoded)), url);
    return *decoded;
}

class FileCachePhotoLoader : public PhotoImageLoader {
public:
    void loadImage(const fd::Ref<ui::UIImageView>& view, const std::string& url, fd::Ref<gfx::Image> placeholder,
                   Progress, Completion completion) override
    {
        view->setImage(std::move(placeholder));
        const std::uint64_t load = ++loads_->next;
        loads_->current[view.get()] = load;
        const fd::Weak<ui::UIImageView> weak = view;
        dispatch::Queue::global()->async([loads = loads_, weak, url, load, completion = std::move(completion)] {
            fd::Ref<gfx::Image> image = cachedPicture(url);
            dispatch::Queue::main()->async([loads, weak, load, image, completion] {
                auto view = weak.lock();
                // Only the view's current load reaches it.
                auto it = view ? loads->current.find(view.get()) : loads->current.end();
                if (it == loads->current.end() || it->second != load)
                    return;
                loads->current.erase(it);
                if (image)
                    view->setImage(image);
                if (completion)
                    completion(image);
            });
        });
    }
    void cancelImageLoad(const fd::Ref<ui::UIImageView>& view) override { loads_->current.erase(view.get()); }
    void preload(const std::string& url) override
    {
        dispatch::Queue::global()->async([url] { (void)cachedPicture(url); });
    }

private:
    // The current load of each view; main thread only.
    struct Loads {
        std::unordered_map<const ui::UIImageView*, std::uint64_t> current;
        std::uint64_t next = 0;
    };
    std::shared_ptr<Loads> loads_ = std::make_shared<Loads>();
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
