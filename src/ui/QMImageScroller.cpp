// The zoomable viewer: loading through the file cache, fitting, corner zoom, sheet.
#include "ui/QMImageScroller.h"

#include "core/api/QandeliOSUtil.h"
#include "core/image/VORImageUtil.h"
#include "storage/QMFileCache.h"
#include "storage/QMImageDownloader.h"
#include "ui/PhotoAlbum.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIApplication.h"
#include "uikit/UILongPressGestureRecognizer.h"
#include "uikit/UITapGestureRecognizer.h"
#include "uikit/UIViewController.h"
#include "uikit/UIViewLoad.h"
#include "uikit/UIWindow.h"

namespace tov {

using ui::Rect;

// Wires one image view into a scroll view that acts as its own zoom and sheet delegate. A picture
// comes in through setImage, or through setImageWithURL, which tries the cache and otherwise shows
// the small image until fullImageArrived swaps in the loaded one; both ways end in
// setImageFrameAndContentSize for the placing. A double tap stores a corner in region_, and the
// end of the zoom scrolls to it and clears it. Objects must come from the two factories: setUp
// needs a shared owner for ref(), and the other methods use imageView_ without a null check.
fd::Ref<QMImageScroller> QMImageScroller::initWithFrame(const Rect& frame)
{
    auto scroller = fd::make<QMImageScroller>(frame);
    scroller->setUp();
    return scroller;
}

fd::Ref<QMImageScroller> QMImageScroller::initWithImage(fd::Ref<gfx::Image> image, const Rect& frame)
{
    auto scroller = initWithFrame(frame);
    scroller->setImage(std::move(image));
    return scroller;
}

QMImageScroller::QMImageScroller(const Rect& frame) : UIScrollView(frame) {}

// The load is tied to the image view, so it is cancelled through it. A scroller built by the bare
// constructor has no image view, hence the check.
QMImageScroller::~QMImageScroller()
{
    if (imageView_)
        ui::UIViewLoad::cancel(imageView_);
}

void QMImageScroller::setUp()
{
    imageView_ = fd::make<ui::UIImageView>(bounds());
    addSubview(imageView_);
    auto self = std::static_pointer_cast<QMImageScroller>(ref());
    auto once = fd::make<ui::UITapGestureRecognizer>();
    once->addTarget(self, &QMImageScroller::imageTapOnceAction);
    auto twice = fd::make<ui::UITapGestureRecognizer>();
    twice->setNumberOfTapsRequired(2);
    twice->addTarget(self, &QMImageScroller::imageTapTwoAction);
    // The single tap waits until the double tap has failed; without this, the first tap of a
    // double tap would also reach the owner.
    once->requireGestureRecognizerToFail(twice);
    addGestureRecognizer(once);
    addGestureRecognizer(twice);
    imageView_->setUserInteractionEnabled(true);
    imageView_->setContentMode(ui::UIViewContentMode::ScaleAspectFill);
    imageView_->setClipsToBounds(true);
    imageView_->setAutoresizingMask(ui::UIViewAutoresizing::None);
    // The content starts as large as the frame. setImageFrameAndContentSize centres the picture in
    // this size, so it has to be set before the first picture comes.
    setContentSize(frame().size);
    setDelegate(fd::weakAs<ui::UIScrollViewDelegate>(this));
    setMinimumZoomScale(kMinimumZoom);
    setMaximumZoomScale(kMaximumZoom);
}

void QMImageScroller::addLongPress()
{
    // One recogniser per viewer, however many pictures it shows.
    if (longPress_)
        return;
    longPress_ = fd::make<ui::UILongPressGestureRecognizer>();
    longPress_->addTarget(std::static_pointer_cast<QMImageScroller>(ref()), &QMImageScroller::longPressAction);
    addGestureRecognizer(longPress_);
}

// A null image clears the picture and leaves the image view's frame as it was, because the fitting
// returns early; the long press is added all the same, and the save action checks for the missing
// picture itself.
void QMImageScroller::setImage(fd::Ref<gfx::Image> image)
{
    imageView_->setImage(std::move(image));
    setImageFrameAndContentSize();
    imageView_->setUserInteractionEnabled(true);
    addLongPress();
}

void QMImageScroller::setImageWithURL(const std::string& url, const fd::Ref<ui::UIImageView>& smallImageView)
{
    setImageWithURL(url, smallImageView ? smallImageView->image() : nullptr);
}

void QMImageScroller::setImageWithURL(const std::string& url, fd::Ref<gfx::Image> smallImage)
{
    const auto cache = QMFileCache::shareCache();
    // Memory is asked first and the disk only on a miss. A hit from either is shown within this
    // call, with no spinner and no download.
    fd::Ref<gfx::Image> cached = cache->getImageFromMemory(url).objectAs<gfx::Image>();
    if (!cached)
        cached = cache->getImageFromDisk(url);
    if (cached) {
        stopIndicator();
        setImage(cached);
        return;
    }
    imageView_->setImage(std::move(smallImage));
    setImageFrameAndContentSize();
    // The image view takes no touches while only the small image is there; the end of
    // fullImageArrived's animation turns them on again.
    imageView_->setUserInteractionEnabled(false);
    // A spinner left from a load still running is used again, so a second URL does not stack
    // another one on top.
    if (!indicator_) {
        indicator_ = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::White);
        indicator_->setFrame({{0, 0}, {20, 20}});
        addSubview(indicator_);
    }
    indicator_->setCenter({bounds().midX(), bounds().midY()});
    indicator_->startAnimating();

    const ui::UIViewLoad load = ui::UIViewLoad::start(imageView_);
    const fd::Weak<fd::Object> weak = weak_from_this();
    auto operation = QMImageDownloader::shareDownLoader()->downloadImageWithURL(
        std::string_view(url), nullptr,
        [load, weak](const fd::Ref<gfx::Image>& image, const fd::Value&, const std::optional<fd::Error>&, bool finished,
                     int source) {
            // Unfinished deliveries that name a source are dropped. A finished one goes on, and so
            // does one whose source is QMImageSourceNothing, even with a null image, so that
            // fullImageArrived can stop the spinner.
            if (!finished && source != QMImageSourceNothing)
                return;
            load.onMain(
                [weak, image](const fd::Ref<ui::UIView>&) {
                    // Only a weak reference travels with the download, so a viewer closed in the
                    // meantime is not kept alive, and the late picture is ignored.
                    if (auto self = std::static_pointer_cast<QMImageScroller>(weak.lock()))
                        self->fullImageArrived(image);
                },
                ui::UIViewLoad::Ending::Yes);
        },
        QMImageCacheDiskAndMemory);
    // The cancel closure holds the operation, which lets the destructor's cancel on the image view
    // reach the download. No operation means there is nothing to cancel.
    if (operation)
        load.keep(operation, [operation] { operation->cancel(); });
}

void QMImageScroller::fullImageArrived(const fd::Ref<gfx::Image>& image)
{
    // Whatever the end, the spinner stops: a failed load leaves the small image without it.
    stopIndicator();
    if (!image)
        return;
    imageView_->setImage(image);
    // The animation moves the image view from the small image's frame to the full one's. Its
    // completion comes later, when the viewer may be gone, so it checks a weak reference before it
    // enables touches and the long press.
    const fd::Weak<fd::Object> weak = weak_from_this();
    ui::UIView::animateWithDuration(
        0.3, 0, ui::UIViewAnimationOptions::CurveEaseOut, [this] { setImageFrameAndContentSize(); },
        [weak](bool) {
            if (auto self = std::static_pointer_cast<QMImageScroller>(weak.lock())) {
                self->imageView_->setUserInteractionEnabled(true);
                self->addLongPress();
            }
        });
}

void QMImageScroller::stopIndicator()
{
    if (!indicator_)
        return;
    indicator_->stopAnimating();
    indicator_->removeFromSuperview();
    indicator_.reset();
}

// Half the spare room on each axis, or 0 where the content is at least as large as the view. With
// bounds 320 wide, content of 200 gives 60 and content of 800 gives 0.
ui::Point QMImageScroller::centredOffset() const
{
    const ui::Size b = bounds().size, content = contentSize();
    return {b.width > content.width ? (b.width - content.width) / 2 : 0,
            b.height > content.height ? (b.height - content.height) / 2 : 0};
}

// Sets only the image view's frame; the content size is read, not changed. With a 320 x 480 frame
// and content of the same size, a picture fitted to 320 x 240 has its centre at (160, 240) and its
// origin at (0, 120). Without an image nothing moves.
void QMImageScroller::setImageFrameAndContentSize()
{
    const fd::Ref<gfx::Image>& image = imageView_->image();
    if (!image)
        return;
    const Rect fitted = VORImageUtil::frameForImageView(image->size(), frame());
    const ui::Point offset = centredOffset();
    const ui::Size content = contentSize();
    const ui::Point centre{offset.x + content.width / 2, offset.y + content.height / 2};
    imageView_->setFrame({{centre.x - fitted.width() / 2, centre.y - fitted.height() / 2}, fitted.size});
}

void QMImageScroller::reset()
{
    setZoomScale(1.0, true);
    setImageFrameAndContentSize();
}

ui::UIView* QMImageScroller::viewForZoomingInScrollView(ui::UIScrollView&)
{
    return imageView_.get();
}

void QMImageScroller::scrollViewWillBeginZooming(ui::UIScrollView&, ui::UIView*)
{
    // Zooming works on the picture's own size.
    setContentSize(imageView_->frame().size);
}

// Keeps the picture centred at each zoom step: content of 800 in a 320 view puts the centre at
// 400, content of 200 puts it at 60 + 100 = 160.
void QMImageScroller::scrollViewDidZoom(ui::UIScrollView&)
{
    const ui::Point offset = centredOffset();
    const ui::Size content = contentSize();
    imageView_->setCenter({offset.x + content.width / 2, offset.y + content.height / 2});
}

void QMImageScroller::scrollViewDidEndZooming(ui::UIScrollView&, ui::UIView*, double)
{
    // The target is a rectangle of the frame's size lying in the chosen corner of the content. For
    // a 320 x 480 frame and 800 x 1200 content, BottomRight gives the origin (480, 720). Middle
    // and RegionNone set no corner, so the offset stays.
    const ui::Size f = frame().size, content = contentSize();
    std::optional<ui::Point> corner;
    switch (region_) {
    case TopLeft: corner = ui::Point{0, 0}; break;
    case BottomLeft: corner = ui::Point{0, content.height - f.height}; break;
    case TopRight: corner = ui::Point{content.width - f.width, 0}; break;
    case BottomRight: corner = ui::Point{content.width - f.width, content.height - f.height}; break;
    default: break;
    }
    if (corner)
        scrollRectToVisible({*corner, f}, true);
    // Cleared after one use; otherwise the next pinch would end with a jump to the corner of an
    // old double tap.
    region_ = RegionNone;
}

int QMImageScroller::getLocationRegion(ui::Point point) const
{
    // Measured in the superview's coordinates when there is one, so that the scrolled distance
    // does not count, and compared with the frame's size.
    const ui::Point p = superview() ? convertPointToView(point, superview()) : point;
    const double w = frame().width(), h = frame().height();
    // A corner needs both coordinates in the outer sixth, limits excluded. In a 300 x 600 frame
    // the limits are 50 and 250 across, 100 and 500 down: (40, 90) is TopLeft, (260, 520) is
    // BottomRight, and (40, 300) is Middle.
    if (p.x < w / 6) {
        if (p.y < h / 6)
            return TopLeft;
        if (p.y > 5 * h / 6)
            return BottomLeft;
    } else if (p.x > 5 * w / 6) {
        if (p.y < h / 6)
            return TopRight;
        if (p.y > 5 * h / 6)
            return BottomRight;
    }
    return Middle;
}

void QMImageScroller::imageTapTwoAction(ui::UIGestureRecognizer& recognizer)
{
    // max_ makes the double tap a toggle: the second one goes back to scale 1.0 and fits the
    // picture again, with no corner involved.
    if (max_) {
        setZoomScale(1.0, true);
        setImageFrameAndContentSize();
        max_ = false;
        return;
    }
    setContentSize(imageView_->frame().size);
    setZoomScale(kDoubleTapZoom, true);
    // scrollViewDidEndZooming reads this value, so it has to be stored before the animated zoom
    // reports its end.
    region_ = getLocationRegion(recognizer.locationInView(this));
    max_ = true;
}

void QMImageScroller::imageTapOnceAction(ui::UIGestureRecognizer& recognizer)
{
    auto* tap = dynamic_cast<ui::UITapGestureRecognizer*>(&recognizer);
    // The lock holds the receiver for the length of the call. Once the receiver is gone, or when
    // no action is set, the tap does nothing.
    fd::Ref<fd::Object> receiver = target_.lock();
    if (tap && tap->numberOfTapsRequired() == 1 && tapOnceAction_ && receiver)
        tapOnceAction_(*receiver, *imageView_);
}

void QMImageScroller::longPressAction(ui::UIGestureRecognizer& recognizer)
{
    // A long press reports further states as the finger moves and lifts; only the first may open a
    // sheet, or one press would open several.
    if (recognizer.state() != ui::UIGestureRecognizerState::Began)
        return;
    std::vector<std::string> buttons{kSaveButtonTitle};
    if (controller())
        buttons.push_back("分享到");
    auto sheet = fd::make<ui::UIActionSheet>("", fd::weakAs<ui::UIActionSheetDelegate>(this), "取消", std::nullopt,
                                             buttons);
    if (ui::UIWindow* window = ui::UIApplication::sharedApplication().keyWindow())
        sheet->showInView(*window);
}

void QMImageScroller::clickedButtonAtIndex(ui::UIActionSheet& sheet, int index)
{
    // Sharing has no service on this device: that button only closes the sheet.
    if (sheet.buttonTitleAtIndex(index) != kSaveButtonTitle || !imageView_->image())
        return;
    // The album answers later; if the viewer has gone by then, no message is shown.
    const fd::Weak<fd::Object> weak = weak_from_this();
    UIImageWriteToSavedPhotosAlbum(imageView_->image(), [weak](const std::optional<fd::Error>& error) {
        if (auto self = std::static_pointer_cast<QMImageScroller>(weak.lock()))
            self->didFinishSaving(error);
    });
}

void QMImageScroller::didFinishSaving(const std::optional<fd::Error>& error)
{
    // A message of the shared HUD: read for its whole time.
    QandeliOSUtil::showTextHUD(error ? "图片保存失败" : "图片保存成功", ref());
}

} // namespace tov
