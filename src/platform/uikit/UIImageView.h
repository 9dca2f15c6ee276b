// Image views: an image placed by the content mode, a highlighted image, and
// frame animations (a list of images, or an animated image such as a GIF)
// played on the program clock while the view is in a window. Image views
// draw at composition (no image of their own) and take no touches by default.
#pragma once

#include "uikit/UIView.h"

#include <vector>

namespace tov::dispatch {
class Timer;
}

namespace tov::ui {

class UIImageView : public UIView {
    TOV_UI_CLASS(UIImageView, UIView)
public:
    UIImageView();
    explicit UIImageView(const Rect& frame);
    // Sized to the image.
    explicit UIImageView(Ref<gfx::Image> image);
    ~UIImageView() override;

    const Ref<gfx::Image>& image() const { return image_; }
    void setImage(Ref<gfx::Image> image);
    const Ref<gfx::Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(Ref<gfx::Image> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    const std::vector<Ref<gfx::Image>>& animationImages() const { return animationImages_; }
    void setAnimationImages(std::vector<Ref<gfx::Image>> images);
    // Seconds for one pass (0: a thirtieth of a second per image).
    double animationDuration() const { return duration_; }
    void setAnimationDuration(double seconds) { duration_ = seconds; }
    // 0 repeats for ever.
    int animationRepeatCount() const { return repeatCount_; }
    void setAnimationRepeatCount(int count) { repeatCount_ = count; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    // Drawn darker (a highlighted button's image).
    void setDimmed(bool dimmed);

    // The image and frame index shown now.
    const gfx::Image* displayedImage(std::size_t* frame = nullptr) const;

    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect, gfx::Context& context) override;
    // The image placed by the content mode in the shown bounds, not stretched.
    void drawLayerInShownBounds(CALayer& layer, gfx::Context& context, const Rect& shown) override;
    void didMoveToWindow() override;

private:
    void drawImageIn(const Rect& area, gfx::Context& context);
    double passDuration() const;
    void scheduleNextFrame();
    void stopTimer();
    bool playsAnimatedImage() const;

    Ref<gfx::Image> image_;
    Ref<gfx::Image> highlightedImage_;
    std::vector<Ref<gfx::Image>> animationImages_;
    double duration_ = 0;
    int repeatCount_ = 0;
    double start_ = 0;
    bool animating_ = false;
    bool highlighted_ = false;
    bool dimmed_ = false;
    Ref<dispatch::Timer> timer_;
};

// Draws `image` into `rect` darker, as a pressed button shows it.
void drawDimmedImage(gfx::Context& context, const gfx::Image& image, const Rect& rect, std::size_t frame = 0);

} // namespace tov::ui
