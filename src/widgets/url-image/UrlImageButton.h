// A button whose normal-state image comes from a URL through the shared
// loader, with a placeholder meanwhile. Unlike the image view it tells its
// delegate (held weakly) only of pictures that had to be downloaded.
#pragma once

#include "foundation/URL.h"
#include "uikit/UIButton.h"
#include "widgets/url-image/UrlImageLoader.h"
#include "widgets/url-image/UrlImageSource.h"

#include <memory>
#include <optional>

namespace tov {

class UrlImageButton;

class UrlImageButtonDelegate {
public:
    virtual ~UrlImageButtonDelegate() = default;
    virtual void imageButtonLoadedImage(UrlImageButton& button) { (void)button; }
    virtual void imageButtonFailedToLoadImage(UrlImageButton& button, const fd::Error& error)
    {
        (void)button, (void)error;
    }
};

class UrlImageButton : public ui::UIButton, public UrlImageLoaderObserver {
    TOV_UI_CLASS(UrlImageButton, UIButton)
public:
    explicit UrlImageButton(fd::Ref<gfx::Image> placeholderImage,
                            const std::shared_ptr<UrlImageButtonDelegate>& delegate = nullptr);
    ~UrlImageButton() override;

    const std::optional<fd::URL>& imageURL() const { return source_.url(); }
    void setImageURL(std::optional<fd::URL> url);
    const fd::Ref<gfx::Image>& placeholderImage() const { return placeholderImage_; }
    void setPlaceholderImage(fd::Ref<gfx::Image> image) { placeholderImage_ = std::move(image); }
    std::shared_ptr<UrlImageButtonDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UrlImageButtonDelegate>& delegate) { delegate_ = delegate; }
    void cancelImageLoad();

    void imageLoaderDidLoad(const fd::Notification& notification) override;
    void imageLoaderDidFailToLoad(const fd::Notification& notification) override;

private:
    UrlImageSource source_;
    fd::Ref<gfx::Image> placeholderImage_;
    std::weak_ptr<UrlImageButtonDelegate> delegate_;
};

} // namespace tov
