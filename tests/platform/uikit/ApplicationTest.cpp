// The application's life-cycle, its notifications and the key window.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/NotificationCenter.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UIScreen.h"

namespace tov::ui {
namespace {

// Writes one word for each callback into a single log, so a test can compare the whole order of
// calls at once.
class Delegate : public UIApplicationDelegate {
public:
    bool didFinishLaunching(UIApplication&, const fd::Value& options) override
    {
        // Options that are not text are logged as nothing after the colon, so the entry is there
        // even when there is no text to show.
        log.push_back("launch:" + std::string(options.isText() ? options.text() : ""));
        return true;
    }
    void applicationDidBecomeActive(UIApplication&) override { log.push_back("active"); }
    void applicationWillResignActive(UIApplication&) override { log.push_back("resign"); }
    void applicationDidEnterBackground(UIApplication&) override { log.push_back("background"); }
    void applicationWillEnterForeground(UIApplication&) override { log.push_back("foreground"); }
    void applicationWillTerminate(UIApplication&) override { log.push_back("terminate"); }
    void applicationDidReceiveMemoryWarning(UIApplication&) override { log.push_back("memory"); }
    std::vector<std::string> log;
};

class Application : public UIKitTest {};

// Counts the cache purges a memory warning asks for.
class CountingMeasurer : public gfx::FixedMetricMeasurer {
public:
    // Only counts and leaves the cached state of its base class alone.
    void purge() override { ++purges; }
    int purges = 0;
};

TEST_F(Application, AMemoryWarningEmptiesTheTextLayoutCache)
{
    // The test keeps its own pointer, since it reads the count while the measurer is installed.
    auto counting = std::make_shared<CountingMeasurer>();
    gfx::ScopedTextMeasurer installed(counting);
    UIApplication::sharedApplication().receiveMemoryWarning();
    EXPECT_EQ(counting->purges, 1);
}

TEST_F(Application, LifeCycleInThePhonesOrder)
{
    UIApplication& app = UIApplication::sharedApplication();
    auto delegate = std::make_shared<Delegate>();
    app.setDelegate(delegate);
    std::vector<std::string> posted;
    std::vector<fd::ObserverToken> tokens;
    // All the observers append to one list, which gives the order across the different names.
    // Separate lists would only show that each one was posted.
    for (const char* name : {kUIApplicationDidFinishLaunchingNotification, kUIApplicationDidBecomeActiveNotification,
                             kUIApplicationWillResignActiveNotification, kUIApplicationDidEnterBackgroundNotification,
                             kUIApplicationWillEnterForegroundNotification, kUIApplicationWillTerminateNotification,
                             kUIApplicationDidReceiveMemoryWarningNotification}) {
        // The observers hold a reference to the local list, so their tokens are kept for taking
        // them off again before the list goes away.
        tokens.push_back(fd::NotificationCenter::defaultCenter().addObserver(
            name, fd::Value(), [&](const fd::Notification& n) { posted.push_back(n.name); }));
    }
    app.launch(fd::Value("opts"));
    EXPECT_EQ(app.applicationState(), UIApplicationState::Active);
    app.enterBackground();
    EXPECT_EQ(app.applicationState(), UIApplicationState::Background);
    // Entering the background a second time must change nothing: both lists below hold a single
    // resign and a single background entry.
    app.enterBackground();
    // Coming back takes two steps, foreground and then active, which is why active appears twice
    // in each list.
    app.enterForeground();
    app.receiveMemoryWarning();
    app.terminate();
    EXPECT_TRUE(app.isTerminated());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"launch:opts", "active", "resign", "background", "foreground",
                                                       "active", "memory", "terminate"}));
    // The notifications must come in the same order as the delegate's calls, eight entries in each
    // list.
    EXPECT_EQ(posted, (std::vector<std::string>{kUIApplicationDidFinishLaunchingNotification,
                                                kUIApplicationDidBecomeActiveNotification,
                                                kUIApplicationWillResignActiveNotification,
                                                kUIApplicationDidEnterBackgroundNotification,
                                                kUIApplicationWillEnterForegroundNotification,
                                                kUIApplicationDidBecomeActiveNotification,
                                                kUIApplicationDidReceiveMemoryWarningNotification,
                                                kUIApplicationWillTerminateNotification}));
    // The notification centre is shared and outlives this test. An observer left behind would
    // write to a list that no longer exists.
    for (auto t : tokens)
        fd::NotificationCenter::defaultCenter().removeObserver(t);
}

TEST_F(Application, ScreenAndWindows)
{
    EXPECT_EQ(UIScreen::mainScreen().bounds(), (Rect{{0, 0}, {320, 568}}));
    EXPECT_EQ(UIScreen::mainScreen().scale(), 2);
    // The screen less the status bar: it starts at 20, and 568 - 20 leaves a height of 548.
    EXPECT_EQ(UIScreen::mainScreen().applicationFrame(), (Rect{{0, 20}, {320, 548}}));
    UIApplication& app = UIApplication::sharedApplication();
    EXPECT_EQ(app.statusBarFrame(), (Rect{{0, 0}, {320, 20}}));
    // Kept alive to the end but not shown, so it must be missing from each list of windows below.
    auto hiddenWindow = fd::make<UIWindow>();
    EXPECT_TRUE(hiddenWindow->isHidden()) << "windows start hidden";
    EXPECT_TRUE(app.windows().empty());
    auto first = showWindow();
    auto alert = fd::make<UIWindow>();
    // The level is set before the window is shown, and decides its place in the list whatever the
    // order of showing.
    alert->setWindowLevel(kUIWindowLevelAlert);
    alert->makeKeyAndVisible();
    auto second = showWindow();
    // The alert was shown before the second window but comes last because its level is higher; the
    // two ordinary windows keep the order in which they were shown. The key window is a separate
    // matter: it is the second one, not the topmost.
    EXPECT_EQ(app.windows(), (std::vector<UIWindow*>{first.get(), second.get(), alert.get()})) << "by level";
    EXPECT_EQ(app.keyWindow(), second.get());
    EXPECT_TRUE(second->isKeyWindow());
    // The list of windows holds plain pointers and does not own them, so dropping this last
    // reference destroys the window and takes it off the list.
    second.reset();
    EXPECT_EQ(app.windows().size(), 2u) << "a window no one holds is gone";
    // No other window takes over as key window by itself; one has to be made key again.
    EXPECT_EQ(app.keyWindow(), nullptr);
}

} // namespace
} // namespace tov::ui
