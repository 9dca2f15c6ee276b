// The crop rectangle: frames from handle drags, handle placement, the grid.
#include "widgets/crop/CropRectView.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "uikit/NamedImages.h"
#include "uikit/UIImageView.h"

#include <algorithm>
#include <cmath>

namespace tov {

namespace {

// Draws a thirds grid and turns drags on eight child handles into new frames for the view. When a
// drag begins, the current frame is stored; each later step computes the new frame from that
// stored one and the handle's translation, so steps don't add up rounding or clamping. The
// optional ratio lock and the minimum size are applied in that computation, before the frame is
// set and the delegate told.
double roundHalfAway(double v)
{
    return std::round(v);
}

} // namespace

// The handles get their delegate here because the constructor has no shared reference to itself; a
// view built directly would ignore its handles' drags.
fd::Ref<CropRectView> CropRectView::initWithFrame(const ui::Rect& frame)
{
    auto view = fd::make<CropRectView>(frame);
    for (const auto& handle : view->handles_)
        handle->setDelegate(view);
    return view;
}

CropRectView::CropRectView(const ui::Rect& frame) : UIView(frame)
{
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    // Redraws the grid when the bounds change, where the default would stretch the old drawing.
    setContentMode(ui::UIViewContentMode::Redraw);
    // The negative inset puts the border 2 points outside the view on each side. It is added
    // before the handles, so they lie above it.
    auto border = fd::make<ui::UIImageView>(bounds().insetBy(-2, -2));
    border->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    if (auto image = ui::NamedImages::named("PhotoCropEditor.bundle/PhotoCropEditorBorder"))
        border->setImage(image->resizable(gfx::EdgeInsets{23, 23, 23, 23}));
    addSubview(border);
    for (auto& handle : handles_) {
        handle = fd::make<ResizeControl>();
        addSubview(handle);
    }
}

void CropRectView::setShowsGridMajor(bool shows)
{
    showsGridMajor_ = shows;
    setNeedsDisplay();
}

void CropRectView::setShowsGridMinor(bool shows)
{
    showsGridMinor_ = shows;
    setNeedsDisplay();
}

void CropRectView::setKeepingAspectRatio(bool keeping)
{
    keepingAspectRatio_ = keeping;
    if (!keeping)
        return;
    const ui::Rect b = bounds();
    // The ratio is at most 1 whatever the orientation: 300 x 200 and 200 x 300 both give 2/3. The
    // constrained-rect methods choose the orientation again from the rectangle they get.
    fixedAspectRatio_ = std::min(b.width() / b.height(), b.height() / b.width());
}

ui::UIView* CropRectView::hitTest(ui::Point point, const ui::UIEvent*)
{
    if (isHidden() || !isUserInteractionEnabled() || alpha() <= 0.01)
        return nullptr;
    // There is no test against the view's own bounds, because half of each corner handle lies
    // outside them. Touches that miss the handles return null and can reach views behind. Where
    // handles overlap, the first one added wins, so corners come before edges.
    for (const auto& subview : subviews()) {
        if (subview->isKindOfClass("ResizeControl") && subview->frame().contains(point))
            return subview.get();
    }
    return nullptr;
}

void CropRectView::layoutSubviews()
{
    const double w = bounds().width();
    const double h = bounds().height();
    auto centreOn = [](ResizeControl& handle, ui::Point corner) {
        const ui::Size size = handle.frame().size;
        handle.setFrame(ui::Rect{{corner.x - size.width / 2, corner.y - size.height / 2}, size});
    };
    // Corners go first, since the edge handles fill the gaps between them. With 44-point corners
    // and a width of 200, the top edge runs from 22 to 178.
    centreOn(topLeftCornerView(), {0, 0});
    centreOn(topRightCornerView(), {w, 0});
    centreOn(bottomLeftCornerView(), {0, h});
    centreOn(bottomRightCornerView(), {w, h});
    const ui::Rect tl = topLeftCornerView().frame(), tr = topRightCornerView().frame();
    const ui::Rect bl = bottomLeftCornerView().frame(), br = bottomRightCornerView().frame();
    ResizeControl& top = topEdgeView();
    top.setFrame(ui::Rect{{tl.maxX(), -top.frame().height() / 2}, {tr.minX() - tl.maxX(), top.frame().height()}});
    ResizeControl& left = leftEdgeView();
    left.setFrame(ui::Rect{{-left.frame().width() / 2, tl.maxY()}, {left.frame().width(), bl.minY() - tl.maxY()}});
    ResizeControl& bottom = bottomEdgeView();
    bottom.setFrame(ui::Rect{{bl.maxX(), bl.minY()}, {br.minX() - bl.maxX(), bottom.frame().height()}});
    ResizeControl& right = rightEdgeView();
    right.setFrame(
        ui::Rect{{w - right.frame().width() / 2, tr.maxY()}, {right.frame().width(), br.minY() - tr.maxY()}});
}

void CropRectView::drawRect(const ui::Rect&, gfx::Context& context)
{
    const double w = bounds().width();
    const double h = bounds().height();
    // At a width of 90 the ninths fall at 10, 20, 40, 50, 70 and 80 and the thirds at 30 and 60.
    // Major lines skip i = 0, which would lie on the border.
    for (int i = 0; i < 3; ++i) {
        if (showsGridMinor_) {
            for (int j = 1; j <= 2; ++j) {
                context.setFillColor(ui::Color::rgb(1, 1, 0, 0.3));
                context.fillRect(ui::Rect{{roundHalfAway(i * w / 3 + j * w / 9), 0}, {1, roundHalfAway(h)}});
                context.fillRect(ui::Rect{{0, roundHalfAway(i * h / 3 + j * h / 9)}, {roundHalfAway(w), 1}});
            }
        }
        if (showsGridMajor_ && i >= 1) {
            context.setFillColor(ui::Color::white());
            context.fillRect(ui::Rect{{roundHalfAway(i * w / 3), 0}, {1, roundHalfAway(h)}});
            context.fillRect(ui::Rect{{0, roundHalfAway(i * h / 3)}, {roundHalfAway(w), 1}});
        }
    }
}

// Keeps the width and derives the height from the stored ratio; the argument is unused. At 2/3, a
// 100 x 200 rectangle becomes 100 x 150 and 300 x 250 becomes 300 x 200. A square counts as
// landscape.
ui::Rect CropRectView::constrainedRectWithRectBasisOfWidth(const ui::Rect& r, double) const
{
    const double a = fixedAspectRatio_;
    const double w = r.size.width, h = r.size.height;
    return ui::Rect{r.origin, {w, w < h ? w / a : w * a}};
}

// The counterpart that keeps the height: at 2/3, 250 x 200 becomes 300 x 200. The origin stays put
// here too, so callers must move it if another corner is to be the anchor.
ui::Rect CropRectView::constrainedRectWithRectBasisOfHeight(const ui::Rect& r, double) const
{
    const double a = fixedAspectRatio_;
    const double w = r.size.width, h = r.size.height;
    return ui::Rect{r.origin, {w < h ? h * a : h / a, h}};
}

ui::Rect CropRectView::cropRectMakeWithResizeControlView(const ResizeControl& control) const
{
    const ui::Rect& i = initialRect_;
    const double ix = i.origin.x, iy = i.origin.y, iw = i.size.width, ih = i.size.height;
    const ui::Point t = control.translation();
    const double a = fixedAspectRatio_;
    const bool lock = keepingAspectRatio_;
    auto rect = [](double x, double y, double w, double h) { return ui::Rect{{x, y}, {w, h}}; };
    auto cornerBasis = [&](const ui::Rect& r) {
        // The axis dragged further decides which side is kept; a tie keeps the width.
        return std::fabs(t.x) < std::fabs(t.y) ? constrainedRectWithRectBasisOfHeight(r, a)
                                                 : constrainedRectWithRectBasisOfWidth(r, a);
    };
    ui::Rect r = frame();
    if (&control == &topEdgeView()) {
        // Moving the top by t.y takes the same amount off the height, so the bottom stays: y 100
        // and height 200 dragged by 30 give 130 and 170.
        r = rect(ix, iy + t.y, iw, ih - t.y);
        if (lock)
            r = constrainedRectWithRectBasisOfHeight(r, a);
    } else if (&control == &leftEdgeView()) {
        r = rect(ix + t.x, iy, iw - t.x, ih);
        if (lock)
            r = constrainedRectWithRectBasisOfWidth(r, a);
    } else if (&control == &bottomEdgeView()) {
        r = rect(ix, iy, iw, ih + t.y);
        if (lock)
            r = constrainedRectWithRectBasisOfHeight(r, a);
    } else if (&control == &rightEdgeView()) {
        r = rect(ix, iy, iw + t.x, ih);
        if (lock)
            r = constrainedRectWithRectBasisOfWidth(r, a);
    } else if (&control == &topLeftCornerView()) {
        r = rect(ix + t.x, iy + t.y, iw - t.x, ih - t.y);
        if (lock) {
            const ui::Rect c = cornerBasis(r);
            // Shifts the origin by what the lock added, so the bottom-right corner stays fixed. If
            // 180 x 90 at y = 10 becomes 180 x 120, y turns into -20 and the bottom remains at
            // 100.
            r = rect(c.origin.x - (c.size.width - r.size.width), c.origin.y - (c.size.height - r.size.height),
                     c.size.width, c.size.height);
        }
    } else if (&control == &topRightCornerView()) {
        r = rect(ix, iy + t.y, iw + t.x, ih - t.y);
        if (lock) {
            const ui::Rect c = cornerBasis(r);
            // The left side is the anchor here, so just the vertical origin needs correcting.
            r = rect(c.origin.x, c.origin.y - (c.size.height - r.size.height), c.size.width, c.size.height);
        }
    } else if (&control == &bottomLeftCornerView()) {
        r = rect(ix + t.x, iy, iw - t.x, ih + t.y);
        if (lock) {
            const ui::Rect c = cornerBasis(r);
            // The top is the anchor here, so just the horizontal origin needs correcting.
            r = rect(c.origin.x - (c.size.width - r.size.width), c.origin.y, c.size.width, c.size.height);
        }
    } else if (&control == &bottomRightCornerView()) {
        r = rect(ix, iy, iw + t.x, ih + t.y);
        if (lock)
            r = cornerBasis(r);
    }

    const ui::Rect current = frame();
    // The minimum comes from the handles' own sizes, so it follows any change to them.
    const double minWidth = leftEdgeView().bounds().width() + rightEdgeView().bounds().width();
    if (r.size.width < minWidth) {
        r.origin.x = current.maxX() - minWidth;
        if (a != 0)
            r.size.height = r.size.height * minWidth / r.size.width;
        // Must come after the height is scaled, which needs the old width: 44 x 60 with a minimum
        // of 88 becomes 88 x 120. The height test below then sees the scaled value.
        r.size.width = minWidth;
    }
    const double minHeight = topEdgeView().bounds().height() + bottomEdgeView().bounds().height();
    if (r.size.height < minHeight) {
        r.origin.y = current.maxY() - minHeight;
        if (a != 0)
            r.size.width = r.size.width * minHeight / r.size.height;
        r.size.height = minHeight;
    }
    return r;
}

void CropRectView::resizeConrolViewDidBeginResizing(ResizeControl&)
{
    // Stored before the delegate is told, as every later step of the drag is measured from it.
    initialRect_ = frame();
    if (auto delegate = delegate_.lock())
        delegate->cropRectViewDidBeginEditing(*this);
}

void CropRectView::resizeConrolViewDidResize(ResizeControl& control)
{
    // The frame is set first, so the delegate reads the new one from the view.
    setFrame(cropRectMakeWithResizeControlView(control));
    if (auto delegate = delegate_.lock())
        delegate->cropRectViewEditingChanged(*this);
}

void CropRectView::resizeConrolViewDidEndResizing(ResizeControl&)
{
    if (auto delegate = delegate_.lock())
        delegate->cropRectViewDidEndEditing(*this);
}

} // namespace tov
