// The bubble rows: heights and widths by the tables, the cell forms and
// their reuse identifiers, an own message's states, the layout beside an
// own bubble, the resend/delete sheet (a resend updates the one row).
#include "support/uikit/UIKitTestSupport.h"

#include "chat/VORTalkData.h"
#include "dispatch/Clock.h"
#include "screens/chat/VORTalkTableViewCell.h"
#include "storage/VORDBHelper.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UITableView.h"

namespace tov {
namespace {

// Checks chat bubble rows without a server: first the pure sizing functions for row height, text
// width and picture size, then real cells built in a test window. Messages start from this helper,
// which sets only type, side, time flag and time; a test adds content, status or layout size
// before the cell is made, because the cell is filled from the message at that moment. The cell
// tests share a fixture whose window, table and recording delegate last for one test. The last
// test also stores its message in the database, since a resend has to be seen there.
fd::Ref<VORTalkData> bubbleTalk(std::uint32_t type, bool fromSelf, bool showTime)
{
    auto talk = std::make_shared<VORTalkData>();
    talk->type = type;
    talk->fromSelf = fromSelf;
    talk->showTime = showTime;
    // Seconds since 1970: 14 November 2023, 22:13:20 UTC. The label expected further down is the
    // 14th, so the tests need a time zone in which this moment is still that day; at UTC+8 it is
    // already the 15th.
    talk->time = "1700000000.000000";
    return talk;
}

TEST(ChatBubbleHeights, FollowTheTable)
{
    struct Case {
        std::uint32_t type;
        bool showTime;
        double layoutHeight;
        double row;
    };
    // A text row is the layout height, at least 20, plus 30: 12 gives 50 and 40 gives 70. Picture
    // and voice rows have a fixed height, here with a layout height of 0. The time label adds 25,
    // except for the unknown type 7, which stays at 0 even with the label asked for.
    const Case cases[] = {
        {VORTalkTypeText, false, 12, 50}, {VORTalkTypeText, false, 40, 70}, {VORTalkTypeText, true, 12, 75},
        {VORTalkTypeText, true, 40, 95},  {VORTalkTypeImage, false, 0, 130}, {VORTalkTypeImage, true, 0, 155},
        {VORTalkTypeVoice, false, 0, 50}, {VORTalkTypeVoice, true, 0, 75},   {7, false, 0, 0},
        {7, true, 0, 0},
    };
    for (const Case& c : cases) {
        auto talk = bubbleTalk(c.type, true, c.showTime);
        talk->setHeight(c.layoutHeight);
        EXPECT_EQ(VORTalkTableViewCell::heightForData(*talk), c.row) << c.type << " " << c.showTime;
    }
}

TEST(ChatBubbleWidths, TextAndPictureBubbles)
{
    // The text width counts as at least 30, and 30 is added around it: 29.5 still gives 60, 31
    // gives 61 and 170 gives 200.
    const std::pair<double, double> text[] = {{0, 60}, {10, 60}, {29.5, 60}, {30, 60}, {31, 61}, {170, 200}};
    for (auto [mini, width] : text)
        EXPECT_EQ(VORTalkTextTableViewCell::bubbleWidth(mini), width) << mini;
    struct Picture {
        ui::Size image;
        ui::Size bubble;
    };
    // Pictures shrink in proportion to fit 150 by 100, and the bubble adds 30 and 20. 300x150 is
    // halved to 150x75, so the bubble is 180x95; 100x400 is limited by its height and becomes
    // 25x100. 120x80 already fits and is not enlarged, and an empty picture leaves just the
    // margins.
    const Picture pictures[] = {
        {{300, 150}, {180, 95}}, {{100, 400}, {55, 120}}, {{0, 0}, {30, 20}}, {{120, 80}, {150, 100}},
        {{150, 100}, {180, 120}},
    };
    for (const Picture& p : pictures) {
        const ui::Size fitted = VORTalkImageTableViewCell::fittedSize(p.image);
        EXPECT_EQ(fitted.width + 30, p.bubble.width) << p.image.width << "x" << p.image.height;
        EXPECT_EQ(fitted.height + 20, p.bubble.height) << p.image.width << "x" << p.image.height;
    }
}

class ChatBubbleCells : public ui::UIKitTest {
protected:
    // Records the ids only and removes no cell, so a test can go on using the cell after a delete.
    class Delegate : public VORTalkTableViewCellDelegate {
    public:
        std::vector<std::uint32_t> deleted;
        void talkTableCellDeleteAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>& talk) override
        {
            deleted.push_back(talk->talkId);
        }
    };

    ChatBubbleCells()
    {
        window = showWindow();
        table = fd::make<ui::UITableView>(ui::Rect{{0, 0}, {320, 500}});
        window->addSubview(table);
    }
    // Builds a cell the way a row would get it: made for the message, sized to the row height, put
    // in the window, then filled. Returns null for a type that has no cell, so callers that may
    // meet one must check. Cells are not taken out again; later ones lie over earlier ones at the
    // same origin.
    fd::Ref<VORTalkTableViewCell> cellFor(const fd::Ref<VORTalkData>& talk)
    {
        auto cell = VORTalkTableViewCell::tableViewCellFor(talk, *table, delegate);
        if (!cell)
            return nullptr;
        cell->setFrame(ui::Rect{{0, 0}, {320, VORTalkTableViewCell::heightForData(*talk)}});
        window->addSubview(cell);
        cell->loadContent(talk);
        drain();
        return cell;
    }

    fd::Ref<ui::UIWindow> window;
    fd::Ref<ui::UITableView> table;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

TEST_F(ChatBubbleCells, SixFormsTimesTwoVariants)
{
    struct Case {
        std::uint32_t type;
        bool fromSelf;
        const char* cls;
        const char* form;
    };
    const Case cases[] = {
        {VORTalkTypeText, true, "VORTalkTextTableViewCell", "VORTalkTextRightTableViewCell"},
        {VORTalkTypeText, false, "VORTalkTextTableViewCell", "VORTalkTextLeftTableViewCell"},
        {VORTalkTypeImage, true, "VORTalkImageTableViewCell", "VORTalkImageRightTableViewCell"},
        {VORTalkTypeImage, false, "VORTalkImageTableViewCell", "VORTalkImageLeftTableViewCell"},
        {VORTalkTypeVoice, true, "VORTalkSoundTableViewCell", "VORTalkSoundRightTableViewCell"},
        {VORTalkTypeVoice, false, "VORTalkSoundTableViewCell", "VORTalkSoundLeftTableViewCell"},
    };
    for (const Case& c : cases) {
        for (bool showTime : {false, true}) {
            auto talk = bubbleTalk(c.type, c.fromSelf, showTime);
            talk->setContent("你好");
            auto cell = cellFor(talk);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->className(), c.cls);
            // The time variant is part of the identifier, as in VORTalkTextRightTableViewCell+1,
            // so a cell built with a time label is not reused for a row without one.
            EXPECT_EQ(cell->reuseIdentifier(), std::string(c.form) + "+" + (showTime ? "1" : "0"));
            EXPECT_EQ(cell->time() != nullptr, showTime);
            EXPECT_EQ(cell->side(), c.fromSelf ? VORTalkCellSide::Right : VORTalkCellSide::Left);
            if (showTime) {
                EXPECT_EQ(cell->time()->text(), "11月14日");
            }
            // An own bubble is pinned by its right edge and a friend's by its left, so a change of
            // width moves only the inner edge.
            if (c.fromSelf) {
                EXPECT_EQ(cell->backView().frame().maxX(), VORTalkCellMetrics::kOwnBubbleRight);
            } else {
                EXPECT_EQ(cell->backView().frame().minX(), VORTalkCellMetrics::kFriendBubbleX);
            }
        }
    }
    EXPECT_EQ(VORTalkTableViewCell::tableViewCellFor(bubbleTalk(9, true, false), *table, delegate), nullptr);
}

TEST_F(ChatBubbleCells, OwnMessageStatesAndTheMarksBesideTheBubble)
{
    struct Case {
        std::uint32_t status;
        std::uint32_t receipts;
        bool spinning;
        bool failed;
        bool delivered;
    };
    // The first two cases carry a receipt on purpose: the delivered mark needs the sent status as
    // well as a receipt, so neither may show it.
    const Case cases[] = {
        {VORTalkStatusSending, 1, true, false, false}, {VORTalkStatusFailed, 1, false, true, false},
        {VORTalkStatusSent, 0, false, false, false},   {VORTalkStatusSent, 1, false, false, true},
    };
    for (const Case& c : cases) {
        auto talk = bubbleTalk(VORTalkTypeVoice, true, false);
        talk->status = c.status;
        talk->receipts = c.receipts;
        talk->soundTime = 3;
        auto cell = cellFor(talk);
        EXPECT_EQ(cell->indicator().isAnimating(), c.spinning) << c.status;
        EXPECT_EQ(!cell->btnFailed().isHidden(), c.failed) << c.status;
        EXPECT_EQ(!cell->receiptsView().isHidden(), c.delivered) << c.status << " " << c.receipts;
        const ui::Rect bubble = cell->backView().frame();
        // Both marks end 10 points left of the bubble and are centred on its height: 30 less the
        // button's width of 20, and 40 less the receipt's 30. The frames must hold for hidden
        // marks too.
        EXPECT_EQ(cell->btnFailed().frame(), (ui::Rect{{bubble.minX() - 30, bubble.midY() - 10}, {20, 20}}));
        EXPECT_EQ(cell->receiptsView().frame(), (ui::Rect{{bubble.minX() - 40, bubble.midY() - 9}, {30, 18}}));
    }
}

TEST_F(ChatBubbleCells, TextBubbleTakesTheLayoutWidth)
{
    auto talk = bubbleTalk(VORTalkTypeText, true, false);
    talk->setContent("好");
    talk->setWidth(200);
    auto cell = std::dynamic_pointer_cast<VORTalkTextTableViewCell>(cellFor(talk));
    ASSERT_NE(cell, nullptr);
    auto parser = talk->getMatch();
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(cell->backView().frame().size.width, VORTalkTextTableViewCell::bubbleWidth(parser->miniWidth()));
    // The same minimum of 20 as in the row height; the row is 10 points taller than the bubble.
    EXPECT_EQ(cell->backView().frame().size.height, std::max(talk->height(), 20.0) + 20);
    // The cell must show the very layout object the message holds, so that the drawn text and the
    // measured size cannot differ.
    EXPECT_EQ(cell->content().match(), parser);
}

TEST_F(ChatBubbleCells, FailedSheetDeletesOrResendsTheOneRow)
{
    auto helper = VORDBHelper::shareDBHelper();
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    auto talk = bubbleTalk(VORTalkTypeText, true, false);
    talk->setContent("重发我");
    talk->status = VORTalkStatusFailed;
    talk->formatInsertToDB();
    dispatch::drain();
    auto cell = cellFor(talk);
    ASSERT_TRUE(driver.tap(cell->btnFailed()));
    auto alerts = driver.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"重发", "删除", "取消"}));
    ASSERT_TRUE(driver.pressAlertButton("删除"));
    EXPECT_EQ(delegate->deleted, std::vector<std::uint32_t>{talk->talkId});

    // The sheet is opened a second time on the same cell, which is still in the window after the
    // delete choice.
    ASSERT_TRUE(driver.tap(cell->btnFailed()));
    ASSERT_TRUE(driver.pressAlertButton("重发"));
    // No chat connection here: the resend fails again, on the same row.
    for (int i = 0; i < 100 && talk->status != VORTalkStatusFailed; ++i)
        driver.advance(0.1);
    dispatch::drain();
    EXPECT_EQ(talk->status, VORTalkStatusFailed);
    const OrmWhere where("talkId=?", {fd::Value(talk->talkId)});
    // Exactly one row under this id: a resend that inserted a copy would give 2, and a lost
    // message 0.
    EXPECT_EQ(helper->rowCount(VORTalkData::staticClass(), where), 1);
}

} // namespace
} // namespace tov
