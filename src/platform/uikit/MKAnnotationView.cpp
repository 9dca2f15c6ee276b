/*
 * Draws a picture to fill the view's bounds, which setImage makes the picture's own size, or zero
 * when the picture is null.
 */
#include "uikit/MKAnnotationView.h"

#include "graphics/Context.h"
#include "graphics/Image.h"

namespace tov::ui {

void MKAnnotationView::setImage(Ref<gfx::Image> image)
{
    TOV_ASSERT_MAIN();
    image_ = std::move(image);
    setBounds(Rect{{0, 0}, image_ ? image_->size() : Size{}});
    setNeedsDisplay();
}

void MKAnnotationView::drawRect(const Rect&, gfx::Context& context)
{
    if (image_)
        context.drawImage(*image_, bounds());
}

} // namespace tov::ui
