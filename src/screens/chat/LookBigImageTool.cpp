// The chat's full-screen picture view.
#include "screens/chat/LookBigImageTool.h"

#include "core/image/VORImageUtil.h"
#include "foundation/RuntimeDefinition.h"
#include "storage/QMFileCache.h"
#include "ui/QMImageScroller.h"
#include "uikit/UIApplication.h"
#include "uikit/UIImageView.h"
#include "uikit/UIPageControl.h"
#include "uikit/UIWindow.h"

#include <algorithm>

namespace tov {

// Hands one picture between two views: an overlay on the key window that animates a copy of the
// tapped picture, and a pager presented over the given screen. LookBigImageTool keeps the overlay
// hidden, not removed, while the pager is up, so that closing can reuse it for the flight back.
// The pager holds the tool in `dismissImage` and reports the page it closed on, which the tool
// turns into the small picture to fly to. lookBigImage must therefore come before dismissBigImage,
// which does nothing without an overlay.
TOV_DEFINE_OBJECT(LookBigImageTool);
TOV_DEFINE_OBJECT(VORLookImageViewController);
TOV_DEFINE_OBJECT(SelectVedioTool);

bool LookBigImageTool::respondsTo(Operation operation) const
{
    return operation == Operation::LookBigImage || operation == Operation::DismissBigImage;
}

void LookBigImageTool::lookBigImage(const fd::Ref<ui::UIImageView>& imageView,
                                    const std::vector<fd::Ref<ui::UIImageView>>& smallImageViews,
                                    const std::vector<std::string>& bigImageUrls,
                                    const fd::Ref<ui::UIViewController>& controller)
{
    // The lists run in parallel: picture i has its large URL at i, so unequal lengths would make
    // the index found below unusable for the URLs.
    if (smallImageViews.empty() || smallImageViews.size() != bigImageUrls.size() || !imageView || !controller)
        return;
    // Matched by reference, not by picture: the tapped view itself must be in the list.
    const auto at = std::find(smallImageViews.begin(), smallImageViews.end(), imageView);
    if (at == smallImageViews.end())
        return;
    const auto index = static_cast<std::size_t>(at - smallImageViews.begin());
    auto* window = ui::UIApplication::sharedApplication().keyWindow();
    if (!window)
        return;
    viewController_ = controller;
    smallImages_ = smallImageViews;
    bigUrls_ = bigImageUrls;
    currentImageView_ = imageView;
    backView_ = fd::make<ui::UIView>(window->bounds());
    backView_->setBackgroundColor(ui::Color::clear());
    window->addSubview(backView_);
    // Starts exactly over the tapped picture, its bounds converted to the overlay's coordinates.
    tempImageView_ = fd::make<ui::UIImageView>(imageView->convertRectToView(imageView->bounds(), backView_.get()));
    tempImageView_->setImage(imageView->image());
    tempImageView_->setContentMode(ui::UIViewContentMode::ScaleAspectFill);
    tempImageView_->setClipsToBounds(true);
    backView_->addSubview(tempImageView_);
    fd::Ref<gfx::Image> big = QMFileCache::shareCache()->getImageFromCache(bigImageUrls[index]);
    // Only the size is taken from this picture, to work out where the flight ends; the copy goes
    // on showing the small one. Without either picture the target is the whole overlay.
    const fd::Ref<gfx::Image>& shown = big ? big : imageView->image();
    const ui::Rect target = shown ? VORImageUtil::frameForImageView(shown->size(), backView_->bounds()) : backView_->bounds();
    // Captured by the completion, so the tool lives until the zoom ends even if its owner lets go
    // of it.
    auto self = std::static_pointer_cast<LookBigImageTool>(shared_from_this());
    auto back = backView_;
    auto temp = tempImageView_;
    ui::UIView::animateWithDuration(
        kZoomSeconds, 0, ui::UIViewAnimationOptions::CurveEaseOut,
        [back, temp, target] {
            back->setBackgroundColor(ui::Color::black());
            temp->setFrame(target);
        },
        [self, index](bool) {
            auto screen = self->viewController_.lock();
            if (!screen)
                return;
            self->backView_->setHidden(true);
            auto pager = fd::make<VORLookImageViewController>();
            pager->smallImages = self->smallImages_;
            pager->bigUrls = self->bigUrls_;
            pager->currentIndex = static_cast<unsigned>(index);
            pager->dismissImage = self;
            // Not animated, since the zoom has already filled the screen.
            screen->presentViewController(pager, false);
        });
}

void LookBigImageTool::dismissBigImage(const fd::Ref<ui::UIImageView>& imageView, ui::UIViewController&,
                                       std::size_t index)
{
    if (!backView_ || !tempImageView_)
        return;
    backView_->setHidden(false);
    // Null when the closing page was never built; the copy then keeps the picture and frame it had
    // after the zoom in.
    if (imageView) {
        tempImageView_->setFrame(imageView->convertRectToView(imageView->bounds(), backView_.get()));
        tempImageView_->setImage(imageView->image());
    }
    // The index is the page closed on, not the one opened. Opened at 0 and closed on page 2 of
    // three, the copy flies to the third small picture; an index past the end leaves it in place
    // while the black fades.
    ui::Rect home = tempImageView_->frame();
    if (index < smallImages_.size())
        home = smallImages_[index]->convertRectToView(smallImages_[index]->bounds(), backView_.get());
    auto back = backView_;
    auto temp = tempImageView_;
    ui::UIView::animateWithDuration(
        kZoomSeconds, 0, ui::UIViewAnimationOptions::CurveEaseOut,
        [back, temp, home] {
            back->setBackgroundColor(ui::Color::clear());
            temp->setFrame(home);
        },
        [back](bool) { back->removeFromSuperview(); });
}

void VORLookImageViewController::viewDidLoad()
{
    VORBaseViewController::viewDidLoad();
    // Leaves `pageView_` null on unusable input, which dismissBigImage reads as page 0.
    if (bigUrls.empty() || bigUrls.size() != smallImages.size() || currentIndex >= bigUrls.size())
        return;
    view().setBackgroundColor(ui::Color::black());
    pageView_ = PagePhotosView::initWithFrame(view().bounds(),
                                              std::static_pointer_cast<VORLookImageViewController>(shared_from_this()));
    pageView_->setBackgroundColor(ui::Color::black());
    view().addSubview(pageView_);
    pageView_->turnToPage(currentIndex);
}

int VORLookImageViewController::numberOfPages()
{
    return static_cast<int>(bigUrls.size());
}

// Builds a page when it is first asked for and keeps it, so a page returned to is the same
// scroller, and dismissBigImage can find the picture on it.
fd::Ref<ui::UIView> VORLookImageViewController::imageAtIndex(int page)
{
    if (page < 0 || static_cast<std::size_t>(page) >= bigUrls.size())
        return nullptr;
    // Makes one null slot a page on the first call; with the same URL count, later calls change
    // nothing.
    pages_.resize(bigUrls.size());
    auto& made = pages_[static_cast<std::size_t>(page)];
    if (made)
        return made;
    auto scroller = QMImageScroller::initWithFrame(view().bounds());
    scroller->setImageWithURL(bigUrls[static_cast<std::size_t>(page)], smallImages[static_cast<std::size_t>(page)]);
    scroller->setTarget(std::static_pointer_cast<VORLookImageViewController>(shared_from_this()));
    // Takes the pager as its argument instead of capturing it, so the action itself holds no
    // reference back to the owner of `pages_`.
    scroller->setTapOnceAction([](fd::Object& target, ui::UIImageView&) {
        static_cast<VORLookImageViewController&>(target).dismissBigImage();
    });
    made = scroller;
    return made;
}

void VORLookImageViewController::pageChange(int page)
{
    // The cast holds because imageAtIndex alone fills `pages_`, and only with QMImageScroller.
    if (page >= 0 && static_cast<std::size_t>(page) < pages_.size() && pages_[static_cast<std::size_t>(page)])
        static_cast<QMImageScroller&>(*pages_[static_cast<std::size_t>(page)]).reset();
}

void VORLookImageViewController::dismissBigImage()
{
    // Keeps the pager alive until the completion has read its page, as the dismissal may drop the
    // last other reference.
    auto self = std::static_pointer_cast<VORLookImageViewController>(shared_from_this());
    dismissViewControllerAnimated(false, [self] {
        const int page = self->pageView_ ? self->pageView_->pageControl().currentPage() : 0;
        fd::Ref<ui::UIImageView> shown;
        if (page >= 0 && static_cast<std::size_t>(page) < self->pages_.size() && self->pages_[static_cast<std::size_t>(page)]) {
            auto& scroller = static_cast<QMImageScroller&>(*self->pages_[static_cast<std::size_t>(page)]);
            shown = std::static_pointer_cast<ui::UIImageView>(scroller.imageView().ref());
        }
        // A negative page is raised to 0 first; cast directly, -1 would become a huge index.
        if (self->dismissImage)
            self->dismissImage->dismissBigImage(shown, *self, static_cast<std::size_t>(std::max(page, 0)));
    });
}

} // namespace tov
