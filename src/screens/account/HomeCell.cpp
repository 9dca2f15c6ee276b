// The welcome screen's row.
#include "screens/account/HomeCell.h"

namespace tov {

HomeCell::HomeCell(std::string reuseIdentifier)
    : BaseTableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    labelTitle_ = fd::make<ui::UILabel>();
    labelTitle_->setFont(gfx::Font::systemFont(17));
    labelTitle_->setTextColor(ui::Color::grey(0.2));
    contentView().addSubview(labelTitle_);
    // The cell is built in code and not from a nib, so this step is called by hand to install the
    // blue selected background. Inside a constructor the call reaches this class's version, not a
    // subclass's.
    awakeFromNib();
}

void HomeCell::awakeFromNib()
{
    BaseTableViewCell::awakeFromNib();
    auto selected = fd::make<ui::UIView>(frame());
    selected->setBackgroundColor(ui::Color::rgb(0, 155 / 255.0, 230 / 255.0));
    setSelectedBackgroundView(selected);
}

void HomeCell::layoutSubviews()
{
    BaseTableViewCell::layoutSubviews();
    const ui::Rect content = contentView().bounds();
    // Leaves 15 points free on each side: a content width of 280 gives a title 250 wide.
    labelTitle_->setFrame({{15, 0}, {content.size.width - 30, content.size.height}});
}

} // namespace tov
