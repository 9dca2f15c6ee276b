// Composites layer trees into one image of the screen's pixels, redrawing
// only what changed: each frame compares every layer's rectangle on screen
// with the last one and redraws the union of what moved or changed.
// Backing images of drawing views are made in the display pass before.
#pragma once

#include "uikit/CALayer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tov::ui {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
    long area() const { return static_cast<long>(width) * height; }
};

class Compositor {
public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // The target's size in pixels and the pixels per point; everything is damaged.
    void resize(int pixelWidth, int pixelHeight, double scale);
    // Composites into these pixels from now on (the target's size, `stride`
    // bytes a row, kept alive by the caller): a window's own, so that the
    // screen is held once. nullptr: pixels of its own again. Everything is damaged.
    void setTargetPixels(std::uint8_t* pixels, int stride);
    void damageAll();
    // Redraws the backing images of the layers marked for display.
    void display(const std::vector<CALayer*>& roots);
    // Composites the roots (bottom first) where they changed; answers the
    // damaged rectangles (empty when nothing changed).
    std::vector<PixelRect> composite(const std::vector<CALayer*>& roots, double now);
    // Whether a layer has an animation running (another frame is due).
    bool animating() const { return animating_; }
    // Whether a drawn layer holds an animation, running or not.
    bool holdsAnimations() const { return holdsAnimations_; }

    int width() const { return width_; }
    int height() const { return height_; }
    double scale() const { return scale_; }
    // Premultiplied ARGB in native byte order (Cairo's ARGB32), `stride` bytes a row.
    const std::uint8_t* pixels() const;
    int stride() const;
    // The whole target as an image at the scale.
    Ref<gfx::Image> image() const;

    // Draws the layer (in its own bounds coordinates) and its sublayers.
    static void render(CALayer& layer, gfx::Context& context, double now);
    // Makes the layer's backing image and those below it current.
    static void displayTree(CALayer& layer, double scale);

    // Rectangles (pixels) a layer covered when it left its tree.
    static void noteRemoved(const Rect& pixels);

private:
    struct Target;
    std::unique_ptr<Target> target_;
    int width_ = 0;
    int height_ = 0;
    double scale_ = 1;
    bool animating_ = false;
    bool holdsAnimations_ = false;
    bool everything_ = true;
};

} // namespace tov::ui
