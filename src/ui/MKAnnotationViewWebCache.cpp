/*
 * Gives map annotation views their picture from a URL by handing the work to the shared view
 * loader. The two shorter overloads fill in options 0, and the first also a null placeholder, then
 * go through the full one, which supplies the setter the loader uses to put an image on the view.
 */
#include "ui/MKAnnotationViewWebCache.h"

#include "uikit/MKAnnotationView.h"

namespace tov {

void setImageWithURL(const fd::Ref<ui::MKAnnotationView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder, WebImageOptions options, WebImageViewCompletedBlock completed)
{
    loadWebImageIntoView(view, url, placeholder, options, nullptr, std::move(completed), nullptr,
                         [](ui::UIView& target, const fd::Ref<gfx::Image>& image) {
                             // The loader knows its target only as a UIView; the cast holds
                             // because the view passed in above is an MKAnnotationView.
                             static_cast<ui::MKAnnotationView&>(target).setImage(image);
                         });
}

void setImageWithURL(const fd::Ref<ui::MKAnnotationView>& view, const std::optional<fd::URL>& url,
                     WebImageViewCompletedBlock completed)
{
    setImageWithURL(view, url, nullptr, 0, std::move(completed));
}

void setImageWithURL(const fd::Ref<ui::MKAnnotationView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder, WebImageViewCompletedBlock completed)
{
    setImageWithURL(view, url, std::move(placeholder), 0, std::move(completed));
}

} // namespace tov
