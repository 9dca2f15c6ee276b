// The loading ring and the failure text of a photo page.
#include "ui/PhotoLoadingView.h"

#include "ui/PhotoProgressView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"

namespace tov {

using ui::Rect;
using ui::UIViewAutoresizing;

// Switches a photo page between a progress ring and a failure text, both made on first use and
// kept for later loads. showLoading and showFailure each take the other's view away before adding
// their own, so the two are not shown together. setProgress feeds the ring and takes it away at 1,
// after which only showLoading brings it back.
PhotoLoadingView::PhotoLoadingView() : UIView(ui::UIScreen::mainScreen().bounds())
{
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
}

void PhotoLoadingView::setFrame(const Rect&)
{
    UIView::setFrame(ui::UIScreen::mainScreen().bounds());
}

void PhotoLoadingView::showLoading()
{
    if (failureLabel_)
        failureLabel_->removeFromSuperview();
    if (!progressView_) {
        const Rect b = bounds();
        // Centres a 60 by 60 ring: in bounds of 320 by 480 its origin is 130, 210.
        progressView_ = fd::make<PhotoProgressView>(Rect{{b.midX() - 30, b.midY() - 30}, {60, 60}});
    }
    // A ring kept from an earlier load still stands at its last value, so it starts over here.
    progressView_->setProgress(0.0001f);
    addSubview(progressView_);
}

void PhotoLoadingView::showFailure()
{
    if (progressView_)
        progressView_->removeFromSuperview();
    if (!failureLabel_) {
        const Rect b = bounds();
        failureLabel_ = fd::make<ui::UILabel>(Rect{{0, b.midY() - 22}, {b.width(), 44}});
        failureLabel_->setTextAlignment(gfx::TextAlignment::Center);
        failureLabel_->setFont(gfx::Font::boldSystemFont(20));
        failureLabel_->setTextColor(ui::Color::white());
        failureLabel_->setBackgroundColor(ui::Color::clear());
        failureLabel_->setAutoresizingMask(UIViewAutoresizing::FlexibleTopMargin |
                                           UIViewAutoresizing::FlexibleLeftMargin |
                                           UIViewAutoresizing::FlexibleRightMargin);
        // A failed picture says so, rather than leaving the page blank.
        failureLabel_->setText(kPhotoLoadFailedText);
    }
    addSubview(failureLabel_);
}

void PhotoLoadingView::setProgress(float progress)
{
    progress_ = progress;
    // Before the first showLoading there is no ring, and the value is only stored.
    if (progressView_) {
        progressView_->setProgress(progress);
        if (progress >= 1.0f)
            progressView_->removeFromSuperview();
    }
}

} // namespace tov
