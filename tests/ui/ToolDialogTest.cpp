// Tool's view helpers (table footers, dialling refused, opening addresses)
// and the fuller overlay presets on the program clock.
#include "support/uikit/UIKitTestSupport.h"

#include "core/Tool.h"
#include "core/hud/DialogUtil.h"
#include "core/hud/HUDRecorder.h"
#include "support/ScopedEnvironment.h"
#include "ui/HUDOverlays.h"
#include "ui/ProgressHUD.h"
#include "uikit/UIImageView.h"
#include "uikit/UITableView.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace tov {
namespace {

using ui::Rect;

// Two process-wide hooks outlive a test body: the installed HUD presenter and the application's
// URL opener. The destructor clears both, and it runs even when a failed ASSERT leaves the body
// early, so a lambda or presenter from one test is not met by the next.
class ToolDialog : public ui::UIKitTest {
protected:
    ~ToolDialog() override
    {
        HUDPresenter::install(nullptr);
        ui::UIApplication::sharedApplication().setURLOpener(nullptr);
    }
};

TEST_F(ToolDialog, ExtraCellLinesAreHiddenByAClearFooter)
{
    auto table = fd::make<ui::UITableView>(Rect{{0, 0}, {320, 400}});
    Tool::setExtraCellLineHidden(*table);
    // An ASSERT, because the following checks dereference the footer.
    ASSERT_TRUE(table->tableFooterView());
    EXPECT_EQ(table->tableFooterView()->backgroundColor(), ui::Color::clear());
    EXPECT_EQ(table->tableFooterView()->frame().size.height, 0);
}

TEST_F(ToolDialog, DiallingIsRefusedWithTheAlert)
{
    auto window = showWindow();
    HUDOverlays::install();
    Tool::callPhone("13800138000");
    // Runs the pending main loop work before the driver is asked which alerts are up.
    drain();
    const auto alerts = driver.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "提示");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"确定"});
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("您的设备不能打电话")));
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    EXPECT_TRUE(driver.alerts().empty());
}

TEST_F(ToolDialog, WebAddressesOpenAsHttpOrHttpsOnly)
{
    std::vector<std::string> opened;
    // Captures the local vector by reference, so the opener is usable only while this body runs;
    // the fixture's destructor drops it.
    ui::UIApplication::sharedApplication().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        const char* address;
        const char* opened; // null: refused
    };
    const Case cases[] = {
        {"www.example.cn/app/download", "http://www.example.cn/app/download"},
        {"https://www.example.cn/a", "https://www.example.cn/a"},
        {"HTTP://www.example.cn/b", "HTTP://www.example.cn/b"},
        {"www.example.cn/\nrm -rf /", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Emptied for each case, so the comparison below also fails if an address is opened twice.
        opened.clear();
        EXPECT_EQ(Tool::callSafari(c.address), c.opened != nullptr);
        if (c.opened)
            EXPECT_EQ(opened, std::vector<std::string>{c.opened});
        else
            EXPECT_TRUE(opened.empty());
    }
}

// No URL opener is set here, so callSafari has to start the program it finds on PATH.
TEST_F(ToolDialog, TheOpenerGetsTheAddressAsOneArgumentWithoutAShell)
{
    // A stand-in for the desktop's opener that writes down its arguments.
    const std::filesystem::path bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path seen = home.path() / "seen";
    const std::filesystem::path pwned = home.path() / "pwned";
    {
        std::ofstream script(bin / "xdg-open");
        // Each argument is printed with a bar after it, so two arguments a and b would give
        // "a|b|". The output goes to a .tmp file that is then renamed: the loop below polls for
        // the final name and must not read a half-written file.
        script << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << seen.string() << ".tmp' && mv '" << seen.string() << ".tmp' '"
               << seen.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    tov::testing::ScopedEnvironment environment;
    environment.set("PATH", bin.string() + ":" + std::getenv("PATH"));

    // To a shell, the semicolon would end the command and run touch, the ampersand would split it
    // again and $(id) would be replaced. The space would also split the address into two
    // arguments.
    const std::string address = "www.example.cn/x;touch " + pwned.string() + "&a=$(id)";
    ASSERT_TRUE(Tool::callSafari(address));
    // The opener is another process: wait for what it wrote (bounded).
    for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(seen);
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One bar, at the very end, shows that the address arrived whole as a single argument, with
    // $(id) still literal.
    EXPECT_EQ(args, "http://" + address + "|");
    EXPECT_FALSE(std::filesystem::exists(pwned));
}

// Puts a recorder in the presenter's place, so the presets can be checked by their recorded state
// without drawing. The recorder is declared below the constructor but is already made when the
// constructor's body installs it.
class DialogPresets : public ToolDialog {
protected:
    DialogPresets() { HUDPresenter::install(recorder); }
    // Copies the newest overlay as it is now, so call it again after each advance. At least one
    // overlay must have been shown: back() on an empty list is undefined.
    HUDRecorder::Overlay last() const { return recorder->overlays().back(); }
    std::shared_ptr<HUDRecorder> recorder = std::make_shared<HUDRecorder>();
    fd::Ref<fd::Object> view = fd::make<fd::Object>();
    DialogUtil& dialogs = *DialogUtil::sharedInstance();
};

TEST_F(DialogPresets, ProgressRisesToOneThenTheOverlayGoes)
{
    struct Case {
        std::function<void()> show;
        HUDMode mode;
        const char* label;
    };
    const Case cases[] = {
        {[&] { dialogs.showDlgWithLabelDeterminate(view, "下载"); }, HUDMode::Determinate, "下载"},
        {[&] { dialogs.showDlgWithLabelAnnularDeterminate(view, "上传"); }, HUDMode::AnnularDeterminate, "上传"},
        {[&] { dialogs.showDlgWithLabelDeterminateHorizontalBar(view); }, HUDMode::DeterminateHorizontalBar, ""},
    };
    for (const Case& c : cases) {
        c.show();
        drain();
        EXPECT_EQ(last().mode, c.mode);
        EXPECT_EQ(last().label, c.label);
        EXPECT_TRUE(last().visible);
        EXPECT_EQ(last().progress, 0);
        driver.advance(25 * DialogUtil::kProgressTickSeconds);
        // After 25 ticks the progress should be 0.25. The tolerance of 0.011 admits one step of
        // 0.01 either way, in case a tick falls just before or after the clock stops.
        EXPECT_NEAR(last().progress, 0.25, 0.011);
        // 25 + 74 = 99 ticks, just short of the end, so the overlay must still be up; the 2 more
        // below reach 101, past the hundredth.
        driver.advance(74 * DialogUtil::kProgressTickSeconds);
        EXPECT_TRUE(last().visible);
        driver.advance(2 * DialogUtil::kProgressTickSeconds);
        EXPECT_EQ(last().progress, 1);
        EXPECT_FALSE(last().visible);
    }
}

TEST_F(DialogPresets, DetailImageGradientAndColourPresets)
{
    dialogs.showDlgWithLabelWithDetail(view, "同步", "请稍候");
    EXPECT_EQ(last().details, "请稍候");
    EXPECT_TRUE(last().square);
    EXPECT_EQ(last().hideDelay, DialogUtil::kTaskSeconds);

    dialogs.showDlgWithImage(view, "Checkmark.png", "完成");
    EXPECT_EQ(last().mode, HUDMode::CustomView);
    EXPECT_EQ(last().customImage, "Checkmark.png");
    EXPECT_EQ(last().hideDelay, DialogUtil::kPhaseSeconds);

    dialogs.showDlgWithGradient(view);
    EXPECT_TRUE(last().dimBackground);
    dialogs.showDlgWithColor(view, ui::Color::hex(0x009BE6));
    EXPECT_EQ(last().color, ui::Color::hex(0x009BE6));
    // The clock has stood still since the first preset, so this single advance has to see off all
    // four overlays.
    driver.advance(DialogUtil::kPhaseSeconds + 0.1);
    EXPECT_TRUE(recorder->visibleOverlays().empty());
}

TEST_F(DialogPresets, TheMixedPresetWalksItsPhases)
{
    dialogs.showDldLabelMixed(view);
    struct Phase {
        double at; // seconds since shown
        HUDMode mode;
        const char* label;
        bool visible;
    };
    const double progress = DialogUtil::kProgressSteps * DialogUtil::kProgressTickSeconds;
    // Times are absolute, counted from the moment of showing. If the progress took 3 seconds, the
    // samples would fall at 1, 3.5, 6, 8 and 9.5. The last row expects the mode and label to
    // remain on record after the overlay is hidden.
    const Phase phases[] = {
        {1.0, HUDMode::Indeterminate, "Connecting", true},
        {2.0 + progress / 2, HUDMode::Determinate, "Progress", true},
        {2.0 + progress + 1.0, HUDMode::Indeterminate, "Cleaning up", true},
        {2.0 + progress + 3.0, HUDMode::CustomView, "Completed", true},
        {2.0 + progress + 4.5, HUDMode::CustomView, "Completed", false},
    };
    EXPECT_EQ(last().minWidth, 135);
    EXPECT_EQ(last().minHeight, 135);
    double now = 0;
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.label);
        // The driver moves by a difference, so the rows must stay in ascending order of time.
        driver.advance(p.at - now);
        now = p.at;
        EXPECT_EQ(last().mode, p.mode);
        EXPECT_EQ(last().label, p.label);
        EXPECT_EQ(last().visible, p.visible);
    }
    EXPECT_EQ(last().customImage, "Checkmark.png");
    EXPECT_EQ(recorder->overlays().size(), 1u) << "one overlay through every phase";
}

TEST_F(ToolDialog, TheDrawnOverlayShowsTheNamedPicture)
{
    auto window = showWindow();
    // Installs the drawn overlays instead of a recorder, so the picture name has to resolve to a
    // real image in a real view.
    HUDOverlays::install();
    auto host = fd::make<ui::UIView>(Rect{{0, 0}, {320, 480}});
    window->addSubview(host);
    DialogUtil::sharedInstance()->showDlgWithImage(host, "Checkmark.png", "完成");
    drain();
    ProgressHUD* hud = ProgressHUD::HUDForView(*host);
    ASSERT_TRUE(hud);
    auto image = std::dynamic_pointer_cast<ui::UIImageView>(hud->customView());
    ASSERT_TRUE(image && image->image());
    EXPECT_EQ(image->image()->size(), (ui::Size{37, 37}));
    // Goes half a second past the hide delay, so that the overlay has left the host and not merely
    // begun to hide.
    driver.advance(DialogUtil::kPhaseSeconds + 0.5);
    EXPECT_FALSE(ProgressHUD::HUDForView(*host));
}

} // namespace
} // namespace tov
