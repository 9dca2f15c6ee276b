// The four-button attachment panel.
#include "screens/chat/VORTalkToolContainerView.h"

#include "uikit/UIButton.h"

namespace tov {

VORTalkToolContainerView::VORTalkToolContainerView() : UIView(ui::Rect{{0, 0}, {320, 80}})
{
    setBackgroundColor(ui::Color::grey(0.95));
    using Call = void (VORTalkToolContainerViewDelegate::*)(VORTalkToolContainerView&);
    // Button number index starts at x = 10 + 77.5 * index: each is 67.5 wide with a gap of 10
    // after it. Index 3 starts at 242.5 and ends at 310, which leaves the same margin of 10 on the
    // right of the 320-wide panel.
    auto make = [this](int index, const char* title, Call call) {
        auto button = fd::make<ui::UIButton>(ui::Rect{{10 + 77.5 * index, 10}, {67.5, 60}});
        button->setTitle(std::string(title), ui::UIControlState::Normal);
        button->setTitleColor(ui::Color::grey(0.3), ui::UIControlState::Normal);
        // The delegate is looked up at the tap, not when the button is made, so it may be set
        // later; with none alive the tap does nothing.
        button->addAction(
            [this, call](ui::UIControl&, const ui::UIEvent*) {
                if (auto* d = delegate())
                    (d->*call)(*this);
            },
            ui::UIControlEvents::TouchUpInside);
        addSubview(button);
        return button;
    };
    btnPic_ = make(0, "图片", &VORTalkToolContainerViewDelegate::talkToolTackPic);
    btnFile_ = make(1, "文件", &VORTalkToolContainerViewDelegate::talkToolTackFile);
    btnPlace_ = make(2, "位置", &VORTalkToolContainerViewDelegate::talkToolTackPlace);
    btnVedio_ = make(3, "视频", &VORTalkToolContainerViewDelegate::talkToolTackVedio);
}

fd::Ref<VORTalkToolContainerView> VORTalkToolContainerView::newContainerView(
    const fd::Weak<VORTalkToolContainerViewDelegate>& owner)
{
    auto view = fd::make<VORTalkToolContainerView>();
    view->setDelegate(owner);
    return view;
}

} // namespace tov
