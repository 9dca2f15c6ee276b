// Table views: reuse, geometry, sticky headers, selection and swipe-to-delete.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Image.h"
#include "uikit/Display.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableView.h"

#include <functional>
#include <set>

namespace tov::ui {
namespace {

// A data source and delegate of configurable sections that logs what it is asked.
class Rows : public UITableViewDataSource, public UITableViewDelegate {
public:
    // One entry per section, holding its number of rows; {2, 3} is two sections. The table does
    // not see a change here until it is told to reload or insert.
    std::vector<int> rows{1000};
    // Keyed by section. A section without an entry has no title.
    std::map<int, std::string> headerTitles, footerTitles;
    // Rows without an entry answer with the automatic dimension, which leaves the height to the
    // table: 44, or its rowHeight if one is set.
    std::map<IndexPath, double> heights;
    std::map<int, double> headerHeights, footerHeights;
    std::map<int, Ref<UIView>> headerViews, footerViews;
    // Gives odd rows a reuse identifier of their own, so that the table has to keep two kinds of
    // spare cells apart.
    bool twoKinds = false;
    // Turns swipe-to-delete on for the data source as a whole. Row 0 stays uneditable even then.
    bool deletable = false;
    // While unset, the table uses its own title for the button, which the swipe test finds as
    // "删除".
    std::optional<std::string> deleteTitle;
    // The row willSelect answers with in place of the one tapped. When refuse is set, that wins
    // and nothing is selected.
    std::optional<IndexPath> redirect;
    bool refuse = false;

    // The text of a row's cell; unset: "行 <section>-<row>".
    std::function<std::string(IndexPath)> label;

    // The cells created, as opposed to reused, so its size shows how well reuse works. The
    // pointers own nothing and serve for counting only.
    std::set<const UITableViewCell*> made;
    // Counts the calls for a cell, whether the cell was then made or reused.
    int asked = 0;
    // The rows whose height was asked, in the order of asking. Tests clear it just before the call
    // they examine.
    std::vector<IndexPath> heightsAsked;
    // Selection and edit callbacks in the order they came, with the row number but not the
    // section.
    std::vector<std::string> log;

    int numberOfSectionsInTableView(UITableView&) override { return static_cast<int>(rows.size()); }
    int numberOfRowsInSection(UITableView&, int s) override { return rows[static_cast<std::size_t>(s)]; }
    Ref<UITableViewCell> cellForRowAtIndexPath(UITableView& table, IndexPath p) override
    {
        ++asked;
        // The condition groups as (twoKinds && odd row). Row 3 takes "Odd" when twoKinds is set
        // and "Even" when it is not.
        const std::string id = twoKinds && p.row % 2 ? "Odd" : "Even";
        auto cell = table.dequeueReusableCellWithIdentifier(id);
        // The queue had no spare cell of this identifier, so a new one is made and counted.
        if (!cell) {
            cell = fd::make<UITableViewCell>(UITableViewCellStyle::Subtitle, id);
            made.insert(cell.get());
        }
        cell->textLabel().setText(label ? label(p) : "行 " + std::to_string(p.section) + "-" + std::to_string(p.row));
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(UITableView&, int s) override
    {
        auto it = headerTitles.find(s);
        return it == headerTitles.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> titleForFooterInSection(UITableView&, int s) override
    {
        auto it = footerTitles.find(s);
        return it == footerTitles.end() ? std::nullopt : std::optional(it->second);
    }
    bool commitsEditing() const override { return deletable; }
    bool canEditRowAtIndexPath(UITableView&, IndexPath p) override { return p.row >= 1; }
    void commitEditingStyle(UITableView&, UITableViewCellEditingStyle, IndexPath p) override
    {
        // Only records the edit. The row counts stay as they were, so the table's content is the
        // same after a delete.
        log.push_back("commit " + std::to_string(p.row));
    }

    double heightForRowAtIndexPath(UITableView&, IndexPath p) override
    {
        heightsAsked.push_back(p);
        auto it = heights.find(p);
        return it == heights.end() ? kUITableViewAutomaticDimension : it->second;
    }
    double heightForHeaderInSection(UITableView&, int s) override
    {
        auto it = headerHeights.find(s);
        return it == headerHeights.end() ? kUITableViewAutomaticDimension : it->second;
    }
    double heightForFooterInSection(UITableView&, int s) override
    {
        auto it = footerHeights.find(s);
        return it == footerHeights.end() ? kUITableViewAutomaticDimension : it->second;
    }
    Ref<UIView> viewForHeaderInSection(UITableView&, int s) override
    {
        auto it = headerViews.find(s);
        return it == headerViews.end() ? nullptr : it->second;
    }
    Ref<UIView> viewForFooterInSection(UITableView&, int s) override
    {
        auto it = footerViews.find(s);
        return it == footerViews.end() ? nullptr : it->second;
    }
    std::optional<IndexPath> willSelectRowAtIndexPath(UITableView&, IndexPath p) override
    {
        // Logged before the refusal, so a refused tap still leaves "will-select" in the log with
        // no "select" after it.
        log.push_back("will-select " + std::to_string(p.row));
        if (refuse)
            return std::nullopt;
        return redirect ? redirect : p;
    }
    void didSelectRowAtIndexPath(UITableView&, IndexPath p) override { log.push_back("select " + std::to_string(p.row)); }
    void didDeselectRowAtIndexPath(UITableView&, IndexPath p) override
    {
        log.push_back("deselect " + std::to_string(p.row));
    }
    std::optional<std::string> titleForDeleteConfirmationButtonForRowAtIndexPath(UITableView&, IndexPath) override
    {
        return deleteTitle;
    }
};

// Holds the data source apart from the table, so a test can set it up first and then call show(),
// and later change it behind the table's back to see what a reload or insert makes of it.
class Tables : public UIKitTest {
protected:
    // Builds a new window and table on each call and replaces the members, so a test that loops
    // takes the old ones off the screen itself. The final drain lays the table out, so its visible
    // cells exist on return.
    Ref<UITableView> show(UITableViewStyle style = UITableViewStyle::Plain)
    {
        window = showWindow();
        table = fd::make<UITableView>(Rect{{0, 0}, {320, 568}}, style);
        table->setDataSource(rows);
        table->setDelegate(rows);
        window->addSubview(table);
        drain();
        return table;
    }
    // Lays out at once, so cells and counts can be checked without waiting for a frame. Tests that
    // look at pixels still need a drain.
    void scrollTo(double y)
    {
        table->setContentOffset({0, y});
        table->layoutIfNeeded();
    }

    Ref<UIWindow> window;
    Ref<UITableView> table;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
};

TEST_F(Tables, AThousandRowsHoldOnlyTheVisibleCellsAndOneSpare)
{
    for (bool twoKinds : {false, true}) {
        SCOPED_TRACE(twoKinds);
        rows->twoKinds = twoKinds;
        rows->made.clear();
        show();
        // The table may keep one spare cell for each identifier.
        const std::size_t identifiers = twoKinds ? 2 : 1;
        std::size_t mostVisible = 0;
        // 7 and 44 have no common factor, so the steps meet a row at each whole-point offset
        // within it. The last step is 43428, where the screen ends at 43996, inside row 999.
        for (double y = 0; y <= 44 * 1000 - 568; y += 7) {
            scrollTo(y);
            const std::size_t shown = table->visibleCells().size();
            mostVisible = std::max(mostVisible, shown);
            ASSERT_EQ(shown, table->indexPathsForVisibleRows().size());
            ASSERT_LE(table->reusableCellCount(), identifiers) << "at " << y;
            // Only the rows that meet the bounds.
            const auto paths = table->indexPathsForVisibleRows();
            // The first row starts at or above the top edge and the last one reaches the bottom
            // edge. At y = 7 the screen ends at 575: row 13 runs from 572 to 616 and is the
            // fourteenth shown.
            ASSERT_LE(paths.front().row * 44, y);
            ASSERT_GT((paths.back().row + 1) * 44, y + 567);
        }
        EXPECT_EQ(mostVisible, 14u) << "568 points of 44-point rows meet 14 rows at most";
        EXPECT_LE(rows->made.size(), mostVisible + identifiers) << "cells made in all";
        EXPECT_EQ(table->indexPathsForVisibleRows().back().row, 999);
        // The next round shows a table of its own, so this one must be off the screen first.
        window->removeFromSuperview();
    }
}

TEST_F(Tables, TheDataSourceIsAskedOnlyForRowsComingIntoView)
{
    show();
    EXPECT_EQ(rows->asked, 13) << "568 / 44 rounded up";
    // The screen now runs from 44 to 612 and meets rows 1 to 13. Row 0 left and row 13 is the one
    // that came.
    scrollTo(44);
    EXPECT_EQ(rows->asked, 14) << "one row came";
    scrollTo(44.5);
    EXPECT_EQ(rows->asked, 14);
    // Rows 500 to 512 meet the screen, 13 in all, so the count goes from 14 to 27. The rows jumped
    // over are never asked for.
    scrollTo(44 * 500);
    EXPECT_EQ(rows->asked, 27) << "a jump asks for the new screen only";
}

TEST_F(Tables, AReloadKeepsWhatStaysOnScreenAndRedrawsNothingUnchanged)
{
    auto header = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
    rows->rows = {30, 30};
    rows->headerViews = {{0, header}};
    show();
    // Compares cells by address, in screen order: equal lists mean that the same objects sit in
    // the same places, not just cells with the same text.
    const auto cellsShown = [&] {
        std::vector<const UITableViewCell*> cells;
        for (const auto& cell : table->visibleCells())
            cells.push_back(cell.get());
        return cells;
    };
    const auto shown = cellsShown();
    const std::size_t made = rows->made.size();

    // A page more below the rows on screen, as a list's next page.
    rows->rows = {30, 60};
    table->reloadData();
    // Taken after the reload but before the drain, so a frame the reload causes would be noticed.
    const std::uint64_t frames = Display::shared().frameCount();
    drain();
    EXPECT_EQ(cellsShown(), shown) << "each row on screen has its own cell back";
    EXPECT_EQ(rows->made.size(), made);
    EXPECT_EQ(table->headerViewForSection(0), header.get());
    // Either no frame was drawn at all, or one was drawn that damaged nothing. Both mean the
    // reload cost no pixels.
    EXPECT_TRUE(Display::shared().frameCount() == frames || Display::shared().lastDamage().empty())
        << "nothing on screen changed";
    // One 22-point header and 90 rows of 44 points: 3982.
    EXPECT_EQ(table->contentSize().height, 22 + 44 * 90);

    // Rows that change on screen show their new content; the cells left over go to the pool.
    rows->rows = {2, 60};
    rows->headerViews.clear();
    table->reloadData();
    drain();
    EXPECT_EQ(table->headerViewForSection(0), nullptr);
    EXPECT_EQ(header->superview(), nullptr);
    // Section 0 is now 88 points high, so the first row of section 1 moves up onto the screen.
    ASSERT_TRUE(table->cellForRowAtIndexPath({1, 0}));
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 0})->textLabel().text(), "行 1-0");
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->textLabel().text(), "行 0-1");
    // Counts the cells actually attached to the table. visibleCells alone would not reveal one
    // that was left behind as a subview.
    std::size_t cellsInTable = 0;
    for (const auto& view : table->subviews())
        cellsInTable += dynamic_cast<UITableViewCell*>(view.get()) ? 1 : 0;
    EXPECT_EQ(cellsInTable, table->visibleCells().size()) << "no cell of a row gone stays on screen";
    // Below the old header 546 points met 13 rows, and the full 568 points meet 13 as well, so the
    // cells already made are just enough.
    EXPECT_EQ(rows->made.size(), made) << "the cells of rows gone serve the rows come";
    EXPECT_LE(table->reusableCellCount(), 1u);
}

// What the cells on screen show, by row.
std::map<std::pair<int, int>, std::string> shownTexts(const UITableView& table)
{
    // Paths become pairs of section and row, so a test can build the expected map by shifting the
    // keys.
    std::map<std::pair<int, int>, std::string> texts;
    for (const IndexPath& p : table.indexPathsForVisibleRows())
        texts[{p.section, p.row}] = table.cellForRowAtIndexPath(p)->textLabel().text();
    return texts;
}

// Addresses, not contents: used to show that a row kept its very cell.
std::vector<const UITableViewCell*> shownCells(const UITableView& table)
{
    std::vector<const UITableViewCell*> cells;
    for (const auto& cell : table.visibleCells())
        cells.push_back(cell.get());
    return cells;
}

// Plain pairs compare in order and print as readable numbers when an expectation fails.
std::vector<std::pair<int, int>> rowsOf(const std::vector<IndexPath>& paths)
{
    std::vector<std::pair<int, int>> out;
    for (const IndexPath& p : paths)
        out.emplace_back(p.section, p.row);
    return out;
}

TEST_F(Tables, InsertedRowsAloneAreAskedTheirHeightsAndTheOthersKeepTheirCells)
{
    // A page of ten rows above 1,000, the first of them 30 high, and a row
    // of the second section, as a list that pages backwards gets them.
    rows->rows = {1000, 5};
    rows->heights = {{{0, 3}, 100}};
    rows->headerTitles = {{1, "乙"}};
    show();
    // The tall row 3 pushes later rows down by 56, so row 500 starts at 22056. The screen meets
    // rows 498 to 511, and row 505 selected below is among them.
    scrollTo(44 * 500);
    table->selectRowAtIndexPath(IndexPath{0, 505}, false, UITableViewScrollPosition::None);
    const Rect row500 = table->rectForRowAtIndexPath({0, 500});
    const Rect second = table->rectForSection(1);
    const double height = table->contentSize().height;
    const auto cells = shownCells(*table);
    const auto texts = shownTexts(*table);
    // Everything up to here is the state before the insert: rectangles, cells, texts and the
    // number of cells asked for. The checks below compare with it.
    const int asked = rows->asked;

    rows->rows = {1010, 6};
    // Heights in the new numbering: the first new row is 30 high, and the 100-point row, formerly
    // row 3, is now row 13.
    rows->heights = {{{0, 0}, 30}, {{0, 13}, 100}};
    // Gives old rows their old text under their new numbers, so a row that lost its cell or moved
    // wrongly shows it. New row 510 reads "行 0-500", and in section 1 the rows after the new row 2
    // count one less.
    rows->label = [](IndexPath p) {
        if (p.section == 1)
            return p.row == 2 ? std::string("新 1-2") : "行 1-" + std::to_string(p.row - (p.row > 2));
        return p.row < 10 ? "新 " + std::to_string(p.row) : "行 0-" + std::to_string(p.row - 10);
    };
    rows->heightsAsked.clear();
    std::vector<IndexPath> page;
    // The rows are handed over last first, so the insert cannot rely on ascending paths. They are
    // sorted afterwards because the heights are asked in ascending order.
    for (int r = 9; r >= 0; --r)
        page.push_back({0, r});
    page.push_back({1, 2});
    table->insertRowsAtIndexPaths(page);

    std::sort(page.begin(), page.end());
    EXPECT_EQ(rowsOf(rows->heightsAsked), rowsOf(page)) << "the rows held are not asked again";
    // One new row of 30 and nine of 44: 426 points above the rows that were on screen. The 44
    // added to the content height below is the new row in section 1.
    const double added = 30 + 9 * 44;
    EXPECT_EQ(table->contentSize().height, height + added + 44);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 13}).height(), 100) << "a height kept with its row";
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 510}), row500.offsetBy(0, added));
    EXPECT_EQ(table->rectForSection(1), (Rect{{0, second.minY() + added}, {320, second.height() + 44}}));
    // The inserted row leaves neither gap nor overlap before the row that follows it.
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 3}).minY(), table->rectForRowAtIndexPath({1, 2}).maxY());
    // The table does not scroll to make up for the rows above. Whoever inserts them has to add
    // their height to the offset to keep the same rows in view.
    EXPECT_EQ(table->contentOffset().y, 44 * 500) << "the offset is the caller's";
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 515})) << "the selection moves with its row";

    // Scrolled by what came above, the screen shows the same rows in the same cells.
    scrollTo(44 * 500 + added);
    drain();
    std::map<std::pair<int, int>, std::string> moved;
    // All rows on screen were in section 0, below the ten new ones, so each is expected ten
    // further down with its text unchanged.
    for (const auto& [path, text] : texts)
        moved[{path.first, path.second + 10}] = text;
    EXPECT_EQ(shownTexts(*table), moved);
    EXPECT_EQ(shownCells(*table), cells);
    // Insert and scroll follow each other without a drain between them, and neither makes the
    // table fetch a cell again.
    EXPECT_EQ(rows->asked, asked) << "no cell was asked for";
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 515})->isSelected());
    // Checks the partial redraws against a complete one, so stale pixels left by the moved rows
    // would be found.
    EXPECT_TRUE(screenMatchesFullRedraw());

    // The new rows show when scrolled to.
    scrollTo(0);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel().text(), "新 0");
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->frame(), (Rect{{0, 0}, {320, 30}}));
    // The former first row now follows the ten new ones.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 10})->textLabel().text(), "行 0-0");
}

TEST_F(Tables, RowChangesThatDoNotAddUpReloadEverything)
{
    // An insert is taken as such only if each section's old count plus its inserted rows gives the
    // new count, and the paths exist in the new data. In each case below something fails to match.
    struct Case {
        const char* what;
        std::vector<int> rowsAfter;
        std::vector<IndexPath> inserted;
    };
    // The table starts with 20 rows. 20 + 2 is not 25 and 20 + 1 is not 27. In the third case the
    // count fits, but the last row is 20, not 21. The fourth names a section 1 that does not
    // exist, and the fifth gains a whole section.
    const Case cases[] = {
        {"fewer rows than inserted", {25}, {{0, 0}, {0, 1}}},
        {"more rows than inserted", {27}, {{0, 0}}},
        {"a row past the end", {21}, {{0, 21}}},
        {"a section the table has not", {21}, {{1, 0}}},
        {"a new section", {21, 1}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left other counts here, so each one starts again from 20 rows and a new
        // table.
        rows->rows = {20};
        show();
        rows->rows = c.rowsAfter;
        // Cleared after show(), which asks heights too, so that only the questions caused by the
        // insert are counted.
        rows->heightsAsked.clear();
        table->insertRowsAtIndexPaths(c.inserted);
        int total = 0;
        for (int n : c.rowsAfter)
            total += n;
        // For {21, 1} that is 22 heights, where a plain insert would have asked for one.
        EXPECT_EQ(rows->heightsAsked.size(), static_cast<std::size_t>(total)) << "every row asked again";
        EXPECT_EQ(table->numberOfSections(), static_cast<int>(c.rowsAfter.size()));
        EXPECT_EQ(table->numberOfRowsInSection(0), c.rowsAfter[0]);
        window->removeFromSuperview();
    }
}

TEST_F(Tables, AReloadedRowIsAskedItsHeightAndCellAgain)
{
    rows->rows = {100};
    // Row 2 now takes an "Even" cell and row 3 an "Odd" one, so each must get its cell back
    // through a different identifier.
    rows->twoKinds = true;
    show();
    const auto cell2 = table->cellForRowAtIndexPath({0, 2});
    const auto cell3 = table->cellForRowAtIndexPath({0, 3});
    const Rect row5 = table->rectForRowAtIndexPath({0, 5});
    const int asked = rows->asked;

    rows->heights = {{{0, 2}, 100}, {{0, 3}, 20}};
    rows->label = [](IndexPath p) { return "改 " + std::to_string(p.row); };
    rows->heightsAsked.clear();
    // Out of order and with one row off the screen. All three are asked their heights, in
    // ascending order, but only rows 2 and 3 are asked for cells.
    table->reloadRowsAtIndexPaths({{0, 3}, {0, 2}, {0, 90}});
    EXPECT_EQ(rowsOf(rows->heightsAsked), (std::vector<std::pair<int, int>>{{0, 2}, {0, 3}, {0, 90}}));
    // Row 2 grows from 44 to 100, which is 56 more, and row 3 shrinks from 44 to 20, which is 24
    // less. Row 5 therefore moves down by 32.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 5}), row5.offsetBy(0, 56 - 24));
    EXPECT_EQ(rows->asked, asked + 2) << "the rows on screen only";
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2}), cell2) << "its own cell back";
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 3}), cell3);
    drain();
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->textLabel().text(), "改 2");
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->frame(), (Rect{{0, 88}, {320, 100}}));
    // The new label would give every row a new text. Row 4 still has its old one, which proves its
    // cell was not asked for.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 4})->textLabel().text(), "行 0-4") << "the others are not asked";
    EXPECT_TRUE(screenMatchesFullRedraw());

    // A count that changed meanwhile reloads everything.
    rows->rows = {99};
    rows->heightsAsked.clear();
    table->reloadRowsAtIndexPaths({{0, 2}});
    // The table held 100 rows and now finds 99, so naming a single row leads to all 99 heights
    // being asked.
    EXPECT_EQ(rows->heightsAsked.size(), 99u);
}

TEST_F(Tables, SectionGeometry)
{
    struct Case {
        UITableViewStyle style;
        std::vector<int> rows;
        std::map<int, std::string> headers, footers;
        std::map<int, double> headerHeights;
        // The expected rectangle of each section, including its header and footer. firstRowOfLast
        // then shows how much of the last section its header takes.
        std::vector<Rect> sections;
        Rect firstRowOfLast;
    };
    // In the second case section 0 is 22 + 88 = 110 and section 1 is 22 + 132 + 22 = 176. In the
    // third, the 30 set for section 1 counts although it has no title. Grouped and untitled, it is
    // 35 + 88 + 10 = 133, then 10 + 44 + 10 = 64.
    const Case cases[] = {
        // Plain: untitled sections have no header; titled ones 22.
        {UITableViewStyle::Plain, {2, 3}, {}, {}, {}, {{{0, 0}, {320, 88}}, {{0, 88}, {320, 132}}}, {{0, 88}, {320, 44}}},
        {UITableViewStyle::Plain, {2, 3}, {{0, "A"}, {1, "B"}}, {{1, "end"}}, {},
         {{{0, 0}, {320, 110}}, {{0, 110}, {320, 176}}}, {{0, 132}, {320, 44}}},
        // The delegate's heights win.
        {UITableViewStyle::Plain, {1, 1}, {{0, "A"}}, {}, {{0, 50}, {1, 30}},
         {{{0, 0}, {320, 94}}, {{0, 94}, {320, 74}}}, {{0, 124}, {320, 44}}},
        // Grouped: 35 above an untitled first section, 38 for a title, 10 between and below.
        {UITableViewStyle::Grouped, {2, 1}, {}, {}, {}, {{{0, 0}, {320, 133}}, {{0, 133}, {320, 64}}},
         {{0, 143}, {320, 44}}},
        {UITableViewStyle::Grouped, {1, 1}, {{0, "标题"}, {1, "第二"}}, {}, {},
         {{{0, 0}, {320, 92}}, {{0, 92}, {320, 92}}}, {{0, 130}, {320, 44}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sections.size() * 100 + c.headers.size());
        // Each case sets all of these, empty maps included, so no title or height is left over
        // from the one before.
        rows->rows = c.rows;
        rows->headerTitles = c.headers;
        rows->footerTitles = c.footers;
        rows->headerHeights = c.headerHeights;
        show(c.style);
        for (std::size_t s = 0; s < c.sections.size(); ++s)
            EXPECT_EQ(table->rectForSection(static_cast<int>(s)), c.sections[s]) << s;
        EXPECT_EQ(table->rectForRowAtIndexPath({static_cast<int>(c.rows.size()) - 1, 0}), c.firstRowOfLast);
        // There is no table header or footer here, so the content ends exactly where the last
        // section does.
        EXPECT_EQ(table->contentSize().height, c.sections.back().maxY());
        window->removeFromSuperview();
    }
}

TEST_F(Tables, SectionHeaderAndFooterViews)
{
    auto top = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
    auto titled = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
    auto bottom = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
    rows->rows = {2, 2};
    // Section 1 has both a view and a title, to see which of them is used. The views' own size of
    // 10 x 10 plays no part in the layout.
    rows->headerViews = {{0, top}, {1, titled}};
    rows->headerTitles = {{1, "乙"}};
    rows->footerViews = {{1, bottom}};
    // Section 0 gets a footer height but no footer view or title.
    rows->footerHeights = {{0, 15}};
    show();
    // Plain: a view without a height of its own gets the standard 22; a
    // footer height without a view or title leaves a gap.
    EXPECT_EQ(table->rectForSection(0), (Rect{{0, 0}, {320, 22 + 88 + 15}}));
    // The gap starts below the header and two rows, at 22 + 88 = 110, and is 15 high, so section 1
    // starts at 125.
    EXPECT_EQ(table->rectForFooterInSection(0), (Rect{{0, 110}, {320, 15}}));
    EXPECT_EQ(table->rectForSection(1), (Rect{{0, 125}, {320, 22 + 88 + 22}}));
    EXPECT_EQ(table->headerViewForSection(0), top.get());
    EXPECT_EQ(top->frame(), (Rect{{0, 0}, {320, 22}})) << "as wide as the table";
    EXPECT_EQ(table->footerViewForSection(0), nullptr);
    EXPECT_EQ(table->headerViewForSection(1), titled.get()) << "the view wins over the title";
    EXPECT_FALSE(driver.find(testing::Finder::text("乙")));
    EXPECT_EQ(titled->frame(), (Rect{{0, 125}, {320, 22}}));
    EXPECT_EQ(table->footerViewForSection(1), bottom.get());
    // 125 + 22 + 88 = 235. With its 22 points the content ends at 257.
    EXPECT_EQ(bottom->frame(), (Rect{{0, 235}, {320, 22}}));
    EXPECT_EQ(bottom->superview(), table.get());
    EXPECT_EQ(table->contentSize().height, 257);
    window->removeFromSuperview();

    // Grouped: the delegate's footer height replaces the 10 between sections.
    rows->headerViews.clear();
    rows->headerTitles.clear();
    rows->footerViews.clear();
    rows->rows = {1, 1};
    // Replaces the earlier map. Section 0 gets 5 while section 1 has no entry and keeps the
    // standard 10 below it.
    rows->footerHeights = {{0, 5}};
    show(UITableViewStyle::Grouped);
    EXPECT_EQ(table->rectForSection(0), (Rect{{0, 0}, {320, 35 + 44 + 5}}));
    EXPECT_EQ(table->rectForSection(1), (Rect{{0, 84}, {320, 10 + 44 + 10}}));
}

TEST_F(Tables, RowHeightsTableViewsAndPoints)
{
    rows->rows = {3};
    rows->heights[{0, 1}] = 100;
    window = showWindow();
    // Not built with show(), so that the header, footer and row height are in place before the
    // table asks its data source anything.
    table = fd::make<UITableView>(Rect{{0, 0}, {320, 568}});
    // The table keeps the view's height of 60 and stretches its width from 10 to 320. The same
    // holds for the footer.
    auto header = fd::make<UIView>(Rect{{0, 0}, {10, 60}});
    auto footer = fd::make<UIView>(Rect{{0, 0}, {10, 30}});
    table->setTableHeaderView(header);
    table->setTableFooterView(footer);
    // Applies to rows 0 and 2, for which the delegate answers with the automatic dimension. Row 1
    // has a height of its own, and that wins.
    table->setRowHeight(50);
    table->setDataSource(rows);
    table->setDelegate(rows);
    window->addSubview(table);
    drain();
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), (Rect{{0, 60}, {320, 50}}));
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}), (Rect{{0, 110}, {320, 100}}));
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 2}), (Rect{{0, 210}, {320, 50}}));
    EXPECT_EQ(header->frame(), (Rect{{0, 0}, {320, 60}})) << "as wide as the table";
    EXPECT_EQ(footer->frame(), (Rect{{0, 260}, {320, 30}}));
    // 60 + 50 + 100 + 50 + 30.
    EXPECT_EQ(table->contentSize().height, 290);
    // A row includes its top edge but not its bottom edge: row 1 covers 110 up to 210, and 210
    // itself belongs to row 2. The point at 270 lies in the table footer, which is no row.
    EXPECT_EQ(table->indexPathForRowAtPoint({10, 209}), (IndexPath{0, 1}));
    EXPECT_EQ(table->indexPathForRowAtPoint({10, 210}), (IndexPath{0, 2}));
    EXPECT_EQ(table->indexPathForRowAtPoint({10, 270}), std::nullopt);
    EXPECT_EQ(table->indexPathForCell(*table->cellForRowAtIndexPath({0, 2})), (IndexPath{0, 2}));
}

TEST_F(Tables, PlainHeadersStayOnTopOfTheirSection)
{
    rows->rows = {20, 20};
    rows->headerTitles = {{0, "甲"}, {1, "乙"}};
    show();
    scrollTo(300);
    EXPECT_EQ(table->headerViewForSection(0)->frame().minY(), 300) << "pinned";
    // Section 0 ends at 902, only 10 points below the top of the screen. The 22-point header has
    // to end there too, so it sits at 880, with 12 points pushed off the screen.
    scrollTo(22 + 880 - 10);
    EXPECT_EQ(table->headerViewForSection(0)->frame().minY(), 22 + 880 - 22) << "pushed up by the section's end";
    // Beyond 902, so section 0 is out of sight and the header of section 1 is the one pinned.
    scrollTo(1000);
    EXPECT_EQ(table->headerViewForSection(0), nullptr) << "gone with its section";
    EXPECT_EQ(table->headerViewForSection(1)->frame().minY(), 1000);
    // Above the cells that pass under it.
    const auto& subviews = table->subviews();
    const auto header = std::find(subviews.begin(), subviews.end(), Ref<UIView>(table->headerViewForSection(1)->ref()));
    for (const auto& cell : table->visibleCells())
        EXPECT_LT(std::find(subviews.begin(), subviews.end(), Ref<UIView>(cell)), header);
}

TEST_F(Tables, SelectionByTouch)
{
    show();
    auto& app = UIApplication::sharedApplication();
    // y = 66 lies in row 1, which covers 44 to 88. Press and release are sent separately so the
    // highlight between them can be checked.
    app.touchDown({100, 66});
    drain();
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isHighlighted()) << "while the finger is down";
    app.touchUp({100, 66});
    drain();
    EXPECT_EQ(rows->log, (std::vector<std::string>{"will-select 1", "select 1"}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isHighlighted());

    rows->log.clear();
    ASSERT_TRUE(driver.tapAt({100, 110}));
    // The delegate is asked about the new row before the old one loses its selection, so a refusal
    // can leave everything as it was.
    EXPECT_EQ(rows->log, (std::vector<std::string>{"will-select 2", "deselect 1", "select 2"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));

    rows->log.clear();
    // The tap lands on row 0, but the answer names row 5. Row 0 is asked about and never selected.
    rows->redirect = IndexPath{0, 5};
    ASSERT_TRUE(driver.tapAt({100, 20}));
    EXPECT_EQ(rows->log, (std::vector<std::string>{"will-select 0", "deselect 2", "select 5"}));
    rows->log.clear();
    // The redirect is still set, but the refusal is looked at first. Row 5 stays selected and no
    // "deselect" is logged.
    rows->refuse = true;
    ASSERT_TRUE(driver.tapAt({100, 20}));
    EXPECT_EQ(rows->log, (std::vector<std::string>{"will-select 0"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 5}));

    // A drag scrolls and selects nothing.
    rows->log.clear();
    ASSERT_TRUE(driver.drag({100, 300}, {100, 200}, 10));
    EXPECT_TRUE(rows->log.empty());
    for (const auto& cell : table->visibleCells())
        EXPECT_FALSE(cell->isHighlighted());

    table->deselectRowAtIndexPath({0, 5}, true);
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    // The selection was already cleared, and a reload must not bring it back.
    table->reloadData();
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
}

TEST_F(Tables, AReloadBetweenPressAndReleaseKeepsTheClick)
{
    // A mouse's press and release come a few milliseconds apart: a list that
    // reloads in between (a reply, a counter) must not lose the click.
    struct Case {
        const char* name;
        bool twoKinds;
        // With a single row left, the pressed row 1 no longer exists, and the release must then
        // select nothing.
        int rowsAfter;
        std::vector<std::string> log;
    };
    for (const Case& c : {Case{"one kind of cell", false, 1000, {"will-select 1", "select 1"}},
                          Case{"two kinds of cell", true, 1000, {"will-select 1", "select 1"}},
                          Case{"the row is gone", false, 1, {}}}) {
        SCOPED_TRACE(c.name);
        // A new source for each case, so the log starts empty and the row count is back at 1,000.
        // show() hands it to the new table.
        rows = std::make_shared<Rows>();
        rows->twoKinds = c.twoKinds;
        show();
        auto& app = UIApplication::sharedApplication();
        app.touchDown({100, 66});
        drain();
        rows->rows = {c.rowsAfter};
        // The reload falls between press and release. The row pressed has to keep its highlight
        // and the touch, though its cell may be fetched anew.
        table->reloadData();
        drain();
        if (c.rowsAfter > 1) {
            EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isHighlighted()) << "still pressed";
        }
        app.touchUp({100, 66});
        drain();
        EXPECT_EQ(rows->log, c.log);
        for (const auto& cell : table->visibleCells())
            EXPECT_FALSE(cell->isHighlighted());
        table->removeFromSuperview();
    }
}

TEST_F(Tables, SwipeToDeleteWithATitle)
{
    rows->rows = {10};
    show();
    // A drag 100 points to the left within row 1. With editing off it counts as a tap on that row.
    ASSERT_TRUE(driver.drag({250, 66}, {150, 66}, 4));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt) << "the data source commits no edits";
    EXPECT_EQ(rows->log, (std::vector<std::string>{"will-select 1", "select 1"})) << "a sideways drag within a row taps it";
    rows->log.clear();

    rows->deletable = true;
    // y = 22 is row 0, which canEditRowAtIndexPath refuses.
    ASSERT_TRUE(driver.drag({250, 22}, {150, 22}, 4));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt) << "row 0 cannot be edited";
    ASSERT_TRUE(driver.drag({250, 66}, {150, 66}, 4));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{0, 1}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->showingDeleteConfirmation());
    ASSERT_TRUE(driver.tap(testing::Finder::text("删除")));
    // The commit is the only entry since the log was cleared, so neither the refused swipe on row
    // 0 nor the swipe on row 1 selected anything.
    EXPECT_EQ(rows->log, (std::vector<std::string>{"commit 1"}));
    // The button goes away after the commit, even though the data source kept the row.
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt);

    rows->log.clear();
    rows->deleteTitle = "移除";
    ASSERT_TRUE(driver.drag({250, 110}, {150, 110}, 4));
    ASSERT_TRUE(driver.find(testing::Finder::text("移除")));
    // y = 300 would be row 6. The first touch outside only closes the confirmation and is not
    // passed on as a selection.
    ASSERT_TRUE(driver.tapAt({100, 300}));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt) << "a touch elsewhere puts it away";
    EXPECT_TRUE(rows->log.empty()) << "and selects nothing";
}

TEST_F(Tables, ScrollToRowPositions)
{
    show();
    struct Case {
        int row;
        UITableViewScrollPosition position;
        double offset;
    };
    // Row 100 covers 4400 to 4444. Bottom puts its end at the lower edge, and Middle puts its
    // centre, 4422, at 284. The last two are clamped: row 0 at the bottom would need -524, and row
    // 999 at the top would need 43956, beyond the largest offset of 43432.
    const Case cases[] = {
        {100, UITableViewScrollPosition::Top, 4400},
        {100, UITableViewScrollPosition::Bottom, 4444 - 568},
        {100, UITableViewScrollPosition::Middle, 4422 - 284},
        {0, UITableViewScrollPosition::Bottom, 0},
        {999, UITableViewScrollPosition::Top, 44000 - 568},
    };
    for (const Case& c : cases) {
        table->scrollToRowAtIndexPath({0, c.row}, c.position, false);
        EXPECT_EQ(table->contentOffset().y, c.offset) << c.row;
    }
    scrollTo(0);
    // None scrolls as little as needed. Row 20 ends at 924, so 924 - 568 = 356 just brings it in
    // at the bottom. Half a second is enough for the animation to finish.
    table->scrollToRowAtIndexPath({0, 20}, UITableViewScrollPosition::None, true);
    driver.advance(0.5);
    EXPECT_EQ(table->contentOffset().y, 21 * 44 - 568) << "just into view";
}

TEST_F(Tables, CellLayoutByStyleWithAccessories)
{
    auto cell = fd::make<UITableViewCell>(UITableViewCellStyle::Subtitle, "c");
    cell->setFrame({{0, 0}, {320, 60}});
    cell->textLabel().setText("标题");
    cell->detailTextLabel()->setText("说明");
    cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    cell->imageView().setImage(gfx::Image::filled({40, 40}, {255, 0, 0, 255}, 2));
    cell->layoutIfNeeded();
    // Centred in height, since (60 - 40) / 2 = 10. The text then starts 15 points right of the
    // image: 15 + 40 + 15 = 70.
    EXPECT_EQ(cell->imageView().frame(), (Rect{{15, 10}, {40, 40}}));
    const Rect text = cell->textLabel().frame();
    EXPECT_EQ(text.minX(), 70);
    EXPECT_EQ(cell->detailTextLabel()->frame().minY(), text.maxY()) << "the detail under the text";
    // The space above the text equals the space below the detail when top and bottom add up to 60.
    // One point is allowed for rounding.
    EXPECT_NEAR(text.minY() + cell->detailTextLabel()->frame().maxY(), 60, 1) << "the two centred";
    // Comes to 302, so the accessory takes 18 of the 320 points from the content.
    EXPECT_EQ(cell->contentView().frame().width(), 320 - 15 - 8 - 10 + 15);

    auto plain = fd::make<UITableViewCell>();
    // A cell made without a style has no detail label, so callers must check for null.
    EXPECT_EQ(plain->detailTextLabel(), nullptr);
    plain->setFrame({{0, 0}, {320, 44}});
    plain->setSelectionStyle(UITableViewCellSelectionStyle::None);
    plain->setSelected(true);
    // The number of subviews stands for the selected background: one without it, two with it.
    EXPECT_EQ(plain->subviews().size(), 1u) << "no selected background for style none";
    plain->setSelectionStyle(UITableViewCellSelectionStyle::Gray);
    plain->setHighlighted(true);
    // The cell is selected and highlighted at once, yet only one background is added. It goes away
    // when both states are off.
    EXPECT_EQ(plain->subviews().size(), 2u);
    plain->setHighlighted(false);
    plain->setSelected(false);
    EXPECT_EQ(plain->subviews().size(), 1u);
}

} // namespace
} // namespace tov::ui
