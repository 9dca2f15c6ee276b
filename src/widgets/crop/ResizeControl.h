// An invisible 44 x 44 touch handle of the crop rectangle: a pan becomes a
// translation in whole points that the rectangle turns into its new frame.
#pragma once

#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIView.h"

#include <memory>

namespace tov {

class ResizeControl;

// The selector names keep the spelling they were given ("Conrol").
class ResizeControlDelegate {
public:
    virtual ~ResizeControlDelegate() = default;
    virtual void resizeConrolViewDidBeginResizing(ResizeControl& control) { (void)control; }
    virtual void resizeConrolViewDidResize(ResizeControl& control) { (void)control; }
    virtual void resizeConrolViewDidEndResizing(ResizeControl& control) { (void)control; }
};

class ResizeControl : public ui::UIView {
    TOV_UI_CLASS(ResizeControl, UIView)
public:
    static constexpr double kSize = 44;

    // Only the origin is taken: a handle is always 44 x 44.
    explicit ResizeControl(const ui::Rect& frame = {});

    std::shared_ptr<ResizeControlDelegate> delegate() const { return delegate_.lock(); }
    // Held weakly: the rectangle view owns its handles.
    void setDelegate(const std::shared_ptr<ResizeControlDelegate>& delegate) { delegate_ = delegate; }
    ui::Point startPoint() const { return startPoint_; }
    void setStartPoint(ui::Point point) { startPoint_ = point; }
    ui::Point translation() const { return translation_; }
    void setTranslation(ui::Point translation) { translation_ = translation; }

    // What the pan recogniser reports: its state and its translation in the superview.
    void handlePan(ui::UIGestureRecognizerState state, ui::Point translation);

private:
    std::weak_ptr<ResizeControlDelegate> delegate_;
    ui::Point startPoint_;
    ui::Point translation_;
};

} // namespace tov
