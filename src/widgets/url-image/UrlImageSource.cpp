// The loader registrations of a URL image view or button.
#include "widgets/url-image/UrlImageSource.h"

#include "graphics/Image.h"
#include "widgets/url-image/UrlImageLoader.h"

namespace tov {

// Tracks the single URL a widget shows and keeps its loader registrations in step with it. Showing
// a new URL unregisters the observer from the old one before asking the loader, and the
// notification helpers then let the widget ignore results for a URL it has left.
fd::Ref<gfx::Image> UrlImageSource::show(const fd::Ref<fd::Object>& observer, std::optional<fd::URL> url,
                                         Forget forget)
{
    const auto& loader = UrlImageLoader::sharedImageLoader();
    if (url_) {
        // The old download itself is not cancelled. Unregistering first also keeps a repeated URL
        // from leaving the observer registered twice.
        loader->removeObserver(observer.get(), *url_);
        url_.reset();
    }
    if (!url)
        return nullptr;
    url_ = std::move(url);
    if (forget == Forget::AllUrls)
        loader->removeObserver(observer.get());
    return loader->imageForURL(url_, observer);
}

void UrlImageSource::cancel(const fd::Object* observer)
{
    if (!url_)
        return;
    const auto& loader = UrlImageLoader::sharedImageLoader();
    // url_ stays set, so the widget still reports the URL whose load it gave up.
    loader->cancelLoadForURL(*url_);
    loader->removeObserver(observer, *url_);
}

bool UrlImageSource::isCurrent(const fd::Notification& notification) const
{
    return url_ && notification.userInfo["imageURL"].text() == url_->absoluteString();
}

fd::Error UrlImageSource::error(const fd::Notification& notification)
{
    // A notification without an error box gives a default-constructed error.
    if (auto box = notification.userInfo["error"].objectAs<fd::ErrorBox>())
        return box->error();
    return {};
}

} // namespace tov
