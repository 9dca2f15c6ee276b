// A table that lays a flat list of cells out as a grid: rows of columns,
// sizes and cells from a delegate. Each row is a table row whose content
// view holds the row's cells in column order; a cell acts as one button.
#pragma once

#include "uikit/UIButton.h"
#include "uikit/UITableView.h"

namespace tov {

class GridView;

// One cell of the grid. Whatever is added to it takes no touches of its
// own, so the whole cell answers as one button.
class GridViewCell : public ui::UIButton {
    TOV_UI_CLASS(GridViewCell, UIButton)
public:
    GridViewCell();
    explicit GridViewCell(const ui::Rect& frame);

    int rowIndex() const { return rowIndex_; }
    void setRowIndex(int row) { rowIndex_ = row; }
    int colIndex() const { return colIndex_; }
    void setColIndex(int column) { colIndex_ = column; }
    // For the delegate's own use.
    const fd::Ref<ui::UIView>& view() const { return view_; }
    void setView(fd::Ref<ui::UIView> view) { view_ = std::move(view); }

    void didAddSubview(ui::UIView* subview) override;

private:
    int rowIndex_ = 0;
    int colIndex_ = 0;
    fd::Ref<ui::UIView> view_;
};

// One table row of the grid.
class GridViewRow : public ui::UITableViewCell {
    TOV_UI_CLASS(GridViewRow, UITableViewCell)
public:
    static constexpr const char* kReuseIdentifier = "GridViewRow";
    GridViewRow();
};

class GridViewDelegate {
public:
    virtual ~GridViewDelegate() = default;
    virtual double gridViewWidthForColumnAt(GridView& grid, int column) = 0;
    virtual double gridViewHeightForRowAt(GridView& grid, int row) = 0;
    virtual int numberOfColumnsOfGridView(GridView& grid) = 0;
    virtual int numberOfCellsOfGridView(GridView& grid) = 0;
    // Take the cell of dequeueReusableCell, or make one.
    virtual fd::Ref<GridViewCell> gridViewCellForRowAt(GridView& grid, int row, int column) = 0;
    virtual void gridViewDidSelectRowAt(GridView& grid, int row, int column) { (void)grid, (void)row, (void)column; }
};

class GridView : public ui::UITableView {
    TOV_UI_CLASS(GridView, UITableView)
public:
    // The grid answers its table's questions itself.
    static fd::Ref<GridView> initWithFrame(const ui::Rect& frame);
    // The form of grids that screens describe in place of interface files:
    // the same, without separator lines.
    static fd::Ref<GridView> initWithCoder(const ui::Rect& frame);

    explicit GridView(const ui::Rect& frame);
    ~GridView() override;

    // Held weakly: the screen that owns the grid is usually its delegate.
    GridViewDelegate* uiGridViewDelegate() const { return delegate_.lock().get(); }
    void setUiGridViewDelegate(fd::Weak<GridViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // The cell offered for reuse to the cellForRowAt question being
    // answered, once; null afterwards and outside such a question.
    fd::Ref<GridViewCell> dequeueReusableCell();
    const fd::Ref<GridViewCell>& tempCell() const { return tempCell_; }

    int numberOfRows();
    // Makes the grid as tall as its rows, `rowHeight` each, and the panel it
    // lies in end 5 points below it; the panel's bottom.
    double fitInPanel(ui::UIView& panel, double rowHeight);
    // Row `row` made or refilled: its cells asked for, placed and shown.
    fd::Ref<ui::UITableViewCell> rowForIndex(int row);

private:
    class Source;
    void cellPressed(ui::UIControl& sender);

    // The table's data source and delegate, owned here (the table holds it weakly).
    std::shared_ptr<Source> source_;
    fd::Weak<GridViewDelegate> delegate_;
    fd::Ref<GridViewCell> tempCell_;
};

} // namespace tov
