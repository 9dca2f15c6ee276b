// The road every web-image category on views takes: the view's one current
// load (a new one cancels the old, the view is held weakly), the placeholder
// at once, the manager's answers put on the view while the load is still
// current, and the caller's block told once the load has ended.
#pragma once

#include "foundation/URL.h"
#include "http/webimage/WebImageManager.h"

#include <functional>
#include <optional>

namespace tov::ui {
class UIView;
}

namespace tov {

// (image, error, where it was found) when a load has ended.
using WebImageViewCompletedBlock = std::function<void(
    const fd::Ref<gfx::Image>& image, const std::optional<fd::Error>& error, WebImageCacheType cacheType)>;
// Puts an image (null: none) on the view.
using WebImageViewSetter = std::function<void(ui::UIView& view, const fd::Ref<gfx::Image>& image)>;

void loadWebImageIntoView(const fd::Ref<ui::UIView>& view, const std::optional<fd::URL>& url,
                          const fd::Ref<gfx::Image>& placeholder, WebImageOptions options,
                          WebImageDownloaderProgressBlock progress, WebImageViewCompletedBlock completed,
                          WebImageDownloaderDealedBlock dealed, const WebImageViewSetter& set);
// Cancels the view's image load (an image view's, a button's, an annotation's) and forgets it.
void cancelCurrentImageLoad(const fd::Ref<ui::UIView>& view);

} // namespace tov
