// The answer row.
#include "screens/school/FeedBackListCell.h"

namespace tov {

// The name ends at x 218 and the time starts at 220, so the two share the top line without
// overlapping. The head picture ends at 53, which with a margin of 10 gives the RowHeight of 63.
FeedBackListCell::FeedBackListCell() : BaseCell(ui::UITableViewCellStyle::Default, kReuseIdentifier)
{
    imageHead_ = fd::make<CornerRadiusImageView>(ui::Rect{{15, 10}, {43, 43}});
    imageHead_->setCornerRadius(5);
    contentView().addSubview(imageHead_);
    lblName_ = fd::make<ui::UILabel>(ui::Rect{{68, 10}, {150, 20}});
    lblName_->setFont(gfx::Font::systemFont(15));
    lblName_->setTextColor(ui::Color::hex(0x3b3b3b));
    contentView().addSubview(lblName_);
    lblContent_ = fd::make<ui::UILabel>(ui::Rect{{68, 33}, {kContentWidth, 20}});
    lblContent_->setFont(gfx::Font::systemFont(15));
    lblContent_->setTextColor(ui::Color::grey(0.4));
    // The answer text may wrap, but the label starts only 20 high, so whoever fills the cell must
    // set its height.
    lblContent_->setNumberOfLines(0);
    contentView().addSubview(lblContent_);
    lblTime_ = fd::make<ui::UILabel>(ui::Rect{{220, 10}, {85, 20}});
    lblTime_->setFont(gfx::Font::systemFont(12));
    lblTime_->setTextColor(ui::Color::grey(0.6));
    lblTime_->setTextAlignment(gfx::TextAlignment::Right);
    contentView().addSubview(lblTime_);
}

} // namespace tov
