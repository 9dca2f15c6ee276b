// An attachment panel with four buttons (picture, file, place, video) that
// tell its delegate; nothing in the chat opens it.
#pragma once

#include "uikit/UIView.h"

namespace tov::ui {
class UIButton;
}

namespace tov {

class VORTalkToolContainerView;

// Each callback has an empty body here, so a delegate overrides just the taps it handles.
class VORTalkToolContainerViewDelegate {
public:
    virtual ~VORTalkToolContainerViewDelegate() = default;
    virtual void talkToolTackPic(VORTalkToolContainerView&) {}
    virtual void talkToolTackFile(VORTalkToolContainerView&) {}
    virtual void talkToolTackPlace(VORTalkToolContainerView&) {}
    virtual void talkToolTackVedio(VORTalkToolContainerView&) {}
};

class VORTalkToolContainerView : public ui::UIView {
    TOV_UI_CLASS(VORTalkToolContainerView, ui::UIView)
public:
    VORTalkToolContainerView();
    static fd::Ref<VORTalkToolContainerView> newContainerView(const fd::Weak<VORTalkToolContainerViewDelegate>& owner);

    // Null when no delegate was set or it has gone. The lock ends with this call, so the pointer
    // holds only while someone else keeps the delegate alive.
    VORTalkToolContainerViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(fd::Weak<VORTalkToolContainerViewDelegate> delegate) { delegate_ = std::move(delegate); }
    // The four button references rely on the constructor having filled the fields below.
    ui::UIButton& btnPic() const { return *btnPic_; }
    ui::UIButton& btnFile() const { return *btnFile_; }
    ui::UIButton& btnPlace() const { return *btnPlace_; }
    ui::UIButton& btnVedio() const { return *btnVedio_; }

private:
    fd::Ref<ui::UIButton> btnPic_;
    fd::Ref<ui::UIButton> btnFile_;
    fd::Ref<ui::UIButton> btnPlace_;
    fd::Ref<ui::UIButton> btnVedio_;
    // Weak, so a screen that owns the panel and is also its delegate makes no ownership cycle.
    fd::Weak<VORTalkToolContainerViewDelegate> delegate_;
};

} // namespace tov
