// The grid's layout: rows of cells from the delegate, placed left to right.
#include "ui/GridView.h"

#include <utility>

namespace tov {

using ui::IndexPath;
using ui::Rect;
using ui::UITableView;

// Shows a flat list of cells as table rows. The table asks Source, which passes the question to
// the grid, and the grid asks its delegate for counts, sizes and cells. While rowForIndex fills a
// row, tempCell_ offers the cell already in that column, and the delegate may take it through
// dequeueReusableCell. Filling also stamps the row and column on the cell, which cellPressed reads
// back to report a tap.
GridViewCell::GridViewCell() : GridViewCell(Rect{}) {}

GridViewCell::GridViewCell(const Rect& frame) : UIButton(frame) {}

// Runs on adding, so a subview that needs its own taps must have interaction switched on again
// after addSubview, as AddCell does with its delete button.
void GridViewCell::didAddSubview(ui::UIView* subview)
{
    subview->setExclusiveTouch(false);
    subview->setUserInteractionEnabled(false);
}

GridViewRow::GridViewRow() : UITableViewCell(ui::UITableViewCellStyle::Default, kReuseIdentifier)
{
    setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    setUserInteractionEnabled(true);
}

// Keeps a plain reference to the grid, which is valid because the grid owns this object through
// source_.
class GridView::Source : public ui::UITableViewDataSource, public ui::UITableViewDelegate {
public:
    explicit Source(GridView& grid) : grid_(grid) {}
    int numberOfRowsInSection(UITableView&, int) override { return grid_.numberOfRows(); }
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(UITableView&, IndexPath indexPath) override
    {
        return grid_.rowForIndex(indexPath.row);
    }
    double heightForRowAtIndexPath(UITableView&, IndexPath indexPath) override
    {
        GridViewDelegate* d = grid_.uiGridViewDelegate();
        return d ? d->gridViewHeightForRowAt(grid_, indexPath.row) : 0;
    }
    double heightForHeaderInSection(UITableView&, int) override { return 0; }

private:
    GridView& grid_;
};

GridView::GridView(const Rect& frame) : UITableView(frame), source_(std::make_shared<Source>(*this))
{
    setDataSource(source_);
    setDelegate(source_);
}

GridView::~GridView() = default;

fd::Ref<GridView> GridView::initWithFrame(const Rect& frame)
{
    return fd::make<GridView>(frame);
}

fd::Ref<GridView> GridView::initWithCoder(const Rect& frame)
{
    auto grid = fd::make<GridView>(frame);
    grid->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    return grid;
}

fd::Ref<GridViewCell> GridView::dequeueReusableCell()
{
    // Empties the offer as it hands it out, so a second call for the same column gives null and
    // one cell cannot land in two places.
    return std::exchange(tempCell_, nullptr);
}

int GridView::numberOfRows()
{
    GridViewDelegate* d = uiGridViewDelegate();
    if (!d)
        return 0;
    const int columns = d->numberOfColumnsOfGridView(*this);
    const int cells = d->numberOfCellsOfGridView(*this);
    if (columns <= 0 || cells <= 0)
        return 0;
    // Rounds up: 7 cells in 3 columns give 2 full rows and 1 more, 6 cells give 2.
    return cells / columns + (cells % columns > 0 ? 1 : 0);
}

// The row height should match what the delegate reports, as it is not asked here. With 3 rows of
// 80, a grid at y 10 becomes 240 tall, the panel 10 + 240 + 5 = 255, and a panel at y 100 returns
// 355.
double GridView::fitInPanel(ui::UIView& panel, double rowHeight)
{
    ui::Rect grid = frame();
    grid.size.height = rowHeight * numberOfRows();
    setFrame(grid);
    ui::Rect area = panel.frame();
    area.size.height = grid.origin.y + grid.size.height + 5;
    panel.setFrame(area);
    return area.origin.y + area.size.height;
}

namespace {

// The row's c-th grid cell (the content view also holds the row's own labels).
fd::Ref<GridViewCell> cellOfRow(const ui::UIView& content, int column)
{
    int seen = 0;
    for (const auto& view : content.subviews()) {
        auto cell = std::dynamic_pointer_cast<GridViewCell>(view);
        // The count goes up for grid cells alone, hidden ones included, so labels between them do
        // not shift the columns.
        if (cell && seen++ == column)
            return cell;
    }
    return nullptr;
}

} // namespace

fd::Ref<ui::UITableViewCell> GridView::rowForIndex(int row)
{
    auto cell =
        std::dynamic_pointer_cast<GridViewRow>(dequeueReusableCellWithIdentifier(GridViewRow::kReuseIdentifier));
    if (!cell)
        cell = fd::make<GridViewRow>();
    GridViewDelegate* d = uiGridViewDelegate();
    if (!d)
        return cell;
    ui::UIView& content = cell->contentView();
    const int columns = d->numberOfColumnsOfGridView(*this);
    const int cells = d->numberOfCellsOfGridView(*this);
    const double height = d->gridViewHeightForRowAt(*this, row);
    double x = 0;
    for (int c = 0; c < columns; ++c) {
        // The cells change as new ones move in; find the c-th afresh each time.
        fd::Ref<GridViewCell> existing = cellOfRow(content, c);
        // With 7 cells in 3 columns, row 2 shows index 6 and hides columns 1 and 2. Hidden cells
        // stay in the row, ready for when it is reused for a full one.
        if (c + columns * row >= cells) {
            if (existing)
                existing->setHidden(true);
            continue;
        }
        tempCell_ = existing;
        fd::Ref<GridViewCell> gridCell = d->gridViewCellForRowAt(*this, row, c);
        // Withdraws an offer the delegate did not take, so it cannot leak into the next column.
        tempCell_.reset();
        if (!gridCell)
            continue;
        if (gridCell->superview() != &content) {
            gridCell->removeFromSuperview();
            content.addSubview(gridCell);
            // Once per cell, however often it moves between rows.
            gridCell->addTarget(std::static_pointer_cast<GridView>(ref()), &GridView::cellPressed,
                                ui::UIControlEvents::TouchUpInside);
        }
        gridCell->setHidden(false);
        // Stamped at each fill, since a reused cell may have served another row.
        gridCell->setRowIndex(row);
        gridCell->setColIndex(c);
        const double w = d->gridViewWidthForColumnAt(*this, c);
        gridCell->setFrame({{x, 0}, {w, height}});
        x += w;
    }
    const Rect frame = cell->frame();
    // The origin is kept, and the width is the sum of the columns placed: three of 80 give 240.
    cell->setFrame({frame.origin, {x, height}});
    return cell;
}

void GridView::cellPressed(ui::UIControl& sender)
{
    auto* cell = dynamic_cast<GridViewCell*>(&sender);
    if (GridViewDelegate* d = uiGridViewDelegate(); d && cell)
        d->gridViewDidSelectRowAt(*this, cell->rowIndex(), cell->colIndex());
}

} // namespace tov
