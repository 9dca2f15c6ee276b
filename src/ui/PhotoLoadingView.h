// What a photo page shows while its picture loads (the ring) or after the
// load failed (a line of text). It always covers the whole screen.
#pragma once

#include "uikit/UIView.h"

namespace tov::ui {
class UILabel;
}

namespace tov {

class PhotoProgressView;

// The text a page shows when its picture could not be loaded.
inline constexpr const char* kPhotoLoadFailedText = "图片加载失败";

class PhotoLoadingView : public ui::UIView {
    TOV_UI_CLASS(PhotoLoadingView, UIView)
public:
    PhotoLoadingView();

    // Keeps the screen's bounds, whatever frame it is given.
    void setFrame(const ui::Rect& frame) override;
    void showLoading();
    void showFailure();
    float progress() const { return progress_; }
    // At 1 or more the ring goes.
    void setProgress(float progress);

    PhotoProgressView* progressView() const { return progressView_.get(); }
    ui::UILabel* failureLabel() const { return failureLabel_.get(); }

private:
    fd::Ref<PhotoProgressView> progressView_;
    fd::Ref<ui::UILabel> failureLabel_;
    float progress_ = 0;
};

} // namespace tov
