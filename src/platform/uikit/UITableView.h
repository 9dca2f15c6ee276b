// Table views: a vertical scroll view of rows in sections, plain (section
// headers stay at the top while their section scrolls under them) or
// grouped (a grey ground, sections apart). The data source is asked only
// for the cells on screen; cells that leave go to a reuse pool per
// identifier, which keeps one spare each. Row, header and footer heights are
// asked once per reload and kept. A reload leaves what is on screen in place
// until the rows are shown again: a row that asks for a cell of its own
// cell's identifier gets that cell back, and a section whose delegate answers
// the view it shows keeps it, so that a reload that changes nothing on screen
// redraws nothing (a page added below the rows shown, a counter read again).
//
// Rows the data source adds or changes may be named instead of reloading
// everything: only they are asked their heights, the other rows keep theirs
// and their cells, so that a page added above the rows of a long list costs
// what the page adds.
//
// A tap selects a row (willSelect may redirect or refuse it, the previous
// one is deselected); a left swipe on a row the data source can delete shows
// the delete button, whose tap commits the delete. Not here: the editing
// mode with insert and delete controls, animated row changes, row deletion,
// index titles, reusable header views.
#pragma once

#include "uikit/UIScrollView.h"
#include "uikit/UITableViewCell.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tov::ui {

class UITableView;
class UISwipeGestureRecognizer;

struct IndexPath {
    int section = 0;
    int row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

enum class UITableViewStyle { Plain, Grouped };
enum class UITableViewScrollPosition { None, Top, Middle, Bottom };
enum class UITableViewCellEditingStyle { None, Delete, Insert };

// "Use the table's own value" for the height questions.
inline constexpr double kUITableViewAutomaticDimension = -1;

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(UITableView&) { return 1; }
    virtual int numberOfRowsInSection(UITableView&, int section) = 0;
    // Take a cell from dequeueReusableCellWithIdentifier or make one.
    virtual Ref<UITableViewCell> cellForRowAtIndexPath(UITableView&, IndexPath indexPath) = 0;
    virtual std::optional<std::string> titleForHeaderInSection(UITableView&, int section)
    {
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<std::string> titleForFooterInSection(UITableView&, int section)
    {
        (void)section;
        return std::nullopt;
    }
    virtual bool canEditRowAtIndexPath(UITableView&, IndexPath) { return true; }
    // Rows can be deleted (by a swipe) only when this answers true.
    virtual bool commitsEditing() const { return false; }
    virtual void commitEditingStyle(UITableView&, UITableViewCellEditingStyle style, IndexPath indexPath)
    {
        (void)style, (void)indexPath;
    }
};

class UITableViewDelegate : public UIScrollViewDelegate {
public:
    virtual double heightForRowAtIndexPath(UITableView&, IndexPath) { return kUITableViewAutomaticDimension; }
    virtual double heightForHeaderInSection(UITableView&, int) { return kUITableViewAutomaticDimension; }
    virtual double heightForFooterInSection(UITableView&, int) { return kUITableViewAutomaticDimension; }
    virtual Ref<UIView> viewForHeaderInSection(UITableView&, int) { return nullptr; }
    virtual Ref<UIView> viewForFooterInSection(UITableView&, int) { return nullptr; }
    virtual void willDisplayCell(UITableView&, UITableViewCell&, IndexPath) {}
    virtual void didEndDisplayingCell(UITableView&, UITableViewCell&, IndexPath) {}
    // The row to select instead, or none to select nothing.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(UITableView&, IndexPath indexPath) { return indexPath; }
    virtual void didSelectRowAtIndexPath(UITableView&, IndexPath) {}
    virtual void didDeselectRowAtIndexPath(UITableView&, IndexPath) {}
    virtual UITableViewCellEditingStyle editingStyleForRowAtIndexPath(UITableView&, IndexPath)
    {
        return UITableViewCellEditingStyle::Delete;
    }
    // The delete button's title ("删除" when none).
    virtual std::optional<std::string> titleForDeleteConfirmationButtonForRowAtIndexPath(UITableView&, IndexPath)
    {
        return std::nullopt;
    }
    virtual void willBeginEditingRowAtIndexPath(UITableView&, IndexPath) {}
    virtual void didEndEditingRowAtIndexPath(UITableView&, IndexPath) {}
};

class UITableView : public UIScrollView {
    TOV_UI_CLASS(UITableView, UIScrollView)
public:
    explicit UITableView(const Rect& frame = {}, UITableViewStyle style = UITableViewStyle::Plain);
    ~UITableView() override;

    UITableViewStyle style() const { return style_; }
    UITableViewDataSource* dataSource() const { return dataSource_.lock().get(); }
    void setDataSource(const Weak<UITableViewDataSource>& dataSource);
    UITableViewDelegate* tableDelegate() const { return tableDelegate_.lock().get(); }
    // Also the scroll view's delegate.
    void setDelegate(const Weak<UITableViewDelegate>& delegate);

    // Heights used when the delegate gives none.
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    double sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(double height);
    double sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(double height);
    UITableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(UITableViewCellSeparatorStyle style);
    const Color& separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const Color& colour);
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& inset);
    // Above the first section and below the last, as wide as the table.
    const Ref<UIView>& tableHeaderView() const { return tableHeader_; }
    void setTableHeaderView(Ref<UIView> view);
    const Ref<UIView>& tableFooterView() const { return tableFooter_; }
    void setTableFooterView(Ref<UIView> view);
    // Behind everything, as large as the bounds.
    const Ref<UIView>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(Ref<UIView> view);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }

    // Asks the data source and the delegate again; the selection is cleared.
    void reloadData();
    // The data source holds rows at these paths now (numbered as it holds
    // them, in sections the table has): they alone are asked their heights;
    // the rows after them move down with their cells and selection. The
    // content offset stays. Counts that do not add up reload everything.
    void insertRowsAtIndexPaths(std::vector<IndexPath> indexPaths);
    // The rows at these paths changed: they are asked their heights again,
    // and their cells when on screen (a cell of the same identifier comes
    // back to its row from dequeueReusableCellWithIdentifier, as after a reload).
    void reloadRowsAtIndexPaths(std::vector<IndexPath> indexPaths);
    int numberOfSections() const;
    int numberOfRowsInSection(int section) const;

    // A spare cell of the identifier, or none; while a row is asked for
    // again after a reload, the cell it showed when it has that identifier.
    Ref<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // Visible cells only.
    Ref<UITableViewCell> cellForRowAtIndexPath(IndexPath indexPath) const;
    std::vector<Ref<UITableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::optional<IndexPath> indexPathForCell(const UITableViewCell& cell) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;
    // The spare cells kept for reuse (tests and the benchmark count them).
    std::size_t reusableCellCount() const;

    // Content coordinates.
    Rect rectForSection(int section) const;
    Rect rectForRowAtIndexPath(IndexPath indexPath) const;
    Rect rectForHeaderInSection(int section) const;
    Rect rectForFooterInSection(int section) const;
    // The header and footer views on screen (null off screen or without one).
    UIView* headerViewForSection(int section) const;
    UIView* footerViewForSection(int section) const;

    void scrollToRowAtIndexPath(IndexPath indexPath, UITableViewScrollPosition position, bool animated);

    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // No delegate calls; scrolls the row to the position when not None.
    void selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool animated, UITableViewScrollPosition position);
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated);

    // The row showing its delete button, if any.
    std::optional<IndexPath> rowShowingDeleteConfirmation() const { return deleting_; }

    void layoutSubviews() override;
    void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
    void touchesCancelled(const TouchSet& touches, const UIEvent& event) override;
    bool gestureRecognizerShouldBegin(const UIGestureRecognizer& recognizer) const override;

private:
    struct Section {
        double top = 0;
        double headerHeight = 0;
        double footerHeight = 0;
        std::vector<double> rowTops; // one more than rows: the end
        std::optional<std::string> headerTitle;
        std::optional<std::string> footerTitle;
        int rows() const { return static_cast<int>(rowTops.size()) - 1; }
        double rowsTop() const { return top + headerHeight; }
        double bottom() const { return rowTops.back() + footerHeight; }
    };
    void ensureLoaded();
    void rebuildGeometry();
    double rowHeightFor(UITableViewDelegate* delegate, IndexPath indexPath);
    enum class RowChange { Inserted, Reloaded };
    // Lays the section's rows out again: the `changed` ones (sorted, as the
    // data source numbers them) are asked their heights, the others keep
    // those of the rows they were; the sections below move with them.
    void relayoutRows(int section, const std::vector<int>& changed, RowChange change);
    // Whether the data source holds each section's rows plus `added` (by section).
    bool rowsAddUp(const std::map<int, std::vector<int>>& added);
    double headerHeightFor(int section, bool hasTitle) const;
    double footerHeightFor(int section, const std::optional<std::string>& title) const;
    void tile();
    // Asks the data source for the row's cell and puts it in the table; null when it gives none.
    Ref<UITableViewCell> showCell(const IndexPath& p);
    void tileSupplements();
    void placeTableViews();
    Ref<UIView> makeSupplement(int section, bool header);
    void enqueue(const Ref<UITableViewCell>& cell);
    // Pools the cells kept from a reload whose rows are not among `wanted` (sorted).
    void poolReloaded(const std::vector<IndexPath>& wanted);
    // Pools the cells and removes the supplements kept from a reload that no row or section took back.
    void dropReloaded();
    void configureSeparators(UITableViewCell& cell, IndexPath indexPath) const;
    void userSelect(IndexPath indexPath);
    void handleSwipe(UIGestureRecognizer& recognizer);
    void hideDeleteConfirmation();
    double contentHeight() const;

    UITableViewStyle style_;
    Weak<UITableViewDataSource> dataSource_;
    Weak<UITableViewDelegate> tableDelegate_;
    std::vector<Section> sections_;
    std::map<IndexPath, Ref<UITableViewCell>> visible_;
    std::map<std::string, std::vector<Ref<UITableViewCell>>> reusable_;
    std::map<int, Ref<UIView>> headers_;
    std::map<int, Ref<UIView>> footers_;
    // What was on screen at the last reload, until the next tiling takes it
    // back for its rows or removes it.
    std::map<IndexPath, Ref<UITableViewCell>> reloaded_;
    std::map<int, Ref<UIView>> reloadedHeaders_;
    std::map<int, Ref<UIView>> reloadedFooters_;
    // The row whose cell the data source is being asked for.
    std::optional<IndexPath> asking_;
    Ref<UIView> tableHeader_;
    Ref<UIView> tableFooter_;
    Ref<UIView> backgroundView_;
    Ref<UISwipeGestureRecognizer> swipe_;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> pressed_;
    std::optional<IndexPath> deleting_;
    double rowHeight_ = 44;
    double headerHeight_;
    double footerHeight_;
    UITableViewCellSeparatorStyle separatorStyle_ = UITableViewCellSeparatorStyle::SingleLine;
    Color separatorColor_ = Color::rgb(200 / 255.0, 199 / 255.0, 204 / 255.0);
    EdgeInsets separatorInset_{0, 15, 0, 0};
    bool loaded_ = false;
    bool allowsSelection_ = true;
    bool tiling_ = false;
};

} // namespace tov::ui
