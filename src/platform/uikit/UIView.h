// Views: a rectangle of the screen with a layer, subviews and touch
// handling. Geometry is the phone's: the frame (in the superview) follows
// from center, bounds and transform; the bounds origin shifts what the
// subviews show. Changes are drawn at the end of the main-loop turn (one
// frame): first a layout pass (layoutSubviews of views marked with
// setNeedsLayout, top down), then a display pass (drawRect of views marked
// with setNeedsDisplay), then composition.
//
// A view that overrides drawRect draws into a cached image that is redrawn
// only when marked; the base drawRect draws nothing, and a view that does
// not override it keeps no image (an override should not call the base).
// Main thread only.
#pragma once

#include "uikit/CALayer.h"
#include "uikit/UIResponder.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tov::ui {

class UIWindow;
class UIGestureRecognizer;

enum class UIViewAutoresizing : std::uint32_t {
    None = 0,
    FlexibleLeftMargin = 1,
    FlexibleWidth = 2,
    FlexibleRightMargin = 4,
    FlexibleTopMargin = 8,
    FlexibleHeight = 16,
    FlexibleBottomMargin = 32,
};
TOV_UI_FLAGS(UIViewAutoresizing)

// Options of view animations: how the block's changes are animated and the
// curve (in bits 16 and up, as the phone numbers them).
enum class UIViewAnimationOptions : std::uint32_t {
    None = 0,
    // Subviews laid out inside the block move with their parent.
    LayoutSubviews = 1u << 0,
    // Touches reach the animating views (they do not while it runs otherwise).
    AllowUserInteraction = 1u << 1,
    // From what is shown now, not from the model value (matters when another
    // animation of the property runs).
    BeginFromCurrentState = 1u << 2,
    CurveEaseInOut = 0u << 16,
    CurveEaseIn = 1u << 16,
    CurveEaseOut = 2u << 16,
    CurveLinear = 3u << 16,
    // Transitions (transitionFromView): the old view curls up from its
    // bottom edge, or down from its top edge, off the new one; or fades
    // out as the new one fades in.
    TransitionCurlUp = 3u << 20,
    TransitionCurlDown = 4u << 20,
    TransitionCrossDissolve = 5u << 20,
};
TOV_UI_FLAGS(UIViewAnimationOptions)

enum class UIViewAnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };
// The option bits of a curve (the keyboard's notifications carry a curve).
UIViewAnimationOptions animationOptionsForCurve(UIViewAnimationCurve curve);

class UIView : public UIResponder, public LayerDelegate {
    TOV_UI_CLASS(UIView, UIResponder)
public:
    UIView();
    explicit UIView(const Rect& frame);
    ~UIView() override;

    Ref<UIView> ref() { return std::static_pointer_cast<UIView>(shared_from_this()); }

    // ---- geometry -------------------------------------------------------------
    Rect frame() const;
    // Virtual, as the phone's are: a view that keeps its own geometry keeps it
    // whoever sets it (a superview's autoresizing included).
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point center);
    AffineTransform transform() const { return layer_->affineTransform(); }
    void setTransform(const AffineTransform& transform);
    CALayer& layer() const { return *layer_; }
    const Ref<CALayer>& layerRef() const { return layer_; }

    // ---- appearance -------------------------------------------------------------
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha);
    bool isHidden() const { return layer_->isHidden(); }
    virtual void setHidden(bool hidden);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    // Nothing: no background drawn.
    const std::optional<Color>& backgroundColor() const { return layer_->backgroundColor(); }
    virtual void setBackgroundColor(std::optional<Color> color);
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips);
    UIViewContentMode contentMode() const { return contentMode_; }
    virtual void setContentMode(UIViewContentMode mode);
    double contentScaleFactor() const;

    // ---- identity and behaviour ------------------------------------------------------
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // This view or the first descendant (depth first, in subview order) with the tag.
    UIView* viewWithTag(int tag);
    bool isUserInteractionEnabled() const { return userInteraction_; }
    void setUserInteractionEnabled(bool enabled) { userInteraction_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouch_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouch_ = enabled; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }
    UIViewAutoresizing autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(UIViewAutoresizing mask) { autoresizing_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool autoresizes) { autoresizesSubviews_ = autoresizes; }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    // The text the view shows (labels, buttons, fields); empty by default.
    // The test driver finds views by it.
    virtual std::string displayedText() const { return {}; }
    // Some of that text is not shown (an ellipsis, lines left out, text past
    // the bounds): the test driver's tree marks it.
    virtual bool displaysTextCut() const { return false; }

    // ---- hierarchy --------------------------------------------------------------------
    UIView* superview() const { return superview_; }
    const std::vector<Ref<UIView>>& subviews() const { return subviews_; }
    // The window the view is in, or null.
    UIWindow* window() const;
    void addSubview(const Ref<UIView>& view);
    void insertSubview(const Ref<UIView>& view, std::size_t index);
    void insertSubviewBelow(const Ref<UIView>& view, const UIView* sibling);
    void insertSubviewAbove(const Ref<UIView>& view, const UIView* sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const UIView* view);
    void sendSubviewToBack(const UIView* view);
    void exchangeSubviews(std::size_t a, std::size_t b);
    bool isDescendantOfView(const UIView* view) const;
    virtual void willMoveToSuperview(UIView* superview) { (void)superview; }
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(UIWindow* window) { (void)window; }
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(UIView* subview) { (void)subview; }
    virtual void willRemoveSubview(UIView* subview) { (void)subview; }

    // ---- layout ------------------------------------------------------------------------
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view and its subtree now where marked.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    // The size the view would like within `size`; the current size by default.
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();

    // ---- display -----------------------------------------------------------------------
    void setNeedsDisplay();
    void setNeedsDisplayInRect(const Rect& rect);
    // Draws the view's content in bounds coordinates; `rect` is the part to redraw.
    virtual void drawRect(const Rect& rect, gfx::Context& context);

    // ---- touches and hit testing ---------------------------------------------------------
    // The deepest visible, interactive descendant (or this view) at the point
    // (in this view's coordinates), front-most first; null when the point is
    // outside, or the view is hidden, nearly transparent or not interactive.
    virtual UIView* hitTest(Point point, const UIEvent* event);
    virtual bool pointInside(Point point, const UIEvent* event) const;
    UIResponder* nextResponder() const override;
    // The responder after this view when it is a controller's root (set by the controller).
    void setViewDelegate(UIResponder* controller) { viewDelegate_ = controller; }
    UIResponder* viewDelegate() const { return viewDelegate_; }
    void addGestureRecognizer(const Ref<UIGestureRecognizer>& recognizer);
    void removeGestureRecognizer(const UIGestureRecognizer* recognizer);
    const std::vector<Ref<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    // A scroll-wheel turn over the view; true when the view scrolled (the
    // application tries the view under the pointer, then its superviews).
    virtual bool handleScrollWheel(double dx, double dy)
    {
        (void)dx, (void)dy;
        return false;
    }
    // Whether a recogniser of this view may take a touch that begins in `view`.
    virtual bool gestureRecognizerShouldBegin(const UIGestureRecognizer& recognizer) const
    {
        (void)recognizer;
        return true;
    }

    // ---- first responder ------------------------------------------------------------------
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;
    // Makes the first responder in this subtree resign; with `force` it may not refuse.
    bool endEditing(bool force);
    // True while endEditing(true) makes a responder resign (it must not ask its delegate).
    static bool isForcedResign();

    // ---- coordinates ------------------------------------------------------------------------
    // Between this view's bounds coordinates and `view`'s (the window's when null).
    Point convertPointToView(Point point, const UIView* view) const;
    Point convertPointFromView(Point point, const UIView* view) const;
    Rect convertRectToView(const Rect& rect, const UIView* view) const;
    Rect convertRectFromView(const Rect& rect, const UIView* view) const;

    // ---- animations ---------------------------------------------------------------------------
    // Runs `animations` now; the changes it makes to frame, bounds, center,
    // transform, alpha and background colour of views are animated from
    // their old values over `duration` seconds of the program clock, after
    // `delay`. The model values change at once. `completion` runs on the main
    // loop once every animation of the block has ended: finished true, or
    // false when one was replaced or removed early. A duration of 0 (or
    // animations switched off) makes the changes without animation and still
    // calls the completion, on the main loop.
    static void animateWithDuration(double duration, double delay, UIViewAnimationOptions options,
                                    const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion = {});
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion = {});
    // Puts `to` just below `from` in from's superview and takes `from` away
    // with the transition the options name (a curl up or down over `to`, on
    // the curve they name); `from` leaves its superview when the curl ends,
    // or at once without a transition, a duration or animations. Then
    // `completion` runs on the main loop (finished false when the curl was
    // taken off early).
    static void transitionFromView(UIView& from, UIView& to, double duration, UIViewAnimationOptions options,
                                   std::function<void(bool finished)> completion = {});
    // Runs the changes without animating them, also inside an animation block.
    static void performWithoutAnimation(const std::function<void()>& changes);
    static bool areAnimationsEnabled();
    static void setAnimationsEnabled(bool enabled);

    // ---- snapshots --------------------------------------------------------------------------
    // The view and its subviews drawn into an image of its bounds at the screen scale.
    Ref<gfx::Image> snapshotImage();

    // LayerDelegate
    Drawing layerDrawing() const override;
    void drawLayer(CALayer& layer, gfx::Context& context) override;

protected:
    UIView(const Rect& frame, Ref<CALayer> layer);
    // Direct content for views that draw at composition (labels, image views).
    void setDrawsDirectly() { drawing_ = Drawing::Direct; }
    // Called when the bounds size changed (before layout).
    virtual void boundsSizeDidChange(Size old) { (void)old; }
    // Asks for a new composition of the content (views that draw directly).
    void contentDidChange() { layer_->contentDidChange(); }
    // Puts `view` in place of the subview kept in `slot` (none removes it),
    // at `index` or on top, and asks for layout.
    void replaceSubview(Ref<UIView>& slot, Ref<UIView> view, std::optional<std::size_t> index = std::nullopt);

private:
    friend class UIWindow;
    void init(const Rect& frame);
    void resizeSubviews(Size old);
    void autoresize(Size oldSuper, Size newSuper);
    void markLayoutUpTree();
    void layoutTree();
    void moveToWindow(UIWindow* window);
    void insertAt(const Ref<UIView>& view, std::size_t index);
    void detachFromSuperview(bool notify);

    Ref<CALayer> layer_;
    UIView* superview_ = nullptr;
    UIWindow* window_ = nullptr;
    std::vector<Ref<UIView>> subviews_;
    std::vector<Ref<UIGestureRecognizer>> recognizers_;
    UIResponder* viewDelegate_ = nullptr;
    std::string accessibilityLabel_;
    int tag_ = 0;
    UIViewAutoresizing autoresizing_ = UIViewAutoresizing::None;
    UIViewContentMode contentMode_ = UIViewContentMode::ScaleToFill;
    Drawing drawing_ = Drawing::Backing;
    bool userInteraction_ = true;
    bool multipleTouch_ = false;
    bool exclusiveTouch_ = false;
    bool autoresizesSubviews_ = true;
    bool opaque_ = true;
    bool needsLayout_ = true;
    bool subtreeNeedsLayout_ = true;
    bool baseDrawCalled_ = false;
};

} // namespace tov::ui
