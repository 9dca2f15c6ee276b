// The grid, the paging view and the endless pager: grid geometry and cell
// reuse, lazy pages and the page-change and end-of-scroll rules, the
// wrap-around of three recycled pages. Gestures go through the driver.
#include "support/uikit/UIKitTestSupport.h"

#include "ui/CycleScrollView.h"
#include "ui/GridView.h"
#include "ui/PagePhotosView.h"
#include "uikit/UILabel.h"

namespace tov {
namespace {

using ui::Point;
using ui::Rect;

// ---- grid ---------------------------------------------------------------------------------

class GridSource : public GridViewDelegate {
public:
    int cells = 7;
    int columns = 3;
    // Indexed by column without a check, so it needs an entry for every column: a test that raises
    // `columns` must enlarge this too. The defaults put the columns at x 0, 100 and 180.
    std::vector<double> widths{100, 80, 60};
    double height = 50;
    std::vector<std::pair<int, int>> selected;
    int offered = 0;      // calls that found a cell offered for reuse
    int offeredTwice = 0; // second dequeue calls that still found one

    double gridViewWidthForColumnAt(GridView&, int column) override { return widths[static_cast<std::size_t>(column)]; }
    double gridViewHeightForRowAt(GridView&, int) override { return height; }
    int numberOfColumnsOfGridView(GridView&) override { return columns; }
    int numberOfCellsOfGridView(GridView&) override { return cells; }
    fd::Ref<GridViewCell> gridViewCellForRowAt(GridView& grid, int row, int column) override
    {
        // An offered cell exists only when the grid is refilling a reused row. The second dequeue
        // just below is a probe: it must come back empty, and its result is counted, not used.
        fd::Ref<GridViewCell> cell = grid.dequeueReusableCell();
        if (cell)
            ++offered;
        if (grid.dequeueReusableCell())
            ++offeredTwice;
        if (!cell)
            cell = fd::make<GridViewCell>();
        // The title is set on reused cells as well as new ones, otherwise a reused cell would keep
        // its old number. Row 1, column 1 of three columns gives "4", the text by which the tests
        // find a cell to tap.
        cell->setTitle(std::to_string(row * columns + column), ui::UIControlState::Normal);
        return cell;
    }
    void gridViewDidSelectRowAt(GridView&, int row, int column) override { selected.emplace_back(row, column); }
};

class GridViews : public ui::UIKitTest {
protected:
    GridViews() { window = showWindow(); }

    // The grid gets whatever `source` holds at this moment, so a test that wants another source or
    // other counts must set them before calling. The rows are laid out by the time it returns.
    fd::Ref<GridView> makeGrid(const Rect& frame)
    {
        auto grid = GridView::initWithFrame(frame);
        grid->setUiGridViewDelegate(source);
        window->addSubview(grid);
        drain();
        return grid;
    }
    // The grid cells of a visible row, in column order.
    static std::vector<GridViewCell*> cellsOfRow(GridView& grid, int row)
    {
        std::vector<GridViewCell*> cells;
        // A row that is not on screen has no table cell, and the result is then empty. Hidden grid
        // cells are included, so the size tells how many cells the row holds, not how many it
        // shows.
        if (auto cell = grid.cellForRowAtIndexPath({0, row}))
            for (const auto& view : cell->contentView().subviews())
                if (auto* gridCell = dynamic_cast<GridViewCell*>(view.get()))
                    cells.push_back(gridCell);
        return cells;
    }

    fd::Ref<ui::UIWindow> window;
    // The grid keeps only a weak reference, so this member is what keeps the delegate alive during
    // a test.
    std::shared_ptr<GridSource> source = std::make_shared<GridSource>();
};

TEST_F(GridViews, RowsFromCellsAndColumns)
{
    // The row count is the cell count divided by the columns, rounded up: 7 cells in 3 columns
    // make 3 + 3 + 1, so 3 rows, while 6 make exactly 2. No cells make no rows.
    const struct {
        int cells, columns, rows;
    } cases[] = {{7, 3, 3}, {6, 3, 2}, {1, 3, 1}, {0, 3, 0}, {9, 4, 3}, {4, 4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cells) + " cells in " + std::to_string(c.columns) + " columns");
        source->cells = c.cells;
        source->columns = c.columns;
        // One width per column, since the default three entries would be read past their end in
        // the cases with four columns.
        source->widths = std::vector<double>(static_cast<std::size_t>(c.columns), 70);
        auto grid = makeGrid({{0, 0}, {320, 400}});
        EXPECT_EQ(grid->numberOfRowsInSection(0), c.rows);
        EXPECT_EQ(grid->rectForHeaderInSection(0).height(), 0);
        grid->removeFromSuperview();
    }
}

TEST_F(GridViews, SevenCellsInThreeColumns)
{
    auto grid = makeGrid({{0, 0}, {320, 400}});
    ASSERT_EQ(grid->numberOfRowsInSection(0), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(grid->rectForRowAtIndexPath({0, row}), (Rect{{0, 50.0 * row}, {320, 50}}));
        const auto cells = cellsOfRow(*grid, row);
        // The last row is newly made here and holds just cell 6. A reused row would still hold
        // three cells, with the spare ones hidden.
        ASSERT_EQ(cells.size(), row < 2 ? 3u : 1u);
        // Each cell starts where the widths before it end: 0, then 100, then 100 + 80 = 180. The
        // columns add up to 240, yet the row itself keeps the full 320 of the grid.
        const Rect frames[] = {{{0, 0}, {100, 50}}, {{100, 0}, {80, 50}}, {{180, 0}, {60, 50}}};
        for (std::size_t c = 0; c < cells.size(); ++c) {
            ASSERT_NE(cells[c], nullptr);
            EXPECT_EQ(cells[c]->frame(), frames[c]);
            EXPECT_EQ(cells[c]->rowIndex(), row);
            EXPECT_EQ(cells[c]->colIndex(), static_cast<int>(c));
            EXPECT_EQ(cells[c]->currentTitle(), std::to_string(row * 3 + static_cast<int>(c)));
        }
    }

    // A tap on a cell (through the event path) selects its row and column.
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("4")));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("6")));
    // With three columns "4" is 1 * 3 + 1 and "6" is 2 * 3 + 0, hence (1, 1) and (2, 0). Exact
    // equality also rules out a second report for either tap.
    EXPECT_EQ(source->selected, (std::vector<std::pair<int, int>>{{1, 1}, {2, 0}}));
}

// Keeps one cell per position and hands it out again, whatever row it sits in.
class KeptCellsSource : public GridSource {
public:
    fd::Ref<GridViewCell> gridViewCellForRowAt(GridView& grid, int row, int column) override
    {
        (void)grid.dequeueReusableCell();
        // Looking up a new position inserts an empty reference, which is then filled. Because the
        // map holds on to the cells, a reload gets the very same objects back, while the cell
        // offered by the grid is taken and dropped.
        fd::Ref<GridViewCell>& cell = kept[row * columns + column];
        if (!cell) {
            cell = fd::make<GridViewCell>();
            cell->setTitle(std::to_string(row * columns + column), ui::UIControlState::Normal);
        }
        return cell;
    }
    std::map<int, fd::Ref<GridViewCell>> kept;
};

TEST_F(GridViews, ACellThatMovesRowsIsTappedOnce)
{
    auto kept = std::make_shared<KeptCellsSource>();
    // Must come before makeGrid(), which hands `source` to the grid.
    source = kept;
    auto grid = makeGrid({{0, 0}, {320, 400}});
    // A reload hands the rows out again in another order: the first row's
    // cells move into another table row each time.
    for (int reload = 0; reload < 3; ++reload) {
        grid->reloadData();
        drain();
    }
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("0")));
    // Going into a new row must not add another tap report to those the cell already has. If it
    // did, three reloads would make this one tap show up several times.
    EXPECT_EQ(kept->selected, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(GridViews, AReusedRowHidesCellsPastTheEnd)
{
    // Two rows fit: scrolling to the last row reuses the first, which holds three cells.
    auto grid = makeGrid({{0, 0}, {320, 100}});
    EXPECT_EQ(source->offered, 0);
    // Rows are 50 high, so at offset 50 the view covers rows 1 and 2 and row 0 has just left.
    // Offset 60 goes 10 past the end of the 150 high content and still shows row 2.
    grid->setContentOffset({0, 50});
    drain();
    grid->setContentOffset({0, 60});
    drain();
    const auto cells = cellsOfRow(*grid, 2);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_FALSE(cells[0]->isHidden());
    EXPECT_EQ(cells[0]->currentTitle(), "6");
    EXPECT_TRUE(cells[1]->isHidden());
    EXPECT_TRUE(cells[2]->isHidden());
    // Row 2 has one real cell, so the delegate is asked once, for cell 6. The row's other two old
    // cells are hidden without a question, which keeps the count at 1.
    EXPECT_EQ(source->offered, 1) << "the reused row's first cell was offered to the delegate";
    EXPECT_EQ(source->offeredTwice, 0) << "an offer is taken once";
    EXPECT_EQ(grid->dequeueReusableCell(), nullptr) << "nothing is offered outside a question";

    // Its hidden cells take no taps; the shown one does.
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("6")));
    EXPECT_EQ(source->selected, (std::vector<std::pair<int, int>>{{2, 0}}));
}

TEST_F(GridViews, SubviewsOfACellTakeNoTouches)
{
    auto cell = fd::make<GridViewCell>(Rect{{0, 0}, {60, 60}});
    auto label = fd::make<ui::UILabel>(Rect{{0, 0}, {60, 20}});
    // Both flags are switched on first, so the checks prove that adding the label to the cell
    // turns them off. Touches on the label's area are then left to the cell.
    label->setUserInteractionEnabled(true);
    label->setExclusiveTouch(true);
    cell->addSubview(label);
    EXPECT_FALSE(label->isUserInteractionEnabled());
    EXPECT_FALSE(label->isExclusiveTouch());

    // The two ways of making a grid differ here: the coder path removes the separator lines, the
    // frame path keeps the table's single line.
    auto coded = GridView::initWithCoder({{0, 0}, {320, 100}});
    EXPECT_EQ(coded->separatorStyle(), ui::UITableViewCellSeparatorStyle::None);
    EXPECT_EQ(GridView::initWithFrame({{0, 0}, {320, 100}})->separatorStyle(),
              ui::UITableViewCellSeparatorStyle::SingleLine);
}

TEST_F(GridViews, TheDelegateIsHeldWeakly)
{
    auto grid = makeGrid({{0, 0}, {320, 400}});
    std::weak_ptr<GridSource> weak = source;
    // Drops the last strong reference. Had the grid kept one of its own, the weak pointer would
    // not expire. A reload without a delegate must give 0 rows instead of the earlier 3.
    source.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(grid->uiGridViewDelegate(), nullptr);
    grid->reloadData();
    drain();
    EXPECT_EQ(grid->numberOfRowsInSection(0), 0);
}

// ---- paging view ---------------------------------------------------------------------------

class Pages : public PagePhotosDataSource {
public:
    explicit Pages(int count) : count(count) {}
    int count;
    // Page numbers in the order they were asked for, repeats included, so a page loaded twice
    // would show up.
    std::vector<int> asked;
    // Holds the page that was left, not the one arrived at: going from page 0 to page 1 records 0.
    std::vector<int> changes;
    int endScrolls = 0;

    int numberOfPages() override { return count; }
    fd::Ref<ui::UIView> imageAtIndex(int page) override
    {
        asked.push_back(page);
        auto label = fd::make<ui::UILabel>();
        label->setText("page " + std::to_string(page));
        return label;
    }
    void endScroll() override { ++endScrolls; }
    void pageChange(int page) override { changes.push_back(page); }
};

class PagingViews : public ui::UIKitTest {
protected:
    PagingViews() { window = showWindow(); }

    fd::Ref<PagePhotosView> makePager(int pages)
    {
        // Every call makes a new source and replaces the last one. A test that needs the earlier
        // source must keep its own reference before calling again.
        source = std::make_shared<Pages>(pages);
        auto pager = PagePhotosView::initWithFrame({{0, 0}, {320, 480}}, source);
        window->addSubview(pager);
        drain();
        return pager;
    }
    // A slow drag that stays on the page: the content springs back and a deceleration ends there.
    void nudge()
    {
        // The finger moves 15 points left, far below half of the 320 wide page, so paging returns
        // to the same page. Moving left also works on page 0, where a pull to the right could not
        // move content that does not bounce.
        ASSERT_TRUE(driver.drag({200, 200}, {185, 200}, 20));
        // Lets the deceleration finish, since the end-of-scroll count depends on its ending and
        // not on the drag.
        driver.advance(1.0);
    }
    // A flick to the next page.
    void flickLeft()
    {
        ASSERT_TRUE(driver.drag({300, 200}, {100, 200}, 5));
        driver.advance(1.0);
    }

    fd::Ref<ui::UIWindow> window;
    std::shared_ptr<Pages> source;
};

TEST_F(PagingViews, CreationLoadsTheFirstTwoPages)
{
    // Content is 320 wide per page, except that a single page gets 321, one point more than the
    // view. The page control is hidden below two pages. At most pages 0 and 1 are loaded at the
    // start.
    const struct {
        int pages;
        double contentWidth;
        bool controlHidden;
        std::vector<int> asked;
    } cases[] = {
        {0, 0, true, {}},
        {1, 321, true, {0}},
        {2, 640, false, {0, 1}},
        {5, 1600, false, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages");
        auto pager = makePager(c.pages);
        EXPECT_EQ(pager->scrollView().contentSize(), (ui::Size{c.contentWidth, 480}));
        EXPECT_EQ(pager->pageControl().isHidden(), c.controlHidden);
        EXPECT_EQ(pager->pageControl().numberOfPages(), c.pages);
        EXPECT_EQ(pager->pageControl().frame(), (Rect{{0, 440}, {320, 40}}));
        EXPECT_EQ(source->asked, c.asked);
        // There is a slot for every page from the start, also for pages not loaded yet, so the
        // list can be indexed by page number.
        EXPECT_EQ(pager->imageViews().size(), static_cast<std::size_t>(c.pages));
        for (int page : c.asked)
            EXPECT_EQ(pager->imageViews()[static_cast<std::size_t>(page)]->frame(),
                      (Rect{{320.0 * page, 0}, {320, 480}}));
        EXPECT_FALSE(pager->scrollView().bounces());
        EXPECT_TRUE(pager->scrollView().isPagingEnabled());
        pager->removeFromSuperview();
    }
}

TEST_F(PagingViews, ScrollingLoadsNeighboursAndReportsThePageLeft)
{
    auto pager = makePager(6);
    EXPECT_EQ(pager->pageControl().currentPageIndicatorTintColor(), ui::Color::hex(0x86C9FF));
    // The steps build on each other, and both lists keep growing. The page changes past the
    // half-way point: 100 is still page 0, 161 is just over 160 and gives page 1, and 940 rounds
    // to page 3 again, so nothing is reported. Arriving on a page loads its neighbours, as page 2
    // does with page 3.
    const struct {
        double offset;
        int page;
        std::vector<int> changes;
        std::vector<int> asked;
    } steps[] = {
        {100, 0, {}, {0, 1}},
        {161, 1, {0}, {0, 1, 2}},
        {640, 2, {0, 1}, {0, 1, 2, 3}},
        {960, 3, {0, 1, 2}, {0, 1, 2, 3, 4}},
        {940, 3, {0, 1, 2}, {0, 1, 2, 3, 4}},
        {320, 1, {0, 1, 2, 3}, {0, 1, 2, 3, 4}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE("offset " + std::to_string(s.offset));
        pager->scrollView().setContentOffset({s.offset, 0});
        // Checked without draining: setting the offset directly reports the scroll at once.
        EXPECT_EQ(pager->pageControl().currentPage(), s.page);
        EXPECT_EQ(source->changes, s.changes);
        EXPECT_EQ(source->asked, s.asked) << "each page is asked for once";
    }
}

TEST_F(PagingViews, TurningAPageIgnoresItsOwnScrollEvents)
{
    auto pager = makePager(6);
    pager->turnToPage(4);
    EXPECT_TRUE(pager->pageControlUsed());
    // Pages 3, 4 and 5 are the target and its neighbours. Page 2 is never asked for although the
    // animation passes over it, because scroll events are ignored while the flag is set.
    EXPECT_EQ(source->asked, (std::vector<int>{0, 1, 3, 4, 5}));
    driver.advance(1.0);
    EXPECT_EQ(pager->scrollView().contentOffset(), (Point{1280, 0}));
    EXPECT_EQ(pager->pageControl().currentPage(), 0) << "the animation did not move the control";
    EXPECT_TRUE(source->changes.empty());
    // A drag by a person clears the flag; its scroll events count again.
    nudge();
    // The flag stays set after the animation has ended and is cleared by the drag. The control
    // then catches up from 0 to 4, the page at offset 1280.
    EXPECT_FALSE(pager->pageControlUsed());
    EXPECT_EQ(pager->pageControl().currentPage(), 4);
}

TEST_F(PagingViews, EndScrollOnTheSecondEndingOnAPage)
{
    auto pager = makePager(6);
    // Setting the offset directly involves no deceleration, so it does not count as an ending; the
    // first nudge is the first one.
    pager->scrollView().setContentOffset({960, 0});
    drain();
    // Decelerations ending on 3, 3, 3, 3, then 4 after a flick, then back on 0.
    const std::vector<int> expected{0, 1, 1, 2};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        nudge();
        EXPECT_EQ(pager->scrollView().contentOffset().x, 960);
        EXPECT_EQ(source->endScrolls, expected[i]) << "ending " << i + 1 << " on page 3";
    }
    flickLeft();
    EXPECT_EQ(pager->scrollView().contentOffset().x, 1280);
    // The very first ending on page 4 reports, unlike the first on page 3, so the endings counted
    // on page 3 still have an effect after the page changes.
    EXPECT_EQ(source->endScrolls, 3) << "page 4 after the count reached 4";

    pager->scrollView().setContentOffset({0, 0});
    // Three endings on page 3 were enough for a report, so the unchanged total shows that page 0
    // is left out.
    for (int i = 0; i < 3; ++i)
        nudge();
    EXPECT_EQ(pager->scrollView().contentOffset().x, 0);
    EXPECT_EQ(source->endScrolls, 3) << "endings on page 0 never count";
}

TEST_F(PagingViews, EachViewKeepsItsOwnCount)
{
    auto first = makePager(6);
    // Keeps the first source alive and readable, since the next makePager() replaces `source`.
    auto firstSource = source;
    first->scrollView().setContentOffset({960, 0});
    nudge();
    first->removeFromSuperview();

    auto second = makePager(6);
    second->scrollView().setContentOffset({960, 0});
    nudge();
    // With a count shared between views, this would be the second ending on page 3 and would
    // already report.
    EXPECT_EQ(source->endScrolls, 0) << "the first view's ending does not count for the second";
    nudge();
    EXPECT_EQ(source->endScrolls, 1);
    EXPECT_EQ(firstSource->endScrolls, 0);
}

// ---- endless pager -------------------------------------------------------------------------

class CyclePages : public CycleScrollViewDatasource, public CycleScrollViewDelegate {
public:
    explicit CyclePages(int count) : count(count) {}
    int count;
    std::vector<int> asked;
    std::vector<int> clicked;

    int numberOfPages() override { return count; }
    fd::Ref<ui::UIView> pageAtIndex(int page) override
    {
        asked.push_back(page);
        auto label = fd::make<ui::UILabel>(Rect{{0, 0}, {320, 200}});
        label->setText("page " + std::to_string(page));
        return label;
    }
    void didClickPage(CycleScrollView&, int page) override { clicked.push_back(page); }
};

class CycleViews : public ui::UIKitTest {
protected:
    CycleViews() { window = showWindow(); }

    fd::Ref<CycleScrollView> makeCycle(int pages)
    {
        // A new source for each pager, so `asked` starts empty and the tests can compare the
        // complete list of questions.
        source = std::make_shared<CyclePages>(pages);
        auto cycle = CycleScrollView::initWithFrame({{0, 100}, {320, 200}});
        cycle->setDelegate(source);
        window->addSubview(cycle);
        cycle->setDataource(source);
        drain();
        return cycle;
    }
    // Gives each label as its text and left edge, such as "page 4@0", in subview order. Comparing
    // the lists therefore checks content, position and order together; subviews that are not
    // labels are skipped.
    static std::vector<std::string> shown(const CycleScrollView& cycle)
    {
        std::vector<std::string> texts;
        for (const auto& view : cycle.scrollView().subviews())
            if (auto* label = dynamic_cast<ui::UILabel*>(view.get()))
                texts.push_back(label->text() + "@" + std::to_string(static_cast<int>(label->frame().minX())));
        return texts;
    }

    fd::Ref<ui::UIWindow> window;
    std::shared_ptr<CyclePages> source;
};

TEST_F(CycleViews, ThreePagesWrapAround)
{
    // The questions go to the previous, current and next page, wrapping at the ends: with 5 pages
    // the one before 0 is 4. With 2 pages, page 1 is asked for twice, and a single page three
    // times, because each of the three places needs its own view.
    const struct {
        int pages;
        std::vector<int> asked;
    } cases[] = {{5, {4, 0, 1}}, {2, {1, 0, 1}}, {1, {0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages");
        auto cycle = makeCycle(c.pages);
        EXPECT_EQ(source->asked, c.asked);
        EXPECT_EQ(cycle->totalPages(), c.pages);
        EXPECT_EQ(cycle->pageControl().numberOfPages(), c.pages);
        // Always three pages wide, however many pages there are. The view rests at 320, on the
        // middle one, so there is room to scroll both ways.
        EXPECT_EQ(cycle->scrollView().contentSize(), (ui::Size{960, 200}));
        EXPECT_EQ(cycle->scrollView().contentOffset(), (Point{320, 0}));
        EXPECT_EQ(shown(*cycle), (std::vector<std::string>{"page " + std::to_string(c.asked[0]) + "@0",
                                                           "page " + std::to_string(c.asked[1]) + "@320",
                                                           "page " + std::to_string(c.asked[2]) + "@640"}));
        cycle->removeFromSuperview();
    }
}

TEST_F(CycleViews, ScrollingPastANeighbourMakesItCurrent)
{
    auto cycle = makeCycle(3);
    // Offset 640 turns forward and 639 does not; 0.5 turns back and 1 does not. After a turn the
    // view is centred again, so setting 640 three times in a row goes from 0 to 1, to 2 and round
    // to 0.
    const struct {
        double offset;
        int current;
        std::vector<std::string> shown;
    } steps[] = {
        {639, 0, {"page 2@0", "page 0@320", "page 1@640"}}, {640, 1, {"page 0@0", "page 1@320", "page 2@640"}},
        {640, 2, {"page 1@0", "page 2@320", "page 0@640"}}, {640, 0, {"page 2@0", "page 0@320", "page 1@640"}},
        {0.5, 2, {"page 1@0", "page 2@320", "page 0@640"}}, {1, 2, {"page 1@0", "page 2@320", "page 0@640"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE("offset " + std::to_string(s.offset));
        cycle->scrollView().setContentOffset({s.offset, 0});
        EXPECT_EQ(cycle->currentPage(), s.current);
        EXPECT_EQ(cycle->pageControl().currentPage(), s.current);
        EXPECT_EQ(shown(*cycle), s.shown);
    }

    // A flick by a person turns one page and comes to rest in the middle.
    cycle->scrollView().setContentOffset({320, 0});
    ASSERT_TRUE(driver.drag({300, 200}, {60, 200}, 5));
    driver.advance(1.0);
    EXPECT_EQ(cycle->currentPage(), 0);
    EXPECT_EQ(cycle->scrollView().contentOffset(), (Point{320, 0}));
}

TEST_F(CycleViews, TapsAndReplacedContent)
{
    auto cycle = makeCycle(4);
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("page 0")));
    cycle->scrollView().setContentOffset({640, 0});
    drain();
    driver.advance(0.5);
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("page 1")));
    EXPECT_EQ(source->clicked, (std::vector<int>{0, 1})) << "one report per tap";

    auto replacement = fd::make<ui::UILabel>(Rect{{0, 0}, {320, 200}});
    replacement->setText("new 1");
    cycle->setViewContent(replacement, 3);
    // Page 1 is current with 0 and 2 beside it, so content for page 3 has no place on screen and
    // is ignored.
    EXPECT_EQ(shown(*cycle), (std::vector<std::string>{"page 0@0", "page 1@320", "page 2@640"}))
        << "another page's content changes nothing";
    cycle->setViewContent(replacement, 1);
    // The replacement was made at x 0 but appears at 320: the pager moves it into the middle
    // place, which is index 1 of the current views.
    EXPECT_EQ(shown(*cycle), (std::vector<std::string>{"page 0@0", "new 1@320", "page 2@640"}))
        << "the old middle view left";
    EXPECT_EQ(cycle->curViews()[1], replacement);
    EXPECT_EQ(cycle->scrollView().gestureRecognizers().size(), 3u)
        << "pan, pinch and the one tap recogniser, however often the pages change";
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("new 1")));
    // The new view reports page 1 without any set-up of its own, because the tap recogniser sits
    // on the scroll view and not on the pages.
    EXPECT_EQ(source->clicked, (std::vector<int>{0, 1, 1}));
}

TEST_F(CycleViews, NoPagesShowNothing)
{
    auto cycle = makeCycle(0);
    EXPECT_TRUE(shown(*cycle).empty());
    EXPECT_EQ(cycle->pageControl().numberOfPages(), 0);
    EXPECT_TRUE(source->asked.empty());
    // With pages present, offset 0 would turn to the previous one. With none there is nothing to
    // wrap to, so the current page must stay 0 and no views may be made.
    cycle->scrollView().setContentOffset({0, 0});
    EXPECT_EQ(cycle->currentPage(), 0);
    EXPECT_TRUE(cycle->curViews().empty());
}

} // namespace
} // namespace tov
