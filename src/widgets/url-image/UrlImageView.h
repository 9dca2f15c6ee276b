// An image view that shows a placeholder, asks the shared loader for the
// picture of its URL and swaps it in when it arrives (only for the URL it
// shows now). Its delegate is held weakly.
#pragma once

#include "foundation/URL.h"
#include "uikit/UIImageView.h"
#include "widgets/url-image/UrlImageLoader.h"
#include "widgets/url-image/UrlImageSource.h"

#include <memory>
#include <optional>

namespace tov {

class UrlImageView;

class UrlImageViewDelegate {
public:
    virtual ~UrlImageViewDelegate() = default;
    virtual void imageViewLoadedImage(UrlImageView& view) { (void)view; }
    virtual void imageViewFailedToLoadImage(UrlImageView& view, const fd::Error& error) { (void)view, (void)error; }
};

class UrlImageView : public ui::UIImageView, public UrlImageLoaderObserver {
    TOV_UI_CLASS(UrlImageView, UIImageView)
public:
    explicit UrlImageView(fd::Ref<gfx::Image> placeholderImage,
                          const std::shared_ptr<UrlImageViewDelegate>& delegate = nullptr);
    ~UrlImageView() override;

    const std::optional<fd::URL>& imageURL() const { return source_.url(); }
    void setImageURL(std::optional<fd::URL> url);
    const fd::Ref<gfx::Image>& placeholderImage() const { return placeholderImage_; }
    void setPlaceholderImage(fd::Ref<gfx::Image> image) { placeholderImage_ = std::move(image); }
    std::shared_ptr<UrlImageViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UrlImageViewDelegate>& delegate) { delegate_ = delegate; }
    void cancelImageLoad();

    void imageLoaderDidLoad(const fd::Notification& notification) override;
    void imageLoaderDidFailToLoad(const fd::Notification& notification) override;

private:
    UrlImageSource source_;
    fd::Ref<gfx::Image> placeholderImage_;
    std::weak_ptr<UrlImageViewDelegate> delegate_;
};

} // namespace tov
