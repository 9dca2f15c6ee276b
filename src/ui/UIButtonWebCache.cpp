/*
 * Loads web pictures into a button, either as its image or as its background image for one control
 * state. The short overloads fill in defaults and end in the one full form of their family. Both
 * full forms hand the button, the URL and the caller's block to loadWebImageIntoView(), together
 * with a small setter. That setter is the only place where the two families differ.
 */
#include "ui/UIButtonWebCache.h"

#include "uikit/UIButton.h"

namespace tov {

void setImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url, ui::UIControlState state,
                     fd::Ref<gfx::Image> placeholder, WebImageOptions options, WebImageViewCompletedBlock completed)
{
    // The state is captured by value because the setter may run long after this call has returned.
    // The two nullptr arguments leave out the progress and dealed blocks.
    loadWebImageIntoView(button, url, placeholder, options, nullptr, std::move(completed), nullptr,
                         [state](ui::UIView& view, const fd::Ref<gfx::Image>& image) {
                             // The cast holds because the view given to the setter is the button
                             // this load was started for.
                             static_cast<ui::UIButton&>(view).setImage(image, state);
                         });
}

void setImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url, ui::UIControlState state,
                     WebImageViewCompletedBlock completed)
{
    // The explicit nullptr and 0 select the full form; without them the call would resolve to this
    // same overload and recurse.
    setImageWithURL(button, url, state, nullptr, 0, std::move(completed));
}

void setImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url, ui::UIControlState state,
                     fd::Ref<gfx::Image> placeholder, WebImageViewCompletedBlock completed)
{
    setImageWithURL(button, url, state, std::move(placeholder), 0, std::move(completed));
}

void setBackgroundImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url,
                               ui::UIControlState state, fd::Ref<gfx::Image> placeholder, WebImageOptions options,
                               WebImageViewCompletedBlock completed)
{
    loadWebImageIntoView(button, url, placeholder, options, nullptr, std::move(completed), nullptr,
                         [state](ui::UIView& view, const fd::Ref<gfx::Image>& image) {
                             // Sets the background for the captured state and leaves the button's
                             // foreground image alone.
                             static_cast<ui::UIButton&>(view).setBackgroundImage(image, state);
                         });
}

void setBackgroundImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url,
                               ui::UIControlState state, WebImageViewCompletedBlock completed)
{
    setBackgroundImageWithURL(button, url, state, nullptr, 0, std::move(completed));
}

void setBackgroundImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url,
                               ui::UIControlState state, fd::Ref<gfx::Image> placeholder,
                               WebImageViewCompletedBlock completed)
{
    setBackgroundImageWithURL(button, url, state, std::move(placeholder), 0, std::move(completed));
}

} // namespace tov
