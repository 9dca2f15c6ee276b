// Controllers: loading, the order of appearance callbacks through push, pop,
// modal presentation and tab switches, and what the bars show.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/RuntimeDefinition.h"
#include "platform/dispatch/ReportedErrors.h"
#include "graphics/Image.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"

namespace tov::ui {
namespace {

using Log = std::vector<std::string>;

// Writes each hook down with its name.
class Screen : public UIViewController {
public:
    // Leaves the name "screen" and a log of the object's own, so an instance made without
    // arguments can still write its entries: note() never meets a null log.
    Screen() = default;
    Screen(std::string name, std::shared_ptr<Log> log) : name(std::move(name)), log(std::move(log)) {}
    // The note comes before the base call, so "load" stands ahead of whatever loading the view
    // brings about.
    void loadView() override
    {
        note("load");
        UIViewController::loadView();
    }
    void viewDidLoad() override { note("did-load"); }
    // The four appearance hooks put a star on the entry when the change is animated: "a
    // will-appear*" against "a will-appear". That lets one log comparison check both the order and
    // the animated flag.
    void viewWillAppear(bool animated) override { note(animated ? "will-appear*" : "will-appear"); }
    void viewDidAppear(bool animated) override { note(animated ? "did-appear*" : "did-appear"); }
    void viewWillDisappear(bool animated) override { note(animated ? "will-disappear*" : "will-disappear"); }
    void viewDidDisappear(bool animated) override { note(animated ? "did-disappear*" : "did-disappear"); }
    // Layouts are counted and kept out of the log, because the tests compare whole logs and an
    // extra layout pass would upset them.
    void viewDidLayoutSubviews() override { ++layouts; }

    std::string name = "screen";
    // Shared, so several screens can write into one log and the order between them shows. The
    // fixture hands its own log to the screens it makes.
    std::shared_ptr<Log> log = std::make_shared<Log>();
    int layouts = 0;

    TOV_OBJECT(Screen, UIViewController)

private:
    void note(const std::string& what) { log->push_back(name + " " + what); }
};

TOV_DEFINE_OBJECT(Screen);

// A screen that also writes down moves between parents.
class MovingScreen : public Screen {
public:
    using Screen::Screen;
    // Neither hook calls note(): the entry also names the parent, so move() writes it. A null
    // parent stands for leaving.
    void willMoveToParentViewController(UIViewController* parent) override { move("will-move", parent); }
    void didMoveToParentViewController(UIViewController* parent) override { move("did-move", parent); }

private:
    void move(const std::string& what, UIViewController* parent)
    {
        // The cast gives null both for a null parent and for one that is no Screen, so the next
        // line asks `parent` again to tell them apart. A move into screen "p" reads "c will-move
        // p", one into another kind of controller ends in "?", and a removal ends in "none".
        const auto* screen = dynamic_cast<Screen*>(parent);
        log->push_back(name + " " + what + " " + (screen ? screen->name : parent ? "?" : "none"));
    }
};

// Screens made here write to one log, and a test reads it with take() after each step. An expected
// Log therefore holds just what happened since the last take(), in order across the screens.
class Controllers : public UIKitTest {
protected:
    // Without a title setTitle() is not called at all, so the controller keeps its initial title
    // state.
    Ref<Screen> screen(std::string name, std::optional<std::string> title = std::nullopt)
    {
        auto s = fd::make<Screen>(std::move(name), log);
        if (title)
            s->setTitle(*title);
        return s;
    }
    // A window whose root is `root`, shown.
    void showRoot(const Ref<UIViewController>& root)
    {
        // Held in the member so that the window outlives this call. Tests that loop over cases
        // come here once per case, and each new window replaces the last.
        window = fd::make<UIWindow>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        drain();
    }
    // Reading empties the log. Tests also call this with the result thrown away, to drop the
    // entries of their setup before the step they check.
    Log take()
    {
        Log out = *log;
        log->clear();
        return out;
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    Ref<UIWindow> window;
};

// Nothing loads when a controller is made; the first call of view() does it. The second call must
// return the same view, and the log with a single "load" and "did-load" shows that it loaded
// nothing again.
TEST_F(Controllers, ViewsLoadOnFirstAccessAndByClassName)
{
    auto a = screen("a");
    EXPECT_FALSE(a->isViewLoaded());
    UIView& v = a->view();
    EXPECT_EQ(&a->view(), &v);
    EXPECT_EQ(take(), (Log{"a load", "a did-load"}));
    EXPECT_EQ(v.nextResponder(), a.get()) << "the controller follows its view in the responder chain";

    auto made = UIViewController::controllerWithClassName("Screen");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->className(), "Screen");
    EXPECT_TRUE(made->isKindOfClass("UIViewController"));
    EXPECT_TRUE(UIViewController::controllerWithClassName("UINavigationController"));
    // A name that no class has and the name of a class that is no controller both give an empty
    // result, so a caller has to check before using it.
    EXPECT_FALSE(UIViewController::controllerWithClassName("NoSuchScreen"));
    EXPECT_FALSE(UIViewController::controllerWithClassName("UIView")) << "not a controller";
}

TEST_F(Controllers, PushAndPopInThePhonesOrder)
{
    // `push` and `pop` are the whole logs expected for the two steps, not samples from them, so an
    // extra callback fails the test as well as a missing one.
    struct Case {
        bool animated;
        Log push, pop;
    };
    // Both cases have the same order and differ in the stars alone. The new screen loads before
    // the old one hears that it will disappear. The pop has no load entries, since the view of "a"
    // stays loaded while it is covered.
    const Case cases[] = {
        {false,
         {"b load", "b did-load", "a will-disappear", "b will-appear", "a did-disappear", "b did-appear"},
         {"b will-disappear", "a will-appear", "b did-disappear", "a did-appear"}},
        {true,
         {"b load", "b did-load", "a will-disappear*", "b will-appear*", "a did-disappear*", "b did-appear*"},
         {"b will-disappear*", "a will-appear*", "b did-disappear*", "a did-appear*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.animated);
        auto a = screen("a", "甲");
        auto nav = fd::make<UINavigationController>(a);
        showRoot(nav);
        EXPECT_EQ(take(), (Log{"a load", "a did-load", "a will-appear", "a did-appear"}));
        auto b = screen("b", "乙");
        nav->pushViewController(b, c.animated);
        // Without animation the push is complete when the call returns, so no time has to pass.
        // With it, the four entries so far are load, did-load, will-disappear and will-appear; the
        // two did-callbacks come once the clock has moved past the slide.
        if (c.animated) {
            EXPECT_TRUE(nav->isTransitioning());
            EXPECT_TRUE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
            EXPECT_EQ(log->size(), 4u) << "did-callbacks wait for the slide";
            driver.advance(0.4);
        }
        EXPECT_EQ(take(), c.push);
        EXPECT_EQ(nav->topViewController(), b.get());
        EXPECT_EQ(b->navigationController(), nav.get());
        EXPECT_FALSE(a->viewIfLoaded()->window()) << "the one underneath leaves the window";
        // `b` is still held by the test after the pop, which is why its parent can be checked
        // below. The log is read after the time has passed, so it holds the will- and
        // did-callbacks of both cases.
        EXPECT_EQ(nav->popViewControllerAnimated(c.animated), b);
        driver.advance(0.4);
        EXPECT_EQ(take(), c.pop);
        EXPECT_EQ(b->parentViewController(), nullptr);
        EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
        EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr) << "the root stays";
    }
}

TEST_F(Controllers, PopToAControllerAndToTheRoot)
{
    auto a = screen("a"), b = screen("b"), c = screen("c"), d = screen("d");
    auto nav = fd::make<UINavigationController>(a);
    showRoot(nav);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    nav->pushViewController(d, false);
    take();
    // The stack goes from a, b, c, d to a, b. The removed controllers come back in stack order,
    // lowest first, so d is last although it was on top.
    EXPECT_EQ(nav->popToViewController(*b, false), (std::vector<Ref<UIViewController>>{c, d}));
    EXPECT_EQ(take(), (Log{"d will-disappear", "b will-appear", "d did-disappear", "b did-appear"})) << "c never shows";
    // A popped controller may be pushed again. The stack is now a, b, c, which is why the pop to
    // the root returns b and c.
    nav->pushViewController(c, false);
    take();
    EXPECT_EQ(nav->popToRootViewControllerAnimated(true), (std::vector<Ref<UIViewController>>{b, c}));
    driver.advance(0.4);
    EXPECT_EQ(take(), (Log{"c will-disappear*", "a will-appear*", "c did-disappear*", "a did-appear*"}));
    // d left the stack in the first pop. The request returns an empty list and pops nothing: the
    // stack still holds a alone, and the two pushes below bring it to three.
    EXPECT_TRUE(nav->popToViewController(*d, false).empty()) << "not in the stack";

    // Pushes during a slide show what is on top when it ends.
    nav->pushViewController(b, true);
    // No time passes between the two pushes, so this one arrives while the slide of b is still
    // running.
    nav->pushViewController(c, true);
    driver.advance(1);
    EXPECT_EQ(nav->viewControllers().size(), 3u);
    EXPECT_TRUE(c->viewIfLoaded()->window());
    EXPECT_FALSE(b->viewIfLoaded()->window());
    // Just the last entry is compared. What b hears on the way is left open here; what counts is
    // that c ends up shown.
    const Log seen = take();
    EXPECT_EQ(seen.back(), "c did-appear");
}

// The navigation controllers are no Screens and write nothing. The entries come from a and m
// inside them, which shows that the callbacks of a presentation reach the top screen of each
// stack.
TEST_F(Controllers, ModalPresentationAndDismissal)
{
    auto a = screen("a");
    auto nav = fd::make<UINavigationController>(a);
    showRoot(nav);
    take();
    auto m = screen("m");
    auto modalNav = fd::make<UINavigationController>(m);
    bool presented = false;
    // a asks, but its navigation controller becomes the presenter. In the same way m, which was
    // not presented itself, finds its presenter through the stack it sits in.
    a->presentViewController(modalNav, true, [&] { presented = true; });
    EXPECT_EQ(take(), (Log{"m load", "m did-load", "a will-disappear*", "m will-appear*"}));
    EXPECT_EQ(nav->presentedViewController(), modalNav.get()) << "the top ancestor presents";
    EXPECT_EQ(m->presentingViewController(), nav.get());
    driver.advance(0.4);
    EXPECT_TRUE(presented);
    EXPECT_EQ(take(), (Log{"a did-disappear*", "m did-appear*"}));
    EXPECT_EQ(modalNav->view().frame(), window->bounds());
    EXPECT_FALSE(nav->viewIfLoaded()->window()) << "covered whole";

    auto other = screen("other");
    {
        // Refused: reported, and whoever waits for the completion hears it.
        dispatch::testing::ReportedErrors reported;
        // No time passes before the checks, so the completion of a refused request has to run
        // within the call. The empty log below shows that `other` was not even loaded.
        bool completed = false;
        a->presentViewController(other, false, [&] { completed = true; });
        EXPECT_EQ(nav->presentedViewController(), modalNav.get()) << "one presentation at a time";
        EXPECT_TRUE(completed);
        EXPECT_TRUE(reported.any("is not presented"));
        EXPECT_TRUE(take().empty());
    }

    // The presented stack's root dismisses the stack (what returnParent does on a root).
    bool dismissed = false;
    // Called on the presented controller itself. Without animation the completion has run and all
    // four callbacks are in the log by the time the call returns.
    modalNav->dismissViewControllerAnimated(false, [&] { dismissed = true; });
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(take(), (Log{"m will-disappear", "a will-appear", "m did-disappear", "a did-appear"}));
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_TRUE(nav->viewIfLoaded()->window());

    // The same controller that was refused above is accepted now, because nothing is presented any
    // more.
    a->presentViewController(other, false);
    take();
    other->dismissViewControllerAnimated(true);
    driver.advance(0.4);
    EXPECT_EQ(take(), (Log{"other will-disappear*", "a will-appear*", "other did-disappear*", "a did-appear*"}));
}

// Writes down, as it leaves, which links it still has.
class LeavingScreen : public Screen {
public:
    using Screen::Screen;
    // These replace the notes of Screen, so a LeavingScreen writes its links where a Screen would
    // write "will-disappear" and "did-disappear".
    void viewWillDisappear(bool) override { links("will"); }
    void viewDidDisappear(bool) override { links("did"); }

private:
    void links(const std::string& when)
    {
        // Each link adds its word if it is set at that moment. A popped screen gives "b will nav
        // parent", a dismissed one "b will presenter", and one cut loose too early would give a
        // bare "b did".
        log->push_back(name + " " + when + (navigationController() ? " nav" : "") +
                       (parentViewController() ? " parent" : "") + (presentingViewController() ? " presenter" : ""));
    }
};

// A leaving screen may still need its navigation controller or presenter in its last callbacks.
// The links must hold through viewDidDisappear and be gone afterwards; the log checks the first
// half, the null checks at the end of the loop the second.
TEST_F(Controllers, LeavingControllersKeepTheirLinksUntilTheyHaveDisappeared)
{
    struct Case {
        // More than a label for the trace: the loop compares it with "dismissal" to decide whether
        // b is presented or pushed, so the two texts have to change together.
        const char* how;
        // Gets both controllers because the pops act on the stack and the dismissal on the leaving
        // screen. Each lambda ignores the one it has no use for.
        std::function<void(UINavigationController& nav, UIViewController& leaving)> leave;
        Log seen;
    };
    const std::vector<Case> cases{
        {"pop", [](UINavigationController& nav, UIViewController&) { nav.popViewControllerAnimated(false); },
         {"b will nav parent", "b did nav parent"}},
        {"animated pop", [](UINavigationController& nav, UIViewController&) { nav.popViewControllerAnimated(true); },
         {"b will nav parent", "b did nav parent"}},
        {"pop to root", [](UINavigationController& nav, UIViewController&) { nav.popToRootViewControllerAnimated(true); },
         {"b will nav parent", "b did nav parent"}},
        {"dismissal", [](UINavigationController&, UIViewController& leaving) { leaving.dismissViewControllerAnimated(true); },
         {"b will presenter", "b did presenter"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto nav = fd::make<UINavigationController>(screen("a"));
        showRoot(nav);
        auto b = fd::make<LeavingScreen>("b", log);
        // Made a string first, since == on two char pointers would compare addresses and not the
        // text.
        if (std::string(c.how) == "dismissal")
            nav->presentViewController(b, false);
        else
            nav->pushViewController(b, false);
        drain();
        take();
        c.leave(*nav, *b);
        driver.advance(0.4);
        Log seen;
        for (const std::string& line : take()) {
            // The screen underneath writes its own appearance entries into the same log. The space
            // in the prefix keeps the match to the name "b" and not to every name that begins with
            // it.
            if (line.starts_with("b "))
                seen.push_back(line);
        }
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(b->parentViewController(), nullptr) << "cut once it has gone";
        EXPECT_EQ(b->presentingViewController(), nullptr);
    }
}

TEST_F(Controllers, TabSwitchesAndTheBottomBar)
{
    auto a = screen("a", "消息"), b = screen("b", "通讯录");
    auto navA = fd::make<UINavigationController>(a);
    auto navB = fd::make<UINavigationController>(b);
    // The titles go on the items of the navigation controllers, because those are what the tab
    // controller holds. The titles of a and b serve the navigation bars.
    navA->tabBarItem().setTitle("消息");
    navB->tabBarItem().setTitle("通讯录");
    auto tabs = fd::make<UITabBarController>();
    tabs->setViewControllers({navA, navB});
    showRoot(tabs);
    // The screen of the second tab is absent: its view waits until the tab is selected for the
    // first time.
    EXPECT_EQ(take(), (Log{"a load", "a did-load", "a will-appear", "a did-appear"}));
    EXPECT_EQ(tabs->selectedIndex(), 0);

    // b is not loaded yet, so its title is in no navigation bar and the text leads to the tab.
    ASSERT_TRUE(driver.tap(testing::Finder::text("通讯录")));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(take(),
              (Log{"b load", "b did-load", "a will-disappear", "b will-appear", "a did-disappear", "b did-appear"}));

    // A pushed screen that hides the bottom bar: the content takes the whole height.
    auto detail = screen("detail", "详情");
    detail->setHidesBottomBarWhenPushed(true);
    navB->pushViewController(detail, false);
    drain();
    EXPECT_TRUE(tabs->tabBar().isHidden());
    // The window is 568 points high and the tab bar takes 49, so the content is 568 with the bar
    // hidden and 519 with it back.
    EXPECT_EQ(navB->view().frame().height(), 568);
    // Tapping the selected tab pops its stack to the root (the bar is back then).
    navB->popViewControllerAnimated(false);
    drain();
    EXPECT_FALSE(tabs->tabBar().isHidden());
    EXPECT_EQ(navB->view().frame().height(), 568 - 49);
    // This screen does not hide the bar, so the tab stays there to be tapped while the stack has
    // two controllers.
    navB->pushViewController(screen("more"), false);
    drain();
    take();
    // The back button shows the same title: tap the tab itself.
    ASSERT_TRUE(driver.tap(*tabs->tabBar().viewForItem(navB->tabBarItem())));
    driver.advance(0.4);
    EXPECT_EQ(navB->viewControllers().size(), 1u);

    // A badge set while the bar shows is drawn at once on the tab: a red mark
    // at the top right of the image's place, gone again when cleared.
    UIView* tabA = tabs->tabBar().viewForItem(navA->tabBarItem());
    ASSERT_TRUE(tabA);
    // Taken in the coordinates of the screen, because the rendered picture is read there and not
    // within the tab.
    const Rect tabOnScreen = tabA->convertRectToView(tabA->bounds(), nullptr);
    // Renders anew on every call, so each reading shows the bar as it is after the last drain().
    // The spot is 10 points right of the tab's middle and 10 below its top, doubled because the
    // picture has two pixels to a point: a tab with midX 80 and minY 519 would be read at (180,
    // 1058).
    const auto badgePixel = [&] {
        const Ref<gfx::Image> shot = driver.render();
        return shot->bitmap().pixel(static_cast<std::uint32_t>((tabOnScreen.midX() + 10) * 2),
                                    static_cast<std::uint32_t>((tabOnScreen.minY() + 10) * 2));
    };
    // A range, so that small differences in shade pass. White has a red part of 255 too, but fails
    // on green and blue.
    const auto isBadgeRed = [](gfx::Rgba8 p) { return p.r > 230 && p.g < 90 && p.b < 80; };
    // Read before the badge is set, to show that the red found later comes from the badge and was
    // not there already.
    EXPECT_FALSE(isBadgeRed(badgePixel()));
    navA->tabBarItem().setBadgeValue("3");
    EXPECT_EQ(navA->tabBarItem().badgeValue(), std::optional<std::string>("3"));
    drain();
    const gfx::Rgba8 badged = badgePixel();
    EXPECT_TRUE(isBadgeRed(badged)) << int(badged.r) << "," << int(badged.g) << "," << int(badged.b);
    navA->tabBarItem().setBadgeValue(std::nullopt);
    drain();
    EXPECT_FALSE(isBadgeRed(badgePixel()));
}

// Stands in for the program's delegate: it answers with `allow` and records what it was asked and
// told, so a test can change the answer between two taps.
class Refusing : public UITabBarControllerDelegate {
public:
    bool shouldSelectViewController(UITabBarController&, UIViewController& c) override
    {
        asked.push_back(c.className());
        return allow;
    }
    void didSelectViewController(UITabBarController& tabs, UIViewController&) override
    {
        // The index is read from the tab controller and not from the argument, so the record also
        // shows that the selection has already changed when this is called.
        selected.push_back(tabs.selectedIndex());
    }
    bool allow = false;
    std::vector<std::string> asked;
    std::vector<int> selected;
};

TEST_F(Controllers, TheTabDelegateMayRefuse)
{
    auto a = screen("a"), b = screen("b");
    a->tabBarItem().setTitle("一");
    b->tabBarItem().setTitle("二");
    auto tabs = fd::make<UITabBarController>();
    tabs->setViewControllers({a, b});
    // The test keeps its own reference, as it changes `allow` and reads `selected` after handing
    // the delegate over.
    auto delegate = std::make_shared<Refusing>();
    tabs->setDelegate(delegate);
    showRoot(tabs);
    ASSERT_TRUE(driver.tap(testing::Finder::text("二")));
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(tabs->tabBar().selectedItem(), &a->tabBarItem()) << "the bar shows the selection it had";
    delegate->allow = true;
    ASSERT_TRUE(driver.tap(testing::Finder::text("二")));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    // One entry for two taps: the refused one did not reach didSelectViewController.
    EXPECT_EQ(delegate->selected, (std::vector<int>{1}));
}

TEST_F(Controllers, NavigationBarContents)
{
    auto a = screen("a", "通知");
    auto nav = fd::make<UINavigationController>(a);
    showRoot(nav);
    UINavigationBar& bar = nav->navigationBar();
    // The bar starts under a 20 point status bar and is 44 high, so the content begins at 64 and
    // has 568 - 64 = 504 points left.
    EXPECT_EQ(bar.frame(), (Rect{{0, 20}, {320, 44}})) << "below the status bar";
    EXPECT_EQ(a->view().frame(), (Rect{{0, 64}, {320, 504}})) << "under an opaque bar";
    ASSERT_TRUE(bar.titleLabel());
    EXPECT_EQ(bar.titleLabel()->text(), "通知");
    EXPECT_EQ(bar.backButton(), nullptr) << "no back button on the root";

    std::vector<std::string> pressed;
    a->navigationItem().setRightBarButtonItem(fd::make<UIBarButtonItem>(
        "发布", UIBarButtonItemStyle::Plain, [&](UIBarButtonItem&) { pressed.push_back("right"); }));
    drain();
    ASSERT_TRUE(driver.tap(testing::Finder::text("发布")));
    EXPECT_EQ(pressed, (std::vector<std::string>{"right"}));
    EXPECT_GT(driver.find(testing::Finder::text("发布"))->frame().minX(), 250) << "at the right";

    auto b = screen("b", "详情");
    nav->pushViewController(b, false);
    drain();
    ASSERT_TRUE(bar.backButton());
    EXPECT_EQ(bar.backButton()->currentTitle(), std::optional<std::string>("通知")) << "named after the screen below";
    EXPECT_EQ(bar.titleLabel()->text(), "详情");

    // The screen below decides the back button's title and look.
    a->navigationItem().setBackBarButtonItem(fd::make<UIBarButtonItem>("", UIBarButtonItemStyle::Bordered));
    auto arrow = gfx::Image::filled({30, 30}, {255, 255, 255, 255}, 2);
    a->navigationItem().backBarButtonItem()->setBackButtonBackgroundImage(arrow, UIControlState::Normal);
    // Changes to an item reach the bar once the pending work has run, so each step in this test
    // drains before it looks at the bar.
    drain();
    EXPECT_EQ(bar.backButton()->currentTitle(), std::nullopt);
    EXPECT_EQ(bar.backButton()->currentBackgroundImage(), arrow);
    // The button takes the size of its background image, 30 by 30.
    EXPECT_EQ(bar.backButton()->frame().size, (Size{30, 30}));

    // A left item takes the back button's place unless it supplements it.
    auto left = fd::make<UIBarButtonItem>(UIBarButtonSystemItem::Cancel);
    b->navigationItem().setLeftBarButtonItem(left);
    drain();
    EXPECT_EQ(bar.backButton(), nullptr);
    EXPECT_TRUE(driver.find(testing::Finder::text("取消")));
    // The left item stays set, so the back button can return beside it through this flag alone.
    b->navigationItem().setLeftItemsSupplementBackButton(true);
    drain();
    EXPECT_TRUE(bar.backButton());
    // Cleared first, so that the missing back button below is due to setHidesBackButton() and not
    // to a left item.
    b->navigationItem().setLeftBarButtonItem(nullptr);
    b->navigationItem().setHidesBackButton(true);
    drain();
    EXPECT_EQ(bar.backButton(), nullptr);
    // Put back because the tap at the end of this test needs the button.
    b->navigationItem().setHidesBackButton(false);

    auto custom = fd::make<UIView>(Rect{{0, 0}, {100, 30}});
    b->navigationItem().setTitleView(custom);
    drain();
    EXPECT_EQ(bar.titleLabel(), nullptr);
    // Centred both ways at its own size: (320 - 100) / 2 = 110 across and (44 - 30) / 2 = 7 down.
    EXPECT_EQ(custom->frame(), (Rect{{110, 7}, {100, 30}})) << "centred";

    // The back button pops, as a person taps it.
    ASSERT_TRUE(driver.tap(testing::Finder::label("返回")));
    driver.advance(0.5);
    EXPECT_EQ(nav->topViewController(), a.get());
    EXPECT_EQ(bar.items().size(), 1u);

    nav->setNavigationBarHidden(true);
    drain();
    EXPECT_TRUE(bar.isHidden());
    // With the bar hidden the content takes the whole window, starting at 0 and so reaching under
    // the status bar as well.
    EXPECT_EQ(a->view().frame(), (Rect{{0, 0}, {320, 568}}));
}

TEST_F(Controllers, ImageAndCustomViewBarButtonItems)
{
    auto a = screen("a", "相册");
    auto nav = fd::make<UINavigationController>(a);
    showRoot(nav);
    UINavigationBar& bar = nav->navigationBar();
    std::vector<std::string> pressed;

    // An image item becomes a button with the image, a finger wide at least, at the right.
    auto camera = gfx::Image::filled({20, 20}, {255, 255, 255, 255}, 2);
    a->navigationItem().setRightBarButtonItem(fd::make<UIBarButtonItem>(
        camera, UIBarButtonItemStyle::Plain, [&](UIBarButtonItem&) { pressed.push_back("image"); }));
    // A custom view is shown as given and handles its own touches.
    auto custom = fd::make<UIButton>(Rect{{0, 0}, {60, 30}});
    custom->setTitle("自定", UIControlState::Normal);
    custom->addAction([&](UIControl&, const UIEvent*) { pressed.push_back("custom"); }, UIControlEvents::TouchUpInside);
    auto customItem = fd::make<UIBarButtonItem>(custom);
    // Set so that the test can show it stays unused: a tap on the custom view must add "custom" to
    // `pressed`, and an "item" there would fail the comparison.
    customItem->setAction([&](UIBarButtonItem&) { pressed.push_back("item"); });
    a->navigationItem().setLeftBarButtonItem(customItem);
    drain();

    // The button has no text a Finder could look for, so it is picked out of the bar's subviews by
    // its image.
    UIButton* imageButton = nullptr;
    for (const Ref<UIView>& v : bar.subviews())
        if (auto* button = dynamic_cast<UIButton*>(v.get()); button && button->currentImage() == camera)
            imageButton = button;
    ASSERT_TRUE(imageButton);
    EXPECT_EQ(imageButton->currentTitle(), std::nullopt);
    EXPECT_EQ(imageButton->frame().size, (Size{30, 44}));
    EXPECT_GT(imageButton->frame().minX(), 250) << "at the right";
    // The button's frame is relative to the bar, while tapAt() wants a point on the screen.
    const Rect onScreen = imageButton->convertRectToView(imageButton->bounds(), nullptr);
    ASSERT_TRUE(driver.tapAt(onScreen.center()));

    EXPECT_EQ(custom->superview(), &bar);
    EXPECT_EQ(custom->frame().size, (Size{60, 30})) << "its own size";
    EXPECT_EQ(custom->frame().minY(), 7) << "centred in the bar's height";
    EXPECT_LT(custom->frame().minX(), 20) << "at the left";
    ASSERT_TRUE(driver.tap(testing::Finder::text("自定")));
    EXPECT_EQ(pressed, (std::vector<std::string>{"image", "custom"})) << "the custom view's own action, not the item's";
}

TEST_F(Controllers, ChildControllersAddedAndRemovedDirectly)
{
    auto parent = screen("p", "容器");
    auto nav = fd::make<UINavigationController>(parent);
    showRoot(nav);
    auto child = fd::make<MovingScreen>("c", log);
    auto unplaced = fd::make<MovingScreen>("u", log);
    take();

    // The container adds the child, places its view (the parent shows, so
    // it brings the child's appearance about) and tells it the move is done.
    parent->addChildViewController(child);
    parent->view().addSubview(child->view().ref());
    child->beginAppearanceTransition(true, false);
    child->endAppearanceTransition();
    child->didMoveToParentViewController(parent.get());
    // A child without its view in place: it is listed among the children but never loaded, and
    // will-move is all it hears.
    parent->addChildViewController(unplaced);
    EXPECT_EQ(take(), (Log{"c will-move p", "c load", "c did-load", "c will-appear", "c did-appear", "c did-move p",
                           "u will-move p"}));
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(child->parentViewController(), parent.get());
    EXPECT_EQ(child->navigationController(), nav.get()) << "found through the parent";
    EXPECT_EQ(parent->childViewControllers(), (std::vector<Ref<UIViewController>>{child, unplaced}));
    parent->addChildViewController(child);
    parent->addChildViewController(parent);
    EXPECT_TRUE(take().empty()) << "adding again, or itself, changes nothing";
    EXPECT_EQ(parent->childViewControllers().size(), 2u);

    // A child whose view is in the parent's appears and disappears right after it.
    nav->pushViewController(screen("n"), false);
    drain();
    const Log pushed = take();
    // Gives the position of an entry, or the size of the log if it is missing.
    const auto at = [&](const std::string& entry) {
        return std::find(pushed.begin(), pushed.end(), entry) - pushed.begin();
    };
    EXPECT_EQ(at("c will-disappear"), at("p will-disappear") + 1);
    EXPECT_EQ(at("c did-disappear"), at("p did-disappear") + 1);
    // A missing entry would have the position pushed.size(), which equals "one after p" if the
    // entry of p were the last. This rules that out.
    EXPECT_LT(at("c did-disappear"), static_cast<long>(pushed.size()));
    EXPECT_TRUE(std::none_of(pushed.begin(), pushed.end(), [](const std::string& e) { return e.starts_with("u "); }))
        << "a child without its view in place hears nothing";
    nav->popViewControllerAnimated(false);
    drain();
    const Log popped = take();
    EXPECT_NE(std::find(popped.begin(), popped.end(), "c did-appear"), popped.end());

    // Removing: the container says the move begins, the child leaves.
    child->willMoveToParentViewController(nullptr);
    child->view().removeFromSuperview();
    child->removeFromParentViewController();
    EXPECT_EQ(take(), (Log{"c will-move none", "c did-move none"}));
    EXPECT_EQ(child->parentViewController(), nullptr);
    EXPECT_EQ(child->navigationController(), nullptr);
    EXPECT_EQ(parent->childViewControllers(), (std::vector<Ref<UIViewController>>{unplaced}));
    child->removeFromParentViewController();
    EXPECT_TRUE(take().empty()) << "without a parent nothing happens";

    // Added to another parent, a child leaves the first.
    auto other = screen("o");
    // The child leaves its old parent before it hears of the new one. The old parent's side gives
    // did-move alone, with no "will-move none" ahead of it.
    other->addChildViewController(unplaced);
    EXPECT_EQ(take(), (Log{"u did-move none", "u will-move o"}));
    EXPECT_TRUE(parent->childViewControllers().empty());
    EXPECT_EQ(unplaced->parentViewController(), other.get());
}

TEST_F(Controllers, SharedBarLookAndLayoutHooks)
{
    // This look is shared by navigation bars beyond this test, so it is put back further down. The
    // checks in between are EXPECTs, which let the test run on to that line after a failure.
    UINavigationBar::appearance().tintColor = Color::white();
    UITextAttributes title;
    title.textColor = Color::white();
    UINavigationBar::appearance().titleTextAttributes = title;
    auto a = screen("a", "主页");
    auto nav = fd::make<UINavigationController>(a);
    showRoot(nav);
    auto b = screen("b", "下一页");
    // The root has no back button, so a second screen is needed to see the tint on one.
    nav->pushViewController(b, false);
    drain();
    UINavigationBar& bar = nav->navigationBar();
    EXPECT_EQ(bar.titleLabel()->textColor(), Color::white());
    EXPECT_EQ(bar.backButton()->currentTitleColor(), Color::white());
    bar.setTintColor(Color::rgb(1, 0, 0));
    drain();
    EXPECT_EQ(bar.backButton()->currentTitleColor(), Color::rgb(1, 0, 0)) << "its own value wins";
    UINavigationBar::appearance() = {};

    // The shown screen hears each layout of its view; the one underneath is off the window.
    const int before = b->layouts, beforeA = a->layouts;
    b->view().setNeedsLayout();
    a->view().setNeedsLayout();
    drain();
    EXPECT_EQ(b->layouts, before + 1);
    EXPECT_EQ(a->layouts, beforeA);
    // Set while a is covered and seen after the pop. With both settings its view starts at 0,
    // where the opaque bar would otherwise push it down to 64.
    a->setEdgesForExtendedLayout(UIRectEdge::All);
    a->setExtendedLayoutIncludesOpaqueBars(true);
    nav->popViewControllerAnimated(false);
    drain();
    EXPECT_EQ(a->view().frame().minY(), 0) << "under the bar";
}

} // namespace
} // namespace tov::ui
