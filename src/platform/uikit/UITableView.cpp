// Row geometry, tiling of the visible cells, reuse, headers, selection and
// swipe-to-delete.
#include "uikit/UITableView.h"

#include "graphics/Font.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UILabel.h"
#include "uikit/UISwipeGestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tov::ui {

namespace {

const Color kGroupedGround = Color::rgb(239 / 255.0, 239 / 255.0, 244 / 255.0);
const Color kPlainHeader = Color::grey(0.97);
const Color kTitleGrey = Color::rgb(109 / 255.0, 109 / 255.0, 114 / 255.0);
// SectionTitleView and footerHeightFor both take this margin off each side, so a footer's text is
// measured at the width its label gets. At a table width of 320 both use 290.
constexpr double kTitleMargin = 15;
// A grouped section's header with a title, and the gap above the first
// section without one.
constexpr double kGroupedTitledHeader = 38;
constexpr double kGroupedFirstGap = 35;
// The delete button's title unless the delegate answers its own, see handleSwipe.
const char* const kDeleteTitle = "删除";

// The default view of a section header or footer title.
class SectionTitleView : public UIView {
public:
    SectionTitleView(std::string title, UITableViewStyle style, bool header) : style_(style), header_(header)
    {
        setUserInteractionEnabled(false);
        // Plain titles need an opaque ground because tileSupplements pins them over the rows that
        // pass beneath. Grouped ones scroll with their section and let the table's ground show.
        setBackgroundColor(style == UITableViewStyle::Plain ? std::optional<Color>(kPlainHeader) : std::nullopt);
        label_ = fd::make<UILabel>();
        label_->setText(std::move(title));
        if (style == UITableViewStyle::Plain) {
            label_->setFont(gfx::Font::boldSystemFont(14));
        } else {
            label_->setFont(gfx::Font::systemFont(13));
            label_->setTextColor(kTitleGrey);
            label_->setNumberOfLines(0);
        }
        addSubview(label_);
    }
    void layoutSubviews() override
    {
        // The 7 points at the edge belong together with the 14 that footerHeightFor adds: 7 above
        // a footer's text and 7 below. A 38 point header with 16 points of text puts its label at
        // y = 38 - 16 - 7 = 15.
        const Rect b = bounds();
        const double w = std::max(0.0, b.width() - 2 * kTitleMargin);
        if (style_ == UITableViewStyle::Plain) {
            label_->setFrame({{kTitleMargin, 0}, {w, b.height()}});
            return;
        }
        // Grouped: a header's title sits at its bottom, a footer's at its top.
        const double h = std::min(b.height(), std::ceil(label_->sizeThatFits({w, 0}).height));
        label_->setFrame({{kTitleMargin, header_ ? b.height() - h - 7 : 7}, {w, h}});
    }
private:
    Ref<UILabel> label_;
    UITableViewStyle style_;
    bool header_;
};

// The rows of the paths by section, each list sorted; the paths are left
// sorted, each once.
std::map<int, std::vector<int>> rowsBySection(std::vector<IndexPath>& paths)
{
    // The order matters to the callers: rowsAddUp reads the smallest and largest row from the ends
    // of each list, relayoutRows walks a list once in step with the rows, and
    // reloadRowsAtIndexPaths searches the sorted paths. Rows 3, 1, 3 of section 0 become {0: [1,
    // 3]}, so a row named twice is counted once.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::map<int, std::vector<int>> rows;
    for (const IndexPath& p : paths)
        rows[p.section].push_back(p.row);
    return rows;
}

} // namespace

UITableView::UITableView(const Rect& frame, UITableViewStyle style)
    : UIScrollView(frame), style_(style), headerHeight_(style == UITableViewStyle::Plain ? 22 : 10),
      footerHeight_(style == UITableViewStyle::Plain ? 22 : 10)
{
    setAlwaysBounceVertical(true);
    setBackgroundColor(style == UITableViewStyle::Grouped ? kGroupedGround : Color::white());
    swipe_ = fd::make<UISwipeGestureRecognizer>();
    swipe_->setDirection(UISwipeGestureRecognizerDirection::Left);
    swipe_->addAction([this](UIGestureRecognizer& r) { handleSwipe(r); });
    addGestureRecognizer(swipe_);
}

UITableView::~UITableView() = default;

// Asks the new source nothing yet. Clearing loaded_ leaves that to ensureLoaded, at the next
// layout or the first question for a count, so several setters in a row cost one reload.
void UITableView::setDataSource(const Weak<UITableViewDataSource>& dataSource)
{
    dataSource_ = dataSource;
    loaded_ = false;
    setNeedsLayout();
}

void UITableView::setDelegate(const Weak<UITableViewDelegate>& delegate)
{
    // The same object serves as table delegate and scroll delegate, so both are set here. Heights
    // and header views come from it, which is why the geometry is thrown away too.
    tableDelegate_ = delegate;
    UIScrollView::setDelegate(delegate);
    loaded_ = false;
    setNeedsLayout();
}

void UITableView::setRowHeight(double height)
{
    rowHeight_ = height;
    loaded_ = false;
    setNeedsLayout();
}

void UITableView::setSectionHeaderHeight(double height)
{
    headerHeight_ = height;
    loaded_ = false;
    setNeedsLayout();
}

void UITableView::setSectionFooterHeight(double height)
{
    footerHeight_ = height;
    loaded_ = false;
    setNeedsLayout();
}

// Only cells on screen need the change; showCell configures the others when they come. The same
// holds for the separator colour and inset.
void UITableView::setSeparatorStyle(UITableViewCellSeparatorStyle style)
{
    separatorStyle_ = style;
    for (const auto& [path, cell] : visible_)
        configureSeparators(*cell, path);
}

void UITableView::setSeparatorColor(const Color& colour)
{
    separatorColor_ = colour;
    for (const auto& [path, cell] : visible_)
        configureSeparators(*cell, path);
}

void UITableView::setSeparatorInset(const EdgeInsets& inset)
{
    separatorInset_ = inset;
    for (const auto& [path, cell] : visible_)
        configureSeparators(*cell, path);
}

void UITableView::setTableHeaderView(Ref<UIView> view)
{
    replaceSubview(tableHeader_, std::move(view));
    // The header's height shifts the top of every section. Before the first load there is nothing
    // to shift, as rebuildGeometry reads the height then.
    if (loaded_)
        rebuildGeometry();
}

void UITableView::setTableFooterView(Ref<UIView> view)
{
    replaceSubview(tableFooter_, std::move(view));
    if (loaded_)
        rebuildGeometry();
}

void UITableView::setBackgroundView(Ref<UIView> view)
{
    // showCell inserts cells at index 1 while there is a background view, which keeps them above
    // it only if it is the lowest subview.
    replaceSubview(backgroundView_, std::move(view), 0);
}

// ---- geometry ----------------------------------------------------------------------

void UITableView::ensureLoaded()
{
    if (!loaded_)
        reloadData();
}

// Forgets every row and asks the data source again. Cells and supplement views are not thrown away
// but parked in the reloaded maps under their old places. The data source can take a row's own
// cell back through dequeueReusableCellWithIdentifier, and dropReloaded clears what nobody claimed
// at the end of the next tiling.
void UITableView::reloadData()
{
    TOV_ASSERT_MAIN();
    // The delegate and data source run in here and may release the table; this reference keeps it
    // alive to the end.
    const Ref<UIView> keep = ref();
    // Must come before visible_ is emptied, as the cell with the open button is looked up there.
    hideDeleteConfirmation();
    // A mouse's release comes a moment after its press: a reload in between
    // (a reply, a counter) must not lose the click. The pressed row takes its
    // cell back, so the touch's view stays in the window.
    const std::optional<IndexPath> pressed = pressed_;
    Ref<UITableViewCell> pressedCell;
    if (pressed) {
        if (auto it = visible_.find(*pressed); it != visible_.end())
            pressedCell = it->second;
    }
    for (auto& [path, cell] : visible_)
        reloaded_.insert_or_assign(path, cell);
    visible_.clear();
    for (auto [shown, kept] : {std::pair{&headers_, &reloadedHeaders_}, std::pair{&footers_, &reloadedFooters_}}) {
        for (auto& [section, view] : *shown)
            kept->insert_or_assign(section, view);
        shown->clear();
    }
    selected_.reset();
    pressed_.reset();
    // Set before the geometry is built: a delegate or data source that asks for numberOfSections
    // in its answer would otherwise go through ensureLoaded into another reload.
    loaded_ = true;
    rebuildGeometry();
    // The row may be gone after the reload, so its path is checked against the new counts. The
    // press goes on only if the data source answered the very same cell; with another cell
    // pressed_ stays empty and the release selects nothing.
    if (pressedCell && pressed->section < static_cast<int>(sections_.size()) &&
        pressed->row < sections_[static_cast<std::size_t>(pressed->section)].rows()) {
        if (const Ref<UITableViewCell> cell = showCell(*pressed); cell == pressedCell) {
            pressed_ = pressed;
            cell->setHighlighted(true);
        }
    }
    setNeedsLayout();
}

// A delegate's answer of 0 or more wins, and 0 means no header; a negative one falls through to
// the defaults. The delegate's view is asked for here only to learn whether there is one, and
// makeSupplement asks again when it is to be shown. Grouped sections without a title get 35 points
// if they come first and have no view, otherwise headerHeight_, which starts at 10.
double UITableView::headerHeightFor(int section, bool hasTitle) const
{
    UITableViewDelegate* d = tableDelegate();
    if (d) {
        const double h = d->heightForHeaderInSection(const_cast<UITableView&>(*this), section);
        if (h >= 0)
            return h;
    }
    const bool hasView = d && d->viewForHeaderInSection(const_cast<UITableView&>(*this), section);
    if (style_ == UITableViewStyle::Plain)
        return hasTitle || hasView ? headerHeight_ : 0;
    if (hasTitle)
        return kGroupedTitledHeader;
    return section == 0 && !hasView ? kGroupedFirstGap : headerHeight_;
}

double UITableView::footerHeightFor(int section, const std::optional<std::string>& title) const
{
    UITableViewDelegate* d = tableDelegate();
    if (d) {
        const double h = d->heightForFooterInSection(const_cast<UITableView&>(*this), section);
        if (h >= 0)
            return h;
    }
    const bool hasView = d && d->viewForFooterInSection(const_cast<UITableView&>(*this), section);
    if (style_ == UITableViewStyle::Plain)
        return title || hasView ? footerHeight_ : 0;
    if (!title)
        return footerHeight_;
    // A grouped footer's title may take several lines.
    const double w = std::max(0.0, bounds().width() - 2 * kTitleMargin);
    // Font and width must match those of SectionTitleView, or the text would wrap differently from
    // what was measured. Two lines measuring 31.2 points give 32 + 14 = 46.
    gfx::TextBox box;
    box.width = w;
    return std::ceil(gfx::TextMeasurer::current().measure(*title, gfx::Font::systemFont(13), box).height) + 14;
}

// Walks down the table once, adding up heights in y: table header, then each section's header,
// rows and footer, then the table footer. Every row's height is asked for here, on screen or not,
// so a slow heightForRowAtIndexPath costs time in proportion to the whole table. Without a data
// source there are no sections, but the table's own header and footer still count.
void UITableView::rebuildGeometry()
{
    sections_.clear();
    UITableViewDataSource* source = dataSource();
    UITableViewDelegate* d = tableDelegate();
    double y = tableHeader_ ? tableHeader_->frame().height() : 0;
    const int count = source ? std::max(0, source->numberOfSectionsInTableView(*this)) : 0;
    for (int s = 0; s < count; ++s) {
        Section section;
        section.top = y;
        section.headerTitle = source->titleForHeaderInSection(*this, s);
        section.footerTitle = source->titleForFooterInSection(*this, s);
        section.headerHeight = headerHeightFor(s, section.headerTitle.has_value());
        y += section.headerHeight;
        const int rows = std::max(0, source->numberOfRowsInSection(*this, s));
        section.rowTops.reserve(static_cast<std::size_t>(rows) + 1);
        for (int r = 0; r < rows; ++r) {
            section.rowTops.push_back(y);
            y += rowHeightFor(d, {s, r});
        }
        // One entry more than there are rows: the end of the last row. A section at 0 with a 22
        // point header and three 44 point rows has {22, 66, 110, 154}, so a row's height is the
        // difference to its neighbour. An empty section still has one entry, which keeps
        // rowTops.back() valid.
        section.rowTops.push_back(y);
        section.footerHeight = footerHeightFor(s, section.footerTitle);
        y += section.footerHeight;
        sections_.push_back(std::move(section));
    }
    if (tableFooter_)
        y += tableFooter_->frame().height();
    setContentSize({bounds().width(), y});
}

double UITableView::rowHeightFor(UITableViewDelegate* delegate, IndexPath indexPath)
{
    // A negative answer means no height of its own and gives rowHeight_. Zero is taken as it is
    // and makes a row without height.
    const double h = delegate ? delegate->heightForRowAtIndexPath(*this, indexPath) : kUITableViewAutomaticDimension;
    return h >= 0 ? h : rowHeight_;
}

// Checks that the data source, which must have changed before the call, now reports exactly the
// known rows plus the added ones. With 3 known rows and rows 3 and 4 added it must answer 5. If it
// does not, or a path lies outside the new counts, the callers fall back to reloadData instead of
// keeping geometry that disagrees with the source. An empty map asks for unchanged counts.
bool UITableView::rowsAddUp(const std::map<int, std::vector<int>>& added)
{
    UITableViewDataSource* source = dataSource();
    const int sections = static_cast<int>(sections_.size());
    if (!source || source->numberOfSectionsInTableView(*this) != sections)
        return false;
    if (!added.empty() && (added.begin()->first < 0 || added.rbegin()->first >= sections))
        return false;
    for (int s = 0; s < sections; ++s) {
        const auto it = added.find(s);
        const int more = it == added.end() ? 0 : static_cast<int>(it->second.size());
        const int rows = sections_[static_cast<std::size_t>(s)].rows() + more;
        if (source->numberOfRowsInSection(*this, s) != rows)
            return false;
        if (it != added.end() && (it->second.front() < 0 || it->second.back() >= rows))
            return false;
    }
    return true;
}

// Rebuilds one section's row tops and asks the delegate only for the changed rows; the others keep
// the height read from the old tops. For insertion the numbers in changed are those after it. With
// tops {0, 44, 88} and a 60 point row inserted at 1, the new tops are {0, 44, 104, 148}, and
// everything below moves by 60.
void UITableView::relayoutRows(int section, const std::vector<int>& changed, RowChange change)
{
    UITableViewDelegate* d = tableDelegate();
    Section& s = sections_[static_cast<std::size_t>(section)];
    const int rows = s.rows() + (change == RowChange::Inserted ? static_cast<int>(changed.size()) : 0);
    std::vector<double> tops;
    tops.reserve(static_cast<std::size_t>(rows) + 1);
    double y = s.rowsTop();
    auto next = changed.begin();
    std::size_t old = 0;
    for (int r = 0; r < rows; ++r) {
        tops.push_back(y);
        if (next != changed.end() && *next == r) {
            ++next;
            y += rowHeightFor(d, {section, r});
            // A reloaded row replaces an old one, so the old index steps over it. An inserted row
            // has no old counterpart, and the index stays for the row after it.
            old += change == RowChange::Reloaded ? 1 : 0;
            continue;
        }
        y += s.rowTops[old + 1] - s.rowTops[old];
        ++old;
    }
    tops.push_back(y);
    const double moved = y - s.rowTops.back();
    s.rowTops = std::move(tops);
    if (moved == 0)
        return;
    // The section's own top and header stay where they are, as only its rows changed. Later
    // sections keep their shape and are shifted as a whole.
    for (auto below = sections_.begin() + section + 1; below != sections_.end(); ++below) {
        below->top += moved;
        for (double& top : below->rowTops)
            top += moved;
    }
    setContentSize({contentSize().width, contentSize().height + moved});
}

// The paths are the rows' places after the insertion, and the data source must already hold them.
// Cells on screen are renumbered rather than asked for again. The new rows get theirs from tile at
// the next layout.
void UITableView::insertRowsAtIndexPaths(std::vector<IndexPath> indexPaths)
{
    TOV_ASSERT_MAIN();
    // Not loaded yet: the first layout asks for every row anyway.
    if (!loaded_ || indexPaths.empty())
        return;
    const std::map<int, std::vector<int>> added = rowsBySection(indexPaths);
    if (!rowsAddUp(added)) {
        reloadData();
        return;
    }
    for (const auto& [section, rows] : added)
        relayoutRows(section, rows, RowChange::Inserted);
    // A row that was there is numbered after the rows inserted before it.
    const auto moved = [&](IndexPath p) {
        // With rows 1 and 3 inserted, old row 1 becomes 2, and old row 2 first becomes 3 and then,
        // meeting the inserted 3, becomes 4. Comparing with the growing number is what makes this
        // right, and it needs the rows in ascending order.
        const auto it = added.find(p.section);
        if (it == added.end())
            return p;
        for (int row : it->second) {
            if (row > p.row)
                break;
            ++p.row;
        }
        return p;
    };
    // Renumbering never changes the order of the rows, so each entry belongs at the end of the new
    // map. Parked cells move too, or a reload followed by an insertion before the next layout
    // would hand cells to the wrong rows.
    for (auto* cells : {&visible_, &reloaded_}) {
        std::map<IndexPath, Ref<UITableViewCell>> renumbered;
        for (auto& [path, cell] : *cells)
            renumbered.emplace_hint(renumbered.end(), moved(path), std::move(cell));
        *cells = std::move(renumbered);
    }
    // These paths must follow their rows as well: a release after an insertion has to select the
    // row that was pressed, not the one that took its number.
    for (auto* path : {&selected_, &pressed_, &deleting_}) {
        if (*path)
            *path = moved(**path);
    }
    // A grouped section's first and last rows draw their own lines.
    for (const auto& [path, cell] : visible_)
        configureSeparators(*cell, path);
    setNeedsLayout();
}

void UITableView::reloadRowsAtIndexPaths(std::vector<IndexPath> indexPaths)
{
    TOV_ASSERT_MAIN();
    if (!loaded_ || indexPaths.empty())
        return;
    const std::map<int, std::vector<int>> changed = rowsBySection(indexPaths);
    const bool inRange = std::all_of(indexPaths.begin(), indexPaths.end(), [&](const IndexPath& p) {
        return p.section >= 0 && p.section < static_cast<int>(sections_.size()) && p.row >= 0 &&
               p.row < sections_[static_cast<std::size_t>(p.section)].rows();
    });
    // The counts must be the same as before, since a reload of single rows cannot account for rows
    // that came or went.
    if (!inRange || !rowsAddUp({})) {
        reloadData();
        return;
    }
    if (deleting_ && std::binary_search(indexPaths.begin(), indexPaths.end(), *deleting_))
        hideDeleteConfirmation();
    const Ref<UIView> keep = ref();
    for (const auto& [section, rows] : changed)
        relayoutRows(section, rows, RowChange::Reloaded);
    // The rows on screen are asked for their cells now; each may take its own back.
    for (const IndexPath& p : indexPaths) {
        const auto it = visible_.find(p);
        if (it == visible_.end())
            continue;
        // The old cell moves from visible_ to reloaded_ before showCell asks the data source,
        // because dequeueReusableCellWithIdentifier looks for the row's own cell there. If it is
        // not taken, dropReloaded pools it at the next layout. Rows off the screen have only their
        // heights asked again.
        const Ref<UITableViewCell> old = it->second;
        reloaded_.insert_or_assign(p, old);
        visible_.erase(it);
        const Ref<UITableViewCell> cell = showCell(p);
        if (pressed_ && *pressed_ == p) {
            if (cell == old)
                cell->setHighlighted(true);
            else
                pressed_.reset();
        }
    }
    setNeedsLayout();
}

double UITableView::contentHeight() const
{
    return contentSize().height;
}

int UITableView::numberOfSections() const
{
    // Counts are answered even before the first layout, by loading on demand; hence the cast in a
    // const method. The rect methods ask through here first and so find sections_ filled.
    const_cast<UITableView*>(this)->ensureLoaded();
    return static_cast<int>(sections_.size());
}

int UITableView::numberOfRowsInSection(int section) const
{
    const_cast<UITableView*>(this)->ensureLoaded();
    if (section < 0 || section >= static_cast<int>(sections_.size()))
        return 0;
    return sections_[static_cast<std::size_t>(section)].rows();
}

Rect UITableView::rectForSection(int section) const
{
    if (section < 0 || section >= numberOfSections())
        return {};
    const Section& s = sections_[static_cast<std::size_t>(section)];
    return {{0, s.top}, {bounds().width(), s.bottom() - s.top}};
}

Rect UITableView::rectForRowAtIndexPath(IndexPath p) const
{
    // A section out of range has 0 rows, so this one test covers a bad section as well as a bad
    // row.
    if (p.row < 0 || p.row >= numberOfRowsInSection(p.section))
        return {};
    const Section& s = sections_[static_cast<std::size_t>(p.section)];
    const auto r = static_cast<std::size_t>(p.row);
    return {{0, s.rowTops[r]}, {bounds().width(), s.rowTops[r + 1] - s.rowTops[r]}};
}

Rect UITableView::rectForHeaderInSection(int section) const
{
    if (section < 0 || section >= numberOfSections())
        return {};
    const Section& s = sections_[static_cast<std::size_t>(section)];
    return {{0, s.top}, {bounds().width(), s.headerHeight}};
}

Rect UITableView::rectForFooterInSection(int section) const
{
    if (section < 0 || section >= numberOfSections())
        return {};
    const Section& s = sections_[static_cast<std::size_t>(section)];
    return {{0, s.rowTops.back()}, {bounds().width(), s.footerHeight}};
}

std::optional<IndexPath> UITableView::indexPathForRowAtPoint(Point point) const
{
    const int count = numberOfSections();
    for (int i = 0; i < count; ++i) {
        const Section& s = sections_[static_cast<std::size_t>(i)];
        if (point.y < s.rowsTop() || point.y >= s.rowTops.back())
            continue;
        // Finds the first top below the point; the row before it holds the point. With tops {22,
        // 66, 110, 154} and y = 70 that is 110 at index 2, so row 1. A point on a boundary belongs
        // to the lower row, and a row without height is never hit. Headers, footers and gaps give
        // no path.
        const auto it = std::upper_bound(s.rowTops.begin(), s.rowTops.end(), point.y);
        const int row = static_cast<int>(it - s.rowTops.begin()) - 1;
        if (row >= 0 && row < s.rows())
            return IndexPath{i, row};
    }
    return std::nullopt;
}

// ---- cells ----------------------------------------------------------------------------

Ref<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier)
{
    // While showCell asks for a row that was reloaded, that row gets its own old cell back if the
    // identifier matches. The cell is still in the table, so it neither flickers nor loses the
    // touch on it. Otherwise the most recently pooled cell is taken, or null tells the data source
    // to make one.
    if (auto own = asking_ ? reloaded_.find(*asking_) : reloaded_.end();
        own != reloaded_.end() && !identifier.empty() && own->second->reuseIdentifier() == identifier) {
        Ref<UITableViewCell> cell = own->second;
        reloaded_.erase(own);
        cell->setHighlighted(false);
        cell->setSelected(false);
        cell->prepareForReuse();
        return cell;
    }
    auto it = reusable_.find(identifier);
    if (it == reusable_.end() || it->second.empty())
        return nullptr;
    Ref<UITableViewCell> cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

// Pools the parked cells of rows not in wanted, which must be sorted for the search. tile calls it
// before new rows are shown, so that they can use these cells; dropReloaded calls it with an empty
// list to pool the rest.
void UITableView::poolReloaded(const std::vector<IndexPath>& wanted)
{
    for (auto it = reloaded_.begin(); it != reloaded_.end();) {
        if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            ++it;
            continue;
        }
        // A data source that keeps its cells may have given this one to another row.
        const Ref<UITableViewCell> cell = it->second;
        it = reloaded_.erase(it);
        // Pooling a cell that is on screen for another row would take it out of the table and
        // offer it a second time.
        if (std::none_of(visible_.begin(), visible_.end(), [&](const auto& entry) { return entry.second == cell; }))
            enqueue(cell);
    }
}

// Ends a reload, after tile has placed cells and supplements. A header or footer view that the
// delegate answered again is shown already and must stay; the others leave the table.
void UITableView::dropReloaded()
{
    poolReloaded({});
    for (auto [shown, kept] : {std::pair{&headers_, &reloadedHeaders_}, std::pair{&footers_, &reloadedFooters_}}) {
        for (auto& reloaded : std::exchange(*kept, {})) {
            // A named reference, not a binding: some compilers the fuzz build
            // takes refuse a structured binding captured by a lambda.
            const auto& view = reloaded.second;
            const bool again =
                std::any_of(shown->begin(), shown->end(), [&](const auto& entry) { return entry.second == view; });
            if (!again)
                view->removeFromSuperview();
        }
    }
}

void UITableView::enqueue(const Ref<UITableViewCell>& cell)
{
    cell->removeFromSuperview();
    cell->setHighlighted(false);
    cell->setSelected(false);
    // A cell without an identifier could never be asked for again, so it is let go instead of
    // piling up.
    if (!cell->reuseIdentifier().empty())
        reusable_[cell->reuseIdentifier()].push_back(cell);
}

std::size_t UITableView::reusableCellCount() const
{
    std::size_t n = 0;
    for (const auto& [id, cells] : reusable_)
        n += cells.size();
    return n;
}

// Finds only cells that are shown; a row off the screen gives null and no cell is made for it.
Ref<UITableViewCell> UITableView::cellForRowAtIndexPath(IndexPath indexPath) const
{
    auto it = visible_.find(indexPath);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<Ref<UITableViewCell>> UITableView::visibleCells() const
{
    std::vector<Ref<UITableViewCell>> out;
    for (const auto& [path, cell] : visible_)
        out.push_back(cell);
    return out;
}

std::vector<IndexPath> UITableView::indexPathsForVisibleRows() const
{
    std::vector<IndexPath> out;
    for (const auto& [path, cell] : visible_)
        out.push_back(path);
    return out;
}

std::optional<IndexPath> UITableView::indexPathForCell(const UITableViewCell& cell) const
{
    for (const auto& [path, c] : visible_) {
        if (c.get() == &cell)
            return path;
    }
    return std::nullopt;
}

void UITableView::configureSeparators(UITableViewCell& cell, IndexPath p) const
{
    if (separatorStyle_ == UITableViewCellSeparatorStyle::None) {
        cell.setSeparatorLines(false, std::nullopt, separatorColor_);
        return;
    }
    const bool grouped = style_ == UITableViewStyle::Grouped;
    const bool last = p.row == sections_[static_cast<std::size_t>(p.section)].rows() - 1;
    // An inset of exactly 15 on the left counts as the cell having none of its own, and the
    // table's inset applies. Any other value on the cell wins.
    const double inset = cell.separatorInset() == EdgeInsets{0, 15, 0, 0} ? separatorInset_.left : cell.separatorInset().left;
    // In grouped style the first row also gets a line at its top, and the last row's bottom line
    // starts at 0 and runs the full width, closing the block. The rows between keep the inset.
    cell.setSeparatorLines(grouped && p.row == 0, grouped && last ? 0.0 : inset, separatorColor_);
}

void UITableView::layoutSubviews()
{
    ensureLoaded();
    // After a change of width the content follows, so that the table does not scroll sideways.
    if (contentSize().width != bounds().width())
        setContentSize({bounds().width(), contentSize().height});
    tile();
    UIScrollView::layoutSubviews();
}

// Makes the cells on screen match the bounds. It lists the rows wanted, pools the cells that left,
// shows the missing rows, then places headers, footers and the table's own views. Rows that stay
// only get their frame again.
void UITableView::tile()
{
    // Delegate and data source code called below can cause another layout; the nested call returns
    // at once, so the maps are not changed under the loops here.
    if (tiling_)
        return;
    tiling_ = true;
    const Ref<UIView> keep = ref();
    UITableViewDelegate* d = tableDelegate();
    const Rect b = bounds();
    const double top = b.minY(), bottom = b.maxY();
    // The rows on screen now.
    std::vector<IndexPath> wanted;
    for (int si = 0; si < static_cast<int>(sections_.size()); ++si) {
        const Section& s = sections_[static_cast<std::size_t>(si)];
        if (s.rowTops.back() <= top || s.rowsTop() >= bottom || s.rows() == 0)
            continue;
        // Starts at the row that crosses the top edge instead of walking all rows. With tops {0,
        // 44, 88, 132} and the edge at 50 the search finds 88 at index 2, so row 1 is first. The
        // last entry is left out because it is an end, not a row. Sections and rows are visited in
        // order, so wanted comes out sorted, as the binary searches below need.
        auto first = std::upper_bound(s.rowTops.begin(), s.rowTops.end() - 1, top);
        int r = std::max(0, static_cast<int>(first - s.rowTops.begin()) - 1);
        for (; r < s.rows() && s.rowTops[static_cast<std::size_t>(r)] < bottom; ++r) {
            if (s.rowTops[static_cast<std::size_t>(r) + 1] > top)
                wanted.push_back({si, r});
        }
    }
    // Those that left go to the pool first, so that those that come can use them.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            ++it;
            continue;
        }
        const Ref<UITableViewCell> cell = it->second;
        const IndexPath path = it->first;
        it = visible_.erase(it);
        if (deleting_ && *deleting_ == path)
            deleting_.reset();
        enqueue(cell);
        if (d)
            d->didEndDisplayingCell(*this, *cell, path);
    }
    // The rows of a reload that stay on screen take their cells back below;
    // the others' cells serve the rows that come.
    poolReloaded(wanted);
    for (const IndexPath& p : wanted) {
        if (auto it = visible_.find(p); it != visible_.end())
            it->second->setFrame(rectForRowAtIndexPath(p));
        else
            showCell(p);
    }
    tileSupplements();
    dropReloaded();
    // One spare cell per identifier is enough for the rows that come next.
    for (auto& [id, cells] : reusable_) {
        // The cell pooled last is the one kept.
        if (cells.size() > 1)
            cells.erase(cells.begin(), cells.end() - 1);
    }
    placeTableViews();
    tiling_ = false;
}

Ref<UITableViewCell> UITableView::showCell(const IndexPath& p)
{
    UITableViewDataSource* source = dataSource();
    // asking_ is set only for the length of this call. It tells dequeueReusableCellWithIdentifier
    // which row's parked cell to hand back.
    asking_ = p;
    Ref<UITableViewCell> cell = source ? source->cellForRowAtIndexPath(*this, p) : nullptr;
    asking_.reset();
    // Without a cell the row stays blank and out of visible_, so the next tiling asks for it
    // again.
    if (!cell)
        return nullptr;
    // Recorded before willDisplayCell, so that the delegate can already find the cell by its path
    // and the path by its cell.
    visible_[p] = cell;
    // The selection lives in selected_, not in the cells: a selected row that scrolled away shows
    // as selected again, and a reused cell does not bring an old state along.
    cell->setSelected(selected_ && *selected_ == p);
    // Cells go below the section headers and the table's own views; one kept
    // from a reload is there already.
    if (cell->superview() != this)
        insertSubview(cell, backgroundView_ ? 1 : 0);
    configureSeparators(*cell, p);
    if (UITableViewDelegate* d = tableDelegate())
        d->willDisplayCell(*this, *cell, p);
    // Comes after willDisplayCell, so a frame set by the delegate there is overwritten.
    cell->setFrame(rectForRowAtIndexPath(p));
    return cell;
}

// The delegate's view comes first, then the data source's title in the default view. With neither
// the result is null and the height already reserved stays an empty gap, such as the one above the
// first grouped section.
Ref<UIView> UITableView::makeSupplement(int section, bool header)
{
    UITableViewDelegate* d = tableDelegate();
    Ref<UIView> view = d ? (header ? d->viewForHeaderInSection(*this, section) : d->viewForFooterInSection(*this, section))
                         : nullptr;
    if (view)
        return view;
    const Section& s = sections_[static_cast<std::size_t>(section)];
    const auto& title = header ? s.headerTitle : s.footerTitle;
    if (!title)
        return nullptr;
    return fd::make<SectionTitleView>(*title, style_, header);
}

void UITableView::tileSupplements()
{
    const Rect b = bounds();
    // Pinned titles stop at the edges of the content insets, so they stay clear of what covers the
    // inset area. Whether a section is on screen is judged by the full bounds, as its rows show
    // there too.
    const double visibleTop = b.minY() + contentInset().top;
    const double visibleBottom = b.maxY() - contentInset().bottom;
    const bool plain = style_ == UITableViewStyle::Plain;
    for (int si = 0; si < static_cast<int>(sections_.size()); ++si) {
        const Section& s = sections_[static_cast<std::size_t>(si)];
        const bool onScreen = s.bottom() > b.minY() && s.top < b.maxY();
        for (bool header : {true, false}) {
            auto& views = header ? headers_ : footers_;
            const double height = header ? s.headerHeight : s.footerHeight;
            auto it = views.find(si);
            // A view whose section left the screen is removed and forgotten; makeSupplement is
            // asked anew when the section comes back.
            if (!onScreen || height <= 0) {
                if (it != views.end()) {
                    it->second->removeFromSuperview();
                    views.erase(it);
                }
                continue;
            }
            if (it == views.end()) {
                // The view shown before a reload stays when the delegate answers it again.
                Ref<UIView> view = makeSupplement(si, header);
                if (!view)
                    continue;
                it = views.emplace(si, view).first;
            }
            double y = header ? s.top : s.rowTops.back();
            // Plain sections keep their header at the top (their footer at
            // the bottom) while they pass under it.
            if (plain && header)
                y = std::clamp(visibleTop, s.top, std::max(s.top, s.rowTops.back() - height));
            if (plain && !header)
                y = std::clamp(visibleBottom - height, s.rowsTop(), s.rowTops.back());
            it->second->setFrame({{0, y}, {b.width(), height}});
            // Above the cells, which always go to the bottom.
            if (it->second->superview() != this)
                addSubview(it->second);
        }
    }
}

void UITableView::placeTableViews()
{
    const Rect b = bounds();
    if (backgroundView_)
        backgroundView_->setFrame(b);
    if (tableHeader_)
        tableHeader_->setFrame({{0, 0}, {b.width(), tableHeader_->frame().height()}});
    if (tableFooter_) {
        // Without sections the footer follows the table header directly; sections_.back() must not
        // be read then.
        const double y = sections_.empty() ? (tableHeader_ ? tableHeader_->frame().height() : 0) : sections_.back().bottom();
        tableFooter_->setFrame({{0, y}, {b.width(), tableFooter_->frame().height()}});
    }
}

UIView* UITableView::headerViewForSection(int section) const
{
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second.get();
}

UIView* UITableView::footerViewForSection(int section) const
{
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second.get();
}

// ---- scrolling to rows and selection ------------------------------------------------------

void UITableView::scrollToRowAtIndexPath(IndexPath indexPath, UITableViewScrollPosition position, bool animated)
{
    // A path out of range or a row without height gives an empty rect and no scrolling.
    const Rect row = rectForRowAtIndexPath(indexPath);
    if (row.isEmpty())
        return;
    const Rect b = bounds();
    const EdgeInsets in = contentInset();
    double y = b.minY();
    switch (position) {
    case UITableViewScrollPosition::Top: y = row.minY() - in.top; break;
    // Centres the row in the area between the insets. At a height of 600 with insets of 64 and 50
    // that area is 486, so a row with its middle at 1000 gives 1000 - 243 - 64 = 693.
    case UITableViewScrollPosition::Middle: y = row.midY() - (b.height() - in.top - in.bottom) / 2 - in.top; break;
    case UITableViewScrollPosition::Bottom: y = row.maxY() - b.height() + in.bottom; break;
    // Moves only as far as needed to show a row that is cut off, and not at all for one in full
    // view.
    case UITableViewScrollPosition::None:
        if (row.minY() < b.minY() + in.top)
            y = row.minY() - in.top;
        else if (row.maxY() > b.maxY() - in.bottom)
            y = row.maxY() - b.height() + in.bottom;
        break;
    }
    // Rows near either end cannot reach the wanted place, so the offset stops at the scrolling
    // limits.
    y = std::clamp(y, minimumOffset().y, maximumOffset().y);
    if (y != b.minY())
        setContentOffset({b.minX(), y}, animated);
}

// Selection from code: unlike userSelect it tells the delegate nothing. One row at most is
// selected, and no path clears the selection. A row off the screen is only remembered in
// selected_, and showCell marks its cell when it appears.
void UITableView::selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool animated, UITableViewScrollPosition position)
{
    if (selected_ && selected_ != indexPath) {
        if (auto cell = cellForRowAtIndexPath(*selected_))
            cell->setSelected(false, animated);
    }
    selected_ = indexPath;
    if (!indexPath)
        return;
    if (auto cell = cellForRowAtIndexPath(*indexPath))
        cell->setSelected(true, animated);
    if (position != UITableViewScrollPosition::None)
        scrollToRowAtIndexPath(*indexPath, position, animated);
}

void UITableView::deselectRowAtIndexPath(IndexPath indexPath, bool animated)
{
    if (auto cell = cellForRowAtIndexPath(indexPath))
        cell->setSelected(false, animated);
    if (selected_ == indexPath)
        selected_.reset();
}

// Selection by touch, with the delegate's say. It may refuse by answering no path or redirect to
// another row. The old row is deselected and reported before the new one is. A tap on the row
// already selected skips that part but still reports didSelectRowAtIndexPath.
void UITableView::userSelect(IndexPath indexPath)
{
    const Ref<UIView> keep = ref();
    UITableViewDelegate* d = tableDelegate();
    std::optional<IndexPath> chosen = indexPath;
    if (d)
        chosen = d->willSelectRowAtIndexPath(*this, indexPath);
    if (!chosen)
        return;
    if (selected_ && *selected_ != *chosen) {
        const IndexPath old = *selected_;
        deselectRowAtIndexPath(old, false);
        // Fetched again after each round of callbacks, because the delegate is held weakly and may
        // have been replaced or released by then.
        if (UITableViewDelegate* again = tableDelegate())
            again->didDeselectRowAtIndexPath(*this, old);
    }
    selectRowAtIndexPath(chosen, false, UITableViewScrollPosition::None);
    if (UITableViewDelegate* again = tableDelegate())
        again->didSelectRowAtIndexPath(*this, *chosen);
}

void UITableView::touchesBegan(const TouchSet& touches, const UIEvent&)
{
    if (touches.empty())
        return;
    // This touch only closes the button: no row is pressed, so its release selects nothing.
    if (deleting_) {
        // A touch anywhere else puts the delete button away.
        hideDeleteConfirmation();
        pressed_.reset();
        return;
    }
    if (!allowsSelection_)
        return;
    pressed_ = indexPathForRowAtPoint(touches.front()->locationInView(this));
    if (pressed_) {
        if (auto cell = cellForRowAtIndexPath(*pressed_))
            cell->setHighlighted(true);
    }
}

void UITableView::touchesEnded(const TouchSet& touches, const UIEvent&)
{
    if (!pressed_ || touches.empty())
        return;
    // Copied and cleared before userSelect, because a delegate that reloads the table from there
    // must not find the row still pressed and highlight it again.
    const IndexPath pressed = *pressed_;
    pressed_.reset();
    if (auto cell = cellForRowAtIndexPath(pressed))
        cell->setHighlighted(false);
    // Only a release over the pressed row counts as a tap; sliding off to another row selects
    // neither.
    if (indexPathForRowAtPoint(touches.front()->locationInView(this)) == pressed)
        userSelect(pressed);
}

void UITableView::touchesCancelled(const TouchSet&, const UIEvent&)
{
    if (!pressed_)
        return;
    if (auto cell = cellForRowAtIndexPath(*pressed_))
        cell->setHighlighted(false);
    pressed_.reset();
}

// ---- swipe to delete ---------------------------------------------------------------------------

bool UITableView::gestureRecognizerShouldBegin(const UIGestureRecognizer& recognizer) const
{
    if (&recognizer != swipe_.get())
        return UIScrollView::gestureRecognizerShouldBegin(recognizer);
    // The swipe begins only if the data source takes edits at all. Whether this row may be edited
    // is asked later, in handleSwipe.
    UITableViewDataSource* source = dataSource();
    return source && source->commitsEditing();
}

void UITableView::handleSwipe(UIGestureRecognizer&)
{
    const auto path = indexPathForRowAtPoint(swipe_->locationInView(this));
    // An open button closes on any swipe, even one that hits no row, so at most one row shows it.
    // The data source and delegate are fetched afterwards, as this call runs delegate code.
    hideDeleteConfirmation();
    if (!path)
        return;
    UITableViewDataSource* source = dataSource();
    UITableViewDelegate* d = tableDelegate();
    auto cell = cellForRowAtIndexPath(*path);
    if (!source || !cell || !source->canEditRowAtIndexPath(*this, *path))
        return;
    // Without a delegate a row that can be edited is taken as deletable.
    if (d && d->editingStyleForRowAtIndexPath(*this, *path) != UITableViewCellEditingStyle::Delete)
        return;
    std::string title = kDeleteTitle;
    if (d) {
        if (auto own = d->titleForDeleteConfirmationButtonForRowAtIndexPath(*this, *path))
            title = *own;
        d->willBeginEditingRowAtIndexPath(*this, *path);
    }
    deleting_ = path;
    // The cell keeps this action and the table keeps the cell, so a strong reference here would
    // hold the table alive through its own cell.
    Weak<UIView> weak = ref();
    const IndexPath at = *path;
    cell->showDeleteConfirmation(title, [weak, at] {
        auto self = std::static_pointer_cast<UITableView>(weak.lock());
        if (!self)
            return;
        // Put away before the commit, while the path still leads to the cell; the data source may
        // remove the row or reload in its answer.
        self->hideDeleteConfirmation();
        if (UITableViewDataSource* s = self->dataSource())
            s->commitEditingStyle(*self, UITableViewCellEditingStyle::Delete, at);
    });
}

void UITableView::hideDeleteConfirmation()
{
    if (!deleting_)
        return;
    const IndexPath path = *deleting_;
    // Cleared before the cell and the delegate are called: a delegate that reloads from
    // didEndEditingRowAtIndexPath comes back here through reloadData and must find nothing left to
    // close.
    deleting_.reset();
    if (auto cell = cellForRowAtIndexPath(path))
        cell->hideDeleteConfirmation();
    if (UITableViewDelegate* d = tableDelegate())
        d->didEndEditingRowAtIndexPath(*this, path);
}

} // namespace tov::ui
