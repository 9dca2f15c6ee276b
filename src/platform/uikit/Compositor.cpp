// Damage tracking and drawing of layer trees with Cairo.
#include "uikit/Compositor.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "uikit/LayerCache.h"
#include "uikit/PageCurl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tov::ui {

// Holds the frame's pixels and the context that draws into them. Both are replaced together: a
// Cairo context keeps its own reference to the surface it was made for, so a new surface alone
// would leave drawing on the old one.
struct Compositor::Target {
    gfx::SurfacePtr surface;
    gfx::CairoPtr cairo;
};

namespace {

// One list for the whole process, because noteRemoved is static and has no compositor at hand. The
// next composite() takes the rectangles and empties it.
std::vector<Rect>& removedRects()
{
    static std::vector<Rect> rects;
    return rects;
}

// The corner radius shrinks with the inset, so the inner outline stays parallel to the outer one:
// radius 10 at inset 2 gives 8, and never below 0. A null rectangle gives an empty path, which
// paints nothing.
gfx::Path boundsPath(const LayerValues& v, double inset = 0)
{
    const Rect r = v.bounds.insetBy(inset, inset);
    if (r.isNull())
        return {};
    if (v.cornerRadius > 0)
        return gfx::Path::roundedRect(r, std::max(0.0, v.cornerRadius - inset));
    return gfx::Path::rect(r);
}

bool hasShadow(const CALayer& layer)
{
    return layer.shadowOpacity() > 0 && !layer.shadowColor().isClear();
}

// Folds the opacity into the colour: alpha 0.5 at opacity 0.4 gives 0.2. The shadow stays set on
// the context, so callers wrap this in save and restore.
void applyShadow(gfx::Context& ctx, const CALayer& layer)
{
    ctx.setShadow(layer.shadowOffset(), layer.shadowRadius(),
                  layer.shadowColor().withAlpha(layer.shadowColor().alpha * layer.shadowOpacity()));
}

// Whether the layer itself paints anything (its sublayers aside).
bool drawsSomething(const CALayer& layer, const LayerValues& v)
{
    // Errs towards yes: a border counts even with a clear colour, and a backing counts even when
    // blank. paintedArea narrows the backing case afterwards.
    return (v.backgroundColor && !v.backgroundColor->isClear()) || v.borderWidth > 0 || hasShadow(layer) ||
           layer.cache().backing || layer.hasDirectContent();
}

// The box of the pixels with any alpha in an ARGB32 image; null when none.
Rect inkBounds(cairo_surface_t* surface)
{
    // Cairo may still hold pending drawing; its pixels may be read directly only after a flush.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Starts as an inside-out box, so the first inked row sets all four sides. x1 still at -1
    // after the loop means no ink was found.
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 0; y < h; ++y) {
        // Rows are `stride` bytes apart, which can exceed w * 4. Alpha is the top byte of each
        // native-order 32-bit pixel.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        int first = 0;
        while (first < w && (row[first] >> 24) == 0)
            ++first;
        if (first == w)
            continue;
        int last = w - 1;
        // Needs no lower limit: the pixel at `first` has alpha, so the scan stops there at the
        // latest.
        while ((row[last] >> 24) == 0)
            --last;
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
        y0 = std::min(y0, y);
        y1 = y;
    }
    if (x1 < 0)
        return Rect::null();
    // Both ends are inclusive, hence the + 1: ink in columns 3 to 5 is 3 pixels wide.
    return Rect{{static_cast<double>(x0), static_cast<double>(y0)},
                {static_cast<double>(x1 - x0 + 1), static_cast<double>(y1 - y0 + 1)}};
}

// What of the layer's bounds its own drawing can cover: all of them, or only
// the inked part of its backing when that is all it paints.
Rect paintedArea(const CALayer& layer, const LayerValues& v)
{
    const CALayer::Cache& c = layer.cache();
    const bool backingOnly = c.backing && layer.delegate() &&
                             layer.delegate()->layerDrawing() == LayerDelegate::Drawing::Backing &&
                             !(v.backgroundColor && !v.backgroundColor->isClear()) && v.borderWidth <= 0;
    if (!backingOnly)
        return v.bounds;
    // A blank backing covers nothing, so the layer adds no rectangle of its own to the damage.
    if (c.backingInk.isNull())
        return Rect::null();
    // The backing is stretched over the bounds (see drawBacking).
    const double sx = v.bounds.width() / cairo_image_surface_get_width(c.backing.get());
    const double sy = v.bounds.height() / cairo_image_surface_get_height(c.backing.get());
    // Converts ink from backing pixels to bounds coordinates. A backing 200 pixels wide on bounds
    // 100 wide gives sx 0.5, so ink starting at 40 and 60 wide lands 20 from the left edge and is
    // 30 wide.
    return Rect{{v.bounds.minX() + c.backingInk.minX() * sx, v.bounds.minY() + c.backingInk.minY() * sy},
                {c.backingInk.width() * sx, c.backingInk.height() * sy}};
}

// Merges overlapping rectangles; many small ones become their union.
std::vector<Rect> mergeDamage(std::vector<Rect> rects, const Rect& screen)
{
    std::vector<Rect> out;
    for (Rect r : rects) {
        r = r.intersection(screen);
        if (r.isNull() || r.isEmpty())
            continue;
        // Whole pixels keep the later clip free of half-covered edges and make the conversion to
        // PixelRect exact.
        r = r.integral();
        bool merged = true;
        // Starts over after each merge, since the larger rectangle may now reach one already
        // passed. It ends because every merge takes one entry out of `out`; the break is needed as
        // erase invalidates the iterator.
        while (merged) {
            merged = false;
            for (auto it = out.begin(); it != out.end(); ++it) {
                // Near neighbours are joined too. Spans 0 to 10 and 15 to 25 become 0 to 25,
                // because the first, grown by 8, reaches 18.
                const Rect grown = it->insetBy(-8, -8);
                if (grown.intersects(r)) {
                    r = r.united(*it);
                    out.erase(it);
                    merged = true;
                    break;
                }
            }
        }
        out.push_back(r);
    }
    // Every rectangle costs a full pass over the trees in composite(), so beyond 8 one larger area
    // is painted instead.
    if (out.size() > 8) {
        Rect all = Rect::null();
        for (const Rect& r : out)
            all = all.united(r);
        out = {all};
    }
    return out;
}

// First pass of a frame: finds where each layer now lies in device pixels, compares that with the
// rectangles cached last time and appends the differences to the caller's `damage`. The cached
// extents it leaves behind are what Painter culls by, so it has to run before painting.
struct Walker {
    double scale;
    double now;
    std::vector<Rect>& damage;
    bool animating = false;
    bool holdsAnimations = false;

    void add(const Rect& r)
    {
        if (!r.isNull() && !r.isEmpty())
            damage.push_back(r);
    }

    // `clip` is what the masking layers above leave visible (device pixels).
    Rect walk(CALayer& layer, const AffineTransform& parentToDevice, bool visible, const Rect& clip)
    {
        // Presented values only while animating; the model otherwise (no copy).
        const LayerValues presented = layer.hasAnimations() ? layer.presentationValues(now) : LayerValues{};
        const LayerValues& v = layer.hasAnimations() ? presented : layer.model();
        // Both flags are gathered before `shown` is applied to the sublayers, so a hidden layer's
        // own animations count while those below it are not visited.
        holdsAnimations = holdsAnimations || layer.hasAnimations();
        animating = animating || (layer.hasAnimations() && layer.isAnimating(now));
        // The opacity threshold matches the one in Painter::draw, so both passes agree on which
        // layers are left out.
        const bool shown = visible && !layer.isHidden() && v.opacity > 0.001;
        const AffineTransform toDevice = v.toSuperlayer().concat(parentToDevice);
        Rect own = Rect::null();
        Rect sub = Rect::null();
        if (shown) {
            // One extra pixel on each side takes in antialiased edges; rounding to whole pixels
            // keeps tiny shifts from leaving fringes.
            const Rect boundsRect = toDevice.apply(v.bounds).insetBy(-1, -1).integral();
            const Rect painted = drawsSomething(layer, v) ? paintedArea(layer, v) : Rect::null();
            if (!painted.isNull()) {
                own = painted == v.bounds ? boundsRect : toDevice.apply(painted).insetBy(-1, -1).integral();
                if (hasShadow(layer)) {
                    // The reach of the blur in pixels: radius 4 at scale 2 gives 4 * 2 * 1.5 + 2 =
                    // 14 on every side of the offset rectangle. The union keeps the layer's own
                    // area in as well.
                    const double blur = layer.shadowRadius() * scale * 1.5 + 2;
                    own = own.united(own.offsetBy(layer.shadowOffset().width * scale, layer.shadowOffset().height * scale)
                                         .insetBy(-blur, -blur))
                              .integral();
                }
                own = own.intersection(clip);
            }
            sub = own;
            // Masking narrows the clip for sublayers only; `own`, with its shadow, is limited just
            // by the masks above. When nothing is left of the clip, the sublayers are not walked
            // and their caches stay as they were.
            const Rect inner = layer.masksToBounds() ? clip.intersection(boundsRect) : clip;
            for (const Ref<CALayer>& child : layer.sublayers())
                sub = sub.united(inner.isNull() ? Rect::null() : walk(*child, toDevice, true, inner));
        }
        CALayer::Cache& c = layer.cache();
        // Old and new extents both go in: the old place must be repainted without the layer and
        // the new one with it. This case takes the whole subtree, the next one only the layer's
        // own drawing.
        if (layer.subtreeChanged() || layer.hasAnimations()) {
            add(c.lastSubtree);
            add(sub);
        } else if (layer.contentChanged() || own != c.lastRect) {
            add(c.lastRect);
            add(own);
        }
        // Stored only after the comparison above. A layer that is not shown stores null
        // rectangles, so it adds its old area once and then nothing while it stays away.
        c.lastRect = own;
        c.lastSubtree = sub;
        // Changes made while hidden stay marked, so they still count in the frame where the layer
        // appears again.
        if (shown)
            layer.clearChanges();
        return sub;
    }
};

void drawBacking(cairo_t* cr, const CALayer::Cache& c, const LayerValues& v)
{
    const int pw = cairo_image_surface_get_width(c.backing.get());
    const int ph = cairo_image_surface_get_height(c.backing.get());
    // At an empty size (a view growing from nothing) there is nothing to
    // show, and scaling by 0 would leave the frame's context in an error state.
    if (pw <= 0 || ph <= 0 || !(v.bounds.width() > 0) || !(v.bounds.height() > 0))
        return;
    cairo_save(cr);
    // Keeps the filtered edges of a stretched image from spilling outside the bounds.
    cairo_rectangle(cr, v.bounds.minX(), v.bounds.minY(), v.bounds.width(), v.bounds.height());
    cairo_clip(cr);
    // Translating before scaling puts image pixel (0, 0) on the bounds' origin. With 200 pixels
    // over 100 points the scale is 0.5, which cancels a context scale of 2 and maps pixel to
    // pixel.
    cairo_translate(cr, v.bounds.minX(), v.bounds.minY());
    // A backing image made at another size is stretched to the bounds.
    cairo_scale(cr, v.bounds.width() / pw, v.bounds.height() / ph);
    cairo_set_source_surface(cr, c.backing.get(), 0, 0);
    // The filter belongs to the current source pattern, so it has to be set after the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Second pass: draw() places a layer and settles its opacity and shadow, then drawSelf() paints it
// and calls draw() for each sublayer. With `cull` set it relies on the extents Walker stored for
// the same frame.
struct Painter {
    gfx::Context& ctx;
    double now;
    std::optional<Rect> cull; // device pixels; none for snapshots

    // Paints from back to front: background, own content, sublayers, border. Opacity and shadow
    // are left to the caller.
    void drawSelf(CALayer& layer, const LayerValues& v)
    {
        cairo_t* cr = ctx.cairo();
        if (v.backgroundColor && !v.backgroundColor->isClear()) {
            ctx.save();
            ctx.setFillColor(*v.backgroundColor);
            ctx.fill(boundsPath(v));
            ctx.restore();
        }
        cairo_save(cr);
        if (layer.masksToBounds()) {
            gfx::appendPath(cr, boundsPath(v));
            cairo_clip(cr);
        }
        const CALayer::Cache& c = layer.cache();
        // A layer drawn through its backing never falls through to direct content while that image
        // exists.
        if (c.backing && layer.delegate() && layer.delegate()->layerDrawing() == LayerDelegate::Drawing::Backing) {
            drawBacking(cr, c, v);
        } else if (layer.hasDirectContent()) {
            ctx.save();
            layer.drawContent(ctx, v);
            ctx.restore();
        }
        for (const Ref<CALayer>& child : layer.sublayers())
            draw(*child);
        cairo_restore(cr);
        // Comes after the restore, so the border lies over the sublayers and outside the masking
        // clip.
        if (v.borderWidth > 0 && !v.borderColor.isClear()) {
            ctx.save();
            ctx.setStrokeColor(v.borderColor);
            ctx.setLineWidth(v.borderWidth);
            // A stroke is centred on its path. For a width of 4 the path lies 2 inside, so the
            // line covers exactly the outer 4 units of the bounds.
            ctx.stroke(boundsPath(v, v.borderWidth / 2));
            ctx.restore();
        }
    }

    // A page curl draws the layer's bounds, all it shows, from one picture
    // of them.
    void drawCurled(CALayer& layer, const LayerValues& v)
    {
        // The curl is complete at 1, and the layer then shows nothing.
        if (v.pageCurl >= 1)
            return;
        cairo_t* cr = ctx.cairo();
        cairo_save(cr);
        cairo_rectangle(cr, v.bounds.minX(), v.bounds.minY(), v.bounds.width(), v.bounds.height());
        cairo_clip(cr);
        // The clip set just before limits the size of this group, which collects the layer and its
        // sublayers as the page picture.
        cairo_push_group(cr);
        drawSelf(layer, v);
        gfx::PatternPtr page(cairo_pop_group(cr));
        // A second group lets the opacity act once on the finished curl; applied to each part,
        // overlapping parts would show through one another.
        const bool translucent = v.opacity < 1;
        if (translucent)
            cairo_push_group(cr);
        detail::drawPageCurl(cr, page.get(), v.bounds, v.pageCurl, v.pageCurlEdge);
        if (translucent) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, v.opacity);
        }
        cairo_restore(cr);
    }

    void draw(CALayer& layer, bool root = false)
    {
        if (layer.isHidden())
            return;
        // An extent is in device pixels like `cull`, and covers the sublayers too, so a miss skips
        // the whole branch.
        if (cull) {
            const Rect& extent = layer.cache().lastSubtree;
            if (extent.isNull() || !extent.intersects(*cull))
                return;
        }
        const LayerValues presented = layer.hasAnimations() ? layer.presentationValues(now) : LayerValues{};
        const LayerValues& v = layer.hasAnimations() ? presented : layer.model();
        if (v.opacity <= 0.001)
            return;
        cairo_t* cr = ctx.cairo();
        cairo_save(cr);
        if (!root) {
            const AffineTransform t = v.toSuperlayer();
            const cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
            cairo_transform(cr, &m);
        } else {
            // A root drawn by render() ignores its position and transform and puts its bounds'
            // origin at zero: with an origin of (0, 50), content at y = 50 lands at y = 0.
            cairo_translate(cr, -v.bounds.origin.x, -v.bounds.origin.y);
        }
        // Handled before the shadow and group steps below; drawCurled applies the opacity itself.
        if (v.pageCurl > 0) {
            drawCurled(layer, v);
            cairo_restore(cr);
            return;
        }
        const bool shadow = hasShadow(layer);
        // With a path given, the shadow is drawn from it first, beneath the layer, and needs no
        // picture of the content.
        if (shadow && layer.shadowPath()) {
            ctx.save();
            applyShadow(ctx, layer);
            ctx.fillShadowOnly(*layer.shadowPath());
            ctx.restore();
        }
        const bool shadowFromContent = shadow && !layer.shadowPath();
        // The cheap way: an opaque layer without a content shadow paints straight into the target,
        // with no group.
        if (v.opacity >= 1 && !shadowFromContent) {
            drawSelf(layer, v);
            cairo_restore(cr);
            return;
        }
        if (cull) {
            // The group is as large as the clip: keep it to what this subtree
            // covers (its shadows included), not the whole damaged area.
            const Rect& extent = layer.cache().lastSubtree;
            cairo_matrix_t m;
            cairo_get_matrix(cr, &m);
            // The extent is in device pixels, so it is added under the identity matrix. Cairo
            // keeps path points in device space, so putting the matrix back before the clip does
            // not move them.
            cairo_identity_matrix(cr);
            cairo_rectangle(cr, extent.minX(), extent.minY(), extent.width(), extent.height());
            cairo_set_matrix(cr, &m);
            cairo_clip(cr);
        }
        // Layer and sublayers are flattened first, so that opacity and shadow apply to the result
        // as one shape. At opacity 0.5 a sublayer then does not let its parent's background show
        // through.
        cairo_push_group(cr);
        drawSelf(layer, v);
        gfx::PatternPtr group(cairo_pop_group(cr));
        ctx.save();
        ctx.setAlpha(v.opacity);
        if (shadowFromContent)
            applyShadow(ctx, layer);
        double x0, y0, x1, y1;
        // The clip in the layer's own coordinates bounds everything the group can hold, so it
        // serves as the area of the operation.
        cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
        ctx.drawOperation(Rect{{x0, y0}, {x1 - x0, y1 - y0}}, [&](cairo_t* target) {
            cairo_set_source(target, group.get());
            cairo_paint(target);
        });
        ctx.restore();
        cairo_restore(cr);
    }
};

// Whether the bottom root paints an opaque background over all of `pixels`
// (then the rectangle needs no clearing first).
bool coveredByOpaqueRoot(const std::vector<CALayer*>& roots, const Rect& pixels, double scale)
{
    if (roots.empty())
        return false;
    const CALayer& root = *roots.front();
    const LayerValues& v = root.model();
    // Each condition rules out a way for old pixels to remain visible in the rectangle:
    // translucency, rounded corners, a transform or values that differ from the model.
    if (root.isHidden() || root.hasAnimations() || v.opacity < 1 || !v.backgroundColor ||
        !v.backgroundColor->isOpaque() || v.cornerRadius > 0 || !v.transform.isIdentity())
        return false;
    const Rect onScreen = v.toSuperlayer().concat(AffineTransform::scaling(scale, scale)).apply(v.bounds);
    return onScreen.contains(pixels);
}

} // namespace

Compositor::Compositor() : target_(std::make_unique<Target>()) {}

Compositor::~Compositor() = default;

void Compositor::resize(int pixelWidth, int pixelHeight, double scale)
{
    // At least one pixel each way, and a positive scale, keep the surface and the later scaling
    // valid.
    width_ = std::max(1, pixelWidth);
    height_ = std::max(1, pixelHeight);
    scale_ = scale > 0 ? scale : 1;
    // Returns to pixels of the compositor's own, so a caller that supplied a buffer must call
    // setTargetPixels again after a resize.
    target_->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_));
    target_->cairo.reset(cairo_create(target_->surface.get()));
    cairo_set_source_rgb(target_->cairo.get(), 0, 0, 0);
    cairo_paint(target_->cairo.get());
    everything_ = true;
}

// Uses the size from the last resize(), so that comes first; the buffer must hold `stride` times
// the height in bytes. Its present contents do not matter, since the whole screen is due in the
// next frame.
void Compositor::setTargetPixels(std::uint8_t* pixels, int stride)
{
    target_->surface.reset(pixels ? cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, width_, height_, stride)
                                  : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_));
    target_->cairo.reset(cairo_create(target_->surface.get()));
    everything_ = true;
}

void Compositor::damageAll()
{
    everything_ = true;
}

// A layer that has left its tree is not met by the next walk, so the area it covered has to be
// handed over here to be repainted.
void Compositor::noteRemoved(const Rect& pixels)
{
    if (!pixels.isNull() && !pixels.isEmpty())
        removedRects().push_back(pixels);
}

void Compositor::displayTree(CALayer& layer, double scale)
{
    // Hidden branches are passed over with their marks intact and get drawn in the first pass
    // after they are shown.
    if (layer.isHidden())
        return;
    LayerDelegate* delegate = layer.delegate();
    // Besides marked layers, this catches a backing that was never attempted: backingScale is
    // still 0. An attempt that ends without an image sets the scale too, so it is not repeated on
    // every pass.
    if (layer.needsDisplay_ || (delegate && delegate->layerDrawing() == LayerDelegate::Drawing::Backing &&
                                !layer.cache().backing && layer.cache().backingScale == 0)) {
        // Cleared before drawing, so a request made from within drawLayer survives for the next
        // pass.
        layer.needsDisplay_ = false;
        CALayer::Cache& c = layer.cache();
        if (delegate && delegate->layerDrawing() == LayerDelegate::Drawing::Backing) {
            const Rect b = layer.bounds();
            // Rounds up so that a partial pixel still has room: 100.25 points at scale 2 need 201
            // pixels.
            const int pw = static_cast<int>(std::ceil(b.width() * scale));
            const int ph = static_cast<int>(std::ceil(b.height() * scale));
            if (pw <= 0 || ph <= 0 || pw > 16384 || ph > 16384) {
                c.backing.reset();
            } else {
                if (!c.backing || cairo_image_surface_get_width(c.backing.get()) != pw ||
                    cairo_image_surface_get_height(c.backing.get()) != ph)
                    c.backing = gfx::makeImageSurface(pw, ph);
                gfx::CairoPtr cr(cairo_create(c.backing.get()));
                // An image of unchanged size is reused and still holds the last drawing. CLEAR
                // wipes it to transparent, then OVER is put back for the delegate.
                cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
                cairo_paint(cr.get());
                cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
                cairo_scale(cr.get(), scale, scale);
                // Puts the bounds' origin at the image's corner, so the delegate draws in bounds
                // coordinates.
                cairo_translate(cr.get(), -b.origin.x, -b.origin.y);
                gfx::Context ctx(cr.get(), scale);
                delegate->drawLayer(layer, ctx);
                c.backingInk = inkBounds(c.backing.get());
                c.backingSize = b.size;
                // A view that turned out not to draw keeps no image.
                if (delegate->layerDrawing() != LayerDelegate::Drawing::Backing)
                    c.backing.reset();
            }
            c.backingScale = scale;
            // The layer's rectangle may be the same as before; this mark is what makes the walk
            // damage it for new content.
            layer.contentChanged_ = true;
        }
    }
    for (const Ref<CALayer>& child : layer.sublayers())
        displayTree(*child, scale);
}

void Compositor::display(const std::vector<CALayer*>& roots)
{
    for (CALayer* root : roots)
        displayTree(*root, scale_);
}

// Expects display() to have run, as it only places existing backings. It collects damage over all
// roots, merges it, then repaints each rectangle from the bottom root up.
std::vector<PixelRect> Compositor::composite(const std::vector<CALayer*>& roots, double now)
{
    std::vector<Rect> damage;
    const Rect screen{{0, 0}, {static_cast<double>(width_), static_cast<double>(height_)}};
    if (everything_) {
        damage.push_back(screen);
        everything_ = false;
    }
    auto& removed = removedRects();
    damage.insert(damage.end(), removed.begin(), removed.end());
    removed.clear();
    // Holds a reference to `damage`, so the list may be moved away only once every root has been
    // walked.
    Walker walker{scale_, now, damage};
    for (CALayer* root : roots)
        walker.walk(*root, AffineTransform::scaling(scale_, scale_), true, screen);
    animating_ = walker.animating;
    holdsAnimations_ = walker.holdsAnimations;

    const std::vector<Rect> rects = mergeDamage(std::move(damage), screen);
    cairo_t* cr = target_->cairo.get();
    gfx::Context ctx(cr, scale_);
    std::vector<PixelRect> out;
    for (const Rect& r : rects) {
        cairo_save(cr);
        // Damage is in pixels, so it is clipped and cleared without a scale; the scale to points
        // follows for the roots.
        cairo_identity_matrix(cr);
        // A clip costs every drawing operation; the whole screen needs none.
        if (r != screen) {
            cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
            cairo_clip(cr);
        }
        // Black is laid down first where the bottom root may leave gaps, since old pixels would
        // otherwise shine through.
        if (!coveredByOpaqueRoot(roots, r, scale_)) {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
        }
        cairo_scale(cr, scale_, scale_);
        Painter painter{ctx, now, r};
        for (CALayer* root : roots) {
            // A root (window) sits in screen points at its position.
            painter.draw(*root);
        }
        cairo_restore(cr);
        out.push_back(PixelRect{static_cast<int>(r.minX()), static_cast<int>(r.minY()), static_cast<int>(r.width()),
                                static_cast<int>(r.height())});
    }
    // Callers read the pixels directly, so pending drawing has to reach memory first.
    cairo_surface_flush(target_->surface.get());
    return out;
}

const std::uint8_t* Compositor::pixels() const
{
    return cairo_image_surface_get_data(target_->surface.get());
}

int Compositor::stride() const
{
    return cairo_image_surface_get_stride(target_->surface.get());
}

Ref<gfx::Image> Compositor::image() const
{
    return gfx::Image::withBitmap(gfx::bitmapFromSurface(target_->surface.get()), scale_);
}

void Compositor::render(CALayer& layer, gfx::Context& context, double now)
{
    // No culling here: the cached extents describe the last composited frame, and no walk precedes
    // a snapshot. Backings are used as they stand, so call displayTree first if they must be
    // current.
    Painter painter{context, now, std::nullopt};
    cairo_save(context.cairo());
    painter.draw(layer, true);
    cairo_restore(context.cairo());
}

} // namespace tov::ui
