// Tool's helpers on views: text heights under the fixed-metric measurer, the
// loading alert, table scrolling, borders, web views, the overlay, the
// picture viewer, the notification bar on the program clock, and the bundle
// sounds on a file-backed sound device.
#include "support/uikit/UIKitTestSupport.h"

#include "core/Tool.h"
#include "core/hud/DialogUtil.h"
#include "core/hud/HUDRecorder.h"
#include "foundation/FileUtil.h"
#include "http/webimage/WebImageCache.h"
#include "media/AudioDevice.h"
#include "media/FileAudioDevice.h"
#include "media/WaveFile.h"
#include "support/ImageServer.h"
#include "support/MainLoopPump.h"
#include "support/ScopedEnvironment.h"
#include "ui/FullscreenImageViewController.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIAlertView.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextView.h"
#include "uikit/UIWebView.h"
#include "widgets/notifier/DiscreetNotificationView.h"

#include <cstring>

namespace tov {
namespace {

using ui::Rect;

// Adds no state and no cleanup to the base fixture, so a test here that changes something global
// has to restore it itself.
class ToolViews : public ui::UIKitTest {};

TEST_F(ToolViews, TextViewHeightIsTheTextInTheWidthLess26Plus16)
{
    // Fixed metrics: a 10-point character is 5 wide; a line is 12.5 high.
    const gfx::Font font = gfx::Font::systemFont(10);
    struct Case {
        double width;
        const char* text;
        double height;
    };
    // The expected height is the number of lines times 12.5, plus 16. In the third case 20
    // characters of 5 make exactly 100, which must not wrap. In the last, "aaaa bbbb" is 9
    // characters or 45 wide and fits in 50, while all 14 would need 70, so there are two lines and
    // a height of 41.
    const Case cases[] = {
        {126, "", 16},                          // no text
        {126, "abcd", 12.5 + 16},               // one short line
        {126, "xxxxxxxxxxxxxxxxxxxx", 12.5 + 16}, // 100 wide: just fills the 126 - 26
        {76, "aaaa bbbb cccc", 2 * 12.5 + 16},  // 50 wide: two words a line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto textView = fd::make<ui::UITextView>(Rect{{0, 0}, {c.width, 200}});
        EXPECT_NEAR(Tool::getTextViewHeight(*textView, font, c.text), c.height, 1e-9);
    }
}

TEST_F(ToolViews, LoadingViewIsAnAlertWithATurningWhiteSpinner)
{
    auto alert = Tool::getLoadingView("请稍候", "正在加载");
    EXPECT_EQ(alert->title(), "请稍候");
    EXPECT_EQ(alert->message(), "正在加载");
    ui::UIActivityIndicatorView* spinner = nullptr;
    // Looks only at the alert's direct subviews; the spinner must be one of them to be found.
    for (const auto& sub : alert->subviews())
        if (auto* found = dynamic_cast<ui::UIActivityIndicatorView*>(sub.get()))
            spinner = found;
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->frame(), (Rect{{121, 80}, {37, 37}}));
    EXPECT_EQ(spinner->style(), ui::UIActivityIndicatorViewStyle::White);
    EXPECT_TRUE(spinner->isAnimating());
}

// The least a table needs to have a content height: a fixed number of rows with blank cells, in
// whichever section is asked for.
class ToolRows : public ui::UITableViewDataSource {
public:
    explicit ToolRows(int count) : count_(count) {}
    int numberOfRowsInSection(ui::UITableView&, int) override { return count_; }
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath) override
    {
        return fd::make<ui::UITableViewCell>();
    }

private:
    int count_;
};

TEST_F(ToolViews, TableScrollsToItsLastOrFirstRow)
{
    auto window = showWindow();
    auto rows = std::make_shared<ToolRows>(50);
    auto table = fd::make<ui::UITableView>(Rect{{0, 0}, {320, 400}});
    table->setDataSource(rows);
    window->addSubview(table);
    table->reloadData();
    drain();
    // The largest offset the table can rest at: the content height less the visible height.
    const double bottom = table->contentSize().height - table->bounds().size.height;
    // Makes sure that 50 rows overflow the table. If they fitted, the offset would stay at 0 and
    // the scrolling checks would prove nothing.
    ASSERT_GT(bottom, 0);

    Tool::toTableViewBottom(*table, true);
    // Lets the scrolling animation finish on the program clock before the offset is read.
    driver.advance(1.0);
    EXPECT_NEAR(table->contentOffset().y, bottom, 0.5);
    Tool::toTableViewBottom(*table, false);
    driver.advance(1.0);
    EXPECT_NEAR(table->contentOffset().y, 0, 0.5);

    auto none = std::make_shared<ToolRows>(0);
    table->setDataSource(none);
    table->reloadData();
    // With no rows there is no last index path to scroll to, so the call must return quietly and
    // leave the offset at 0.
    Tool::toTableViewBottom(*table, true); // nothing to scroll to
    driver.advance(1.0);
    EXPECT_NEAR(table->contentOffset().y, 0, 0.5);
}

TEST_F(ToolViews, RoundTextViewGivesAGreyBorderAndRoundedClippedCorners)
{
    auto view = fd::make<ui::UITextView>(Rect{{0, 0}, {200, 80}});
    Tool::roundTextView(*view);
    EXPECT_EQ(view->layer().borderColor(), gfx::Color::grey(0.5));
    EXPECT_EQ(view->layer().borderWidth(), 1.0);
    EXPECT_EQ(view->layer().cornerRadius(), 6.0);
    // The corner radius alone shapes the layer's background and border; masking is what cuts the
    // content off at the corners.
    EXPECT_TRUE(view->layer().masksToBounds());
}

// Counts the finished loads it is told of, so a count of 0 means the delegate was never called.
class ToolPageWatcher : public ui::UIWebViewDelegate {
public:
    void webViewDidFinishLoad(ui::UIWebView&) override { ++finished; }
    int finished = 0;
};

TEST_F(ToolViews, WebViewHelpers)
{
    // Builds two levels of scroll views by hand, to tell a walk over the direct subviews from one
    // that goes all the way down.
    auto web = fd::make<ui::UIWebView>(Rect{{0, 0}, {320, 400}});
    auto inner = fd::make<ui::UIScrollView>(Rect{{0, 0}, {320, 400}});
    auto nested = fd::make<ui::UIScrollView>(Rect{{0, 0}, {100, 100}});
    inner->addSubview(nested);
    web->addSubview(inner);
    Tool::clearWebViewBackground(*web);
    EXPECT_FALSE(inner->bounces());
    EXPECT_TRUE(nested->bounces()) << "only the scroll views directly inside";

    auto watcher = std::make_shared<ToolPageWatcher>();
    web->setDelegate(watcher);
    web->loadHTMLString("<p>一</p>");
    // The load must still be under way here, or the check after ReleaseWebView could not show that
    // it was stopped.
    ASSERT_TRUE(web->isLoading());
    Tool::ReleaseWebView(*web);
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(web->delegate(), nullptr);
    // Gives a late finish the chance to be delivered. The isLoading check above shows the stop
    // itself; the count shows that the watcher hears nothing afterwards.
    drain();
    EXPECT_EQ(watcher->finished, 0) << "the stopped load never finishes";
}

TEST_F(ToolViews, ShowHUDLabelsSquaresAndShowsTheOverlay)
{
    auto recorder = std::make_shared<HUDRecorder>();
    HUDPresenter::install(recorder);
    auto view = fd::make<fd::Object>();
    Tool::showHUD("发送中", recorder->makeOverlay(view));
    // Uninstalled before the first ASSERT, which could leave the body early: this fixture does not
    // remove a presenter.
    HUDPresenter::install(nullptr);
    ASSERT_EQ(recorder->overlays().size(), 1u);
    const HUDRecorder::Overlay shown = recorder->overlays()[0];
    EXPECT_EQ(shown.view, view);
    EXPECT_EQ(shown.label, "发送中");
    EXPECT_TRUE(shown.square);
    EXPECT_TRUE(shown.visible);
}

TEST_F(ToolViews, ToastBarShowsAtTheEdgeAndGoesAfter2_6Seconds)
{
    auto window = showWindow();
    auto host = fd::make<ui::UIView>(Rect{{0, 0}, {320, 400}});
    window->addSubview(host);
    struct Case {
        bool loading;
        bool bottom;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.bottom ? "bottom, loading" : "top");
        Tool::ToastNotification("已保存", *host, c.loading, c.bottom);
        // The bar is the newest subview and so the last one; the host is empty again at the end of
        // each round.
        auto* bar = dynamic_cast<DiscreetNotificationView*>(host->subviews().back().get());
        ASSERT_NE(bar, nullptr);
        // A weak reference does not keep the bar alive, so its expiry proves that the bar was
        // destroyed and not just taken out of the host. The raw pointer above must not be used
        // after that.
        const fd::Weak<ui::UIView> gone = host->subviews().back();
        EXPECT_EQ(bar->textLabel(), "已保存");
        EXPECT_EQ(bar->showActivity(), c.loading);
        EXPECT_EQ(bar->presentationMode(), c.bottom ? DiscreetNotificationPresentationMode::Bottom
                                                    : DiscreetNotificationPresentationMode::Top);
        driver.advance(Tool::kToastSeconds - 0.1);
        EXPECT_TRUE(bar->isShowing());
        // The clock stood 0.1 seconds before the end of the toast; 0.2 takes it 0.1 past, and the
        // rest covers the hiding animation with a little to spare.
        driver.advance(0.2 + DiscreetNotificationView::kAnimationDuration + 0.1);
        // Hidden, it has left the view.
        EXPECT_TRUE(gone.expired());
        EXPECT_TRUE(host->subviews().empty());
    }
}

// Replaces the shared audio device with one that writes what it plays to a file, and points
// TOV_RESOURCES at a directory of the test's own, so that each test decides which bundle sounds
// exist.
class ToolSounds : public ui::UIKitTest {
protected:
    ToolSounds()
    {
        std::filesystem::create_directories(resources);
        environment.set("TOV_RESOURCES", resources.string());
        previous = media::AudioDevice::setShared(device);
    }
    // Puts back the device that setShared returned, since the shared device belongs to the whole
    // process.
    ~ToolSounds() override { media::AudioDevice::setShared(previous); }

    // Every sample has the same value, so the value tells which sound was played and the number of
    // samples tells how often.
    void writeSound(const char* name, std::size_t count, std::int16_t value)
    {
        const media::Samples samples(count, value);
        ASSERT_TRUE(fd::writeFileAtomically(resources / name, media::writeWave(samples)));
    }
    // The samples the device has played, waiting on the program clock until the playback ends.
    media::Samples played()
    {
        driver.advance(1.0);
        // A missing or unreadable recording gives no samples, which the callers notice by the
        // size.
        auto bytes = fd::readFile(output);
        if (!bytes)
            return {};
        auto wave = media::readWave(*bytes);
        if (!wave)
            return {};
        // A sample takes two bytes, so 1600 bytes of wave data become 800 samples.
        media::Samples samples(wave->data.size() / 2);
        std::memcpy(samples.data(), wave->data.data(), samples.size() * 2);
        return samples;
    }

    std::filesystem::path resources = home.path() / "resources";
    std::filesystem::path output = home.path() / "played.wav";
    // Declared after the output path because members are initialised in order of declaration and
    // the device is given that path.
    std::shared_ptr<media::FileAudioDevice> device = std::make_shared<media::FileAudioDevice>("", output);
    fd::Ref<media::AudioDevice> previous;
    tov::testing::ScopedEnvironment environment;
};

TEST_F(ToolSounds, PlayAudioPlaysTheAlertOrTheEffectOnce)
{
    writeSound("alertsound.wav", 800, 1000);
    writeSound("soundeffect.wav", 400, -2000);
    struct Case {
        bool alert;
        std::size_t count;
        std::int16_t value;
    };
    const Case cases[] = {{true, 800, 1000}, {false, 400, -2000}};
    int playbacks = 0;
    for (const Case& c : cases) {
        Tool::playAudio(c.alert);
        // Counting along in the loop checks that each call starts exactly one playback.
        EXPECT_EQ(device->playbackCount(), ++playbacks);
        const media::Samples samples = played();
        // The second round expects 400 samples and not 1200, so the file must hold the latest
        // playback alone.
        ASSERT_EQ(samples.size(), c.count);
        EXPECT_EQ(samples.front(), c.value);
    }
}

TEST_F(ToolSounds, DoSoundPlaysTheEffectTwiceAtFullVolume)
{
    writeSound("soundeffect.wav", 400, -2000);
    Tool::doSound();
    // The repeat happens within one playback: the count is 1, while the 400 samples of the file
    // come out as 800.
    EXPECT_EQ(device->playbackCount(), 1);
    const media::Samples samples = played();
    ASSERT_EQ(samples.size(), 800u);
    // Full volume leaves the samples as they were written; a lower one would bring -2000 closer to
    // 0. The first and last samples cover both repeats.
    EXPECT_EQ(samples.front(), -2000);
    EXPECT_EQ(samples.back(), -2000);
}

TEST_F(ToolSounds, AMissingOrForeignSoundPlaysNothing)
{
    Tool::playAudio(true); // no file
    const media::Samples stereo(16, 1);
    std::string foreign = media::writeWave(stereo);
    // In the standard wave header the channel count is a little-endian field at byte 22, so this
    // changes the count and leaves the sample data alone.
    foreign[22] = 2; // two channels
    ASSERT_TRUE(fd::writeFileAtomically(resources / "soundeffect.wav", foreign));
    Tool::doSound();
    // Covers both calls: neither the missing file nor the two-channel one may reach the device.
    EXPECT_EQ(device->playbackCount(), 0);
}

TEST_F(ToolViews, PictureDetailOpensTheViewerAtOnceAndTheImageComesLater)
{
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto window = showWindow();
    auto parent = fd::make<ui::UIViewController>();
    window->setRootViewController(parent);
    drain();
    // Another suite of this binary may have left the picture in memory.
    WebImageCache::sharedImageCache()->clearMemory();

    // The checks up to the wait run before the main loop turns again, so they see the viewer as it
    // is on opening, with an empty picture view of 68 by 68.
    Tool::pushTweetImgDetail(server.url("wide.png"), parent);
    auto* viewer = dynamic_cast<FullscreenImageViewController*>(parent->presentedViewController());
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(viewer->liftedImageView());
    EXPECT_EQ(viewer->liftedImageView()->frame().size, (ui::Size{68, 68}));
    EXPECT_EQ(viewer->liftedImageView()->image(), nullptr) << "nothing is read on the main thread";

    // The picture comes from a real server, so the test has to run the main loop until it arrives;
    // advancing the program clock would not bring it. The image view is tested first because it
    // may not exist yet.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] {
        return viewer->imageView() && viewer->imageView()->image() != nullptr;
    }));
    EXPECT_EQ(viewer->imageView()->image()->size(), (ui::Size{400, 300}));
}

class DialogWithURL : public ui::UIKitTest {
protected:
    DialogWithURL() { HUDPresenter::install(recorder); }
    // Removes the recorder again, also after a failed ASSERT, so that later tests do not show
    // their overlays on it.
    ~DialogWithURL() override { HUDPresenter::install(nullptr); }
    std::shared_ptr<HUDRecorder> recorder = std::make_shared<HUDRecorder>();
};

TEST_F(DialogWithURL, ShowsASpinnerOnTheViewUntilTheLoadEnds)
{
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto view = fd::make<fd::Object>();
    // One picture that the server has and one that it lacks: the overlay must go away after a
    // failed load as well as after a good one.
    for (const char* name : {"small.jpg", "absent.png"}) {
        SCOPED_TRACE(name);
        DialogUtil::sharedInstance()->showDlgWitgURL(view, server.url(name));
        // A copy taken before the main loop runs, so it keeps the state at the moment of showing
        // even if the load ends quickly.
        const HUDRecorder::Overlay shown = recorder->overlays().back();
        EXPECT_EQ(shown.view, view);
        EXPECT_EQ(shown.mode, HUDMode::Indeterminate);
        EXPECT_TRUE(shown.visible);
        // Each round ends with nothing visible, so the next wait can only be met by its own
        // overlay going away.
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return recorder->visibleOverlays().empty(); }));
    }
}

} // namespace
} // namespace tov
