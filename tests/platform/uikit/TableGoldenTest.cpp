// What plain and grouped tables look like (pinned fonts, real text).
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "support/graphics/GoldenImage.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableView.h"

namespace tov::ui {
namespace {

// Draws a 32-point icon at two pixels a point: a rounded square with a white dot 12 points wide,
// centred since 10 + 12 / 2 = 16. The context is transparent, so the cell's background shows at
// the rounded corners.
Ref<gfx::Image> badge(const Color& colour)
{
    gfx::BitmapContext c(Size{32, 32}, gfx::Opacity::Transparent, 2);
    c.setFillColor(colour);
    c.fill(gfx::Path::roundedRect(Rect{{0, 0}, {32, 32}}, 7));
    c.setFillColor(Color::white());
    c.fillEllipseInRect(Rect{{10, 10}, {12, 12}});
    return c.makeImage();
}

// One row's content. An unset image gives a cell without an icon; otherwise the colour is the one
// its badge is drawn in.
struct Row {
    std::string text, detail;
    UITableViewCellAccessoryType accessory = UITableViewCellAccessoryType::None;
    std::optional<Color> image;
};

// Serves a table from plain vectors, as data source and delegate in one. The section index picks a
// title and its rows, so a test lays out a whole table in one literal. Fill it in before the table
// is drained, since changing a vector tells the table nothing.
class Sections : public UITableViewDataSource, public UITableViewDelegate {
public:
    UITableViewCellStyle style = UITableViewCellStyle::Subtitle;
    std::vector<std::pair<std::string, std::vector<Row>>> sections;
    // May be shorter than the sections: a section beyond its end, or with an empty string, has no
    // footer.
    std::vector<std::string> footers;

    int numberOfSectionsInTableView(UITableView&) override { return static_cast<int>(sections.size()); }
    int numberOfRowsInSection(UITableView&, int s) override
    {
        return static_cast<int>(sections[static_cast<std::size_t>(s)].second.size());
    }
    Ref<UITableViewCell> cellForRowAtIndexPath(UITableView& table, IndexPath p) override
    {
        auto cell = table.dequeueReusableCellWithIdentifier("cell");
        if (!cell)
            cell = fd::make<UITableViewCell>(style, "cell");
        // A dequeued cell still has the content of its former row, so text, detail, accessory and
        // image are each set again, the image to null where the row has none.
        const Row& row = sections[static_cast<std::size_t>(p.section)].second[static_cast<std::size_t>(p.row)];
        cell->textLabel().setText(row.text);
        // Not every cell style has a detail label; the pointer is null for those that lack one.
        if (cell->detailTextLabel())
            cell->detailTextLabel()->setText(row.detail);
        cell->setAccessoryType(row.accessory);
        cell->imageView().setImage(row.image ? badge(*row.image) : nullptr);
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(UITableView&, int s) override
    {
        const std::string& t = sections[static_cast<std::size_t>(s)].first;
        // An empty string becomes nullopt, which makes the section untitled instead of giving it a
        // header with blank text.
        return t.empty() ? std::nullopt : std::optional(t);
    }
    std::optional<std::string> titleForFooterInSection(UITableView&, int s) override
    {
        // The size is tested before the element is read, so a short footers vector is never
        // indexed past its end.
        if (static_cast<std::size_t>(s) >= footers.size() || footers[static_cast<std::size_t>(s)].empty())
            return std::nullopt;
        return footers[static_cast<std::size_t>(s)];
    }
    double heightForRowAtIndexPath(UITableView&, IndexPath) override
    {
        // The cell style also decides the height: 56 points for Subtitle rows, the table's own
        // height for other styles.
        return style == UITableViewCellStyle::Subtitle ? 56 : kUITableViewAutomaticDimension;
    }
};

using TableGolden = UIKitPictureTest;

TEST_F(TableGolden, PlainTable)
{
    auto window = showWindow();
    auto source = std::make_shared<Sections>();
    using A = UITableViewCellAccessoryType;
    source->sections = {
        {"今天", {{"王老师", "明天上午九点升旗仪式", A::DisclosureIndicator, Color::hex(0x009BE6)},
                  {"李明妈妈", "收到，谢谢老师！", A::None, Color::hex(0xF08C28)},
                  {"校园通知", "Please bring your student card.", A::DetailDisclosureButton, Color::hex(0x4CAF50)}}},
        {"昨天", {{"三年级二班", "作业：数学练习册第 12 页", A::Checkmark, Color::hex(0xE91E63)},
                  {"张老师", "家长会改到周五下午", A::DisclosureIndicator, Color::hex(0x9C27B0)},
                  {"考勤", "08:02 到校", A::None, std::nullopt}}},
    };
    // Two 22-point headers and six 56-point rows make 380 points, so the whole content fits the
    // 400 and the picture shows every row.
    auto table = fd::make<UITableView>(Rect{{0, 0}, {320, 400}});
    table->setDataSource(source);
    table->setDelegate(source);
    window->addSubview(table);
    drain();
    // Puts the selected look of the second row into the picture. It is not animated, so no
    // half-finished fade can be captured.
    table->selectRowAtIndexPath(IndexPath{0, 1}, false, UITableViewScrollPosition::None);
    drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*table->snapshotImage(), "platform/uikit/golden/table-plain.png"));
}

TEST_F(TableGolden, GroupedTable)
{
    auto window = showWindow();
    auto source = std::make_shared<Sections>();
    // Must come before the table asks for anything: cells are made in this style, and row heights
    // depend on it.
    source->style = UITableViewCellStyle::Value1;
    using A = UITableViewCellAccessoryType;
    source->sections = {
        {"", {{"用户名", "liming", A::None, std::nullopt}, {"密码", "••••••", A::None, std::nullopt}}},
        {"设置", {{"新消息提醒", "开启", A::DisclosureIndicator, std::nullopt},
                  {"清除缓存", "12.5 MB", A::DisclosureIndicator, std::nullopt},
                  {"关于", "", A::DisclosureIndicator, Color::hex(0x009BE6)}}},
        {"", {{"退出登录", "", A::None, std::nullopt}}},
    };
    // The empty strings keep the indices in step with the sections; only the middle one has a
    // footer.
    source->footers = {"", "缓存包括图片和语音消息，清除后需要重新下载。", ""};
    auto table = fd::make<UITableView>(Rect{{0, 0}, {320, 460}}, UITableViewStyle::Grouped);
    table->setDataSource(source);
    table->setDelegate(source);
    window->addSubview(table);
    drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*table->snapshotImage(), "platform/uikit/golden/table-grouped.png"));
}

} // namespace
} // namespace tov::ui
