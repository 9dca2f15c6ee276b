// Pull-to-refresh: the header's and footer's trigger distances, states,
// texts, insets and timing on a real table driven by touches, the deferred
// start out of a window, failed refreshes, per-list update times, the
// older header driven by its owner, and golden pictures of the strips.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/DateFormat.h"
#include "foundation/UserDefaults.h"
#include "support/ScopedEnvironment.h"
#include "support/graphics/GoldenImage.h"
#include "ui/PullRefreshTableHeaderView.h"
#include "ui/RefreshFooterView.h"
#include "ui/RefreshHeaderView.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableView.h"

#include <cstdio>

namespace tov {
namespace {

using ui::Point;
using ui::Rect;

// The row count and the texts are plain fields that tests change directly. The table learns of a
// change through reloadData, and tests that read positions or sizes afterwards let the layout run
// first.
class Rows : public ui::UITableViewDataSource {
public:
    // The expected positions assume rows 44 points high: 3 rows make 132 points of content, 20
    // make 880, 30 make 1320.
    int count = 0;
    std::string before = "第 ", after = " 行";
    int numberOfRowsInSection(ui::UITableView&, int) override { return count; }
    ui::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath path) override
    {
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell)
            cell = fd::make<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "row");
        // A reused cell still carries the text of its former row, so the text is set after the
        // branch, for new and reused cells alike. Row 0 reads "第 1 行".
        cell->textLabel().setText(before + std::to_string(path.row + 1) + after);
        return cell;
    }
};

// Records what the view tells its delegate, in order.
class Recorder : public RefreshBaseViewDelegate {
public:
    // Tests compare the whole list, so a repeated, extra or misplaced call fails them as surely as
    // a lost one.
    std::vector<std::string> events;
    void refreshViewBeginRefreshing(RefreshBaseView&) override { events.push_back("begin"); }
    void refreshViewEndRefreshing(RefreshBaseView&) override { events.push_back("end"); }
    void refreshView(RefreshBaseView&, RefreshState state) override
    {
        // The number is the enum's own value; in the expected lists 1 is Pulling, 2 Normal and 3
        // Refreshing.
        events.push_back("state " + std::to_string(static_cast<int>(state)));
    }
};

// Gives each test a 320 by 400 table of 20 rows in a shown window, with no header or footer yet.
// Tests attach the view they need, then drive the table through grab, dragTo and release, in that
// order.
class RefreshViews : public ui::UIKitTest {
protected:
    RefreshViews()
    {
        // The expected clock texts are written for UTC; the zone is set before anything formats or
        // splits a date.
        env.set("TZ", "UTC");
        // This does not wipe what has been stored: EachListKeepsItsOwnTime reads a time back after
        // the same call.
        fd::UserDefaults::resetStandardForTesting();
        window = showWindow();
        rows->count = 20;
        table = fd::make<ui::UITableView>(Rect{{0, 0}, {320, 400}});
        table->setDataSource(rows);
        window->addSubview(table);
        drain();
    }
    ~RefreshViews() override { fd::UserDefaults::resetStandardForTesting(); }

    // Works for headers and footers alike. Setting the scroll view also puts the view into the
    // table, which is why tests that attach several in turn call removeFromSuperview between them.
    template <class View> fd::Ref<View> attach(fd::Ref<View> view)
    {
        view->setScrollView(table);
        view->setDelegate(recorder);
        drain();
        return view;
    }

    // A finger comes down on the table and starts a drag.
    void grab()
    {
        auto& app = ui::UIApplication::sharedApplication();
        app.touchDown({160, 200});
        drain();
        // Two moves of 12 points, a frame apart, are enough for the table to take the touch as a
        // drag, which the assertion below confirms.
        for (double y : {212.0, 224.0}) {
            driver.advance(0.016);
            app.touchMove({160, y});
        }
        drain();
        ASSERT_TRUE(table->isDragging());
    }
    // The finger moves the content to the offset (as far as a drag would put it).
    void dragTo(double y) { table->setContentOffset({0, y}); }
    // The finger lifts at y 224, where grab left it, because dragTo moved the offset and not the
    // touch. Tests expect a refresh to have begun by the time this returns, so the short advance
    // after the touch is part of the release.
    void release()
    {
        driver.advance(0.016);
        ui::UIApplication::sharedApplication().touchUp({160, 224});
        driver.advance(0.02); // the first frame of the bounce
    }

    tov::testing::ScopedEnvironment env;
    fd::Ref<ui::UIWindow> window;
    fd::Ref<ui::UITableView> table;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// The header arms past 64 points beyond the initial top inset, disarms
// below it, and the release starts refreshing with the strip shown.
TEST_F(RefreshViews, HeaderTriggerBoundaryAndRelease)
{
    // The second pass shows that distances count from the inset and not from zero: with a top of
    // 20, a pull of 65 means an offset of -85.
    for (double top : {0.0, 20.0}) {
        SCOPED_TRACE(top);
        // The inset has to be in place before the header is attached, since the header measures
        // its pulls from the inset it finds at the start.
        table->setContentInset({top, 0, 0, 0});
        table->setContentOffset({0, -top});
        auto header = attach(RefreshHeaderView::header());
        // The recorder is shared by both passes, so the first pass's events must go before the
        // second list is compared.
        recorder->events.clear();
        EXPECT_EQ(header->frame(), (Rect{{0, -64}, {320, 64}}));
        grab();
        // The steps run in order and each starts from the state the last one left. Exactly 64 does
        // not arm the header while 64.5 does, and 60 disarms it with the finger still down.
        const struct {
            double pull;
            RefreshState state;
            const char* text;
        } steps[] = {
            {64, RefreshState::Normal, "下拉可以刷新"},  {65, RefreshState::Pulling, "松开立即刷新"},
            {60, RefreshState::Normal, "下拉可以刷新"},  {64.5, RefreshState::Pulling, "松开立即刷新"},
            {70, RefreshState::Pulling, "松开立即刷新"},
        };
        for (const auto& s : steps) {
            SCOPED_TRACE(s.pull);
            dragTo(-top - s.pull);
            EXPECT_EQ(header->state(), s.state);
            EXPECT_EQ(header->statusLabel().text(), s.text);
        }
        release();
        EXPECT_TRUE(header->isRefreshing());
        EXPECT_EQ(header->statusLabel().text(), "正在刷新...");
        EXPECT_TRUE(header->activityView().isAnimating());
        EXPECT_TRUE(header->arrowImage().isHidden());
        // The strip's height is added to the inset that was there: 0 becomes 64 and 20 becomes 84.
        EXPECT_EQ(table->contentInset().top, top + 64);
        driver.advance(1);
        EXPECT_EQ(table->contentOffset().y, -(top + 64)) << "the strip stays in view while refreshing";
        // Arming at 65, disarming at 60 and arming again at 64.5 give the first three entries. The
        // pull of 70 changes no state and adds none. On release, "begin" comes before the state
        // change to 3.
        const std::vector<std::string> expected{"state 1", "state 2", "state 1", "begin", "state 3"};
        EXPECT_EQ(recorder->events, expected);
        // The header is still refreshing here. It is taken out so that the next pass has a single
        // header on the table, and the enlarged inset is cleared with it.
        header->removeFromSuperview();
        table->setContentInset({});
    }
}

// A person pulls the list down with a finger; the owner ends the refresh on
// the main queue's next turn, which restores the inset and stamps the time.
TEST_F(RefreshViews, HeaderPulledByAFingerAndEnded)
{
    auto header = attach(RefreshHeaderView::header());
    // The finger travels 280 points, far beyond the 64 that arm the header. Here the touches
    // themselves move the content, where other tests set the offset through dragTo.
    ASSERT_TRUE(driver.drag({160, 100}, {160, 380}, 10));
    driver.advance(0.02);
    EXPECT_TRUE(header->isRefreshing());
    driver.advance(1);
    EXPECT_EQ(table->contentOffset().y, -64);
    // Starting a refresh stamps nothing; with no earlier time the label stays empty.
    EXPECT_EQ(header->lastUpdateTimeLabel()->text(), "");

    header->endRefreshing();
    EXPECT_TRUE(header->isRefreshing()) << "ends on a later turn";
    drain();
    // The exact comparison below needs the clock to stand still between the header's stamp and
    // this reading, so no driver.advance may come between the drain and this line.
    const fd::Date endedAt = fd::Date::now();
    EXPECT_EQ(header->state(), RefreshState::Normal);
    EXPECT_EQ(header->statusLabel().text(), "下拉可以刷新");
    EXPECT_EQ(table->contentInset().top, 0);
    driver.advance(1);
    EXPECT_EQ(table->contentOffset().y, 0);
    ASSERT_TRUE(header->lastUpdateTime());
    EXPECT_EQ(*header->lastUpdateTime(), endedAt);
    EXPECT_EQ(header->lastUpdateTimeLabel()->text(), "最后更新：今天 " + fd::formatDate(endedAt, "HH:mm"));
    // The return to Normal adds no state event behind "end".
    EXPECT_EQ(recorder->events.back(), "end");
}

// The label has three forms: the time alone for today, month and day for another day of this year,
// and the full date for another year.
TEST_F(RefreshViews, UpdateTimeForms)
{
    const fd::Date now = fd::Date::now();
    const fd::CalendarFields today = fd::calendar::fields(now);
    // Five past nine is 32700 seconds after midnight. Adding seconds is exact here because UTC has
    // no daylight saving shift.
    const fd::Date todayAt0905 = fd::calendar::startOfDay(now).addingSeconds(9 * 3600 + 5 * 60);
    // Another day of this year (the next one on the first of January).
    const fd::Date otherDay = fd::calendar::addingDays(todayAt0905, today.month == 1 && today.day == 1 ? 1 : -1);
    const fd::CalendarFields other = fd::calendar::fields(otherDay);
    char otherText[32];
    // Month and day are padded to two digits, so the third of March gives "03-03 09:05".
    std::snprintf(otherText, sizeof otherText, "%02d-%02d 09:05", other.month, other.day);
    const struct {
        fd::Date stamp;
        std::string shown;
    } cases[] = {
        {todayAt0905, "最后更新：今天 09:05"},
        {otherDay, std::string("最后更新：") + otherText},
        {fd::Date::fromSeconds(1551690300), "最后更新：2019-03-04 09:05"},
    };
    auto header = attach(RefreshHeaderView::header());
    // One header takes all three stamps in turn, so its label has to be rebuilt on each call. The
    // last stamp is 09:05 UTC on 4 March 2019 and counts on the current year being a different
    // one.
    for (const auto& c : cases) {
        header->setLastUpdateTime(c.stamp);
        EXPECT_EQ(header->lastUpdateTimeLabel()->text(), c.shown);
    }
}

// Each list keeps its own time; a header without a list name stores nothing.
TEST_F(RefreshViews, EachListKeepsItsOwnTime)
{
    // These headers are never attached to a table: storing and reading times needs just the key.
    // The key is set before the time, because it decides where the time is stored.
    auto first = RefreshHeaderView::header();
    first->setLastUpdateKey("NoticeList");
    auto second = RefreshHeaderView::header();
    second->setLastUpdateKey("HomeworkList");
    const fd::Date stamp = fd::Date::fromSeconds(1551690300);
    first->setLastUpdateTime(stamp);
    EXPECT_FALSE(second->lastUpdateTime());
    EXPECT_EQ(second->lastUpdateTimeLabel()->text(), "");

    fd::UserDefaults::resetStandardForTesting(); // as after a restart
    auto again = RefreshHeaderView::header();
    // Setting the key is what loads the stored time and fills the label; nothing else is called on
    // this header.
    again->setLastUpdateKey("NoticeList");
    ASSERT_TRUE(again->lastUpdateTime());
    EXPECT_EQ(*again->lastUpdateTime(), stamp);
    EXPECT_EQ(again->lastUpdateTimeLabel()->text(), "最后更新：2019-03-04 09:05");
    // The second header looked for a time under its key and found none; looking must not leave an
    // entry behind.
    EXPECT_FALSE(fd::UserDefaults::standard()->date(RefreshHeaderView::lastUpdateDefaultsKey("HomeworkList")));

    auto unnamed = attach(RefreshHeaderView::header());
    unnamed->setLastUpdateTime(stamp);
    EXPECT_FALSE(fd::UserDefaults::standard()->object("RefreshHeaderView").isDate());
}

// A failed load ends the refresh at once and keeps the last good time.
TEST_F(RefreshViews, FailedRefreshEndsWithoutStamp)
{
    auto header = attach(RefreshHeaderView::header());
    // This is the time that has to survive the failure. It is set before the refresh begins, so a
    // stamp made at the end would replace it and show up below.
    header->setLastUpdateTime(fd::Date::fromSeconds(1551690300));
    header->beginRefreshing();
    driver.advance(1);
    ASSERT_TRUE(header->isRefreshing());
    EXPECT_EQ(table->contentOffset().y, -64);
    // The checks follow without a drain, because this call ends the refresh directly, whereas
    // endRefreshing waits for a later turn.
    header->endRefreshingAfterFailure();
    EXPECT_EQ(header->state(), RefreshState::Normal);
    EXPECT_EQ(table->contentInset().top, 0);
    driver.advance(1);
    EXPECT_EQ(table->contentOffset().y, 0);
    EXPECT_EQ(header->lastUpdateTime()->secondsSince1970, 1551690300);
    // Beginning and ending by call send no state events; those seen in the drag test come from
    // scrolling.
    const std::vector<std::string> expected{"begin", "end"};
    EXPECT_EQ(recorder->events, expected);
}

// Outside a window, beginRefreshing merely parks the header in WillRefresh and tells the delegate
// nothing. The refresh proper, with its single "begin" and the 64 point inset, starts once the
// table is back in a window and laid out.
TEST_F(RefreshViews, BeginOutsideAWindowStartsAtFirstLayout)
{
    table->removeFromSuperview();
    auto header = attach(RefreshHeaderView::header());
    header->beginRefreshing();
    drain();
    EXPECT_EQ(header->state(), RefreshState::WillRefresh);
    EXPECT_TRUE(recorder->events.empty());
    window->addSubview(table);
    drain();
    EXPECT_TRUE(header->isRefreshing());
    EXPECT_EQ(recorder->events, std::vector<std::string>{"begin"});
    EXPECT_EQ(table->contentInset().top, 64);
}

// Going to Normal from Normal must not look like the end of a refresh: no delegate call, no end
// block and no time stamp.
TEST_F(RefreshViews, NormalOnANormalViewCallsNothing)
{
    auto header = attach(RefreshHeaderView::header());
    int ended = 0;
    header->setEndStateChangeBlock([&](RefreshBaseView&) { ++ended; });
    header->setState(RefreshState::Normal);
    header->endRefreshing();
    // endRefreshing acts on a later turn of the main queue, so without this drain the checks would
    // run before it had a chance to do anything.
    drain();
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(header->lastUpdateTime());
}

// Hidden, (nearly) transparent or disabled views ignore the pull.
TEST_F(RefreshViews, DisabledViewsIgnoreScrolling)
{
    // An alpha of 0.01 is not quite zero and still counts as transparent.
    const std::function<void(ui::UIView&)> disable[] = {
        [](ui::UIView& v) { v.setHidden(true); },
        [](ui::UIView& v) { v.setAlpha(0.01); },
        [](ui::UIView& v) { v.setUserInteractionEnabled(false); },
    };
    for (const auto& off : disable) {
        // Each pass takes a fresh header, as the change made to the previous one is not undone.
        auto header = attach(RefreshHeaderView::header());
        off(*header);
        grab();
        // A pull of 100 is well past 64, so an enabled header would be armed here and would
        // refresh on release.
        dragTo(-100);
        EXPECT_EQ(header->state(), RefreshState::Normal);
        release();
        EXPECT_EQ(header->state(), RefreshState::Normal);
        // The bounce gets time to finish before the next pass grabs the table.
        driver.advance(1);
        header->removeFromSuperview();
    }
    EXPECT_TRUE(recorder->events.empty());
}

// Under short content the footer sits at the bottom of the visible area and
// its refresh covers the gap; it ends 0.3 s after it is asked to.
TEST_F(RefreshViews, FooterUnderShortContent)
{
    rows->count = 3; // 132 points of 400
    table->reloadData();
    // The layout brings the content size up to date, so the footer is placed by 3 rows and not by
    // the 20 of the fixture.
    table->layoutIfNeeded();
    auto footer = attach(RefreshFooterView::footer());
    // The content ends at 132 but the visible area at 400, and the footer takes the lower of the
    // two places.
    EXPECT_EQ(footer->frame(), (Rect{{0, 400}, {320, 64}}));
    // This is content height less visible height: 132 - 400 = -268. A negative value means a gap
    // of that size below the rows.
    EXPECT_EQ(footer->contentBreakView(), -268);
    // Content shorter than the table cannot scroll, so the pull counts from offset 0 and not from
    // a negative one.
    EXPECT_EQ(footer->validY(), 0);
    EXPECT_EQ(footer->statusLabel().text(), "上拉可以加载更多数据");
    EXPECT_FALSE(footer->lastUpdateTimeLabel());
    grab();
    dragTo(64);
    EXPECT_EQ(footer->state(), RefreshState::Normal);
    dragTo(65);
    EXPECT_EQ(footer->statusLabel().text(), "松开立即加载更多数据");
    release();
    ASSERT_TRUE(footer->isRefreshing());
    EXPECT_EQ(footer->statusLabel().text(), "正在加载数据...");
    // The footer notes the row count when the refresh starts. FooterUnderTallContent shows that
    // new rows change where the list ends up.
    EXPECT_EQ(footer->lastRefreshCount(), 3);
    // The strip lies below the gap, so the inset must cover both. With 332 points added, the
    // content reaches 464, and the table can rest at offset 464 - 400 = 64 with the strip in full
    // view.
    EXPECT_EQ(table->contentInset().bottom, 64 + 268);

    footer->endRefreshing();
    // 0.29 s is just short of the 0.3 s delay; the 0.02 s further down carries the clock past it.
    driver.advance(0.29);
    EXPECT_TRUE(footer->isRefreshing());
    driver.advance(0.02);
    EXPECT_EQ(footer->state(), RefreshState::Normal);
    EXPECT_EQ(table->contentInset().bottom, 0);
    driver.advance(1);
    EXPECT_EQ(table->contentOffset().y, 0);
}

// Under tall content: the trigger lies 64 points past the content's end;
// rows that arrive keep the list where it is, no rows let it spring back.
TEST_F(RefreshViews, FooterUnderTallContent)
{
    for (int added : {10, 0}) {
        SCOPED_TRACE(added);
        // The first pass leaves 30 rows and a scrolled list behind, so count and offset are set
        // back before the new footer is attached.
        rows->count = 20; // 880 points
        table->reloadData();
        table->setContentOffset({0, 0});
        table->layoutIfNeeded();
        auto footer = attach(RefreshFooterView::footer());
        EXPECT_EQ(footer->frame().origin.y, 880);
        // The last offset without a pull is 880 - 400 = 480. The footer arms strictly beyond 480 +
        // 64 = 544.
        EXPECT_EQ(footer->validY(), 480);
        grab();
        dragTo(480 + 64);
        EXPECT_EQ(footer->state(), RefreshState::Normal);
        dragTo(480 + 65);
        EXPECT_EQ(footer->state(), RefreshState::Pulling);
        release();
        ASSERT_TRUE(footer->isRefreshing());
        // Tall content leaves no gap to cover, so the inset is the strip's height alone.
        EXPECT_EQ(table->contentInset().bottom, 64);
        driver.advance(1);
        EXPECT_EQ(table->contentOffset().y, 480 + 64) << "the strip shows while loading";

        // The rows arrive while the footer still refreshes and before it is told to end, as with a
        // real load. With 10 added it moves to 30 * 44 = 1320.
        rows->count += added;
        table->reloadData();
        table->layoutIfNeeded();
        EXPECT_EQ(footer->frame().origin.y, 44.0 * rows->count) << "follows the content size";
        footer->endRefreshing();
        // One second covers the 0.3 s delay as well as the animation after it.
        driver.advance(1);
        EXPECT_EQ(footer->state(), RefreshState::Normal);
        EXPECT_EQ(table->contentInset().bottom, 0);
        // With 30 rows the list can rest as low as 1320 - 400 = 920, so 544 stays. With 20 rows
        // the limit is 480 again once the inset is gone, and the list springs back to it.
        EXPECT_EQ(table->contentOffset().y, 480 + (added ? 64 : 0));
        footer->removeFromSuperview();
    }
}

// After free the footer neither follows the content size nor the pull.
TEST_F(RefreshViews, FreedFooterStopsFollowing)
{
    // This way of making a footer attaches it as well, so attach is not used and just the delegate
    // remains to be set.
    auto footer = RefreshFooterView::initWithScrollView(table);
    footer->setDelegate(recorder);
    drain();
    EXPECT_EQ(footer->frame().origin.y, 880);
    rows->count = 30;
    table->reloadData();
    table->layoutIfNeeded();
    // Shows that the footer does follow before free; otherwise the same figure further down would
    // prove nothing.
    EXPECT_EQ(footer->frame().origin.y, 1320);
    footer->free();
    rows->count = 40;
    table->reloadData();
    table->layoutIfNeeded();
    EXPECT_EQ(footer->frame().origin.y, 1320);
    grab();
    // 40 rows are 1760 points high, so this lies 100 points beyond the last offset of 1360, enough
    // to arm a footer that still listened.
    dragTo(1760 - 400 + 100);
    release();
    EXPECT_EQ(footer->state(), RefreshState::Normal);
    EXPECT_TRUE(recorder->events.empty());
}

// The older header, driven by its owner's scroll-view calls.
class OldHeaderOwner : public PullRefreshTableHeaderDelegate {
public:
    // Raised by the trigger callback and lowered by the test when the pretended load is over; the
    // header asks for it through the delegate.
    bool loading = false;
    int triggered = 0;
    int bottom = 0;
    void pullRefreshTableHeaderDidTriggerRefresh(PullRefreshTableHeaderView&) override
    {
        ++triggered;
        // The flag goes up within the callback, so the header already sees a running load when it
        // next asks.
        loading = true;
    }
    void pullRefreshTableHeaderDidTriggerToBottom() override { ++bottom; }
    bool pullRefreshTableHeaderDataSourceIsLoading(PullRefreshTableHeaderView&) override { return loading; }
    std::optional<fd::Date> pullRefreshTableHeaderDataSourceLastUpdated(PullRefreshTableHeaderView&) override
    {
        return fd::Date::fromSeconds(1551690300);
    }
};

TEST_F(RefreshViews, OldHeaderDrivenByItsOwner)
{
    auto owner = std::make_shared<OldHeaderOwner>();
    // The header is as tall as the table and ends at y 0, so its lower edge touches the first row
    // and a pull uncovers it from the bottom.
    auto header = fd::make<PullRefreshTableHeaderView>(Rect{{0, -400}, {320, 400}});
    header->setDelegate(owner);
    table->addSubview(header);
    EXPECT_EQ(header->statusLabel().text(), "下拉可以刷新");
    EXPECT_EQ(header->lastUpdatedLabel().text(), "最后更新: 3/4/19, 9:05 AM");
    // What is stored is the finished text, not a date.
    EXPECT_EQ(fd::UserDefaults::standard()->text(kPullRefreshLastRefreshKey), "最后更新: 3/4/19, 9:05 AM");
    // The arrow is placed from the lower edge: 400 - 65 = 335.
    EXPECT_EQ(header->arrowImage().frame(), (Rect{{25, 335}, {30, 55}}));

    grab();
    // This header arms strictly beyond 65 points: -65 leaves it Normal and -66 arms it. Between
    // the two armed steps, -30 disarms it again.
    const struct {
        double y;
        PullRefreshState state;
        const char* text;
    } steps[] = {
        {-65, PullRefreshState::Normal, "下拉可以刷新"},
        {-66, PullRefreshState::Pulling, "松开即可刷新"},
        {-30, PullRefreshState::Normal, "下拉可以刷新"},
        {-80, PullRefreshState::Pulling, "松开即可刷新"},
    };
    for (const auto& s : steps) {
        dragTo(s.y);
        // The header is told of each move by hand, since setting the offset alone is not its cue.
        header->pullRefreshScrollViewDidScroll(*table);
        EXPECT_EQ(header->state(), s.state);
        EXPECT_EQ(header->statusLabel().text(), s.text);
    }
    // The last step left the offset at -80 with the header armed, so the end of the drag triggers
    // one load.
    header->pullRefreshScrollViewDidEndDragging(*table);
    EXPECT_EQ(owner->triggered, 1);
    EXPECT_EQ(header->state(), PullRefreshState::Loading);
    EXPECT_EQ(header->statusLabel().text(), "加载中");
    // The inset held during a load is 60, a little less than the 65 it takes to arm.
    EXPECT_EQ(table->contentInset().top, 60);
    EXPECT_EQ(owner->bottom, 0) << "a load runs";
    for (double y : {-80.0, -30.0, 10.0}) {
        dragTo(y);
        header->pullRefreshScrollViewDidScroll(*table);
        // During a load the inset follows the pull but stays within 0 and 60: -80 gives 60, -30
        // gives 30 and 10 gives 0.
        EXPECT_EQ(table->contentInset().top, std::min(std::max(-y, 0.0), 60.0));
    }
    release();

    owner->loading = false;
    header->pullRefreshScrollViewDataSourceDidFinishedLoading(*table);
    EXPECT_EQ(header->state(), PullRefreshState::Normal);
    EXPECT_EQ(table->contentInset().top, 0);
}

// The last offset without a pull is 880 - 400 = 480. A drag ending at 490 reports the bottom; one
// ending at 470 does not, so the count stays at 1. Neither triggers a refresh.
TEST_F(RefreshViews, OldHeaderReportsTheBottom)
{
    auto owner = std::make_shared<OldHeaderOwner>();
    auto header = fd::make<PullRefreshTableHeaderView>(Rect{{0, -400}, {320, 400}});
    header->setDelegate(owner);
    table->addSubview(header);
    grab();
    dragTo(880 - 400 + 10);
    header->pullRefreshScrollViewDidEndDragging(*table);
    EXPECT_EQ(owner->triggered, 0);
    EXPECT_EQ(owner->bottom, 1);
    dragTo(880 - 400 - 10);
    header->pullRefreshScrollViewDidEndDragging(*table);
    EXPECT_EQ(owner->bottom, 1);
    release();
}

// What the strips look like: the header pulled, armed and refreshing (with
// its last-update line), and the footer under short content.
class RefreshGolden : public ui::UIKitPictureTest {
protected:
    RefreshGolden()
    {
        env.set("TZ", "UTC");
        fd::UserDefaults::resetStandardForTesting();
        window = showWindow();
        // Six rows of 44 make 264 points and fill the 200 point table, so the header pictures show
        // rows down to the lower edge.
        table = fd::make<ui::UITableView>(Rect{{0, 0}, {320, 200}});
        rows->count = 6;
        rows->before = "通知 ";
        rows->after = "：明天上午九点升旗仪式";
        table->setDataSource(rows);
        window->addSubview(table);
        drain();
    }
    ~RefreshGolden() override { fd::UserDefaults::resetStandardForTesting(); }

    // The table's part of the screen.
    ::testing::AssertionResult matches(const std::string& name)
    {
        // The picture has two pixels to the point, so 640 by 400 pixels are the table's 320 by 200
        // points.
        auto shot = driver.render()->cropped({{0, 0}, {640, 400}});
        return tov::testing::matchesGolden(*shot, "ui/golden/refresh-" + name + ".png");
    }

    tov::testing::ScopedEnvironment env;
    fd::Ref<ui::UIWindow> window;
    fd::Ref<ui::UITableView> table;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
};

TEST_F(RefreshGolden, HeaderStates)
{
    auto header = RefreshHeaderView::header();
    header->setScrollView(table);
    // A date in a past year is shown in full and reads the same on any later day; a recent one
    // would change the picture.
    header->setLastUpdateTime(fd::Date::fromSeconds(1551690300));
    // The cases build on one another: the first uncovers the strip, the second changes the state
    // at that same offset, and the third starts the refresh, which keeps the strip in view.
    const struct {
        const char* name;
        std::function<void()> set;
    } cases[] = {
        {"header-normal",
         [&] {
             // Exactly 64 points show the whole strip without arming it.
             table->setContentOffset({0, -64});
         }},
        {"header-pulling", [&] { header->setState(RefreshState::Pulling); }},
        {"header-refreshing", [&] { header->beginRefreshing(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        // The second lets animations finish, so the picture shows a settled strip.
        driver.advance(1);
        EXPECT_EQ(table->contentOffset().y, -64);
        EXPECT_TRUE(matches(c.name));
    }
}

TEST_F(RefreshGolden, Footer)
{
    rows->count = 3;
    table->reloadData();
    auto footer = RefreshFooterView::footer();
    footer->setScrollView(table);
    drain();
    // Three rows are 132 points in a table of 200, so the footer starts at y 200. An offset of 64
    // brings all of its 64 points into view.
    table->setContentOffset({0, 64});
    driver.advance(1);
    EXPECT_TRUE(matches("footer"));
}

} // namespace
} // namespace tov
