// The overlay presets: toasts that go after a second, each its own, and the
// spinners and alert of the other presets.
#include "core/hud/DialogUtil.h"
#include "core/hud/HUDRecorder.h"
#include "dispatch/Clock.h"

#include <gtest/gtest.h>

using namespace tov;

namespace {

// Puts a recorder in the presenter's place, so presets called on DialogUtil can be read back as
// records. gtest builds a new fixture for each test, so records do not carry over. Tests with
// timed overlays create a virtual clock before the first preset and move it by hand, so nothing
// waits in real time.
class DialogUtilTest : public ::testing::Test {
protected:
    void SetUp() override { HUDPresenter::install(hud_); }
    void TearDown() override { HUDPresenter::install(nullptr); }

    std::shared_ptr<HUDRecorder> hud_ = std::make_shared<HUDRecorder>();
};

TEST_F(DialogUtilTest, SharedInstanceIsMadeOnce)
{
    EXPECT_TRUE(DialogUtil::sharedInstance());
    EXPECT_EQ(DialogUtil::sharedInstance(), DialogUtil::sharedInstance());
}

TEST_F(DialogUtilTest, TwoToastsEachGoASecondAfterTheyAppeared)
{
    dispatch::VirtualClock clock;
    auto view = fd::make<fd::Object>();
    DialogUtil::sharedInstance()->showDlgTextOnly(view, "内容不能为空");
    // The half second between the toasts separates their ends: the first is due at 1.0 and the
    // second at 1.5.
    clock.advance(0.5);
    DialogUtil::sharedInstance()->showDlgTextOnly(view, "图片保存成功");
    auto shown = hud_->visibleOverlays();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].mode, HUDMode::Text);
    EXPECT_EQ(shown[0].label, "内容不能为空");
    EXPECT_EQ(shown[0].view, view);
    EXPECT_EQ(shown[1].label, "图片保存成功");
    EXPECT_EQ(shown[1].hideDelay, DialogUtil::kToastSeconds);

    // The clock now stands at 1.0, just where the first toast ends, while the second has half a
    // second left.
    clock.advance(0.5);
    shown = hud_->visibleOverlays();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].label, "图片保存成功");
    clock.advance(0.5);
    EXPECT_TRUE(hud_->visibleOverlays().empty());
    // Hidden overlays stay in overlays(), which shows that the second toast did not replace the
    // first.
    EXPECT_EQ(hud_->overlays().size(), 2u);
}

TEST_F(DialogUtilTest, SpinnerPresetsShowWhileTheTaskRuns)
{
    dispatch::VirtualClock clock;
    auto view = fd::make<fd::Object>();
    auto dialogs = DialogUtil::sharedInstance();
    dialogs->showDlgCommon(view);
    dialogs->showDlgWithLabel(view, "Loading");
    dialogs->showDlgOnWindow(view, "Window");
    dialogs->showDlgUsingBlocks(view, "Blocks");
    auto shown = hud_->visibleOverlays();
    ASSERT_EQ(shown.size(), 4u);
    // The bool says whether the record has a view; the window preset records none, although it was
    // given one. The size check above keeps the index inside these four rows.
    const std::pair<const char*, bool> expected[] = {{"", true}, {"Loading", true}, {"Window", false}, {"Blocks", true}};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].mode, HUDMode::Indeterminate);
        EXPECT_EQ(shown[i].label, expected[i].first);
        EXPECT_EQ(shown[i].view != nullptr, expected[i].second) << "on the view, or on the key window";
    }
    clock.advance(DialogUtil::kTaskSeconds);
    EXPECT_TRUE(hud_->visibleOverlays().empty());
}

TEST_F(DialogUtilTest, AlertPreset)
{
    DialogUtil::showDlgAlert("message");
    auto alerts = hud_->alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "alert");
    EXPECT_EQ(alerts[0].message, "message");
    EXPECT_EQ(alerts[0].button, "sure");
}

} // namespace
