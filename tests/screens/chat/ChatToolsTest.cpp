// The chat's tools: the picker's target sizes and its cancel, the picture
// zoom and pager (refused with mismatched arrays), the web viewer's title,
// its history of pages and what it says of a page it cannot load, and the
// test screen kept out of the program (it lives here only).
#include "support/uikit/UIKitTestSupport.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "foundation/FileUtil.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/chat/BrowseViewController.h"
#include "screens/chat/LookBigImageTool.h"
#include "screens/chat/SelectImageTool.h"
#include "screens/chat/VORTalkViewController.h"
#include "tools/devserver/DevServerProcess.h"
#include "ui/VORBaseViewController.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableViewCell.h"

namespace tov {

// The developer's test screen: one row with a test account opening the chat.
class VORTestViewController : public VORBaseTableViewController {
public:
    // Subscribing waits until here because shared_from_this needs a shared pointer that already
    // owns the object, which is not so in a constructor.
    void viewDidLoad() override
    {
        VORBaseTableViewController::viewDidLoad();
        tableView().setRowHeight(50);
        // The handler gets a weak reference. A strong one would hold the screen for as long as the
        // handler was kept, while the subscription is itself a member of the screen.
        fd::Weak<VORTestViewController> weak = std::static_pointer_cast<VORTestViewController>(shared_from_this());
        observer_ = fd::NotificationCenter::defaultCenter().subscribe(
            kVORTalkNewMenssageNotification, fd::Value(), [weak](const fd::Notification&) {
                // The lock is only a check that the screen still exists. The request goes through
                // a static function and its answer is dropped by the empty callback.
                if (weak.lock())
                    VORTalkGroupData::getGrouptTalkData("13900000001", 0, -1, [](auto) {});
            });
    }
    // One row is enough for the cell and selection methods below to ignore their index path; more
    // rows would all show and open the same chat.
    int numberOfRowsInSection(ui::UITableView&, int) override { return 1; }
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath) override
    {
        auto cell = fd::make<ui::UITableViewCell>();
        cell->textLabel().setText("13900000001");
        return cell;
    }
    // The accounts, host and names are all set before the push, so they are in place when the
    // chat's view loads. Without a navigation controller nothing is pushed and the chat is let go.
    void didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath) override
    {
        auto chat = fd::make<VORTalkViewController>();
        chat->setLoginJid("13900000001");
        chat->setFriendJid("13800000002");
        chat->setHost("localhost");
        chat->setLoginCname("刘强");
        chat->setFriendName("李静");
        chat->setPassword("123456");
        if (auto* navigation = navigationController())
            navigation->pushViewController(chat, false);
    }
    TOV_OBJECT(VORTestViewController, VORBaseTableViewController)

private:
    fd::Subscription observer_;
};

// TheTestScreenOpensTheChat makes this screen from its class name given as a string, so renaming
// the class means changing that string too.
TOV_DEFINE_OBJECT(VORTestViewController);

namespace {

TEST(ChatPickerSizes, ScaledByTheScreensRatio)
{
    // The screen's ratio is 320 / 568, about 0.56. A 1000x2000 picture has 0.5, so its width
    // becomes 2 * 320 = 640 and its height 640 * 2000 / 1000 = 1280. The other two are wider than
    // 0.56, so the height becomes 2 * 568 = 1136 and the width follows: 2272 for 2000x1000, 1136
    // for the square.
    const ui::Size screen{320, 568};
    struct Case {
        ui::Size image;
        ui::Size target;
    };
    const Case cases[] = {
        {{1000, 2000}, {640, 1280}},  // taller than the screen's ratio: 640 wide
        {{2000, 1000}, {2272, 1136}}, // landscape: twice the screen's height
        {{100, 100}, {1136, 1136}},   // the target is larger; the scaler keeps it as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectImageTool::targetSize(c.image, screen), c.target) << c.image.width << "x" << c.image.height;
}

class ChatTools : public ui::UIKitTest {
protected:
    // Each test starts with root at the bottom of the navigation stack in a shown window, so tests
    // can push and pop viewers above it or present from it. The clock then runs half a second
    // before the test's own steps begin.
    ChatTools()
    {
        window = showWindow();
        root = fd::make<VORBaseViewController>();
        navigation = fd::make<ui::UINavigationController>(root);
        window->setRootViewController(navigation);
        driver.advance(0.5);
    }
    fd::Ref<ui::UIWindow> window;
    fd::Ref<VORBaseViewController> root;
    fd::Ref<ui::UINavigationController> navigation;
};

TEST_F(ChatTools, SheetCancelHandsBackNothing)
{
    auto tool = std::make_shared<SelectImageTool>();
    // A list rather than a single flag, so that a callback that never comes, or comes twice, fails
    // as surely as one that brings a picture.
    std::vector<bool> got;
    tool->selectImage([&](const fd::Ref<gfx::Image>& image) { got.push_back(image != nullptr); }, root, false);
    auto alerts = driver.alerts();
    // Stops the test here if the count is wrong, since the next lines read alerts[0].
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "选取图片");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"拍照", "相册中选取", "取消"}));
    ASSERT_TRUE(driver.pressAlertButton("取消"));
    EXPECT_EQ(got, std::vector<bool>{false});
}

TEST_F(ChatTools, ZoomInToThePagerAndBack)
{
    auto small = fd::make<ui::UIImageView>(ui::Rect{{40, 200}, {60, 40}});
    small->setImage(gfx::Image::filled({60, 40}, {200, 80, 40, 255}));
    root->view().addSubview(small);
    driver.drain();
    auto other = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {10, 10}});
    auto tool = std::make_shared<LookBigImageTool>();
    // Refused: lengths differ, or the tapped view is not among the small ones.
    tool->lookBigImage(small, {small}, {}, root);
    tool->lookBigImage(other, {small}, {"http://127.0.0.1:9/a_large.png"}, root);
    // One check serves both refusals: the back view is still null, so neither call began a zoom.
    EXPECT_EQ(tool->backView(), nullptr);

    tool->lookBigImage(small, {small}, {"http://127.0.0.1:9/a_large.png"}, root);
    // The frame is read before the clock moves, so it is already the flight's end: (320 - 60) / 2
    // = 130 across and (568 - 40) / 2 = 264 down, with the size left at 60x40.
    ASSERT_NE(tool->backView(), nullptr);
    // It flies to the middle (a small picture is not enlarged).
    EXPECT_EQ(tool->tempImageView()->frame(), (ui::Rect{{130, 264}, {60, 40}}));
    driver.advance(LookBigImageTool::kZoomSeconds + 0.1);
    // The pager appears only after the zoom's time has passed, with a tenth of a second to spare.
    // The cast gives null both when nothing is presented and when it is another controller. The
    // pointer does not own the pager, so it is not used once the dismissal has run.
    auto* pager = dynamic_cast<VORLookImageViewController*>(navigation->presentedViewController());
    ASSERT_NE(pager, nullptr);
    EXPECT_EQ(pager->numberOfPages(), 1);
    EXPECT_TRUE(tool->backView()->isHidden());
    pager->dismissBigImage();
    driver.advance(LookBigImageTool::kZoomSeconds + 0.1);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    // The tool still holds its back view after the zoom out; what ends is the view's place in the
    // window.
    EXPECT_EQ(tool->backView()->superview(), nullptr);
    // The picture's y of 200 within root's view is 264 here, 64 lower, because the tool's frames
    // are measured in another view's space. That equals the middle's y, so only x shows the way
    // back, from 130 to 40.
    EXPECT_EQ(tool->tempImageView()->frame(), (ui::Rect{{40, 264}, {60, 40}}));
}

TEST_F(ChatTools, WebViewerTitleFallsBackToTheGivenOne)
{
    struct Case {
        const char* html;
        const char* labelTitle;
        const char* shown;
    };
    const Case cases[] = {
        {"<html><head><title>学校通知</title></head><body>内容</body></html>", "备用", "学校通知"},
        {"<html><body>没有标题</body></html>", "备用", "备用"},
        {"<html><body>没有标题</body></html>", "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case a file of its own, page0.html, page1.html and so on, so no
        // case can show a page left by the one before.
        const auto file = home.path() / ("page" + std::to_string(n++) + ".html");
        ASSERT_TRUE(fd::writeFileAtomically(file, c.html).ok());
        auto browser = fd::make<BrowseViewController>();
        browser->setFileUrl("file://" + file.string());
        browser->setLabelTitle(c.labelTitle);
        navigation->pushViewController(browser, false);
        driver.advance(0.5);
        EXPECT_EQ(browser->shownTitle(), c.shown) << c.html;
        EXPECT_TRUE(browser->refresh().isEnabled());
        navigation->popViewControllerAnimated(false);
        driver.advance(0.5);
        // The local reference keeps the browser alive after the pop, so its title can still be
        // read and must have been cleared.
        EXPECT_EQ(browser->shownTitle(), "");
    }
}

// An address or a file the viewer cannot load is said in the page's place,
// in the web view's words, not left blank; refresh tries again, and the
// page that then comes takes the message's place.
TEST_F(ChatTools, WebViewerSaysWhatCannotBeLoaded)
{
    // Only the path is made here. The file must stay unwritten until the second case has failed to
    // load it.
    const auto later = home.path() / "later.html";
    struct Case {
        std::string url;
        std::string fileUrl;
        std::string said;
    };
    const Case cases[] = {
        {"http://", "", "打不开这个网址：http://"},
        {"", "file://" + later.string(), "找不到这个文件：file://" + later.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        auto browser = fd::make<BrowseViewController>();
        browser->setUrl(c.url);
        browser->setFileUrl(c.fileUrl);
        navigation->pushViewController(browser, false);
        driver.advance(0.5);
        // Refresh has to be usable after a failure too, as it is the way to try again.
        EXPECT_TRUE(browser->refresh().isEnabled());
        EXPECT_EQ(browser->shownFailure(), c.said);
        EXPECT_TRUE(driver.find(ui::testing::Finder::text(c.said))) << driver.tree();
        if (!c.fileUrl.empty()) {
            ASSERT_TRUE(fd::writeFileAtomically(later, "<title>后来</title>有了").ok());
            ASSERT_TRUE(driver.tap(browser->refresh()));
            driver.advance(0.5);
            EXPECT_EQ(browser->shownTitle(), "后来");
            EXPECT_EQ(browser->shownFailure(), "");
            EXPECT_FALSE(driver.find(ui::testing::Finder::text(c.said)));
        }
        navigation->popViewControllerAnimated(false);
        driver.advance(0.5);
    }
}

// The viewer's back and forward buttons follow the web view's history, as
// a person goes through pages of the devserver's files: on a page reached
// by a link back is on; back there, forward is on; forward again, back.
TEST_F(ChatTools, WebViewerGoesBackAndForwardThroughItsPages)
{
    const std::filesystem::path files = home.path() / "served";
    // The server starts before the pages are written because first.html carries a full link to
    // second.html, and the base address is known only once the server runs.
    auto started = tov::testing::DevServerProcess::start({.filesDir = files});
    ASSERT_TRUE(started) << started.error().localizedDescription();
    const std::unique_ptr<tov::testing::DevServerProcess> server = std::move(*started);
    const std::string pages = server->baseUrl() + "/files/web/";
    std::filesystem::create_directories(files / "web");
    ASSERT_TRUE(fd::writeFileAtomically(files / "web" / "first.html",
                                        "<title>第一页</title><p>请看<a href='" + pages + "second.html'>第二页</a></p>")
                    .ok());
    ASSERT_TRUE(fd::writeFileAtomically(files / "web" / "second.html", "<title>第二页</title><p>到了</p>").ok());

    auto browser = fd::make<BrowseViewController>();
    browser->setUrl(pages + "first.html");
    navigation->pushViewController(browser, false);
    // Pages from a server take no fixed time, so this waits, up to the limit of 20, instead of
    // advancing the clock by a set step. The title tells which page is shown, and refresh being
    // enabled tells that loading has ended.
    const auto shows = [&](const char* title) {
        return bool(driver.waitUntil([&] { return browser->shownTitle() == title && browser->refresh().isEnabled(); },
                                     20, title));
    };
    // Back comes first and forward second, so (true, false) means the newest page with an older
    // one behind it.
    const auto buttons = [&] { return std::pair{browser->back().isEnabled(), browser->forword().isEnabled()}; };
    ASSERT_TRUE(shows("第一页"));
    EXPECT_EQ(buttons(), std::pair(false, false));
    // A link is drawn inside the web view and is not a view to be found, so the tap goes to the
    // point of link 0, the only one on the first page.
    ASSERT_TRUE(driver.tapAt(ui::webLinkPoint(browser->webView(), 0)));
    ASSERT_TRUE(shows("第二页"));
    EXPECT_EQ(buttons(), std::pair(true, false));
    ASSERT_TRUE(driver.tap(browser->back()));
    ASSERT_TRUE(shows("第一页"));
    EXPECT_EQ(buttons(), std::pair(false, true));
    ASSERT_TRUE(driver.tap(browser->forword()));
    ASSERT_TRUE(shows("第二页"));
    EXPECT_EQ(buttons(), std::pair(true, false));
    ASSERT_TRUE(driver.tap(browser->refresh()));
    ASSERT_TRUE(shows("第二页"));
    EXPECT_EQ(buttons(), std::pair(true, false)) << "a refresh keeps the pages";
}

TEST_F(ChatTools, TheTestScreenOpensTheChat)
{
    auto screen = ui::UIViewController::controllerWithClassName("VORTestViewController");
    ASSERT_TRUE(screen);
    navigation->pushViewController(screen, false);
    driver.advance(0.5);
    // The row is found by its label, so this text must match the one set in cellForRowAtIndexPath.
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("13900000001")));
    driver.advance(0.5);
    auto* chat = dynamic_cast<VORTalkViewController*>(navigation->topViewController());
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->friendJid(), "13800000002");
    // The screen never sets a title itself; the chat takes it from the friend's name it was given.
    EXPECT_EQ(chat->title(), "李静");
}

} // namespace
} // namespace tov
