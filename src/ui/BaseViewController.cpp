// The school-side base screen.
#include "ui/BaseViewController.h"

#include "analytics/MobileAnalytics.h"
#include "core/Tool.h"
#include "core/session/UserSessionManager.h"
#include "foundation/Log.h"
#include "foundation/RuntimeDefinition.h"
#include "graphics/TextMeasurer.h"
#include "model/user/UserLoginResponse.h"
#include "uikit/NamedImages.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBarItem.h"

namespace tov {

// Gives the screens a common look, navigation bar buttons, page statistics and a check for a
// changed user. viewDidLoad sets the bar's look and the back button, then calls InitView for the
// subclass's own views. Appearing and disappearing report the start and end of a page view under
// pageName(). The navigation helpers replace the bar items of this screen, with their actions tied
// to a weak target.
TOV_DEFINE_OBJECT(BaseViewController);

BaseViewController::BaseViewController() = default;

void BaseViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // The appearance object is shared, so this background is meant for navigation bars in general
    // and not just this screen's.
    ui::UINavigationBar::appearance().backgroundImage = Tool::imageWithColor(Tool::StringToRGBColor("#009be6"));
    auto back = fd::make<ui::UIBarButtonItem>(std::string(), ui::UIBarButtonItemStyle::Bordered);
    back->setBackButtonBackgroundImage(ui::NamedImages::named("nv_left"), ui::UIControlState::Normal);
    // The back item belongs to the screen it leads to: it shows on screens pushed on top of this
    // one.
    navigationItem().setBackBarButtonItem(back);
    // Runs before the layout settings and the background colour below, so a background set in
    // InitView is replaced.
    InitView();
    if (!ViewControllerBase::systemVersionBelow(7.0)) {
        setEdgesForExtendedLayout(ui::UIRectEdge::None);
        setExtendedLayoutIncludesOpaqueBars(true);
    }
    view().setBackgroundColor(ui::Color::rgb(226 / 255.0, 237 / 255.0, 246 / 255.0));
}

// Used for both the start and the end of a page view, so an override should return the same name
// at both moments for the two to pair up.
std::string BaseViewController::pageName()
{
    return tabBarItem().title().value_or("(null)");
}

void BaseViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    MobileAnalytics::defaultStat()->pageviewStartWithName(pageName());
}

void BaseViewController::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
    MobileAnalytics::defaultStat()->pageviewEndWithName(pageName());
}

void BaseViewController::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    // Stays set until the first layout pass is over, so code can tell that pass from later ones.
    firstRun_ = false;
}

// Each side is handled on its own: without an action its images are ignored and the present bar
// item stays. The title is set in either case, so passing none clears it.
void BaseViewController::showNavWithTitle(std::optional<std::string> title, fd::Ref<gfx::Image> leftImage,
                                          fd::Ref<gfx::Image> leftHighlightedImage, Action leftAction,
                                          fd::Ref<gfx::Image> rightImage, Action rightAction)
{
    setTitle(std::move(title));
    const bool oldSystem = ViewControllerBase::systemVersionBelow(7.0);
    const fd::Weak<fd::Object> self = weak_from_this();
    if (leftAction) {
        auto item = ImageBarButtonItem::barItemWithImage(std::move(leftImage), nullptr, self, std::move(leftAction));
        item->customButton()->setImage(std::move(leftHighlightedImage), ui::UIControlState::Highlighted);
        if (oldSystem)
            item->customButton()->setImageEdgeInsets({0, 10, 0, -10});
        const auto previous = navigationItem().leftBarButtonItem();
        fd::logDebug("%f", previous ? previous->width() : 0.0);
        navigationItem().setLeftBarButtonItem(item);
    }
    if (rightAction) {
        auto item = ImageBarButtonItem::barItemWithImage(std::move(rightImage), nullptr, self, std::move(rightAction));
        if (oldSystem)
            item->customButton()->setImageEdgeInsets({0, -10, 0, 10});
        navigationItem().setRightBarButtonItem(item);
    }
}

void BaseViewController::setNavRightTitleWithAction(std::optional<std::string> title,
                                                    const fd::Weak<fd::Object>& target, Action action)
{
    // The button is sized to the title in the 16-point system font, or to zero without a title.
    const ui::Size size = title ? gfx::TextMeasurer::current().measure(*title, gfx::Font::systemFont(16)) : ui::Size{};
    auto item = ImageBarButtonItem::barItemWithSize(size, target, std::move(action));
    item->setCustomTitle(title.value_or(""), {});
    item->customButton()->titleLabel().sizeToFit();
    navigationItem().setRightBarButtonItem(item);
}

// Changes the title in place and keeps the action. It does nothing when there is no right item or
// it is of another class.
void BaseViewController::setNavRightTitle(std::string title, const ui::EdgeInsets& insets)
{
    if (auto item = std::dynamic_pointer_cast<ImageBarButtonItem>(navigationItem().rightBarButtonItem()))
        item->setCustomTitle(std::move(title), insets);
}

void BaseViewController::returnParent()
{
    ui::UINavigationController* navigation = navigationController();
    if (!navigation)
        return;
    // At the root there is nothing to pop, so the whole navigation controller is dismissed
    // instead.
    if (!navigation->popViewControllerAnimated(true))
        navigation->dismissViewControllerAnimated(true);
}

// Compares with the user seen by the previous call and remembers the present one, so asking
// changes the answer: after user 5, a call with user 7 gives true and the next gives false. With
// nobody logged in it stores 0 and gives true on every call.
bool BaseViewController::checkUserChange()
{
    const auto& user = UserSessionManager::GetInstance()->currentUser();
    const fd::Value id = user ? user->UserID : fd::Value();
    const bool same = !id.isNil() && id == currentUserID_;
    currentUserID_ = id.isNil() ? fd::Value(0) : id;
    return !same;
}

void BaseViewController::logEventWithDurationTime(ui::UIButton& button)
{
    // Shared by all screens and buttons, so a press on one screen can end the event begun on
    // another.
    static bool started = false;
    if (!started) {
        MobileAnalytics::defaultStat()->eventStart("another", "aaa");
        button.setTitle("event end", ui::UIControlState::Normal);
    } else {
        MobileAnalytics::defaultStat()->eventEnd("another", "aaa");
        button.setTitle("event start", ui::UIControlState::Normal);
    }
    started = !started;
}

void BaseViewController::logEventClick()
{
    MobileAnalytics::defaultStat()->logEvent("eventclick", "sss");
    MobileAnalytics::defaultStat()->setLogSendInterval(1);
}

} // namespace tov
