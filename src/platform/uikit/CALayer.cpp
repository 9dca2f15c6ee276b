// Layer properties, the layer tree and animations attached to layers.
#include "uikit/CALayer.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "dispatch/Clock.h"
#include "graphics/Path.h"
#include "uikit/Compositor.h"
#include "uikit/Display.h"
#include "uikit/LayerCache.h"
#include "uikit/ViewAnimation.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

AffineTransform LayerValues::toSuperlayer() const
{
    const double ox = bounds.origin.x + anchorPoint.x * bounds.size.width;
    const double oy = bounds.origin.y + anchorPoint.y * bounds.size.height;
    return AffineTransform::translation(-ox, -oy).concat(transform).concat(
        AffineTransform::translation(position.x, position.y));
}

Rect contentRect(UIViewContentMode mode, Size size, const Rect& b)
{
    using M = UIViewContentMode;
    const double w = size.width, h = size.height;
    switch (mode) {
    case M::ScaleToFill:
    case M::Redraw: return b;
    case M::ScaleAspectFit:
    case M::ScaleAspectFill: {
        if (w <= 0 || h <= 0)
            return b;
        const double sx = b.size.width / w, sy = b.size.height / h;
        const double s = mode == M::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        return Rect{{b.midX() - w * s / 2, b.midY() - h * s / 2}, {w * s, h * s}};
    }
    case M::Center: return Rect{{b.midX() - w / 2, b.midY() - h / 2}, size};
    case M::Top: return Rect{{b.midX() - w / 2, b.minY()}, size};
    case M::Bottom: return Rect{{b.midX() - w / 2, b.maxY() - h}, size};
    case M::Left: return Rect{{b.minX(), b.midY() - h / 2}, size};
    case M::Right: return Rect{{b.maxX() - w, b.midY() - h / 2}, size};
    case M::TopLeft: return Rect{{b.minX(), b.minY()}, size};
    case M::TopRight: return Rect{{b.maxX() - w, b.minY()}, size};
    case M::BottomLeft: return Rect{{b.minX(), b.maxY() - h}, size};
    case M::BottomRight: return Rect{{b.maxX() - w, b.maxY() - h}, size};
    }
    return b;
}

CALayer::CALayer() : cache_(std::make_unique<Cache>()) {}

CALayer::~CALayer()
{
    for (const Ref<CALayer>& sub : sublayers_)
        sub->superlayer_ = nullptr;
    for (auto& [key, animation] : animations_)
        animation->didStop(false);
}

void CALayer::contentDidChange()
{
    contentChanged_ = true;
    Display::shared().setNeedsFrame();
}

void CALayer::subtreeDidChange()
{
    subtreeChanged_ = true;
    Display::shared().setNeedsFrame();
}

void CALayer::geometryDidChange()
{
    Display::shared().setNeedsFrame();
}

void CALayer::setBounds(const Rect& bounds)
{
    if (delegate_ && detail::viewAnimationActive())
        detail::layerWillChange(*this, CALayerProperty::Bounds, bounds);
    if (bounds == model_.bounds)
        return;
    model_.bounds = bounds;
    geometryDidChange();
}

void CALayer::setPosition(Point position)
{
    if (delegate_ && detail::viewAnimationActive())
        detail::layerWillChange(*this, CALayerProperty::Position, position);
    if (position == model_.position)
        return;
    model_.position = position;
    geometryDidChange();
}

void CALayer::setAnchorPoint(Point anchor)
{
    if (anchor == model_.anchorPoint)
        return;
    model_.anchorPoint = anchor;
    geometryDidChange();
}

void CALayer::setAffineTransform(const AffineTransform& transform)
{
    if (delegate_ && detail::viewAnimationActive())
        detail::layerWillChange(*this, CALayerProperty::Transform, transform);
    if (transform == model_.transform)
        return;
    model_.transform = transform;
    geometryDidChange();
}

Rect CALayer::frame() const
{
    return model_.toSuperlayer().apply(model_.bounds);
}

void CALayer::setFrame(const Rect& frame)
{
    const Rect f = frame.standardized();
    Rect b = model_.bounds;
    if (model_.transform.isIdentity())
        b.size = f.size;
    setBounds(b);
    setPosition({f.origin.x + model_.anchorPoint.x * f.size.width, f.origin.y + model_.anchorPoint.y * f.size.height});
}

void CALayer::setOpacity(double opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (delegate_ && detail::viewAnimationActive())
        detail::layerWillChange(*this, CALayerProperty::Opacity, opacity);
    if (opacity == model_.opacity)
        return;
    model_.opacity = opacity;
    subtreeDidChange();
}

void CALayer::setHidden(bool hidden)
{
    if (hidden == hidden_)
        return;
    hidden_ = hidden;
    subtreeDidChange();
}

void CALayer::setBackgroundColor(std::optional<Color> color)
{
    if (delegate_ && detail::viewAnimationActive())
        detail::layerWillChange(*this, CALayerProperty::BackgroundColor, color);
    if (color == model_.backgroundColor)
        return;
    model_.backgroundColor = std::move(color);
    contentDidChange();
}

void CALayer::setCornerRadius(double radius)
{
    radius = std::max(0.0, radius);
    if (radius == model_.cornerRadius)
        return;
    model_.cornerRadius = radius;
    subtreeDidChange();
}

void CALayer::setBorderWidth(double width)
{
    width = std::max(0.0, width);
    if (width == model_.borderWidth)
        return;
    model_.borderWidth = width;
    contentDidChange();
}

void CALayer::setBorderColor(const Color& color)
{
    if (color == model_.borderColor)
        return;
    model_.borderColor = color;
    contentDidChange();
}

void CALayer::setMasksToBounds(bool masks)
{
    if (masks == masksToBounds_)
        return;
    masksToBounds_ = masks;
    subtreeDidChange();
}

void CALayer::setShadowColor(const Color& color)
{
    shadowColor_ = color;
    subtreeDidChange();
}

void CALayer::setShadowOpacity(double opacity)
{
    shadowOpacity_ = std::clamp(opacity, 0.0, 1.0);
    subtreeDidChange();
}

void CALayer::setShadowOffset(Size offset)
{
    shadowOffset_ = offset;
    subtreeDidChange();
}

void CALayer::setShadowRadius(double radius)
{
    shadowRadius_ = std::max(0.0, radius);
    subtreeDidChange();
}

void CALayer::setShadowPath(const gfx::Path* path)
{
    shadowPath_ = path ? std::make_unique<gfx::Path>(*path) : nullptr;
    subtreeDidChange();
}

void CALayer::setContents(Ref<const gfx::Image> image)
{
    if (image == contents_)
        return;
    contents_ = std::move(image);
    contentDidChange();
}

void CALayer::setContentsGravity(UIViewContentMode gravity)
{
    if (gravity == gravity_)
        return;
    gravity_ = gravity;
    contentDidChange();
}

// ---- tree ------------------------------------------------------------------------

void CALayer::detach()
{
    if (!superlayer_)
        return;
    auto& siblings = superlayer_->sublayers_;
    const Ref<CALayer> keep = std::static_pointer_cast<CALayer>(shared_from_this());
    Compositor::noteRemoved(cache_->lastSubtree);
    cache_->lastRect = cache_->lastSubtree = Rect::null();
    subtreeChanged_ = true;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    superlayer_ = nullptr;
    Display::shared().setNeedsFrame();
}

void CALayer::addSublayer(const Ref<CALayer>& layer)
{
    insertSublayer(layer, sublayers_.size());
}

void CALayer::insertSublayer(const Ref<CALayer>& layer, std::size_t index)
{
    if (!layer || layer.get() == this)
        return;
    const Ref<CALayer> keep = layer;
    if (layer->superlayer_ == this) {
        // Moving within the same parent: the index counts without the layer.
        auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
        sublayers_.erase(it);
    } else {
        layer->detach();
    }
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superlayer_ = this;
    keep->subtreeChanged_ = true;
    subtreeDidChange();
}

void CALayer::insertSublayerBelow(const Ref<CALayer>& layer, const CALayer* sibling)
{
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const Ref<CALayer>& l) { return l.get() == sibling; });
    if (it == sublayers_.end()) {
        insertSublayer(layer, 0);
        return;
    }
    std::size_t index = static_cast<std::size_t>(it - sublayers_.begin());
    if (layer->superlayer_ == this) {
        auto self = std::find(sublayers_.begin(), sublayers_.end(), layer);
        if (self < it)
            --index;
    }
    insertSublayer(layer, index);
}

void CALayer::insertSublayerAbove(const Ref<CALayer>& layer, const CALayer* sibling)
{
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const Ref<CALayer>& l) { return l.get() == sibling; });
    if (it == sublayers_.end()) {
        addSublayer(layer);
        return;
    }
    std::size_t index = static_cast<std::size_t>(it - sublayers_.begin()) + 1;
    if (layer->superlayer_ == this) {
        auto self = std::find(sublayers_.begin(), sublayers_.end(), layer);
        if (self < it)
            --index;
    }
    insertSublayer(layer, index);
}

void CALayer::removeFromSuperlayer()
{
    detach();
}

// ---- content ----------------------------------------------------------------------------

void CALayer::setNeedsDisplay()
{
    needsDisplay_ = true;
    contentDidChange();
}

void CALayer::displayIfNeeded()
{
    if (!needsDisplay_)
        return;
    Compositor::displayTree(*this, Display::shared().scale());
}

bool CALayer::hasDirectContent() const
{
    return contents_ || (delegate_ && delegate_->layerDrawing() == LayerDelegate::Drawing::Direct);
}

void LayerDelegate::drawLayerInShownBounds(CALayer& layer, gfx::Context& context, const Rect& shown)
{
    const Rect model = layer.bounds();
    if (!(model.width() > 0) || !(model.height() > 0) || !(shown.width() > 0) || !(shown.height() > 0))
        return;
    context.translate(shown.minX(), shown.minY());
    context.scaleBy(shown.width() / model.width(), shown.height() / model.height());
    context.translate(-model.minX(), -model.minY());
    drawLayer(layer, context);
}

void CALayer::drawContent(gfx::Context& context, const LayerValues& values)
{
    if (contents_) {
        const Rect r = contentRect(gravity_, contents_->size(), values.bounds);
        context.drawImage(*contents_, r);
    }
    if (!delegate_ || delegate_->layerDrawing() != LayerDelegate::Drawing::Direct)
        return;
    // While the bounds animate the content follows the shown ones, where the
    // compositor counts it drawn (no pieces outside what it redraws).
    if (values.bounds == model_.bounds)
        delegate_->drawLayer(*this, context);
    else
        delegate_->drawLayerInShownBounds(*this, context, values.bounds);
}

// ---- animations -----------------------------------------------------------------------------

void CALayer::addAnimation(Ref<CAAnimation> animation, std::string key)
{
    if (!animation)
        return;
    removeAnimation(key);
    animation->didAdd(*this, dispatch::Clock::now());
    detail::watchAnimation(*this, *animation);
    animations_.emplace_back(std::move(key), std::move(animation));
    subtreeDidChange();
}

void CALayer::removeAnimation(std::string_view key)
{
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& a) { return a.first == key; });
    if (it == animations_.end())
        return;
    const Ref<CAAnimation> removed = it->second;
    animations_.erase(it);
    subtreeDidChange();
    removed->didStop(false);
}

void CALayer::removeAllAnimations()
{
    auto removed = std::move(animations_);
    animations_.clear();
    if (!removed.empty())
        subtreeDidChange();
    for (auto& [key, animation] : removed)
        animation->didStop(false);
}

Ref<CAAnimation> CALayer::animationForKey(std::string_view key) const
{
    for (const auto& [k, a] : animations_) {
        if (k == key)
            return a;
    }
    return nullptr;
}

std::vector<std::string> CALayer::animationKeys() const
{
    std::vector<std::string> keys;
    for (const auto& entry : animations_)
        keys.push_back(entry.first);
    return keys;
}

LayerValues CALayer::presentationValues(double now) const
{
    LayerValues values = model_;
    for (const auto& entry : animations_)
        entry.second->apply(values, now);
    return values;
}

void CALayer::removeFinishedAnimations(double now)
{
    std::vector<Ref<CAAnimation>> finished;
    for (auto it = animations_.begin(); it != animations_.end();) {
        if (it->second->isFinished(now)) {
            finished.push_back(it->second);
            it = animations_.erase(it);
        } else {
            ++it;
        }
    }
    if (!finished.empty())
        subtreeDidChange();
    for (const Ref<CAAnimation>& a : finished)
        a->didStop(true);
}

bool CALayer::isAnimating(double now) const
{
    return std::any_of(animations_.begin(), animations_.end(), [&](const auto& a) { return a.second->isRunning(now); });
}

double CALayer::nextFinishTime() const
{
    double next = kAnimationNever;
    for (const auto& entry : animations_)
        next = std::min(next, entry.second->finishTime());
    return next;
}

bool CALayer::blocksInteraction(double now) const
{
    return std::any_of(animations_.begin(), animations_.end(),
                       [&](const auto& a) { return !a.second->allowsInteraction() && a.second->isRunning(now); });
}

// ---- coordinates ---------------------------------------------------------------------------------

AffineTransform CALayer::transformToRoot() const
{
    AffineTransform t;
    for (const CALayer* l = this; l; l = l->superlayer_)
        t = t.concat(l->model_.toSuperlayer());
    return t;
}

Point CALayer::convertPointToLayer(Point p, const CALayer* layer) const
{
    const Point root = transformToRoot().apply(p);
    return layer ? layer->transformToRoot().inverted().apply(root) : root;
}

Point CALayer::convertPointFromLayer(Point p, const CALayer* layer) const
{
    const Point root = layer ? layer->transformToRoot().apply(p) : p;
    return transformToRoot().inverted().apply(root);
}

void CALayer::renderInContext(gfx::Context& context)
{
    Compositor::displayTree(*this, context.scale());
    Compositor::render(*this, context, dispatch::Clock::now());
}

// ---- shape layers -------------------------------------------------------------------------------

CAShapeLayer::CAShapeLayer()
    : path_(std::make_unique<gfx::Path>()), lineCap_(gfx::LineCap::Butt), lineJoin_(gfx::LineJoin::Miter)
{
}

CAShapeLayer::~CAShapeLayer() = default;

void CAShapeLayer::setPath(const gfx::Path& path)
{
    *path_ = path;
    contentDidChange();
}

void CAShapeLayer::setFillColor(std::optional<Color> color)
{
    fillColor_ = std::move(color);
    contentDidChange();
}

void CAShapeLayer::setStrokeColor(std::optional<Color> color)
{
    strokeColor_ = std::move(color);
    contentDidChange();
}

void CAShapeLayer::setLineWidth(double width)
{
    lineWidth_ = std::max(0.0, width);
    contentDidChange();
}

void CAShapeLayer::setStrokeStart(double fraction)
{
    model_.strokeStart = std::clamp(fraction, 0.0, 1.0);
    contentDidChange();
}

void CAShapeLayer::setStrokeEnd(double fraction)
{
    model_.strokeEnd = std::clamp(fraction, 0.0, 1.0);
    contentDidChange();
}

void CAShapeLayer::setLineCap(gfx::LineCap cap)
{
    lineCap_ = cap;
    contentDidChange();
}

void CAShapeLayer::setLineJoin(gfx::LineJoin join)
{
    lineJoin_ = join;
    contentDidChange();
}

void CAShapeLayer::drawContent(gfx::Context& context, const LayerValues& values)
{
    CALayer::drawContent(context, values);
    if (path_->isEmpty())
        return;
    context.save();
    if (fillColor_ && !fillColor_->isClear()) {
        context.setFillColor(*fillColor_);
        context.fill(*path_);
    }
    if (strokeColor_ && !strokeColor_->isClear() && lineWidth_ > 0 && values.strokeEnd > values.strokeStart) {
        context.setStrokeColor(*strokeColor_);
        context.setLineWidth(lineWidth_);
        context.setLineCap(lineCap_);
        context.setLineJoin(lineJoin_);
        context.stroke(path_->trimmed(values.strokeStart, values.strokeEnd));
    }
    context.restore();
}

} // namespace tov::ui
