// The image views' shared memory cache of images by request URL, safe from
// any thread and emptied on the memory warning.
#pragma once

#include "foundation/Cache.h"
#include "network/URLRequest.h"

namespace tov::gfx {
class Image;
}

namespace tov {

class OpImageCache : public fd::Cache {
public:
    // None for the reload policies that ignore cached data (1 and 4).
    fd::Ref<gfx::Image> cachedImageForRequest(const net::URLRequest& request) const;
    void cacheImage(const fd::Ref<gfx::Image>& image, const net::URLRequest& request);
};

} // namespace tov
