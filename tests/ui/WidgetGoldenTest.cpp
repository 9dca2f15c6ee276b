// What the badges and the list cells look like, against golden pictures.
#include "support/uikit/UIKitTestSupport.h"

#include "support/graphics/GoldenImage.h"
#include "ui/BadgeView.h"
#include "ui/CornerRadiusViews.h"
#include "ui/DataSingleton.h"
#include "ui/TableCells.h"

namespace tov {
namespace {

using ui::Color;
using ui::Rect;

// GoogleTest builds a new fixture for each test, so no picture contains views left in the window
// by another.
class WidgetGolden : public ui::UIKitPictureTest {
protected:
    WidgetGolden() { window = showWindow(); }
    fd::Ref<ui::UIWindow> window;
};

TEST_F(WidgetGolden, BadgesInEveryAlignment)
{
    // The box leaves 50 points free at the left and right and 40 above and below. Badges sit
    // across its edges, so without this border the snapshot of the host would cut them off.
    auto host = fd::make<ui::UIView>(Rect{{0, 0}, {240, 160}});
    host->setBackgroundColor(Color::hex(0xE2EDF6));
    auto box = fd::make<ui::UIView>(Rect{{50, 40}, {140, 80}});
    box->setBackgroundColor(Color::hex(0x009BE6));
    host->addSubview(box);
    window->addSubview(host);
    // Indexed by the alignment value, so it needs one entry for each of 0 to 8. The mix of one
    // digit, several characters and Chinese text gives badges of different widths.
    const char* texts[] = {"1", "12", "新", "3", "99+", "7", "42", "通知", "8"};
    for (int alignment = 0; alignment <= 8; ++alignment) {
        // There is no addSubview here: the badge joins the parent it is given, which keeps it once
        // this local reference ends.
        auto badge = BadgeView::initWithParentView(*box, static_cast<BadgeViewAlignment>(alignment));
        badge->setBadgeText(texts[alignment]);
    }
    // A plain badge: no gloss, another colour, a text shadow.
    auto plain = BadgeView::initWithParentView(*host, BadgeViewAlignment::TopLeft);
    // The top left of a zero rectangle is the host's own corner. A badge is centred on its anchor,
    // so the adjustment below puts this one's centre at about (30, 20).
    plain->setFrameToPositionInRelationWith({{0, 0}, {0, 0}});
    plain->setBadgePositionAdjustment({30, 20});
    plain->setBadgeOverlayColor(std::nullopt);
    plain->setBadgeBackgroundColor(Color::hex(0x2E9E4F));
    plain->setBadgeTextShadowColor(Color::grey(0, 0.6));
    plain->setBadgeTextShadowOffset({0, 1});
    plain->setBadgeText("OK");
    // Pending layout has to run before the snapshot, or the badges could be drawn without their
    // final frames.
    driver.drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*host->snapshotImage(), "ui/golden/badges.png"));
}

TEST_F(WidgetGolden, ListCells)
{
    auto host = fd::make<ui::UIView>(Rect{{0, 0}, {320, 150}});
    host->setBackgroundColor(Color::hex(0xE2EDF6));
    window->addSubview(host);

    auto notice = fd::make<AnnouncementCell>();
    notice->lblTitle().setText("家长会通知");
    notice->lblTime().setText("05-12 09:30");
    notice->lblContent().setText("本周五下午三点召开家长会");
    notice->lblClass().setText("三年级二班");
    notice->lblName().setText("王老师");
    notice->lblCount().setText("12");
    notice->btnCount().setBackgroundColor(Color::hex(0xF26B3A));
    notice->mainImage().setBackgroundColor(Color::hex(0x8DD1E3));
    host->addSubview(notice);

    auto plain = fd::make<BaseTableViewCell>();
    // The rows are stacked by hand: 61 is AnnouncementCell's row height, 61 + 44 = 105 starts the
    // loading row, and that ends at 149 inside the 150 high host.
    plain->setFrame({{0, 61}, {320, 44}});
    plain->textLabel().setText("作业");
    plain->setAccessoryType(ui::UITableViewCellAccessoryType::DisclosureIndicator);
    host->addSubview(plain);

    // Needed only as an argument for the load-more cell. It is never put in the window, so it does
    // not appear in the picture.
    auto table = fd::make<ui::UITableView>(Rect{{0, 0}, {320, 44}});
    auto loading = DataSingleton::Instance()->getLoadMoreCell(*table, false, "全部加载完毕", "加载中...", true);
    loading->setFrame({{0, 105}, {320, 44}});
    host->addSubview(loading);
    driver.drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*host->snapshotImage(), "ui/golden/cells.png"));
}

} // namespace
} // namespace tov
