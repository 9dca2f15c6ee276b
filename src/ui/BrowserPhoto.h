// One picture of the photo browser: the full image's URL, the thumbnail's
// image view it opens from and closes onto, and what the browser learns of
// it (the loaded image, whether it has been saved).
#pragma once

#include "uikit/UIImageView.h"

#include <string>

namespace tov {

class BrowserPhoto : public fd::Object {
public:
    const std::string& url() const { return url_; }
    void setUrl(std::string url) { url_ = std::move(url); }
    const fd::Ref<gfx::Image>& image() const { return image_; }
    void setImage(fd::Ref<gfx::Image> image) { image_ = std::move(image); }
    const fd::Ref<ui::UIImageView>& srcImageView() const { return srcImageView_; }
    // Takes the thumbnail's image as placeholder and, when the view clips
    // to its bounds, a capture of it.
    void setSrcImageView(fd::Ref<ui::UIImageView> view);
    const fd::Ref<gfx::Image>& placeholder() const { return placeholder_; }
    const fd::Ref<gfx::Image>& capture() const { return capture_; }
    bool firstShow() const { return firstShow_; }
    void setFirstShow(bool first) { firstShow_ = first; }
    bool save() const { return save_; }
    void setSave(bool saved) { save_ = saved; }
    int index() const { return index_; }
    void setIndex(int index) { index_ = index; }

    // The view's bounds drawn opaque at the screen's scale.
    static fd::Ref<gfx::Image> capture(ui::UIView& view);

    std::string className() const override { return "BrowserPhoto"; }

private:
    std::string url_;
    fd::Ref<gfx::Image> image_;
    fd::Ref<ui::UIImageView> srcImageView_;
    fd::Ref<gfx::Image> placeholder_;
    fd::Ref<gfx::Image> capture_;
    bool firstShow_ = false;
    bool save_ = false;
    int index_ = 0;
};

} // namespace tov
