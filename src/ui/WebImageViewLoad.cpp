/*
 * Runs a view's image load from placeholder to final picture. The load object stands between the
 * download's answers and the view, and the setter passed in decides where on the view a picture
 * goes.
 */
#include "ui/WebImageViewLoad.h"

#include "uikit/UIView.h"
#include "uikit/UIViewLoad.h"

namespace tov {

void loadWebImageIntoView(const fd::Ref<ui::UIView>& view, const std::optional<fd::URL>& url,
                          const fd::Ref<gfx::Image>& placeholder, WebImageOptions options,
                          WebImageDownloaderProgressBlock progress, WebImageViewCompletedBlock completed,
                          WebImageDownloaderDealedBlock dealed, const WebImageViewSetter& set)
{
    TOV_ASSERT_MAIN();
    // Starting comes before the placeholder, so the placeholder replaces a picture whose load is
    // already over.
    const auto load = ui::UIViewLoad::start(view);
    set(*view, placeholder);
    if (!url) {
        // Without an address the placeholder stays and the completed block is not called.
        load.finish();
        return;
    }
    auto operation = WebImageManager::sharedManager()->downloadWithURL(
        url->absoluteString(), options, std::move(progress),
        [load, completed = std::move(completed), set](const fd::Ref<gfx::Image>& image,
                                                      const std::optional<fd::Error>& error,
                                                      WebImageCacheType cacheType, bool finished) {
            load.deliver(
                [=](const fd::Ref<ui::UIView>& target) {
                    // An answer without an image leaves the placeholder standing.
                    if (image)
                        set(*target, image);
                    // Interim answers may change the picture, but only the last one is reported.
                    if (finished && completed)
                        completed(image, error, cacheType);
                },
                finished ? ui::UIViewLoad::Ending::Yes : ui::UIViewLoad::Ending::No);
        },
        std::move(dealed));
    // Gives the load the means to stop the download when it is cancelled.
    load.keep(operation, [operation] { operation->cancel(); });
}

void cancelCurrentImageLoad(const fd::Ref<ui::UIView>& view)
{
    ui::UIViewLoad::cancel(view);
}

} // namespace tov
