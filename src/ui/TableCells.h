// The base table cells of the list screens: BaseCell (44 high, a disclosure
// mark and a grey line at the bottom), BaseTableViewCell (a switchable
// one-point bottom line in "#8dd1e3"), the messages tab's AnnouncementCell
// and the LoadingCell of the load-more row.
#pragma once

#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableViewCell.h"

namespace tov {

class BaseCell : public ui::UITableViewCell {
    TOV_UI_CLASS(BaseCell, UITableViewCell)
public:
    // Made with its look: the disclosure mark and the bottom line (x 10, one
    // point high, 20 shorter than the cell).
    explicit BaseCell(ui::UITableViewCellStyle style = ui::UITableViewCellStyle::Default,
                      std::string reuseIdentifier = {});
    static double RowHeight() { return 44; }
    // Hook for subclasses; the look is applied when the cell is made.
    virtual void awakeFromNib() {}
    // Hook: subclasses fill the cell from a record.
    virtual void setObject(const fd::Ref<fd::Object>& object) { (void)object; }
    void layoutSubviews() override;

private:
    fd::Ref<ui::UIView> line_;
};

class BaseTableViewCell : public ui::UITableViewCell {
    TOV_UI_CLASS(BaseTableViewCell, UITableViewCell)
public:
    explicit BaseTableViewCell(ui::UITableViewCellStyle style = ui::UITableViewCellStyle::Default,
                               std::string reuseIdentifier = {});
    // Puts the look back: a clear background and the bottom line shown.
    virtual void awakeFromNib() { applyLook(); }
    bool showBottomLine() const { return showBottomLine_; }
    void setShowBottomLine(bool show);
    // The one line view, made at the first layout that shows it.
    ui::UIView* bottomLine() const { return bottomLine_.get(); }
    void layoutSubviews() override;

private:
    void applyLook();

    fd::Ref<ui::UIView> bottomLine_;
    bool showBottomLine_ = true;
};

// The row of the messages tab: title, time, content, picture, count, class and name.
class AnnouncementCell : public BaseTableViewCell {
    TOV_UI_CLASS(AnnouncementCell, BaseTableViewCell)
public:
    explicit AnnouncementCell(std::string reuseIdentifier = "AnnouncementCell");
    static double RowHeight() { return 61; }
    ui::UILabel& lblTitle() const { return *lblTitle_; }
    ui::UILabel& lblTime() const { return *lblTime_; }
    ui::UILabel& lblContent() const { return *lblContent_; }
    ui::UIImageView& mainImage() const { return *mainImage_; }
    ui::UIButton& btnCount() const { return *btnCount_; }
    ui::UILabel& lblCount() const { return *lblCount_; }
    ui::UILabel& lblClass() const { return *lblClass_; }
    ui::UILabel& lblName() const { return *lblName_; }

private:
    fd::Ref<ui::UILabel> lblTitle_, lblTime_, lblContent_;
    fd::Ref<ui::UIImageView> mainImage_;
    fd::Ref<ui::UIButton> btnCount_;
    fd::Ref<ui::UILabel> lblCount_, lblClass_, lblName_;
};

// The load-more row: a label and a spinner.
class LoadingCell : public ui::UITableViewCell {
    TOV_UI_CLASS(LoadingCell, UITableViewCell)
public:
    explicit LoadingCell(std::string reuseIdentifier = "loadingCell");
    const fd::Ref<ui::UILabel>& lbl() const { return lbl_; }
    void setLbl(fd::Ref<ui::UILabel> label) { lbl_ = std::move(label); }
    const fd::Ref<ui::UIActivityIndicatorView>& loading() const { return loading_; }
    void setLoading(fd::Ref<ui::UIActivityIndicatorView> indicator) { loading_ = std::move(indicator); }

private:
    fd::Ref<ui::UILabel> lbl_;
    fd::Ref<ui::UIActivityIndicatorView> loading_;
};

} // namespace tov
