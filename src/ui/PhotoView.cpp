// A photo page: loading, fitting, zooming, and the flights to and from the thumbnail.
#include "ui/PhotoView.h"

#include "dispatch/Queue.h"
#include "ui/PhotoImageLoader.h"
#include "ui/PhotoLoadingView.h"
#include "uikit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace tov {

using ui::Rect;
using ui::UIViewAutoresizing;

fd::Ref<PhotoView> PhotoView::make()
{
    auto view = fd::make<PhotoView>();
    view->setUp();
    return view;
}

PhotoView::PhotoView() : UIScrollView(Rect{}) {}

PhotoView::~PhotoView()
{
    // A page that goes stops its load, so that nothing arrives for it later.
    if (imageView_)
        PhotoImageLoader::shared()->cancelImageLoad(imageView_);
}

void PhotoView::setUp()
{
    setClipsToBounds(true);
    imageView_ = fd::make<ui::UIImageView>();
    addSubview(imageView_);
    loadingView_ = fd::make<PhotoLoadingView>();
    setBackgroundColor(ui::Color::clear());
    setDelegate(fd::weakAs<ui::UIScrollViewDelegate>(this));
    setShowsHorizontalScrollIndicator(false);
    setShowsVerticalScrollIndicator(false);
    setDecelerationRate(ui::kUIScrollViewDecelerationRateFast);
    setAutoresizingMask(UIViewAutoresizing::FlexibleWidth | UIViewAutoresizing::FlexibleHeight);

    auto self = std::static_pointer_cast<PhotoView>(ref());
    auto single = fd::make<ui::UITapGestureRecognizer>();
    single->setDelaysTouchesBegan(true);
    single->addTarget(self, &PhotoView::handleSingleTap);
    addGestureRecognizer(single);
    auto twice = fd::make<ui::UITapGestureRecognizer>();
    twice->setNumberOfTapsRequired(2);
    twice->addTarget(self, &PhotoView::handleDoubleTap);
    addGestureRecognizer(twice);
    // Both see a double tap: the single one's closing waits 0.2 s and the double one cancels it.
    auto both = fd::weakAs<ui::UIGestureRecognizerDelegate>(this);
    single->setDelegate(both);
    twice->setDelegate(both);
    singleTapRecognizer_ = single;
    doubleTapRecognizer_ = twice;
}

void PhotoView::setPhoto(fd::Ref<BrowserPhoto> photo)
{
    photo_ = std::move(photo);
    showImage();
    adjustFrame();
}

void PhotoView::clear()
{
    PhotoImageLoader::shared()->cancelImageLoad(imageView_);
    imageView_->setImage(nullptr);
    loadingView_->removeFromSuperview();
    photo_.reset();
}

void PhotoView::showImage()
{
    if (!photo_)
        return;
    // Without a thumbnail picture there is nothing to fly from: load at once.
    if (photo_->firstShow() && !photo_->placeholder())
        photo_->setFirstShow(false);
    if (!photo_->firstShow()) {
        photoStartLoad();
        return;
    }
    imageView_->setImage(photo_->placeholder());
    if (photo_->srcImageView())
        photo_->srcImageView()->setImage(nullptr);
    const std::string& url = photo_->url();
    // Animated pictures load only after the opening flight.
    if (url.size() >= 3 && url.compare(url.size() - 3, 3, "gif") == 0)
        return;
    const fd::Weak<fd::Object> weak = weak_from_this();
    fd::Ref<BrowserPhoto> photo = photo_;
    PhotoImageLoader::shared()->loadImage(imageView_, url, photo_->placeholder(), {},
                                          [weak, photo](const fd::Ref<gfx::Image>& image) {
                                              photo->setImage(image);
                                              if (auto self = std::static_pointer_cast<PhotoView>(weak.lock()))
                                                  self->adjustFrame();
                                          });
}

void PhotoView::photoStartLoad()
{
    if (!photo_)
        return;
    if (photo_->image()) {
        setScrollEnabled(true);
        imageView_->setImage(photo_->image());
        photoDidFinishLoadWithImage(photo_->image());
        return;
    }
    setScrollEnabled(false);
    addSubview(loadingView_);
    loadingView_->showLoading();
    const fd::Weak<fd::Object> weak = weak_from_this();
    auto page = [weak] { return std::static_pointer_cast<PhotoView>(weak.lock()); };
    fd::Ref<gfx::Image> thumbnail = photo_->srcImageView() ? photo_->srcImageView()->image() : nullptr;
    PhotoImageLoader::shared()->loadImage(
        imageView_, photo_->url(), thumbnail,
        [page](std::int64_t received, std::int64_t expected) {
            auto self = page();
            if (self && received > 0 && expected > 0)
                self->loadingView_->setProgress(static_cast<float>(received) / static_cast<float>(expected));
        },
        [page](const fd::Ref<gfx::Image>& image) {
            if (auto self = page())
                self->photoDidFinishLoadWithImage(image);
        });
}

void PhotoView::photoDidFinishLoadWithImage(const fd::Ref<gfx::Image>& image)
{
    if (image) {
        setScrollEnabled(true);
        photo_->setImage(image);
        loadingView_->removeFromSuperview();
        if (PhotoViewDelegate* d = photoViewDelegate())
            d->photoViewImageFinishLoad(*this);
    } else {
        addSubview(loadingView_);
        loadingView_->showFailure();
    }
    adjustFrame();
}

Rect PhotoView::thumbnailRect() const
{
    const fd::Ref<ui::UIImageView>& thumbnail = photo_->srcImageView();
    return thumbnail ? thumbnail->convertRectToView(thumbnail->bounds(), nullptr) : Rect{};
}

void PhotoView::adjustFrame()
{
    const fd::Ref<gfx::Image>& image = imageView_->image();
    if (!image || !photo_)
        return;
    const ui::Size b = bounds().size;
    const ui::Size s = image->size();
    if (s.width <= 0 || s.height <= 0 || b.width <= 0 || b.height <= 0)
        return;
    setMaximumZoomScale(4.0);
    const double r = std::min(b.width / s.width, b.height / s.height);
    const double minimum = r < 1 ? r : 0.8;
    setMinimumZoomScale(minimum);
    setZoomScale(minimum);

    const double height = b.width * s.height / s.width;
    double x = 0, y = std::floor((b.height - height) / 2);
    if (s.width <= s.height && s.height < b.height) {
        x *= minimum;
        y *= minimum;
    }
    const Rect frame{{x, y}, {b.width, height}};
    setContentSize({0, height});
    if (!photo_->firstShow()) {
        placeImageView(frame);
        return;
    }
    photo_->setFirstShow(false);
    placeImageView(thumbnailRect());
    const fd::Weak<fd::Object> weak = weak_from_this();
    fd::Ref<BrowserPhoto> photo = photo_;
    ui::UIView::animateWithDuration(
        0.3, [this, frame] { placeImageView(frame); },
        [weak, photo](bool) {
            if (photo->srcImageView())
                photo->srcImageView()->setImage(photo->placeholder());
            auto self = std::static_pointer_cast<PhotoView>(weak.lock());
            if (self && self->photo_ == photo)
                self->photoStartLoad();
        });
}

void PhotoView::placeImageView(const Rect& frame)
{
    // The image view is scaled by the zoom: its bounds are the frame at zoom 1.
    const double scale = zoomScale() > 0 ? zoomScale() : 1;
    imageView_->setBounds({{0, 0}, {frame.width() / scale, frame.height() / scale}});
    imageView_->setCenter(frame.center());
}

bool PhotoView::gestureRecognizerShouldRecognizeSimultaneously(ui::UIGestureRecognizer& a, ui::UIGestureRecognizer& b)
{
    const auto* single = singleTapRecognizer_.lock().get();
    const auto* twice = doubleTapRecognizer_.lock().get();
    return (&a == single && &b == twice) || (&a == twice && &b == single);
}

ui::UIView* PhotoView::viewForZoomingInScrollView(ui::UIScrollView&)
{
    return imageView_.get();
}

void PhotoView::scrollViewDidZoom(ui::UIScrollView&)
{
    const ui::Size b = bounds().size, content = contentSize();
    const double dx = b.width > content.width ? (b.width - content.width) / 2 : 0;
    const double dy = b.height > content.height ? (b.height - content.height) / 2 : 0;
    imageView_->setCenter({content.width / 2 + dx, content.height / 2 + dy});
}

void PhotoView::handleDoubleTap(ui::UIGestureRecognizer& recognizer)
{
    doubleTap_ = true;
    if (zoomScale() != maximumZoomScale()) {
        const ui::Point at = recognizer.locationInView(imageView_.get());
        zoomToRect({at, {1, 1}}, true);
        return;
    }
    setZoomScale(minimumZoomScale(), true);
}

void PhotoView::handleSingleTap(ui::UIGestureRecognizer&)
{
    doubleTap_ = false;
    const fd::Weak<fd::Object> weak = weak_from_this();
    dispatch::Queue::main()->after(0.2, [weak] {
        if (auto self = std::static_pointer_cast<PhotoView>(weak.lock()))
            self->hide();
    });
}

void PhotoView::hide()
{
    if (doubleTap_ || !photo_)
        return;
    loadingView_->removeFromSuperview();
    setContentOffset({0, 0});
    const fd::Ref<ui::UIImageView>& thumbnail = photo_->srcImageView();
    if (thumbnail) {
        thumbnail->setImage(nullptr);
        if (thumbnail->clipsToBounds()) {
            const fd::Weak<fd::Object> weak = weak_from_this();
            dispatch::Queue::main()->after(0.15, [weak] {
                if (auto self = std::static_pointer_cast<PhotoView>(weak.lock()))
                    self->reset();
            });
        }
    }
    // Only the first frame flies back.
    if (const fd::Ref<gfx::Image>& image = imageView_->image(); image && image->isAnimated())
        imageView_->setImage(gfx::Image::withBitmap(image->bitmap(), image->scale()));
    const Rect target = thumbnailRect();
    if (PhotoViewDelegate* d = photoViewDelegate())
        d->photoViewSingleTap(*this);
    const fd::Weak<fd::Object> weak = weak_from_this();
    fd::Ref<BrowserPhoto> photo = photo_;
    ui::UIView::animateWithDuration(
        0.25, [this, target] { placeImageView(target); },
        [weak, photo](bool) {
            if (photo->srcImageView())
                photo->srcImageView()->setImage(photo->placeholder());
            auto self = std::static_pointer_cast<PhotoView>(weak.lock());
            if (!self)
                return;
            if (PhotoViewDelegate* d = self->photoViewDelegate())
                d->photoViewDidEndZoom(*self);
        });
}

void PhotoView::reset()
{
    if (!photo_)
        return;
    imageView_->setImage(photo_->capture());
    imageView_->setContentMode(ui::UIViewContentMode::ScaleToFill);
}

} // namespace tov
