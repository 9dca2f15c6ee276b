// The file cache's image getters: they decode with the web image helpers, so
// they live with the image caches rather than with the databases.
#include "graphics/Image.h"
#include "http/webimage/WebImageDecoding.h"
#include "storage/QMFileCache.h"

namespace tov {

namespace {

fd::Ref<gfx::Image> imageOf(const fd::Value& value)
{
    if (value.isObject())
        return std::dynamic_pointer_cast<gfx::Image>(value.object());
    if (value.isData())
        return wi_imageWithData(value.bytes());
    return nullptr;
}

} // namespace

fd::Ref<gfx::Image> QMFileCache::getImageFromDisk(std::string_view key)
{
    return imageOf(getDataFromDisk(key));
}

fd::Ref<gfx::Image> QMFileCache::getImageFromCache(std::string_view key)
{
    return imageOf(getDataFromCache(key));
}

} // namespace tov
