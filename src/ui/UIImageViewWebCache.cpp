/*
 * Puts web pictures into image views, by two separate paths. A single picture goes through the
 * full setImageWithURL(), which passes showImage() to the shared loader; the shorter forms and the
 * photo browser's form all end there. Animation pictures take their own load slot, start one
 * download per URL and grow the view's animation list as results come in.
 */
#include "ui/UIImageViewWebCache.h"

#include "uikit/UIImageView.h"
#include "uikit/UIViewLoad.h"

namespace tov {

namespace {

// The setter given to the loader. It asks for a layout because a new picture can change how the
// view and its content are arranged.
void showImage(ui::UIView& view, const fd::Ref<gfx::Image>& image)
{
    static_cast<ui::UIImageView&>(view).setImage(image);
    view.setNeedsLayout();
}

} // namespace

void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder, WebImageOptions options, WebImageDownloaderProgressBlock progress,
                     WebImageViewCompletedBlock completed, WebImageDownloaderDealedBlock dealed)
{
    loadWebImageIntoView(view, url, placeholder, options, std::move(progress), std::move(completed), std::move(dealed),
                         showImage);
}

void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                     WebImageViewCompletedBlock completed)
{
    setImageWithURL(view, url, nullptr, 0, nullptr, std::move(completed));
}

void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder, WebImageViewCompletedBlock completed)
{
    setImageWithURL(view, url, std::move(placeholder), 0, nullptr, std::move(completed));
}

void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                     fd::Ref<gfx::Image> placeholder, WebImageOptions options, WebImageViewCompletedBlock completed)
{
    // The nullptr for progress picks the full form. Leaving it out would make this overload call
    // itself without end.
    setImageWithURL(view, url, std::move(placeholder), options, nullptr, std::move(completed));
}

// Starts one load for the whole list and then a download per URL. An empty list still starts the
// load but downloads nothing.
void setAnimationImagesWithURLs(const fd::Ref<ui::UIImageView>& view, const std::vector<fd::URL>& urls)
{
    TOV_ASSERT_MAIN();
    const auto load = ui::UIViewLoad::start(view, ui::ViewLoadSlot::AnimationImages);
    std::vector<fd::Ref<WebImageCombinedOperation>> operations;
    for (const fd::URL& url : urls) {
        operations.push_back(WebImageManager::sharedManager()->downloadWithURL(
            url.absoluteString(), 0, nullptr,
            [load](const fd::Ref<gfx::Image>& image, const std::optional<fd::Error>&, WebImageCacheType, bool) {
                // The block captures the load rather than the view, and deliver() hands it the
                // view to change.
                load.deliver(
                    [image](const fd::Ref<ui::UIView>& target) {
                        auto& imageView = static_cast<ui::UIImageView&>(*target);
                        // The animation is stopped while its list is changed. A failed download
                        // adds nothing but still reaches startAnimating(), so the pictures already
                        // there go on playing.
                        imageView.stopAnimating();
                        if (image) {
                            auto images = imageView.animationImages();
                            images.push_back(image);
                            imageView.setAnimationImages(std::move(images));
                            imageView.setNeedsLayout();
                        }
                        imageView.startAnimating();
                    },
                    ui::UIViewLoad::Ending::No);
            }));
    }
    // Hands over the cancel step once all operations are collected, so cancelling the load stops
    // every download in the list.
    load.keep(nullptr, [operations = std::move(operations)] {
        for (const auto& operation : operations)
            operation->cancel();
    });
}

// Names the animation slot alone, so the view's single-picture load is not touched.
void cancelCurrentArrayLoad(const fd::Ref<ui::UIImageView>& view)
{
    ui::UIViewLoad::cancel(view, ui::ViewLoadSlot::AnimationImages);
}

void setImageURL(const fd::Ref<ui::UIImageView>& view, const std::optional<fd::URL>& url,
                 fd::Ref<gfx::Image> placeholder)
{
    setImageWithURL(view, url, std::move(placeholder), WebImageRetryFailed | WebImageLowPriority);
}

// Does not check the parsed result; it goes straight on to setImageURL(), which accepts an absent
// URL.
void setImageURLStr(const fd::Ref<ui::UIImageView>& view, std::string_view url, fd::Ref<gfx::Image> placeholder)
{
    setImageURL(view, fd::URL::parse(url), std::move(placeholder));
}

} // namespace tov
