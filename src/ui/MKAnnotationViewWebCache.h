// Map annotation views showing the picture of a URL through the shared web
// image manager, as the view's one current load. Main thread only.
#pragma once

#include "ui/WebImageViewLoad.h"

namespace tov::ui {
class MKAnnotationView;
}

namespace tov {

void setImageWithURL(const fd::Ref<ui::MKAnnotationView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder = nullptr, WebImageOptions options = 0,
                     WebImageViewCompletedBlock completed = nullptr);
void setImageWithURL(const fd::Ref<ui::MKAnnotationView>& view, const std::optional<fd::URL>& url,
                     WebImageViewCompletedBlock completed);
void setImageWithURL(const fd::Ref<ui::MKAnnotationView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder, WebImageViewCompletedBlock completed);

} // namespace tov
