/*
 * Starts a load on the view and shows the placeholder, then asks the shared downloader for the
 * image; its callback reaches the view only through that load, which also keeps the operation and
 * the way to cancel it.
 */
#include "storage/UIImageViewCache.h"

#include "uikit/UIImageView.h"
#include "uikit/UIViewLoad.h"

namespace tov {

void setImageWithURL(const fd::Ref<ui::UIImageView>& view, const fd::URL& url, fd::Ref<gfx::Image> placeholder,
                     QMImageCacheType cacheType, QMImageCompleteBlock completed)
{
    TOV_ASSERT_MAIN();
    const auto load = ui::UIViewLoad::start(view);
    view->setImage(std::move(placeholder));
    auto operation = QMImageDownloader::shareDownLoader()->downloadImageWithURL(
        url, nullptr,
        [load, completed](const fd::Ref<gfx::Image>& image, const fd::Value& data,
                          const std::optional<fd::Error>& error, bool finished, int source) {
            // The inner block copies its arguments because they arrive as references. Only a
            // finished delivery ends the load, so an unfinished one leaves it open for the next.
            load.onMain(
                [=](const fd::Ref<ui::UIView>& target) {
                    if (image) {
                        std::static_pointer_cast<ui::UIImageView>(target)->setImage(image);
                        target->setNeedsLayout();
                    }
                    if (completed)
                        completed(image, data, error, finished, source);
                },
                finished ? ui::UIViewLoad::Ending::Yes : ui::UIViewLoad::Ending::No);
        },
        cacheType);
    // With no operation returned there is nothing to cancel.
    if (operation)
        load.keep(operation, [operation] { operation->cancel(); });
}

} // namespace tov
