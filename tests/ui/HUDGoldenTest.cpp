// What the HUDs look like: every progress HUD mode, the icon toasts and the
// status HUD's forms and masks, against golden pictures.
#include "support/uikit/UIKitTestSupport.h"

#include "support/graphics/GoldenImage.h"
#include "ui/ProgressHUD.h"
#include "ui/StatusHUD.h"
#include "uikit/UILabel.h"

namespace tov {
namespace {

using ui::Color;
using ui::Rect;

// The status HUD is one shared view that outlives a test, so the fixture resets it both before and
// after each picture. Without that, a form or mask left by one test could show up in the next
// one's picture.
class HUDGolden : public ui::UIKitPictureTest {
protected:
    HUDGolden()
    {
        StatusHUD::sharedView().reset();
        window = showWindow();
    }
    ~HUDGolden() override { StatusHUD::sharedView().reset(); }

    // A host with something behind the HUD, so that its translucency shows.
    fd::Ref<ui::UIView> host()
    {
        auto view = fd::make<ui::UIView>(Rect{{0, 0}, {240, 200}});
        view->setBackgroundColor(Color::hex(0xE8F4FB));
        auto text = fd::make<ui::UILabel>(Rect{{10, 10}, {220, 180}});
        // Zero lets the label wrap over as many lines as it needs, so that text lies behind the
        // HUD as well as beside it.
        text->setNumberOfLines(0);
        text->setText("今天下午三点家长会，请准时参加。Parents' meeting at three today.");
        view->addSubview(text);
        window->addSubview(view);
        return view;
    }

    fd::Ref<ui::UIWindow> window;
};

TEST_F(HUDGolden, ProgressHUDModes)
{
    struct Case {
        const char* golden;
        // Runs on a HUD that is already showing and before the clock moves, so each case also
        // checks that a shown HUD takes a change of mode, text or size.
        std::function<void(ProgressHUD&)> set;
    };
    const Case cases[] = {
        {"indeterminate", [](ProgressHUD& h) { h.setLabelText("加载中..."); }},
        {"determinate",
         [](ProgressHUD& h) {
             h.setMode(HUDMode::Determinate);
             h.setProgress(0.3f);
             h.setLabelText("上传 30%");
         }},
        {"bar",
         [](ProgressHUD& h) {
             h.setMode(HUDMode::DeterminateHorizontalBar);
             h.setProgress(0.6f);
         }},
        {"annular",
         [](ProgressHUD& h) {
             h.setMode(HUDMode::AnnularDeterminate);
             h.setProgress(0.75f);
             h.setLabelText("下载");
         }},
        {"text-details-square",
         [](ProgressHUD& h) {
             h.setMode(HUDMode::Text);
             h.setLabelText("已保存");
             h.setDetailsLabelText("照片已保存到相册，可在相册中查看。");
             h.setSquare(true);
         }},
        {"dimmed-coloured",
         [](ProgressHUD& h) {
             h.setDimBackground(true);
             h.setColor(Color::hex(0x009BE6, 0.9));
             h.setMinSize({120, 120});
         }},
    };
    // Each case builds its own host and takes a picture of that view alone, not of the window.
    // Removing the host at the end keeps the hosts from piling up in the one window.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        auto view = host();
        auto hud = ProgressHUD::showHUDAddedTo(*view, true);
        c.set(*hud);
        // The clock is virtual, so each case is pictured exactly 0.4 s after showing. Another
        // value would catch anything that moves, such as the indeterminate spinner, at a different
        // phase and no longer match the golden picture.
        driver.advance(0.4);
        EXPECT_TRUE(tov::testing::matchesGolden(*view->snapshotImage(),
                                                std::string("ui/golden/progress-") + c.golden + ".png"));
        view->removeFromSuperview();
    }
}

TEST_F(HUDGolden, IconToasts)
{
    for (const char* kind : {"success", "error"}) {
        SCOPED_TRACE(kind);
        auto view = host();
        // The kind selects both the call and the golden file's name, so a new kind needs a branch
        // here as well as a picture.
        auto toast = std::string(kind) == "success" ? ProgressHUD::showSuccess("保存成功", view.get())
                                                     : ProgressHUD::showError("保存失败", view.get());
        driver.advance(0.35);
        EXPECT_TRUE(tov::testing::matchesGolden(*view->snapshotImage(), std::string("ui/golden/toast-") + kind + ".png"));
        view->removeFromSuperview();
    }
}

TEST_F(HUDGolden, StatusHUDForms)
{
    auto background = host();
    // The status HUD is given no view to show in, so here the whole rendered screen is compared,
    // and the host is stretched to fill it.
    background->setFrame(window->bounds());
    struct Case {
        const char* golden;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"spinner", [] { StatusHUD::showWithStatus("正在登录"); }},
        {"ring", [] { StatusHUD::showProgressStatus(0.4f, "上传中"); }},
        {"success", [] { StatusHUD::showSuccessWithStatus("发送成功"); }},
        {"error", [] { StatusHUD::showErrorWithStatus("请输入手机号码"); }},
        {"mask-black", [] { StatusHUD::showWithStatusType("请稍候", StatusHUDMaskType::Black); }},
        {"mask-gradient", [] { StatusHUD::showWithMaskType(StatusHUDMaskType::Gradient); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        c.show();
        driver.advance(0.2);
        EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), std::string("ui/golden/status-") + c.golden + ".png"));
        // All cases share the one HUD. It is dismissed and given 0.2 s before the next form, so
        // that no case starts on top of the one before.
        StatusHUD::dismiss();
        driver.advance(0.2);
    }
}

} // namespace
} // namespace tov
