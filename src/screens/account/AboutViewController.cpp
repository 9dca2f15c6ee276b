// The about screen.
#include "screens/account/AboutViewController.h"

#include "core/image/Color.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/AppActions.h"
#include "screens/ScreenNav.h"
#include "uikit/NamedImages.h"
#include "uikit/UILabel.h"

namespace tov {

TOV_DEFINE_OBJECT(AboutViewController);

// Lays everything out at fixed positions in one 320 by 300 view, then hands that view to the
// scrolling base class as its content. The base class's own viewDidLoad() runs first.
void AboutViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    view().setBackgroundColor(Color::grey(0.95));
    showBackNav(*this, "软件信息");
    auto mainView = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 300}});
    auto name = fd::make<ui::UILabel>(ui::Rect{{0, 60}, {320, 30}});
    name->setText("家校通");
    name->setFont(gfx::Font::boldSystemFont(22));
    name->setTextAlignment(gfx::TextAlignment::Center);
    mainView->addSubview(name);
    // Kept in a field for lblVersion(), which is null until the view has loaded.
    lblVersion_ = fd::make<ui::UILabel>(ui::Rect{{0, 100}, {320, 24}});
    lblVersion_->setText("Version " + appRunningVersion());
    lblVersion_->setFont(gfx::Font::systemFont(15));
    lblVersion_->setTextColor(Color::grey(0.4));
    lblVersion_->setTextAlignment(gfx::TextAlignment::Center);
    mainView->addSubview(lblVersion_);
    // Margins of 20 on both sides fill the width: 20 + 280 + 20 = 320.
    auto note = fd::make<ui::UILabel>(ui::Rect{{20, 150}, {280, 60}});
    note->setText("家长、老师和学校之间的通知、考勤、空间与聊天");
    // Zero lifts the one-line limit, so the text wraps; the frame stays 60 high, and longer
    // wording needs a taller one.
    note->setNumberOfLines(0);
    note->setFont(gfx::Font::systemFont(14));
    note->setTextColor(Color::grey(0.5));
    note->setTextAlignment(gfx::TextAlignment::Center);
    mainView->addSubview(note);
    setMainSubView(mainView);
}

} // namespace tov
