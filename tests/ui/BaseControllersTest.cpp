// The base screens: their hooks and look, bar buttons, going back, the
// user-change check, page views, and the keyboard-aware form.
#include "support/uikit/UIKitTestSupport.h"

#include "analytics/MobileAnalytics.h"
#include "analytics/MobileAnalyticsController.h"
#include "analytics/MobileAnalyticsSession.h"
#include "core/Tool.h"
#include "core/session/UserSessionManager.h"
#include "device/Device.h"
#include "model/user/UserLoginResponse.h"
#include "ui/BaseListViewController.h"
#include "ui/BaseNavigationController.h"
#include "ui/BaseScrollViewController.h"
#include "ui/BaseViewController.h"
#include "ui/VORBaseViewController.h"
#include "ui/ViewCategories.h"
#include "uikit/UIButton.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UITapGestureRecognizer.h"
#include "uikit/UITableView.h"
#include "uikit/UITextField.h"

namespace tov {
namespace {

using ui::Rect;

// A screen that counts its hook and its actions.
class CountingScreen : public BaseViewController {
public:
    void InitView() override
    {
        // The colour is read inside the hook, so an empty value shows that the base had not set
        // the background yet when it called InitView.
        ++initViews;
        backgroundAtInitView = view().backgroundColor();
    }
    void left() { ++lefts; }
    void right() { ++rights; }
    int initViews = 0;
    int lefts = 0;
    int rights = 0;
    std::optional<ui::Color> backgroundAtInitView;
};

class BaseControllers : public ui::UIKitTest {
protected:
    BaseControllers()
    {
        // The user session and the analytics object are shared by the whole process. They are
        // reset before and after each test, so neither a user nor a started analytics session
        // leaks into the next one.
        UserSessionManager::resetForTesting();
        MobileAnalytics::resetSharedForTesting();
    }
    ~BaseControllers() override
    {
        MobileAnalytics::resetSharedForTesting();
        UserSessionManager::resetForTesting();
        // Some tests set the system version to 6.1. Without this reset, later tests would run with
        // the layout rules for versions below 7.0.
        device::Device::resetSettings();
    }

    // A window whose root is a navigation controller over the screen.
    fd::Ref<ui::UINavigationController> showInNavigation(const fd::Ref<ui::UIViewController>& screen)
    {
        auto navigation = fd::make<ui::UINavigationController>(screen);
        // The window is kept in the fixture, since a local one would be gone when this function
        // returns, and the test still needs it for its taps.
        window = showWindow();
        window->setRootViewController(navigation);
        drain();
        return navigation;
    }

    fd::Ref<ui::UIWindow> window;
};

TEST_F(BaseControllers, ViewDidLoadSetsTheLookThenCallsInitViewOnce)
{
    auto screen = fd::make<CountingScreen>();
    EXPECT_TRUE(screen->firstRun());
    EXPECT_EQ(screen->currentUserID(), fd::Value(0));
    // Asking for the view is what loads it, and loading runs the hook. Until then the screen
    // exists without a look.
    screen->view();
    EXPECT_EQ(screen->initViews, 1);
    EXPECT_FALSE(screen->backgroundAtInitView) << "the background is set after InitView";
    EXPECT_EQ(screen->view().backgroundColor(), ui::Color::rgb(226 / 255.0, 237 / 255.0, 246 / 255.0));
    EXPECT_EQ(screen->edgesForExtendedLayout(), ui::UIRectEdge::None);
    EXPECT_TRUE(screen->extendedLayoutIncludesOpaqueBars());
    EXPECT_EQ(screen->preferredStatusBarStyle(), ui::UIStatusBarStyle::LightContent);
    const auto back = screen->navigationItem().backBarButtonItem();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), std::string());
    EXPECT_TRUE(back->backButtonBackgroundImage(ui::UIControlState::Normal)) << "the drawn \"nv_left\"";
    // The image is read from the appearance shared by navigation bars, not from a bar: this screen
    // is in no navigation controller.
    const auto barImage = ui::UINavigationBar::appearance().backgroundImage;
    ASSERT_TRUE(barImage);
    EXPECT_EQ(barImage->size(), (ui::Size{1, 1}));

    // The version is changed before the second screen loads its view, because the layout settings
    // are chosen during loading. That screen then keeps the full edges, where the first one had
    // none.
    device::Device::setSystemVersion("6.1");
    auto old = fd::make<CountingScreen>();
    old->view();
    EXPECT_EQ(old->edgesForExtendedLayout(), ui::UIRectEdge::All) << "the layout settings are for 7.0 and later";
}

TEST_F(BaseControllers, FirstRunEndsAtTheFirstLayout)
{
    auto screen = fd::make<CountingScreen>();
    showInNavigation(screen);
    // A screen just made reports a first run, as the test above checks. Here it has been laid out
    // in a window by the drain in showInNavigation, which ends the first run.
    EXPECT_FALSE(screen->firstRun());
}

TEST_F(BaseControllers, ShowNavWithTitlePlacesEachSideOnlyWithAnAction)
{
    auto screen = fd::make<CountingScreen>();
    showInNavigation(screen);
    // The images have scale 1, so 22 by 18 pixels are 22 by 18 points, the size expected of the
    // button's frame below.
    const auto image = gfx::Image::filled({22, 18}, gfx::Rgba8{255, 0, 0, 255}, 1);
    const auto pressed = gfx::Image::filled({22, 18}, gfx::Rgba8{0, 255, 0, 255}, 1);

    screen->showNavWithTitle("通知", image, pressed, ImageBarButtonItem::action(&CountingScreen::left), image,
                             ImageBarButtonItem::action(&CountingScreen::right));
    drain();
    EXPECT_EQ(screen->title(), "通知");
    auto left = std::dynamic_pointer_cast<ImageBarButtonItem>(screen->navigationItem().leftBarButtonItem());
    auto right = std::dynamic_pointer_cast<ImageBarButtonItem>(screen->navigationItem().rightBarButtonItem());
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->customButton()->frame().size, (ui::Size{22, 18}));
    EXPECT_EQ(left->customButton()->imageForState(ui::UIControlState::Highlighted), pressed);
    EXPECT_EQ(left->customButton()->imageEdgeInsets(), ui::EdgeInsets{}) << "insets only below 7.0";

    // The right button is tapped twice and the left once, so the counts 1 and 2 would also show
    // two actions that had changed places.
    ASSERT_TRUE(driver.tap(*left->customButton()));
    ASSERT_TRUE(driver.tap(*right->customButton()));
    ASSERT_TRUE(driver.tap(*right->customButton()));
    EXPECT_EQ(screen->lefts, 1);
    EXPECT_EQ(screen->rights, 2);

    // A right image without an action leaves the right side as it was.
    screen->showNavWithTitle("公告", nullptr, nullptr, {}, gfx::Image::filled({40, 40}, gfx::Rgba8{0, 0, 255, 255}, 1),
                             {});
    // The pointers are compared, not the contents: a new item that looked the same would fail. The
    // left side was given neither image nor action and keeps its item too, while the title
    // changes.
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), right);
    EXPECT_EQ(screen->navigationItem().leftBarButtonItem(), left);
    EXPECT_EQ(screen->title(), "公告");

    device::Device::setSystemVersion("6.1");
    screen->showNavWithTitle("旧", image, nullptr, ImageBarButtonItem::action(&CountingScreen::left), image,
                             ImageBarButtonItem::action(&CountingScreen::right));
    // Both items are fetched again, so that the checks read what the bar holds after this call and
    // not the items remembered from 7.0.
    left = std::dynamic_pointer_cast<ImageBarButtonItem>(screen->navigationItem().leftBarButtonItem());
    right = std::dynamic_pointer_cast<ImageBarButtonItem>(screen->navigationItem().rightBarButtonItem());
    // The side insets are 10 and -10, which add up to nothing: the image keeps its width and moves
    // by 10 points, the left one to the right and the right one to the left.
    EXPECT_EQ(left->customButton()->imageEdgeInsets(), (ui::EdgeInsets{0, 10, 0, -10}));
    EXPECT_EQ(right->customButton()->imageEdgeInsets(), (ui::EdgeInsets{0, -10, 0, 10}));
}

TEST_F(BaseControllers, ARightTitleButtonIsSizedToItsTitle)
{
    auto screen = fd::make<CountingScreen>();
    showInNavigation(screen);
    screen->setNavRightTitleWithAction("发送", screen, ImageBarButtonItem::action(&CountingScreen::right));
    auto item = std::dynamic_pointer_cast<ImageBarButtonItem>(screen->navigationItem().rightBarButtonItem());
    ASSERT_TRUE(item);
    // Fixed metrics: two characters of 16 points at half an em each.
    EXPECT_EQ(item->customButton()->frame().size.width, 16);
    EXPECT_EQ(item->customTitle(), "发送");
    EXPECT_EQ(item->customButton()->titleForState(ui::UIControlState::Normal), "发送");
    EXPECT_FALSE(item->customButton()->imageForState(ui::UIControlState::Normal));
    drain();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("发送")));
    EXPECT_EQ(screen->rights, 1);

    // The item fetched earlier is checked again without a new lookup, so the title and its insets
    // must have changed on that same item and its button.
    screen->setNavRightTitle("完成", {0, 4, 0, 0});
    EXPECT_EQ(item->customTitle(), "完成");
    EXPECT_EQ(item->customButton()->titleEdgeInsets(), (ui::EdgeInsets{0, 4, 0, 0}));
}

TEST_F(BaseControllers, ReturnParentPopsOrDismissesAPresentedStackAtItsRoot)
{
    auto root = fd::make<CountingScreen>();
    auto navigation = showInNavigation(root);
    auto pushed = fd::make<CountingScreen>();
    navigation->pushViewController(pushed, false);
    drain();
    // The pushed screen has another below it in the stack, so returnParent pops it and the stack
    // goes from two screens to one.
    pushed->returnParent();
    driver.advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);

    auto modalRoot = fd::make<CountingScreen>();
    auto modal = fd::make<ui::UINavigationController>(modalRoot);
    navigation->presentViewController(modal, false);
    drain();
    ASSERT_EQ(navigation->presentedViewController(), modal.get());
    // Here the screen is the root of its own stack and has nothing to pop to. The answer is to
    // dismiss the whole presented navigation controller, which the outer one then no longer
    // reports.
    modalRoot->returnParent();
    driver.advance(1);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
}

TEST_F(BaseControllers, CheckUserChangeAnswersYesAtFirstAndAfterAChangeOfUser)
{
    auto screen = fd::make<CountingScreen>();
    auto session = UserSessionManager::GetInstance();
    // A check with nobody logged in answers yes and does not use up the first check with a user:
    // the one after login(7) answers yes as well.
    EXPECT_TRUE(screen->checkUserChange()) << "nobody logged in";

    // Each login sets a new user object. The checks that follow depend on the change from 7 to 8
    // in its UserID.
    auto login = [&](int id) {
        auto user = fd::make<UserLoginResponseObj>();
        user->UserID = fd::Value(id);
        session->setCurrentUser(user);
    };
    login(7);
    EXPECT_TRUE(screen->checkUserChange()) << "the first check with a user";
    // Asking has a side effect: the check before this one remembered user 7, so the same question
    // now gets no. After login(8) the answer is yes once, then no again.
    EXPECT_FALSE(screen->checkUserChange());
    EXPECT_FALSE(screen->checkUserChange());
    login(8);
    EXPECT_TRUE(screen->checkUserChange());
    EXPECT_FALSE(screen->checkUserChange());
    EXPECT_EQ(screen->currentUserID(), fd::Value(8));
}

TEST_F(BaseControllers, PageViewsAreNamedByTheTabBarItemTitle)
{
    auto stat = MobileAnalytics::defaultStat();
    stat->setLogStrategy(9); // never sends
    stat->startWithAppId("3e7a0c95bd");
    auto controller = MobileAnalyticsController::sharedController();

    auto titled = fd::make<CountingScreen>();
    titled->setTitle("消息");
    // The result is dropped; the call matters for its effect. The page is named by the tab bar
    // item's title, and UIKit makes that item on first access, with the controller's title. The
    // item has to exist before the screen appears.
    titled->tabBarItem();
    auto navigation = showInNavigation(titled);
    EXPECT_EQ(controller->currentPageView()["n"].text(), "消息");

    auto untitled = fd::make<CountingScreen>();
    navigation->pushViewController(untitled, false);
    drain();
    // A screen without a title is logged as the text Objective-C prints for a nil string, not as
    // an empty name.
    EXPECT_EQ(controller->currentPageView()["n"].text(), "(null)");
    ASSERT_TRUE(controller->session());
    const auto& views = controller->session()->pageViews();
    // A page view joins the session's list when it ends. The untitled screen is still showing, so
    // it is the current page view and the list holds just the first one.
    ASSERT_EQ(views.size(), 1u) << "the first screen's view ended as it disappeared";
    EXPECT_EQ(views[0]["n"].text(), "消息");
}

TEST_F(BaseControllers, TheAnalyticsDemonstrationButtons)
{
    auto stat = MobileAnalytics::defaultStat();
    stat->setLogStrategy(9);
    // The interval starts at 5 so that the 1 read at the end can be seen to come from
    // logEventClick.
    stat->setLogSendInterval(5);
    stat->startWithAppId("3e7a0c95bd");
    auto screen = fd::make<CountingScreen>();
    auto button = fd::make<ui::UIButton>();
    screen->logEventWithDurationTime(*button);
    // The title alternates with the calls: after the first it offers the end of the event, after
    // the second a new start. The same button therefore has to be passed both times.
    EXPECT_EQ(button->titleForState(ui::UIControlState::Normal), "event end");
    screen->logEventWithDurationTime(*button);
    EXPECT_EQ(button->titleForState(ui::UIControlState::Normal), "event start");
    screen->logEventClick();
    EXPECT_EQ(stat->logSendInterval(), 1);
}

TEST_F(BaseControllers, AScreenWithBarButtonsIsFreedWhenReleased)
{
    fd::Weak<CountingScreen> weak;
    fd::Weak<ImageBarButtonItem> weakItem;
    {
        // The only strong reference in the test lives inside these braces. The screen owns its
        // navigation item, which owns the bar items, whose target is the screen: a strong target
        // would close that ring and neither would be freed.
        auto screen = fd::make<CountingScreen>();
        screen->view();
        screen->showNavWithTitle("t", nullptr, nullptr, ImageBarButtonItem::action(&CountingScreen::left), nullptr,
                                 ImageBarButtonItem::action(&CountingScreen::right));
        weak = screen;
        weakItem = std::dynamic_pointer_cast<ImageBarButtonItem>(screen->navigationItem().leftBarButtonItem());
        EXPECT_EQ(weakItem.lock()->customTarget(), screen);
    }
    EXPECT_TRUE(weak.expired()) << "the bar items hold their target weakly";
    EXPECT_TRUE(weakItem.expired());
}

// A form with one text field.
class FormScreen : public BaseScrollViewController {
public:
    void InitView() override {}
    fd::Ref<ui::UITextField> field;
};

TEST_F(BaseControllers, AFormShrinksAboveTheKeyboardAndGetsItsHeightBack)
{
    auto form = fd::make<FormScreen>();
    form->setHasTextField(true);
    int loaded = 0;
    // The block has to be in place before the view is first asked for, because loading runs it.
    // Set any later, it would miss the load and the count would stay 0.
    form->setBaseViewDidLoadBlock([&] { ++loaded; });
    form->view();
    EXPECT_EQ(loaded, 1);
    const double full = Tool::getMainViewHeight();
    ASSERT_EQ(form->mainScrollView()->frame(), (Rect{{0, 0}, {320, full}}));
    auto content = fd::make<ui::UIView>(Rect{{0, 0}, {320, 700}});
    form->field = fd::make<ui::UITextField>(Rect{{20, 20}, {280, 30}});
    content->addSubview(form->field);
    // The form takes its content size from the sub view, here 320 by 700. The scroll view's own
    // frame is a separate matter and is what the keyboard changes.
    form->setMainSubView(content);
    EXPECT_EQ(form->mainScrollView()->contentSize(), (ui::Size{320, 700}));
    showInNavigation(form);

    ASSERT_TRUE(driver.tap(*form->field));
    driver.advance(1);
    // The form remembers the height it had before the keyboard and shrinks its scroll view from
    // that by the keyboard's 216 points.
    EXPECT_EQ(form->scrollHeight(), full);
    EXPECT_EQ(form->mainScrollView()->frame().size.height, full - 216);

    // A second keyboard while one is up (another keyboard): the first height is kept.
    const fd::Value info = fd::Value::dictionary({
        {ui::kUIKeyboardFrameEndUserInfoKey, ui::rectValue({{0, 316}, {320, 252}})},
        {ui::kUIKeyboardAnimationDurationUserInfoKey, fd::Value(0.25)},
        {ui::kUIKeyboardAnimationCurveUserInfoKey, fd::Value(7)},
    });
    // The new height is worked out from the remembered one. Taken from the shrunken frame it would
    // be full - 216 - 252, and the form would come back 216 points short when the keyboard goes.
    fd::NotificationCenter::defaultCenter().post(ui::kUIKeyboardWillShowNotification, fd::Value(), info);
    driver.advance(1);
    EXPECT_EQ(form->scrollHeight(), full);
    EXPECT_EQ(form->mainScrollView()->frame().size.height, full - 252);

    // A tap outside the field ends editing; the keyboard goes.
    ASSERT_TRUE(driver.tapAt({160, 250}));
    driver.advance(1);
    EXPECT_FALSE(form->field->isFirstResponder());
    EXPECT_EQ(form->mainScrollView()->frame().size.height, full);
}

// A form that also answers a table of its own.
class FormWithTable : public BaseScrollViewController, public ui::UITableViewDelegate {
public:
    void InitView() override {}
    // The caller's address is recorded, so the test can tell which scroll view was heard and how
    // many times.
    void scrollViewDidScroll(ui::UIScrollView& scroll) override { scrolled.push_back(&scroll); }
    std::vector<ui::UIScrollView*> scrolled;
};

TEST_F(BaseControllers, AFormThatIsAlsoATableDelegateHearsItsScrollView)
{
    auto form = fd::make<FormWithTable>();
    form->view();
    form->setMainSubView(fd::make<ui::UIView>(Rect{{0, 0}, {320, 2000}}));
    showInNavigation(form);
    // The delegate is checked before scrolling, so that a missing one is told apart from a scroll
    // that was not passed on.
    ASSERT_NE(form->mainScrollView()->delegate(), nullptr);
    form->mainScrollView()->setContentOffset({0, 100});
    // The expected list has one entry: the single offset change must be heard once, not once for
    // each role the form has.
    EXPECT_EQ(form->scrolled, std::vector<ui::UIScrollView*>{form->mainScrollView().get()});
}

// A screen with blocks on its own views: a button's action, a tap block and
// a recogniser's action, each handed the screen.
class BlocksScreen : public BaseViewController {
public:
    void InitView() override
    {
        // The blocks below are given this reference next to the function and get the screen back
        // as a parameter. A lambda that captured it would make a ring from screen to view to block
        // to screen, and the screen would outlive its pop.
        auto self = std::static_pointer_cast<BlocksScreen>(shared_from_this());
        auto button = fd::make<ui::UIButton>(Rect{{20, 100}, {100, 40}});
        button->setTitle("press", ui::UIControlState::Normal);
        button->addAction<BlocksScreen>(self, [](BlocksScreen& s, ui::UIControl&) { ++s.actions; },
                                        ui::UIControlEvents::TouchUpInside);
        view().addSubview(button);
        auto tapped = fd::make<ui::UIView>(Rect{{20, 200}, {100, 40}});
        UIViewWhenTappedBlocks::whenTapped<BlocksScreen>(*tapped, self, [](BlocksScreen& s) { ++s.actions; });
        view().addSubview(tapped);
        auto recognised = fd::make<ui::UIView>(Rect{{20, 300}, {100, 40}});
        auto tap = fd::make<ui::UITapGestureRecognizer>();
        tap->addAction<BlocksScreen>(self, [](BlocksScreen& s, ui::UIGestureRecognizer& r) {
            // A recogniser's action can run for other states as well, so the tap is counted when
            // it is recognised and not for another change of state.
            if (r.state() == ui::UIGestureRecognizerState::Recognized)
                ++s.actions;
        });
        recognised->addGestureRecognizer(tap);
        view().addSubview(recognised);
        // The bare this adds no reference, so the block cannot keep the screen alive. It adds to
        // the same counter as the other three, so one tap may count more than once.
        ViewControllerBase::registerTextFieldEditFinishActionGesture(*this, [this] { ++actions; });
    }
    int actions = 0;
};

// Neither class overrides anything, so the base screens are tried exactly as they are, with their
// own default hooks.
class PlainScreen : public BaseViewController {};
class ListBase : public BaseListViewController {};

TEST_F(BaseControllers, ScreensWithBlocksOnTheirViewsAreFreedWhenPopped)
{
    // The list holds functions that make the screens, not the screens themselves. A stored screen
    // would have a second owner and could not be freed by the pop.
    const std::vector<std::pair<const char*, std::function<fd::Ref<ui::UIViewController>()>>> screens{
        {"plain", [] { return fd::make<PlainScreen>(); }},
        {"form", [] {
             auto form = fd::make<FormScreen>();
             form->setHasTextField(true);
             return form;
         }},
        {"list", [] { return fd::make<ListBase>(); }},
        {"chat side", [] { return fd::make<VORBaseViewController>(); }},
        {"chat side table", [] { return fd::make<VORBaseTableViewController>(); }},
        {"blocks", [] { return fd::make<BlocksScreen>(); }},
    };
    auto navigation = showInNavigation(fd::make<CountingScreen>());
    for (const auto& [name, make] : screens) {
        SCOPED_TRACE(name);
        fd::Weak<ui::UIViewController> weak;
        {
            // The local reference ends with these braces, before the pop, so the test itself no
            // longer holds the screen when its release is checked.
            auto screen = make();
            weak = screen;
            navigation->pushViewController(screen, false);
            drain();
        }
        // The strong reference from lock() lives as long as the if statement. It has to be gone
        // before the pop, or the check for a freed screen would fail because of the test.
        if (auto blocks = std::dynamic_pointer_cast<BlocksScreen>(weak.lock())) {
            // The points are the centres of the three views in the screen's own coordinates: 20 +
            // 50 is 70 across, and 100 + 20 is 120 down for the first. They are converted to
            // window coordinates because the taps are made there.
            for (ui::Point at : {ui::Point{70, 120}, ui::Point{70, 220}, ui::Point{70, 320}})
                ASSERT_TRUE(driver.tapAt(blocks->view().convertPointToView(at, nullptr)));
            driver.advance(0.5);
            // The bound is a minimum, since the gesture registered for ending edits may count the
            // same taps again.
            EXPECT_GE(blocks->actions, 3) << "each block ran";
        }
        navigation->popViewControllerAnimated(true);
        // The transition has to finish first, as the navigation controller can hold the popped
        // screen while it runs.
        driver.advance(1);
        EXPECT_TRUE(weak.expired());
    }
}

TEST_F(BaseControllers, ChatSideScreensShowABackButtonOnlyAboveTheRoot)
{
    auto root = fd::make<VORBaseViewController>();
    auto navigation = fd::make<BaseNavigationController>(root);
    EXPECT_EQ(navigation->preferredStatusBarStyle(), ui::UIStatusBarStyle::LightContent);
    window = showWindow();
    window->setRootViewController(navigation);
    drain();
    EXPECT_FALSE(root->navigationItem().leftBarButtonItem()) << "the root shows no back button";
    EXPECT_EQ(root->edgesForExtendedLayout(), ui::UIRectEdge::None);

    auto table = fd::make<VORBaseTableViewController>();
    navigation->pushViewController(table, false);
    drain();
    // The cast turns the screen's address into that of its data source part. With several base
    // classes the two can differ, so the comparison has to be made on the interface.
    EXPECT_EQ(table->tableView().dataSource(), static_cast<ui::UITableViewDataSource*>(table.get()));
    const auto back = table->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->style(), ui::UIBarButtonItemStyle::Plain);
    EXPECT_TRUE(back->image()) << "the drawn \"navBack\"";
    // The action is sent directly, without a tap, and pops the table screen. The local reference
    // keeps that screen alive for the checks below.
    back->sendAction();
    driver.advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);

    // The two callbacks and the block given to loadDataFromServer share one counter, so a single 0
    // at the end speaks for all three.
    int called = 0;
    table->setBackActionCallback([&] { ++called; });
    table->setUpdateActionCallback([&] { ++called; });
    table->initDataForView(fd::Value("x"), "key");
    table->update();
    table->loadDataFromServer([&] { ++called; });
    EXPECT_TRUE(table->backActionCallback() && table->updateActionCallback());
    EXPECT_EQ(called, 0) << "the base stores the callbacks and never calls them";

    auto made = ViewControllerBase::viewControllerForName("VORBaseTableViewController", "VORBaseTableViewController");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isKindOfClass("VORBaseViewController"));
    // The first name here is no class, yet a controller is made: the second argument chooses the
    // class.
    EXPECT_TRUE(ViewControllerBase::viewControllerForName("x", "BaseNavigationController"));
}

TEST_F(BaseControllers, ATapEndsEditingThroughTheRegisteredGesture)
{
    auto screen = fd::make<CountingScreen>();
    showInNavigation(screen);
    int finished = 0;
    ViewControllerBase::registerTextFieldEditFinishActionGesture(*screen, [&] { ++finished; });
    // The point is on the bare view, with no control in the way, and the single tap must run the
    // block exactly once.
    ASSERT_TRUE(driver.tapAt({160, 300}));
    driver.advance(0.5);
    EXPECT_EQ(finished, 1);
}

} // namespace
} // namespace tov
