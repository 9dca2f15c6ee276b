// A map annotation's view: a picture shown at its own size, centred on the
// view's position. Only what pictures on annotations need; no map here.
#pragma once

#include "uikit/UIView.h"

namespace tov::gfx {
class Image;
}

namespace tov::ui {

class MKAnnotationView : public UIView {
    TOV_UI_CLASS(MKAnnotationView, UIView)
public:
    MKAnnotationView() = default;

    const Ref<gfx::Image>& image() const { return image_; }
    // The view takes the picture's size (keeping its centre) and redraws.
    void setImage(Ref<gfx::Image> image);

    void drawRect(const Rect& rect, gfx::Context& context) override;

private:
    Ref<gfx::Image> image_;
};

} // namespace tov::ui
