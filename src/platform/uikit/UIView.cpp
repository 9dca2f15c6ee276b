// Views: geometry, hierarchy, layout and display passes, hit testing.
#include "uikit/UIView.h"

#include "dispatch/Clock.h"
#include "dispatch/Diagnostics.h"
#include "dispatch/RunLoop.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "uikit/Display.h"
#include "uikit/UIApplication.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWindow.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

// Keeps a tree of views in step with a tree of layers: setters write geometry and looks to the
// layer, while insertAt() and detachFromSuperview() change the subview list, the superview pointer
// and the sublayers together. A size change resizes the children and marks layout; marks climb to
// the ancestors, and layoutTree() later walks down the marked branches. Focus is a pointer in the
// window that views set and clear. Parents own their subviews and children point back with raw
// pointers, so code that runs callbacks often holds a reference or walks a copy of the list first.
bool forcedResign = false;

} // namespace

UIView::UIView() : UIView(Rect{}) {}

UIView::UIView(const Rect& frame) : UIView(frame, fd::make<CALayer>()) {}

UIView::UIView(const Rect& frame, Ref<CALayer> layer) : layer_(std::move(layer))
{
    layer_->setDelegate(this);
    // Set on the layer directly, as setFrame() would start the resize and layout steps during
    // construction.
    layer_->setFrame(frame);
}

// The layer, subviews and recognizers may be owned elsewhere too and live on, so their raw
// pointers to this view are cleared here.
UIView::~UIView()
{
    layer_->setDelegate(nullptr);
    for (const Ref<UIView>& sub : subviews_) {
        sub->superview_ = nullptr;
        sub->moveToWindow(nullptr);
    }
    for (const Ref<UIGestureRecognizer>& r : recognizers_)
        r->attach(nullptr);
}

// ---- geometry ------------------------------------------------------------------

Rect UIView::frame() const
{
    return layer_->frame();
}

void UIView::setFrame(const Rect& frame)
{
    TOV_ASSERT_MAIN();
    const Size old = bounds().size;
    layer_->setFrame(frame);
    // A plain move keeps the size and needs no new layout. The bounds are compared because under a
    // transform the frame's size is not the view's own.
    if (bounds().size != old)
        resizeSubviews(old);
}

void UIView::setBounds(const Rect& bounds)
{
    TOV_ASSERT_MAIN();
    const Rect old = this->bounds();
    if (bounds == old)
        return;
    layer_->setBounds(bounds);
    // A changed origin alone, as in scrolling, also asks for layout; the children are resized just
    // when the size differs.
    setNeedsLayout();
    if (bounds.size != old.size)
        resizeSubviews(old.size);
}

void UIView::setCenter(Point center)
{
    TOV_ASSERT_MAIN();
    layer_->setPosition(center);
}

void UIView::setTransform(const AffineTransform& transform)
{
    TOV_ASSERT_MAIN();
    layer_->setAffineTransform(transform);
}

void UIView::resizeSubviews(Size old)
{
    const Size now = bounds().size;
    if (autoresizesSubviews_) {
        // Resizing a child can run code that changes the subview list, so the loop walks a copy.
        for (const Ref<UIView>& sub : std::vector<Ref<UIView>>(subviews_))
            sub->autoresize(old, now);
    }
    setNeedsLayout();
    // A backed view in another mode keeps its old picture, placed by the layer's gravity. A
    // directly drawn one has to report a change, since its drawing depends on the size.
    if (contentMode_ == UIViewContentMode::Redraw)
        setNeedsDisplay();
    else if (drawing_ == Drawing::Direct)
        contentDidChange();
    boundsSizeDidChange(old);
}

void UIView::autoresize(Size oldSuper, Size newSuper)
{
    using A = UIViewAutoresizing;
    if (autoresizing_ == A::None)
        return;
    const Rect f = frame();
    // Along one axis: the margins and the size that may change share the
    // difference in proportion to their current lengths (evenly when all are 0).
    auto axis = [](double start, double length, double oldTotal, double delta, bool flexStart, bool flexLength,
                   bool flexEnd) {
        // The far margin is what is left: start 10 and length 80 in 100 leave 10.
        const double end = oldTotal - start - length;
        double parts[3] = {flexStart ? start : 0, flexLength ? length : 0, flexEnd ? end : 0};
        const int count = int(flexStart) + int(flexLength) + int(flexEnd);
        double total = parts[0] + parts[1] + parts[2];
        double share[3] = {0, 0, 0};
        if (count == 0)
            return std::pair<double, double>{start, length};
        for (int i = 0; i < 3; ++i) {
            const bool flex = i == 0 ? flexStart : i == 1 ? flexLength : flexEnd;
            if (!flex)
                continue;
            // With start 10, length 80 and a parent growing by 45, a flexible start and length
            // share 10:80, so they gain 5 and 40. If the flexible parts are all 0, two flexible
            // margins split a growth of 20 into 10 each, which centres the view.
            share[i] = total != 0 ? delta * parts[i] / total : delta / count;
        }
        // The length stops at 0 when the parent shrinks by more than it can give. The far margin
        // is not returned, as it follows from the other two.
        return std::pair<double, double>{start + share[0], std::max(0.0, length + share[1])};
    };
    const auto [x, w] = axis(f.origin.x, f.size.width, oldSuper.width, newSuper.width - oldSuper.width,
                             any(autoresizing_ & A::FlexibleLeftMargin), any(autoresizing_ & A::FlexibleWidth),
                             any(autoresizing_ & A::FlexibleRightMargin));
    const auto [y, h] = axis(f.origin.y, f.size.height, oldSuper.height, newSuper.height - oldSuper.height,
                             any(autoresizing_ & A::FlexibleTopMargin), any(autoresizing_ & A::FlexibleHeight),
                             any(autoresizing_ & A::FlexibleBottomMargin));
    // Going through setFrame() carries the resize on to this view's own children.
    setFrame(Rect{{x, y}, {w, h}});
}

// ---- appearance ------------------------------------------------------------------------

void UIView::setAlpha(double alpha)
{
    TOV_ASSERT_MAIN();
    layer_->setOpacity(alpha);
}

void UIView::setHidden(bool hidden)
{
    TOV_ASSERT_MAIN();
    // Done while the view is still shown. The answer is not checked, so the view is hidden even if
    // it keeps the focus.
    if (hidden && isFirstResponder())
        resignFirstResponder();
    layer_->setHidden(hidden);
}

void UIView::setBackgroundColor(std::optional<Color> color)
{
    TOV_ASSERT_MAIN();
    layer_->setBackgroundColor(std::move(color));
}

void UIView::setClipsToBounds(bool clips)
{
    TOV_ASSERT_MAIN();
    layer_->setMasksToBounds(clips);
}

void UIView::setContentMode(UIViewContentMode mode)
{
    TOV_ASSERT_MAIN();
    contentMode_ = mode;
    layer_->setContentsGravity(mode);
}

double UIView::contentScaleFactor() const
{
    return Display::shared().scale();
}

// Searches depth first, starting with the view itself, so of several equal tags the first one met
// wins.
UIView* UIView::viewWithTag(int tag)
{
    if (tag_ == tag)
        return this;
    for (const Ref<UIView>& sub : subviews_) {
        if (UIView* found = sub->viewWithTag(tag))
            return found;
    }
    return nullptr;
}

// ---- hierarchy ----------------------------------------------------------------------------

UIWindow* UIView::window() const
{
    return window_;
}

// A view counts as its own descendant, and a null view gives false. insertAt() relies on the first
// and endEditing() uses it to cover the view itself.
bool UIView::isDescendantOfView(const UIView* view) const
{
    for (const UIView* v = this; v; v = v->superview_) {
        if (v == view)
            return true;
    }
    return false;
}

void UIView::moveToWindow(UIWindow* window)
{
    if (window_ == window)
        return;
    // Must come before window_ changes, because giving up focus works on the window the view is
    // still in.
    if (window_ && isFirstResponder())
        resignFirstResponder();
    willMoveToWindow(window);
    window_ = window;
    // The whole subtree has moved by the time this view's didMoveToWindow() runs. The copy allows
    // the children's callbacks to change the list.
    for (const Ref<UIView>& sub : std::vector<Ref<UIView>>(subviews_))
        sub->moveToWindow(window);
    didMoveToWindow();
}

void UIView::addSubview(const Ref<UIView>& view)
{
    insertSubview(view, subviews_.size());
}

void UIView::insertSubview(const Ref<UIView>& view, std::size_t index)
{
    insertAt(view, index);
}

void UIView::insertSubviewBelow(const Ref<UIView>& view, const UIView* sibling)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const Ref<UIView>& v) { return v.get() == sibling; });
    if (it == subviews_.end()) {
        addSubview(view);
        return;
    }
    std::size_t index = static_cast<std::size_t>(it - subviews_.begin());
    // insertAt() takes the view out before inserting, which shifts later places down by one.
    // Moving A below C in [A, B, C] starts with index 2, corrected to 1, and gives [B, A, C].
    if (view && view->superview_ == this) {
        auto self = std::find(subviews_.begin(), subviews_.end(), view);
        if (self < it)
            --index;
    }
    insertAt(view, index);
}

void UIView::insertSubviewAbove(const Ref<UIView>& view, const UIView* sibling)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const Ref<UIView>& v) { return v.get() == sibling; });
    if (it == subviews_.end()) {
        addSubview(view);
        return;
    }
    std::size_t index = static_cast<std::size_t>(it - subviews_.begin()) + 1;
    // The same correction as for inserting below: moving A above B in [A, B, C] turns index 2 into
    // 1 and gives [B, A, C].
    if (view && view->superview_ == this) {
        auto self = std::find(subviews_.begin(), subviews_.end(), view);
        if (self < it)
            --index;
    }
    insertAt(view, index);
}

// The other insert and reorder methods end here. A reorder within the same parent sends no move
// callbacks; a change of parent does.
void UIView::insertAt(const Ref<UIView>& view, std::size_t index)
{
    TOV_ASSERT_MAIN();
    // Putting an ancestor inside its own descendant would close a loop in the tree, so it is
    // ignored, as are null and the view itself.
    if (!view || view.get() == this || isDescendantOfView(view.get()))
        return;
    // The argument may refer to an element of subviews_ itself, as from bringSubviewToFront(), and
    // the erase below shifts or ends that element. From there on the copy is used.
    const Ref<UIView> keep = view;
    if (view->superview_ == this) {
        subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
    } else {
        view->willMoveToSuperview(this);
        // Detached without notices, so the view hears of one move and not of a removal first. Its
        // window stays set until moveToWindow() below, so a move within one window keeps the
        // focus.
        view->detachFromSuperview(false);
    }
    // Clamped after the removal, so a caller may pass the old count to mean the front.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    // The layer goes below the layer of the next subview, so that layers of
    // their own added to this view keep their places.
    if (index + 1 < subviews_.size())
        layer_->insertSublayerBelow(keep->layer_, subviews_[index + 1]->layer_.get());
    else if (index > 0)
        layer_->insertSublayerAbove(keep->layer_, subviews_[index - 1]->layer_.get());
    else
        layer_->addSublayer(keep->layer_);
    const bool moved = keep->superview_ != this;
    // Set before the callbacks, so they find the view already in its new place.
    keep->superview_ = this;
    if (moved) {
        keep->moveToWindow(window_);
        keep->didMoveToSuperview();
        didAddSubview(keep.get());
    }
    setNeedsLayout();
    keep->setNeedsLayout();
}

void UIView::detachFromSuperview(bool notify)
{
    UIView* old = superview_;
    if (!old)
        return;
    // The parent's list may hold the last reference, and the view is still used after the erase.
    const Ref<UIView> keep = ref();
    old->willRemoveSubview(this);
    if (notify)
        willMoveToSuperview(nullptr);
    auto& list = old->subviews_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    layer_->removeFromSuperlayer();
    superview_ = nullptr;
    old->setNeedsLayout();
    // Without notices window_ keeps its old value, and the caller has to settle it, as insertAt()
    // does.
    if (notify) {
        moveToWindow(nullptr);
        didMoveToSuperview();
    }
}

void UIView::removeFromSuperview()
{
    TOV_ASSERT_MAIN();
    if (!superview_)
        return;
    const Ref<UIView> keep = ref();
    detachFromSuperview(true);
}

void UIView::replaceSubview(Ref<UIView>& slot, Ref<UIView> view, std::optional<std::size_t> index)
{
    if (slot)
        slot->removeFromSuperview();
    slot = std::move(view);
    // The index counts places after the old view has gone: replacing the middle of [A, B, C] at 1
    // goes through [A, C] to [A, new, C]. Without an index the view goes to the front.
    if (slot)
        insertSubview(slot, index.value_or(subviews_.size()));
    setNeedsLayout();
}

void UIView::bringSubviewToFront(const UIView* view)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const Ref<UIView>& v) { return v.get() == view; });
    if (it == subviews_.end())
        return;
    insertAt(*it, subviews_.size());
}

void UIView::sendSubviewToBack(const UIView* view)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const Ref<UIView>& v) { return v.get() == view; });
    if (it == subviews_.end())
        return;
    insertAt(*it, 0);
}

void UIView::exchangeSubviews(std::size_t a, std::size_t b)
{
    if (a >= subviews_.size() || b >= subviews_.size() || a == b)
        return;
    if (a > b)
        std::swap(a, b);
    // Copies, because the first insert already shifts the list. Swapping 0 and 2 in [A, B, C, D]
    // gives [C, A, B, D] and then [C, B, A, D].
    const Ref<UIView> first = subviews_[a];
    const Ref<UIView> second = subviews_[b];
    insertAt(second, a);
    insertAt(first, b);
}

// ---- layout --------------------------------------------------------------------------------

void UIView::markLayoutUpTree()
{
    // Stops at the first marked ancestor, taking those above it as marked too, so repeated
    // requests do not climb to the root each time.
    for (UIView* v = superview_; v && !v->subtreeNeedsLayout_; v = v->superview_)
        v->subtreeNeedsLayout_ = true;
}

// Just leaves marks and asks for a frame; the layout itself runs later in layoutTree() or at once
// through layoutIfNeeded().
void UIView::setNeedsLayout()
{
    TOV_ASSERT_MAIN();
    needsLayout_ = true;
    subtreeNeedsLayout_ = true;
    markLayoutUpTree();
    Display::shared().setNeedsFrame();
}

void UIView::layoutTree()
{
    const Ref<UIView> keep = ref();
    if (needsLayout_) {
        // Cleared before the layout runs, so a request made inside layoutSubviews() stays for the
        // next pass.
        needsLayout_ = false;
        // A controller's root view tells the controller around its layout.
        auto* controller = dynamic_cast<UIViewController*>(viewDelegate_);
        if (controller)
            controller->rootViewWillLayout();
        layoutSubviews();
        // The layout may have changed the view's delegate, so the controller is told the end only
        // if it is still the same one.
        if (controller && viewDelegate_ == controller)
            controller->rootViewDidLayout();
    }
    // Cleared before the children run, so a mark that climbs up from a child's layout is kept.
    subtreeNeedsLayout_ = false;
    for (const Ref<UIView>& sub : std::vector<Ref<UIView>>(subviews_)) {
        // An earlier sibling's layout may have removed this child, and branches without a mark are
        // skipped.
        if (sub->superview_ == this && (sub->needsLayout_ || sub->subtreeNeedsLayout_))
            sub->layoutTree();
    }
}

void UIView::layoutIfNeeded()
{
    TOV_ASSERT_MAIN();
    if (needsLayout_ || subtreeNeedsLayout_)
        layoutTree();
}

// The base answer ignores the proposed size and returns the present one; views with content of
// their own override it, as UITextView does.
Size UIView::sizeThatFits(Size) const
{
    return bounds().size;
}

void UIView::sizeToFit()
{
    const Rect f = frame();
    const Size fit = sizeThatFits(f.size);
    setFrame(Rect{f.origin, fit});
}

// ---- display ------------------------------------------------------------------------------------

void UIView::setNeedsDisplay()
{
    TOV_ASSERT_MAIN();
    // Backed views mark their layer, direct ones report changed content, and for views that draw
    // nothing this has no effect.
    if (drawing_ == Drawing::Backing)
        layer_->setNeedsDisplay();
    else if (drawing_ == Drawing::Direct)
        contentDidChange();
}

void UIView::setNeedsDisplayInRect(const Rect&)
{
    // The rectangle is not used: the whole view is redrawn.
    setNeedsDisplay();
}

void UIView::drawRect(const Rect&, gfx::Context&)
{
    // Tells drawLayer() that the base version ran. An override that draws in a backed view must
    // not call it, or the view is taken to have nothing to draw.
    baseDrawCalled_ = true;
}

LayerDelegate::Drawing UIView::layerDrawing() const
{
    return drawing_;
}

void UIView::drawLayer(CALayer&, gfx::Context& context)
{
    if (drawing_ == Drawing::None)
        return;
    baseDrawCalled_ = false;
    drawRect(bounds(), context);
    // From here on a view without drawing of its own is skipped. Directly drawn views keep their
    // mode.
    if (baseDrawCalled_ && drawing_ == Drawing::Backing)
        drawing_ = Drawing::None;
}

// ---- touches ---------------------------------------------------------------------------------------

bool UIView::pointInside(Point point, const UIEvent*) const
{
    return bounds().contains(point);
}

UIView* UIView::hitTest(Point point, const UIEvent* event)
{
    // A failure here rules out the subviews too, so a child reaching outside its parent's bounds
    // takes no touches there.
    if (isHidden() || !userInteraction_ || alpha() <= 0.01 || !pointInside(point, event))
        return nullptr;
    // A view moving in an animation without the allow-interaction option takes no touches.
    if (layer_->hasAnimations() && layer_->blocksInteraction(dispatch::Clock::now()))
        return nullptr;
    // Later subviews lie in front, so the list is searched from its end.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        // The child's layer maps its points to the parent, so the inverse takes the touch into the
        // child's own space.
        const Point inner = (*it)->layer_->modelValues().toSuperlayer().inverted().apply(point);
        if (UIView* hit = (*it)->hitTest(inner, event))
            return hit;
    }
    return this;
}

UIResponder* UIView::nextResponder() const
{
    // Events pass through the view's delegate, such as its controller, before going on to the
    // superview.
    if (viewDelegate_)
        return viewDelegate_;
    return superview_;
}

void UIView::addGestureRecognizer(const Ref<UIGestureRecognizer>& recognizer)
{
    if (!recognizer)
        return;
    // A recognizer serves one view at a time, so it leaves its old view first. Adding it twice to
    // the same view does not list it twice.
    if (UIView* old = recognizer->view(); old && old != this)
        old->removeGestureRecognizer(recognizer.get());
    if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) == recognizers_.end())
        recognizers_.push_back(recognizer);
    recognizer->attach(this);
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* recognizer)
{
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                           [&](const Ref<UIGestureRecognizer>& r) { return r.get() == recognizer; });
    if (it == recognizers_.end())
        return;
    (*it)->attach(nullptr);
    // Erased after detaching, as this may drop the last reference to the recognizer.
    recognizers_.erase(it);
}

// ---- first responder ----------------------------------------------------------------------------------

bool UIView::becomeFirstResponder()
{
    TOV_ASSERT_MAIN();
    if (isFirstResponder())
        return true;
    // Focus is stored in the window, so a view outside one cannot take it.
    if (!canBecomeFirstResponder() || !window_)
        return false;
    if (UIResponder* current = window_->firstResponder()) {
        // The present holder is asked and then has to let go; if it refuses either, the focus
        // stays where it was.
        if (!current->canResignFirstResponder() || !current->resignFirstResponder())
            return false;
    }
    window_->setFirstResponder(this);
    UIApplication::sharedApplication().firstResponderDidChange();
    return true;
}

bool UIView::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    // window_ is set here, since isFirstResponder() is false without a window.
    window_->setFirstResponder(nullptr);
    UIApplication::sharedApplication().firstResponderDidChange();
    return true;
}

bool UIView::isFirstResponder() const
{
    return window_ && window_->firstResponder() == this;
}

bool UIView::isForcedResign()
{
    return forcedResign;
}

bool UIView::endEditing(bool force)
{
    if (!window_)
        return true;
    auto* responder = dynamic_cast<UIView*>(window_->firstResponder());
    // Focus outside this view's subtree, or on a responder that is not a view, is left alone and
    // counts as success.
    if (!responder || !responder->isDescendantOfView(this))
        return true;
    if (!force)
        return responder->resignFirstResponder();
    // The flag is visible through isForcedResign() while the responder resigns. The former value
    // is put back, so a nested forced call does not end the outer one early.
    const bool before = forcedResign;
    forcedResign = true;
    responder->resignFirstResponder();
    forcedResign = before;
    // An override may have refused, as UITextView can, so the focus is then taken away here and
    // the result is true either way.
    if (responder->isFirstResponder()) {
        window_->setFirstResponder(nullptr);
        UIApplication::sharedApplication().firstResponderDidChange();
    }
    return true;
}

// ---- coordinates ----------------------------------------------------------------------------------------

namespace {

// From a view's bounds coordinates to the coordinates `view` stands for:
// its bounds, its window's bounds when null (the root's superlayer space
// outside a window).
AffineTransform toSpaceOf(const UIView* from, const UIView* view)
{
    const AffineTransform toRoot = from->layer().transformToRoot();
    const UIView* target = view ? view : static_cast<const UIView*>(from->window());
    if (!target)
        return toRoot;
    // Goes up to the root and down again. With plain offsets of (10, 20) for the source and (4, 5)
    // for the target, (1, 1) becomes (11, 21) and then (7, 16). Both views need the same root for
    // this to mean anything.
    return toRoot.concat(target->layer().transformToRoot().inverted());
}

} // namespace

Point UIView::convertPointToView(Point point, const UIView* view) const
{
    return toSpaceOf(this, view).apply(point);
}

Point UIView::convertPointFromView(Point point, const UIView* view) const
{
    // Null stands for the window. Outside a window the point is read in the root's space and taken
    // straight into this view.
    const UIView* source = view ? view : static_cast<const UIView*>(window());
    if (!source)
        return layer_->transformToRoot().inverted().apply(point);
    return toSpaceOf(source, this).apply(point);
}

Rect UIView::convertRectToView(const Rect& rect, const UIView* view) const
{
    return toSpaceOf(this, view).apply(rect);
}

Rect UIView::convertRectFromView(const Rect& rect, const UIView* view) const
{
    const UIView* source = view ? view : static_cast<const UIView*>(window());
    if (!source)
        return layer_->transformToRoot().inverted().apply(rect);
    return toSpaceOf(source, this).apply(rect);
}

// ---- snapshots -------------------------------------------------------------------------------------------------

Ref<gfx::Image> UIView::snapshotImage()
{
    TOV_ASSERT_MAIN();
    // Finishes pending layout first, so the picture shows the subviews in their new places.
    layoutIfNeeded();
    gfx::BitmapContext context(bounds().size, gfx::Opacity::Transparent, Display::shared().scale());
    layer_->renderInContext(context);
    return context.makeImage();
}

} // namespace tov::ui
