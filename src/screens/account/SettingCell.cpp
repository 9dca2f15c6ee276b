// The profile's row.
#include "screens/account/SettingCell.h"

#include "core/image/Color.h"
namespace tov {

// Lays out a 44-point row once, at construction: the title runs from x 12 to 102 and the
// right-aligned value from 102 to 272. In a 300-point table that leaves 28 points for the arrow,
// and whoever fills the cell replaces both texts on reuse.
SettingCell::SettingCell(std::string reuseIdentifier)
    : BaseTableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    setAccessoryType(ui::UITableViewCellAccessoryType::DisclosureIndicator);
    lblTitle_ = fd::make<ui::UILabel>(ui::Rect{{12, 0}, {90, 44}});
    lblTitle_->setFont(gfx::Font::systemFont(15));
    lblTitle_->setTextColor(Color::grey(0.2));
    contentView().addSubview(lblTitle_);
    lblContent_ = fd::make<ui::UILabel>(ui::Rect{{102, 0}, {170, 44}});
    lblContent_->setFont(gfx::Font::systemFont(15));
    lblContent_->setTextColor(Color::grey(0.45));
    lblContent_->setTextAlignment(gfx::TextAlignment::Right);
    contentView().addSubview(lblContent_);
}

} // namespace tov
