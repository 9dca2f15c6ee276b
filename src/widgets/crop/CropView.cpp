// The crop editor view: set-up, layout, keeping the rectangle on the
// picture, zooming to it, turning, and the result in picture points.
#include "widgets/crop/CropView.h"

#include "uikit/UIImageView.h"
#include "widgets/crop/UIImageCrop.h"

#include <cmath>
#include <numbers>

namespace tov {

namespace {

using ui::Rect;

// Margins between the view's bounds and the editing area. On a 320 x 480 view the portrait pair
// leaves 280 x 406 points, starting at {20, 37}.
constexpr double kPortraitInsetX = 20;
constexpr double kPortraitInsetY = 37;
constexpr double kLandscapeInset = 20;

} // namespace

fd::Ref<CropView> CropView::initWithFrame(const ui::Rect& frame)
{
    auto view = fd::make<CropView>(frame);
    adopt(view);
    return view;
}

// Runs after the constructor, because the delegate handles are made from an owning Ref and none
// exists while the object is still being constructed. A view built with the constructor alone has
// no zooming, turning or rectangle callbacks.
void CropView::adopt(const fd::Ref<CropView>& view)
{
    view->scrollView_->setDelegate(fd::Weak<ui::UIScrollViewDelegate>(view));
    view->rotationRecognizer_->setDelegate(fd::Weak<ui::UIGestureRecognizerDelegate>(view));
    view->rotationRecognizer_->addAction<CropView>(view, [](CropView& self, ui::UIGestureRecognizer& recognizer) {
        // The cast holds because this action is added to rotationRecognizer_ and to no other
        // recogniser.
        self.handleRotation(static_cast<RotationGestureRecognizer&>(recognizer));
    });
    view->cropRectView_->setDelegate(view);
}

CropView::CropView(const ui::Rect& frame) : UIView(frame)
{
    using A = ui::UIViewAutoresizing;
    setAutoresizingMask(A::FlexibleWidth | A::FlexibleHeight);
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);

    scrollView_ = fd::make<ui::UIScrollView>(bounds());
    // It keeps its size and stays centred when the editor resizes.
    scrollView_->setAutoresizingMask(A::FlexibleLeftMargin | A::FlexibleRightMargin | A::FlexibleTopMargin |
                                     A::FlexibleBottomMargin);
    scrollView_->setBackgroundColor(ui::Color::clear());
    scrollView_->setMaximumZoomScale(kMaximumZoomScale);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setBounces(false);
    scrollView_->setBouncesZoom(false);
    // The zoomed picture shows (dimmed) outside the rectangle.
    scrollView_->setClipsToBounds(false);
    addSubview(scrollView_);

    rotationRecognizer_ = fd::make<RotationGestureRecognizer>();
    scrollView_->addGestureRecognizer(rotationRecognizer_);

    // The rectangle starts empty; layoutCropRectViewWithCropRect() gives it a size once there is a
    // picture to lay out.
    cropRectView_ = CropRectView::initWithFrame({});
    addSubview(cropRectView_);

    for (auto& overlay : overlays_) {
        overlay = fd::make<ui::UIView>();
        overlay->setBackgroundColor(ui::Color::grey(0, 0.4));
        addSubview(overlay);
    }
}

bool CropView::isPortrait(CropInterfaceOrientation o)
{
    return o == CropInterfaceOrientation::Portrait || o == CropInterfaceOrientation::PortraitUpsideDown;
}

void CropView::setImage(fd::Ref<gfx::Image> image)
{
    image_ = std::move(image);
    if (imageView_)
        imageView_->removeFromSuperview();
    if (zoomingView_)
        zoomingView_->removeFromSuperview();
    // An empty imageView_ is what makes layoutSubviews() call setupImageView() again, so both
    // references must be dropped here. With a null picture the next layout returns early and
    // builds nothing.
    imageView_.reset();
    zoomingView_.reset();
    setNeedsLayout();
}

void CropView::setKeepingCropAspectRatio(bool keeping)
{
    keepingCropAspectRatio_ = keeping;
    cropRectView_->setKeepingAspectRatio(keeping);
}

// ---- layout ----------------------------------------------------------------------------------

void CropView::layoutSubviews()
{
    if (!image_)
        return;
    const CropInterfaceOrientation o = statusBarOrientation();
    editingRect_ = isPortrait(o) ? bounds().insetBy(kPortraitInsetX, kPortraitInsetY)
                                 : bounds().insetBy(kLandscapeInset, kLandscapeInset);
    if (!imageView_) {
        // insetRect_ is fixed when the picture's views are built, while editingRect_ follows the
        // bounds on each pass. zoomedCropRect() derives its scale from insetRect_, so it has to
        // stay the area the picture was really fitted into.
        insetRect_ = editingRect_;
        setupImageView();
    }
    // Outside a drag the rectangle follows the scroll view's frame. During a drag the finger
    // decides, and a layout pass here would pull the rectangle back to its last settled place.
    if (!resizing_)
        layoutCropRectViewWithCropRect(scrollView_->frame());
    interfaceOrientation_ = o;
}

Rect CropView::fittedImageRect() const
{
    return ui::contentRect(ui::UIViewContentMode::ScaleAspectFit, image_->size(), insetRect_);
}

void CropView::setupImageView()
{
    const Rect fitted = fittedImageRect();
    // A zoom of the previous picture must not shift the new one.
    scrollView_->setContentOffset({0, 0});
    scrollView_->setFrame(fitted);
    scrollView_->setContentSize(fitted.size);

    // Two nested views keep two transforms apart: the scroll view zooms zoomingView_, and turns go
    // to imageView_ inside it. On a single view, setting the angle would wipe out the zoom.
    zoomingView_ = fd::make<ui::UIView>(scrollView_->bounds());
    zoomingView_->setBackgroundColor(ui::Color::clear());
    zoomingView_->setOpaque(false);
    scrollView_->addSubview(zoomingView_);

    imageView_ = fd::make<ui::UIImageView>(zoomingView_->bounds());
    imageView_->setBackgroundColor(ui::Color::clear());
    imageView_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
    imageView_->setImage(image_);
    zoomingView_->addSubview(imageView_);
}

void CropView::layoutCropRectViewWithCropRect(const ui::Rect& rect)
{
    cropRectView_->setFrame(rect);
    layoutOverlayViewsWithCropRect(rect);
}

void CropView::layoutOverlayViewsWithCropRect(const ui::Rect& r)
{
    // The top and bottom strips span the full width, and the side strips are only as tall as the
    // rectangle, so no two overlap and darken twice. For a rectangle {20, 140, 280, 200} in 320 x
    // 480 the strips are 140 high above, 20 wide on either side, and 140 high from y = 340.
    const double w = bounds().width(), h = bounds().height();
    topOverlayView().setFrame(Rect{{0, 0}, {w, r.minY()}});
    leftOverlayView().setFrame(Rect{{0, r.minY()}, {r.minX(), r.height()}});
    rightOverlayView().setFrame(Rect{{r.maxX(), r.minY()}, {w - r.maxX(), r.height()}});
    bottomOverlayView().setFrame(Rect{{0, r.maxY()}, {w, h - r.maxY()}});
}

// ---- touches ---------------------------------------------------------------------------------

ui::UIView* CropView::hitTest(ui::Point point, const ui::UIEvent* event)
{
    if (!isUserInteractionEnabled() || isHidden() || alpha() <= 0.01 || !pointInside(point, event))
        return nullptr;
    // A handle wins even where an overlay lies over it.
    if (ui::UIView* handle = cropRectView_->hitTest(cropRectView_->convertPointFromView(point, this), event))
        return handle;
    // Pans and pinches anywhere over the zoomed picture go to the scroll view.
    if (zoomingView_) {
        // The conversion takes the zoom out of the point, and multiplying puts it back, which
        // gives scroll content coordinates, the ones zoomingView_'s frame is in. The test
        // therefore covers the whole magnified picture, including what lies outside the scroll
        // view's frame under the dimming.
        const ui::Point p = zoomingView_->convertPointFromView(point, this);
        const double zoom = scrollView_->zoomScale();
        if (zoomingView_->frame().contains(ui::Point{p.x * zoom, p.y * zoom}))
            return scrollView_.get();
    }
    return UIView::hitTest(point, event);
}

void CropView::cropRectViewDidBeginEditing(CropRectView&)
{
    // Stops layoutSubviews() from resetting the rectangle until cropRectViewDidEndEditing() clears
    // the flag.
    resizing_ = true;
}

void CropView::cropRectViewEditingChanged(CropRectView& view)
{
    // The rectangle view has already taken its new frame, so the capped one is written back to it
    // before the edge test looks at it.
    const Rect r = cappedCropRectInImageRectWithCropRectView(view);
    layoutCropRectViewWithCropRect(r);
    automaticZoomIfEdgeTouched(r);
}

void CropView::cropRectViewDidEndEditing(CropRectView&)
{
    resizing_ = false;
    // Brings the scroll view's frame into line with the dragged rectangle; cropRect() and the
    // result are read from that frame. A touch that changed nothing leaves the two equal, and
    // zoomToCropRect() returns at once.
    zoomToCropRect(cropRectView_->frame());
}

ui::UIView* CropView::viewForZoomingInScrollView(ui::UIScrollView&)
{
    // Null until a picture has been laid out, which tells the scroll view that there is nothing to
    // zoom.
    return zoomingView_.get();
}

void CropView::scrollViewWillEndDragging(ui::UIScrollView&, ui::Point, ui::Point& targetContentOffset)
{
    // No glide: the picture stops where the finger leaves it.
    targetContentOffset = scrollView_->contentOffset();
}

bool CropView::gestureRecognizerShouldRecognizeSimultaneously(ui::UIGestureRecognizer&, ui::UIGestureRecognizer&)
{
    // The rotation recogniser sits on the scroll view beside its own pan and pinch; refusing here
    // would let one of them block the others, and two fingers could not zoom and turn together.
    return true;
}

// ---- the rectangle on the picture --------------------------------------------------------------

Rect CropView::cappedCropRectInImageRectWithCropRectView(const CropRectView& view) const
{
    // Works on a copy and returns it in this view's coordinates; the caller applies it. Without a
    // picture there are no limits and the frame comes back as it is.
    Rect r = view.frame();
    if (!zoomingView_)
        return r;
    const Rect z = scrollView_->convertRectFromView(r, this);
    // The limits are those of zoomingView_, which does not turn, so a turned picture is still
    // capped by its upright outline.
    const Rect content = zoomingView_->frame();
    const Rect image = scrollView_->convertRectToView(content, this);
    const bool lock = keepingCropAspectRatio_;
    if (z.minX() < content.minX()) {
        r.origin.x = image.minX();
        // The right edge stays where it was: with the content starting at 0, z.maxX() is the
        // distance from the picture's left side to that edge. A rectangle from -10 to 90 becomes
        // 90 wide, not 100.
        const double width = z.maxX();
        // The other side is scaled by new over old width, so this must come before the width is
        // overwritten. At 100 x 50 cut to a width of 90, the height becomes 45. The other three
        // edges keep the same order.
        if (lock)
            r.size.height = r.size.height * width / r.size.width;
        r.size.width = width;
    }
    if (z.minY() < content.minY()) {
        r.origin.y = image.minY();
        const double height = z.maxY();
        if (lock)
            r.size.width = r.size.width * height / r.size.height;
        r.size.height = height;
    }
    if (z.maxX() > content.maxX()) {
        // Measured from r.origin.x, which the left edge's step may already have moved.
        const double width = image.maxX() - r.origin.x;
        if (lock)
            r.size.height = r.size.height * width / r.size.width;
        r.size.width = width;
    }
    if (z.maxY() > content.maxY()) {
        const double height = image.maxY() - r.origin.y;
        if (lock)
            r.size.width = r.size.width * height / r.size.height;
        r.size.height = height;
    }
    return r;
}

void CropView::automaticZoomIfEdgeTouched(const ui::Rect& r)
{
    const Rect& e = editingRect_;
    // Does nothing until an edge is more than kEdgeSlack outside the editing area: with its left
    // side at 20, a rectangle at 15 stays and one at 14 is zoomed, even though the drag is still
    // going on.
    if (!(r.minX() < e.minX() - kEdgeSlack || r.maxX() > e.maxX() + kEdgeSlack || r.minY() < e.minY() - kEdgeSlack ||
          r.maxY() > e.maxY() + kEdgeSlack))
        return;
    // Held weakly, so a pending animation does not keep the editor alive.
    fd::Weak<CropView> weak = std::static_pointer_cast<CropView>(ref());
    UIView::animateWithDuration(kAutomaticZoomDuration, 0, ui::UIViewAnimationOptions::BeginFromCurrentState, [weak] {
        if (auto self = weak.lock())
            self->zoomToCropRect(self->cropRectView_->frame());
    });
}

void CropView::zoomToCropRect(const ui::Rect& r)
{
    // Nothing to do when the rectangle is already the settled one. An empty rectangle would divide
    // by zero below.
    if (r == scrollView_->frame() || !zoomingView_ || r.width() <= 0 || r.height() <= 0)
        return;
    // The larger side decides, so the enlarged rectangle fits the editing area both ways. With 280
    // x 406 to fill, 140 x 100 gives min(2, 4.06) = 2, hence 280 x 200, centred in a 320 x 480
    // view at {20, 140}.
    const double s = std::min(editingRect_.width() / r.width(), editingRect_.height() / r.height());
    const double w = r.width() * s, h = r.height() * s;
    const Rect b{{(bounds().width() - w) / 2, (bounds().height() - h) / 2}, {w, h}};
    const double zoom = scrollView_->zoomScale();
    Rect z = zoomingView_->convertRectFromView(r, this);
    // The size in the picture's unzoomed view: w / s is the rectangle's own width again, and
    // dividing by the zoom removes the present magnification. At zoom 2 a 140-point rectangle
    // covers 70 points.
    z.size = {w / (s * zoom), h / (s * zoom)};
    fd::Weak<CropView> weak = std::static_pointer_cast<CropView>(ref());
    UIView::animateWithDuration(kZoomDuration, 0, ui::UIViewAnimationOptions::BeginFromCurrentState, [weak, b, z] {
        auto self = weak.lock();
        if (!self)
            return;
        // The bounds must have the new size before zoomToRect(), which fits the area into them and
        // sets the content offset anew. Changing bounds keeps the scroll view's centre, and the
        // rectangle is then laid over b.
        self->scrollView_->setBounds(b);
        self->scrollView_->zoomToRect(z, false);
        self->layoutCropRectViewWithCropRect(b);
    });
}

double CropView::cropAspectRatio() const
{
    const Rect r = scrollView_->frame();
    return r.width() / r.height();
}

void CropView::setCropAspectRatio(double a)
{
    // Before the first layout there is no picture to measure against, and the call has no effect.
    if (!imageView_)
        return;
    const Rect r = scrollView_->frame();
    // Bounds ignore the transform and the zoom, so this is the fitted size even when the picture
    // is turned.
    const ui::Size fitted = imageView_->bounds().size;
    double w = 0, h = 0;
    if (r.width() < r.height()) {
        // The ratio multiplies the longer side, so one below 1 gives the shorter. At 300 x 400,
        // 0.6 gives 240 x 400. With 0.8 the width would be 320, over a fitted 300, so the width is
        // kept instead and the result is 300 x 240.
        w = a * r.height();
        h = r.height();
        if (w > fitted.width) {
            w = r.width();
            h = a * r.width();
        }
    } else {
        h = a * r.width();
        w = r.width();
        if (h > fitted.height) {
            h = r.height();
            w = a * r.height();
        }
    }
    zoomToCropRect(Rect{r.origin, {w, h}});
}

Rect CropView::cropRect() const
{
    return scrollView_->frame();
}

// ---- turning ---------------------------------------------------------------------------------

void CropView::handleRotation(RotationGestureRecognizer& recognizer)
{
    using S = ui::UIGestureRecognizerState;
    if (imageView_)
        imageView_->setTransform(imageView_->transform().rotated(recognizer.rotation()));
    // Each call applies the turn since the last one.
    recognizer.setRotation(0);
    const S state = recognizer.state();
    if (state == S::Began)
        cropRectView_->setShowsGridMinor(true);
    else if (state == S::Ended || state == S::Cancelled || state == S::Failed)
        cropRectView_->setShowsGridMinor(false);
}

ui::AffineTransform CropView::rotation() const
{
    return imageView_ ? imageView_->transform() : ui::AffineTransform::identity();
}

double CropView::rotationAngle() const
{
    const ui::AffineTransform t = rotation();
    // The result lies between -pi and pi, so an angle set as three quarter turns reads back as
    // minus one quarter.
    return std::atan2(t.b, t.a);
}

void CropView::setRotationAngle(double angle)
{
    // Replaces the whole turn, where handleRotation() adds to it.
    if (imageView_)
        imageView_->setTransform(ui::AffineTransform::rotation(angle));
}

void CropView::setRotationAngle(double angle, bool snap)
{
    if (snap) {
        constexpr double quarter = std::numbers::pi / 2;
        // 100 degrees is 1.11 quarters and becomes 90. Under the default rounding mode ties go to
        // the even quarter, so 45 degrees becomes 0.
        angle = std::nearbyint(angle / quarter) * quarter;
    }
    setRotationAngle(angle);
}

// ---- the result ------------------------------------------------------------------------------

Rect CropView::zoomedCropRect() const
{
    if (!image_ || !zoomingView_)
        return {};
    // Converting into zoomingView_ already removes zoom and scroll, leaving only the fitting scale
    // to undo.
    const Rect z = zoomingView_->convertRectFromView(scrollView_->frame(), this);
    const Rect fitted = fittedImageRect();
    const gfx::Size size = image_->size();
    // Phones only: the idiom is never the pad's.
    const double k = isPortrait(statusBarOrientation()) ? fitted.width() / size.width : fitted.height() / size.height;
    // A 3000-point-wide picture fitted to 280 has k = 0.0933, so 140 points on screen at zoom 1
    // are 1500 in the picture.
    return Rect{{z.origin.x / k, z.origin.y / k}, {z.size.width / k, z.size.height / k}};
}

fd::Ref<gfx::Image> CropView::croppedImage() const
{
    if (!image_)
        return nullptr;
    // The rectangle is measured in upright axes and the turn is handed over separately.
    return rotatedImageWithtransform(*image_, rotation(), zoomedCropRect());
}

bool CropView::userHasModifiedCropArea() const
{
    // A hair of conversion error must not count as a move.
    const Rect i = snappedToWholeNumbers(zoomedCropRect()).integral();
    const gfx::Size size = image_ ? image_->size() : gfx::Size{};
    // Without a picture both sizes are zero and the turn is the identity, so the answer is false.
    return i.origin != ui::Point{0, 0} || i.size != size || !rotation().isIdentity();
}

} // namespace tov
