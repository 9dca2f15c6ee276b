// The thumbnail's image and capture taken when the photo gets its view.
#include "ui/BrowserPhoto.h"

#include "graphics/Context.h"
#include "uikit/UIScreen.h"

namespace tov {

// Keeps the thumbnail view and takes from it its current image and, only for a clipping view, an
// opaque bitmap of its bounds; a null view leaves both null.
void BrowserPhoto::setSrcImageView(fd::Ref<ui::UIImageView> view)
{
    srcImageView_ = std::move(view);
    placeholder_ = srcImageView_ ? srcImageView_->image() : nullptr;
    capture_ = srcImageView_ && srcImageView_->clipsToBounds() ? capture(*srcImageView_) : nullptr;
}

fd::Ref<gfx::Image> BrowserPhoto::capture(ui::UIView& view)
{
    const ui::Rect b = view.bounds();
    gfx::BitmapContext context(b.size, gfx::Opacity::Opaque, ui::UIScreen::mainScreen().scale());
    // Without a snapshot the bitmap is still returned, with nothing drawn into it.
    if (fd::Ref<gfx::Image> snapshot = view.snapshotImage())
        context.drawImage(*snapshot, {{0, 0}, b.size});
    return context.makeImage();
}

} // namespace tov
