// The URL image button.
#include "widgets/url-image/UrlImageButton.h"

#include "graphics/Image.h"

namespace tov {

// Shows the placeholder until a picture for the URL is there. setImageURL takes a picture that
// source_ has at once; otherwise the loader's callbacks bring the picture or the error later, and
// both drop notifications that source_ does not count as current.
UrlImageButton::UrlImageButton(fd::Ref<gfx::Image> placeholderImage,
                               const std::shared_ptr<UrlImageButtonDelegate>& delegate)
    : placeholderImage_(std::move(placeholderImage)), delegate_(delegate)
{
    setImage(placeholderImage_, ui::UIControlState::Normal);
}

UrlImageButton::~UrlImageButton()
{
    UrlImageLoader::sharedImageLoader()->removeObserver(this);
}

void UrlImageButton::setImageURL(std::optional<fd::URL> url)
{
    TOV_ASSERT_MAIN();
    // A picture found at once is shown without telling the delegate.
    auto image = source_.show(ref(), std::move(url), UrlImageSource::Forget::PreviousUrl);
    setImage(image ? image : placeholderImage_, ui::UIControlState::Normal);
}

void UrlImageButton::cancelImageLoad()
{
    source_.cancel(this);
}

void UrlImageButton::imageLoaderDidLoad(const fd::Notification& notification)
{
    if (!source_.isCurrent(notification))
        return;
    setImage(notification.userInfo["image"].objectAs<gfx::Image>(), ui::UIControlState::Normal);
    setNeedsDisplay();
    // Told last, so the delegate finds the new picture already set on the button.
    if (auto delegate = delegate_.lock())
        delegate->imageButtonLoadedImage(*this);
}

void UrlImageButton::imageLoaderDidFailToLoad(const fd::Notification& notification)
{
    if (!source_.isCurrent(notification))
        return;
    // A failure leaves the button's image as it is.
    if (auto delegate = delegate_.lock())
        delegate->imageButtonFailedToLoadImage(*this, UrlImageSource::error(notification));
}

} // namespace tov
