// Image views showing a picture through the file cache's loader, as the
// view's one current load: the placeholder at once, the image when it
// arrives, unless the view has gone or started another load meanwhile.
// Main thread only; the completion runs there too, after the image is set.
//
// The plain URL forms are not here: image views answer them with the web
// image loader's behaviour.
#pragma once

#include "storage/QMImageDownloader.h"

namespace tov::ui {
class UIImageView;
}

namespace tov {

void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const fd::URL& url, fd::Ref<gfx::Image> placeholder,
                     QMImageCacheType cacheType, QMImageCompleteBlock completed = nullptr);

} // namespace tov
