// Images by the absolute string of their request URL.
#include "http/operation/OpImageCache.h"

#include "graphics/Image.h"

namespace tov {

// Keeps images in the inherited cache under the request's URL string alone, so two requests for
// one URL share an entry even when their headers or methods differ.
fd::Ref<gfx::Image> OpImageCache::cachedImageForRequest(const net::URLRequest& request) const
{
    using Policy = net::URLRequestCachePolicy;
    if (request.cachePolicy() == Policy::ReloadIgnoringLocalCacheData ||
        request.cachePolicy() == Policy::ReloadIgnoringLocalAndRemoteCacheData)
        return nullptr;
    return objectForKey(request.url()).objectAs<gfx::Image>();
}

void OpImageCache::cacheImage(const fd::Ref<gfx::Image>& image, const net::URLRequest& request)
{
    // An empty URL would file unrelated images under one key.
    if (!image || request.url().empty())
        return;
    setObject(fd::Value(std::static_pointer_cast<fd::Object>(image)), request.url());
}

} // namespace tov
