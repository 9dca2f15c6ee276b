// The URL image view.
#include "widgets/url-image/UrlImageView.h"

#include "graphics/Image.h"

namespace tov {

// Shows a placeholder until the picture of its URL is there. Setting a URL either displays a
// cached picture and tells the delegate at once, or leaves the rest to the loader's notifications,
// which are dropped unless they concern the current URL.
UrlImageView::UrlImageView(fd::Ref<gfx::Image> placeholderImage, const std::shared_ptr<UrlImageViewDelegate>& delegate)
    : UIImageView(placeholderImage), placeholderImage_(std::move(placeholderImage)), delegate_(delegate)
{
}

UrlImageView::~UrlImageView()
{
    // Weak references to this view can no longer be locked here, so the registrations are found by
    // address.
    UrlImageLoader::sharedImageLoader()->removeObserver(this);
}

void UrlImageView::setImageURL(std::optional<fd::URL> url)
{
    TOV_ASSERT_MAIN();
    // Read before the URL is moved away in the next statement.
    const bool hasURL = url.has_value();
    auto image = source_.show(ref(), std::move(url), UrlImageSource::Forget::AllUrls);
    setImage(image ? image : placeholderImage_);
    if (!image || !hasURL)
        return;
    if (auto delegate = delegate_.lock())
        delegate->imageViewLoadedImage(*this);
}

void UrlImageView::cancelImageLoad()
{
    source_.cancel(this);
}

void UrlImageView::imageLoaderDidLoad(const fd::Notification& notification)
{
    if (!source_.isCurrent(notification))
        return;
    setImage(notification.userInfo["image"].objectAs<gfx::Image>());
    setNeedsDisplay();
    if (auto delegate = delegate_.lock())
        delegate->imageViewLoadedImage(*this);
}

void UrlImageView::imageLoaderDidFailToLoad(const fd::Notification& notification)
{
    if (!source_.isCurrent(notification))
        return;
    // The displayed image is left alone, so the placeholder set by setImageURL stays.
    if (auto delegate = delegate_.lock())
        delegate->imageViewFailedToLoadImage(*this, UrlImageSource::error(notification));
}

} // namespace tov
