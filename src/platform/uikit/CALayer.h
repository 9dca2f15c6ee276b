// Layers: what the compositor draws. Each view has one; layers of their own
// (shape layers, the layers of part of a view) may be added as sublayers.
// A layer keeps model values; animations change the presented values only,
// at composition time, on the program clock.
//
// Geometry: a point p of the layer (bounds coordinates) is shown in its
// superlayer at position + transform(p - bounds.origin - anchor * size).
// The bounds origin scrolls the sublayers (a scroll view's content offset).
#pragma once

#include "uikit/UIKitBase.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tov::gfx {
class Context;
class Image;
class Path;
enum class LineCap;
enum class LineJoin;
} // namespace tov::gfx

namespace tov::ui {

class CALayer;

// How content of another size is placed in the bounds (the view's content mode).
enum class UIViewContentMode {
    ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right,
    TopLeft, TopRight, BottomLeft, BottomRight
};
// Where content of `size` goes in `bounds`.
Rect contentRect(UIViewContentMode mode, Size size, const Rect& bounds);

// The edge a page curl lifts first: the bottom one, rolling up, or the top
// one, rolling down.
enum class PageCurlEdge : std::uint8_t { Bottom, Top };

// The values the compositor reads, model or presented.
struct LayerValues {
    Point position;
    Rect bounds;
    Point anchorPoint{0.5, 0.5};
    AffineTransform transform;
    double opacity = 1;
    std::optional<Color> backgroundColor;
    double cornerRadius = 0;
    double borderWidth = 0;
    Color borderColor = Color::black();
    double strokeStart = 0; // shape layers
    double strokeEnd = 1;
    // Presented only, while a page curl runs (CAPageCurlAnimation): how far
    // the content has rolled away from its edge, 0 (flat) to 1 (gone).
    double pageCurl = 0;
    PageCurlEdge pageCurlEdge = PageCurlEdge::Bottom;

    // The transform from the layer's bounds coordinates to its superlayer's.
    AffineTransform toSuperlayer() const;
};

inline constexpr double kAnimationNever = std::numeric_limits<double>::infinity();

// An animation attached to a layer. The kinds of animation build on this
// (CAAnimation.h).
class CAAnimation : public fd::Object {
public:
    std::string className() const override { return "CAAnimation"; }
    // Changes the presented values for `now` (program clock seconds).
    virtual void apply(LayerValues& values, double now) const = 0;
    // Done at `now`: the layer removes it and calls didStop(true).
    virtual bool isFinished(double now) const = 0;
    // Still changing what is shown at `now` (another frame is due).
    virtual bool isRunning(double now) const { return !isFinished(now); }
    // When isFinished turns true, if known: the layer removes it then, drawn or not.
    virtual double finishTime() const { return kAnimationNever; }
    // Added to a layer at `now`.
    virtual void didAdd(const CALayer& layer, double now) { (void)layer, (void)now; }
    // Whether touches reach the layer's view while the animation runs.
    virtual bool allowsInteraction() const { return true; }
    // Removed: finished, or taken off early (false).
    virtual void didStop(bool finished) { (void)finished; }
};

// Who gives a layer its content (the view that owns it).
class LayerDelegate {
public:
    enum class Drawing {
        None,    // background, border and sublayers only
        Backing, // drawn into a cached image when the layer needs display
        Direct,  // drawn at every composition (labels, image views: no extra image)
    };
    virtual ~LayerDelegate() = default;
    virtual Drawing layerDrawing() const { return Drawing::None; }
    // Draws the content in the layer's bounds coordinates.
    virtual void drawLayer(CALayer& layer, gfx::Context& context) { (void)layer, (void)context; }
    // Direct content while an animation shows other bounds than the model's:
    // by default what drawLayer draws, stretched from the model's bounds onto
    // the shown ones (as a backing image is).
    virtual void drawLayerInShownBounds(CALayer& layer, gfx::Context& context, const Rect& shown);
};

class CALayer : public fd::Object {
public:
    CALayer();
    ~CALayer() override;
    std::string className() const override { return "CALayer"; }

    // ---- geometry (model values) -------------------------------------------
    Rect bounds() const { return model_.bounds; }
    void setBounds(const Rect& bounds);
    Point position() const { return model_.position; }
    void setPosition(Point position);
    Point anchorPoint() const { return model_.anchorPoint; }
    void setAnchorPoint(Point anchor);
    AffineTransform affineTransform() const { return model_.transform; }
    void setAffineTransform(const AffineTransform& transform);
    // The bounding box of the bounds in the superlayer.
    Rect frame() const;
    void setFrame(const Rect& frame);

    // ---- appearance ------------------------------------------------------------
    double opacity() const { return model_.opacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    const std::optional<Color>& backgroundColor() const { return model_.backgroundColor; }
    void setBackgroundColor(std::optional<Color> color);
    double cornerRadius() const { return model_.cornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return model_.borderWidth; }
    void setBorderWidth(double width);
    const Color& borderColor() const { return model_.borderColor; }
    void setBorderColor(const Color& color);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    // Shadows show when the opacity is above 0.
    const Color& shadowColor() const { return shadowColor_; }
    void setShadowColor(const Color& color);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double opacity);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size offset);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius);
    // Without a path the shadow follows what the layer draws.
    const gfx::Path* shadowPath() const { return shadowPath_.get(); }
    void setShadowPath(const gfx::Path* path);
    // An image shown in the bounds, placed by the gravity.
    const Ref<const gfx::Image>& contents() const { return contents_; }
    void setContents(Ref<const gfx::Image> image);
    UIViewContentMode contentsGravity() const { return gravity_; }
    void setContentsGravity(UIViewContentMode gravity);
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // ---- tree -----------------------------------------------------------------
    CALayer* superlayer() const { return superlayer_; }
    const std::vector<Ref<CALayer>>& sublayers() const { return sublayers_; }
    void addSublayer(const Ref<CALayer>& layer);
    void insertSublayer(const Ref<CALayer>& layer, std::size_t index);
    void insertSublayerBelow(const Ref<CALayer>& layer, const CALayer* sibling);
    void insertSublayerAbove(const Ref<CALayer>& layer, const CALayer* sibling);
    void removeFromSuperlayer();

    // ---- content -------------------------------------------------------------
    LayerDelegate* delegate() const { return delegate_; }
    void setDelegate(LayerDelegate* delegate) { delegate_ = delegate; }
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    // Redraws the backing image now when the layer needs display.
    void displayIfNeeded();
    // Content drawn at composition, in bounds coordinates; the default draws
    // the contents image, then what the delegate draws directly.
    virtual void drawContent(gfx::Context& context, const LayerValues& values);
    virtual bool hasDirectContent() const;

    // ---- animations -------------------------------------------------------------
    void addAnimation(Ref<CAAnimation> animation, std::string key);
    void removeAnimation(std::string_view key);
    void removeAllAnimations();
    Ref<CAAnimation> animationForKey(std::string_view key) const;
    std::vector<std::string> animationKeys() const;
    bool hasAnimations() const { return !animations_.empty(); }
    LayerValues modelValues() const { return model_; }
    const LayerValues& model() const { return model_; }
    LayerValues presentationValues(double now) const;
    // Removes the animations finished at `now` (calling didStop(true)).
    void removeFinishedAnimations(double now);
    // Whether an animation changes what is shown at `now`.
    bool isAnimating(double now) const;
    // Whether a running animation keeps touches from the layer's view.
    bool blocksInteraction(double now) const;
    // The earliest time an animation of the layer finishes (never when unknown).
    double nextFinishTime() const;

    // ---- coordinates (model values) ----------------------------------------------
    Point convertPointToLayer(Point p, const CALayer* layer) const;
    Point convertPointFromLayer(Point p, const CALayer* layer) const;
    // From this layer's bounds coordinates to the root layer's.
    AffineTransform transformToRoot() const;
    bool containsPoint(Point p) const { return model_.bounds.contains(p); }

    // Draws the layer and its sublayers into the context at the layer's own
    // bounds coordinates (a snapshot).
    void renderInContext(gfx::Context& context);

    // ---- the compositor's bookkeeping ----------------------------------------------
    struct Cache;
    Cache& cache() const { return *cache_; }
    // Visual change since the last composition: content (the layer's own
    // rectangle) or the whole subtree (hidden, opacity, masking, removal).
    bool contentChanged() const { return contentChanged_; }
    bool subtreeChanged() const { return subtreeChanged_; }
    void clearChanges() { contentChanged_ = subtreeChanged_ = false; }
    // Marks a change and asks for a frame.
    void contentDidChange();
    void subtreeDidChange();

protected:
    LayerValues model_;

private:
    friend class Compositor;
    void geometryDidChange();
    void detach();

    bool hidden_ = false;
    bool masksToBounds_ = false;
    bool needsDisplay_ = false;
    bool contentChanged_ = true;
    bool subtreeChanged_ = true;
    Color shadowColor_ = Color::black();
    double shadowOpacity_ = 0;
    Size shadowOffset_{0, -3};
    double shadowRadius_ = 3;
    std::unique_ptr<gfx::Path> shadowPath_;
    Ref<const gfx::Image> contents_;
    UIViewContentMode gravity_ = UIViewContentMode::ScaleToFill;
    std::string name_;
    CALayer* superlayer_ = nullptr;
    std::vector<Ref<CALayer>> sublayers_;
    LayerDelegate* delegate_ = nullptr;
    std::vector<std::pair<std::string, Ref<CAAnimation>>> animations_;
    std::unique_ptr<Cache> cache_;
};

// A layer that draws a path: filled, then stroked, the stroke only between
// strokeStart and strokeEnd (fractions of its length).
class CAShapeLayer : public CALayer {
public:
    CAShapeLayer();
    ~CAShapeLayer() override;
    std::string className() const override { return "CAShapeLayer"; }

    const gfx::Path& path() const { return *path_; }
    void setPath(const gfx::Path& path);
    const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> color);
    const std::optional<Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> color);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);
    double strokeStart() const { return model_.strokeStart; }
    void setStrokeStart(double fraction);
    double strokeEnd() const { return model_.strokeEnd; }
    void setStrokeEnd(double fraction);
    // Butt caps and miter joins unless set.
    gfx::LineCap lineCap() const { return lineCap_; }
    void setLineCap(gfx::LineCap cap);
    gfx::LineJoin lineJoin() const { return lineJoin_; }
    void setLineJoin(gfx::LineJoin join);

    void drawContent(gfx::Context& context, const LayerValues& values) override;
    bool hasDirectContent() const override { return true; }

private:
    std::unique_ptr<gfx::Path> path_;
    std::optional<Color> fillColor_ = Color::black();
    std::optional<Color> strokeColor_;
    double lineWidth_ = 1;
    gfx::LineCap lineCap_;
    gfx::LineJoin lineJoin_;
};

} // namespace tov::ui
