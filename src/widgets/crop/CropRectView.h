// The crop rectangle: a border, a thirds grid (and optionally ninths) and
// eight handles, one centred on each corner and one along each side. A
// handle's drag gives the rectangle a new frame, at least 88 x 88, with an
// optional locked aspect ratio. Only the handles take touches.
#pragma once

#include "widgets/crop/ResizeControl.h"

#include <memory>

namespace tov {

class CropRectView;

class CropRectViewDelegate {
public:
    virtual ~CropRectViewDelegate() = default;
    virtual void cropRectViewDidBeginEditing(CropRectView& view) { (void)view; }
    virtual void cropRectViewEditingChanged(CropRectView& view) { (void)view; }
    virtual void cropRectViewDidEndEditing(CropRectView& view) { (void)view; }
};

class CropRectView : public ui::UIView, public ResizeControlDelegate {
    TOV_UI_CLASS(CropRectView, UIView)
public:
    // The handles need the view as their delegate: make it through here.
    static fd::Ref<CropRectView> initWithFrame(const ui::Rect& frame);
    explicit CropRectView(const ui::Rect& frame);

    std::shared_ptr<CropRectViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<CropRectViewDelegate>& delegate) { delegate_ = delegate; }
    bool showsGridMajor() const { return showsGridMajor_; }
    void setShowsGridMajor(bool shows);
    bool showsGridMinor() const { return showsGridMinor_; }
    void setShowsGridMinor(bool shows);
    bool keepingAspectRatio() const { return keepingAspectRatio_; }
    // On: the ratio becomes the short side over the long side of the bounds now.
    void setKeepingAspectRatio(bool keeping);
    double fixedAspectRatio() const { return fixedAspectRatio_; }
    void setFixedAspectRatio(double ratio) { fixedAspectRatio_ = ratio; }
    const ui::Rect& initialRect() const { return initialRect_; }

    ResizeControl& topLeftCornerView() const { return *handles_[0]; }
    ResizeControl& topRightCornerView() const { return *handles_[1]; }
    ResizeControl& bottomLeftCornerView() const { return *handles_[2]; }
    ResizeControl& bottomRightCornerView() const { return *handles_[3]; }
    ResizeControl& topEdgeView() const { return *handles_[4]; }
    ResizeControl& leftEdgeView() const { return *handles_[5]; }
    ResizeControl& bottomEdgeView() const { return *handles_[6]; }
    ResizeControl& rightEdgeView() const { return *handles_[7]; }

    // The frame the view takes for that handle's translation.
    ui::Rect cropRectMakeWithResizeControlView(const ResizeControl& control) const;
    ui::Rect constrainedRectWithRectBasisOfWidth(const ui::Rect& rect, double aspectRatio) const;
    ui::Rect constrainedRectWithRectBasisOfHeight(const ui::Rect& rect, double aspectRatio) const;

    ui::UIView* hitTest(ui::Point point, const ui::UIEvent* event) override;
    void layoutSubviews() override;
    void drawRect(const ui::Rect& rect, gfx::Context& context) override;

    void resizeConrolViewDidBeginResizing(ResizeControl& control) override;
    void resizeConrolViewDidResize(ResizeControl& control) override;
    void resizeConrolViewDidEndResizing(ResizeControl& control) override;

private:
    std::weak_ptr<CropRectViewDelegate> delegate_;
    fd::Ref<ResizeControl> handles_[8];
    ui::Rect initialRect_;
    double fixedAspectRatio_ = 0;
    bool showsGridMajor_ = true;
    bool showsGridMinor_ = false;
    bool keepingAspectRatio_ = false;
};

} // namespace tov
