// Image views showing the picture of a URL through the shared web image
// manager, as the view's one current load: the placeholder at once, the
// image (partial ones of a progressive load too) while the load is current,
// the caller's block once it has ended. An image view's animation images
// load as a second, separate load. Main thread only.
#pragma once

#include "ui/WebImageViewLoad.h"

#include <string_view>
#include <vector>

namespace tov::ui {
class UIImageView;
}

namespace tov {

void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder = nullptr, WebImageOptions options = 0,
                     WebImageDownloaderProgressBlock progress = nullptr, WebImageViewCompletedBlock completed = nullptr,
                     WebImageDownloaderDealedBlock dealed = nullptr);
void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                     WebImageViewCompletedBlock completed);
void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder, WebImageViewCompletedBlock completed);
void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder, WebImageOptions options, WebImageViewCompletedBlock completed);

// Loads every URL; each image joins the animation as its load ends, in that order.
void setAnimationImagesWithURLs(const fd::Ref<ui::UIImageView>& view, const std::vector<fd::URL>& urls);
void cancelCurrentArrayLoad(const fd::Ref<ui::UIImageView>& view);

// The photo browser's form: retry failed URLs, low priority.
void setImageURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                 fd::Ref<gfx::Image> placeholder);
void setImageURLStr(const fd::Ref<ui::UIImageView>& view, std::string_view url, fd::Ref<gfx::Image> placeholder);

} // namespace tov
