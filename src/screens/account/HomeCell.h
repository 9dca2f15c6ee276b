// The one-line row of the welcome screen (and of the more tab): a title on a
// clear background that turns blue while pressed.
#pragma once

#include "ui/TableCells.h"

namespace tov {

class HomeCell : public BaseTableViewCell {
    TOV_UI_CLASS(HomeCell, BaseTableViewCell)
public:
    static constexpr const char* kIdentifier = "HomeCell";
    static double RowHeight() { return 50; }

    explicit HomeCell(std::string reuseIdentifier = kIdentifier);
    ui::UILabel& labelTitle() const { return *labelTitle_; }
    void awakeFromNib() override;
    void layoutSubviews() override;

private:
    fd::Ref<ui::UILabel> labelTitle_;
};

} // namespace tov
