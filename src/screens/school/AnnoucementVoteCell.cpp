// The vote option row.
#include "screens/school/AnnoucementVoteCell.h"

#include "screens/school/SchoolScreens.h"
#include "uikit/NamedImages.h"

namespace tov {

// Draws one vote option as a check picture beside its text; the check button takes no touches, and
// its picture follows the row's selection at layout.
AnnoucementVoteCell::AnnoucementVoteCell() : BaseCell(ui::UITableViewCellStyle::Default, kReuseIdentifier)
{
    btnCheck_ = fd::make<ui::UIButton>(ui::Rect{{12, 11}, {22, 22}});
    btnCheck_->setImage(ui::NamedImages::named("打勾"), ui::UIControlState::Normal);
    btnCheck_->setImage(ui::NamedImages::named("打勾按下"), ui::UIControlState::Disabled);
    btnCheck_->setAdjustsImageWhenDisabled(false);
    // The row takes the tap.
    btnCheck_->setUserInteractionEnabled(false);
    contentView().addSubview(btnCheck_);
    lblTitle_ = fd::make<ui::UILabel>(ui::Rect{{44, 7}, {240, 30}});
    lblTitle_->setFont(gfx::Font::systemFont(15));
    lblTitle_->setTextColor(ui::Color::hex(0x3b3b3b));
    contentView().addSubview(lblTitle_);
}

// Picks the Normal picture from isSelected(), so a change of selection shows at the next layout
// pass. The Disabled picture set in the constructor is already the one a selected row uses.
void AnnoucementVoteCell::layoutSubviews()
{
    BaseCell::layoutSubviews();
    btnCheck_->setImage(ui::NamedImages::named(isSelected() ? "打勾按下" : "打勾"), ui::UIControlState::Normal);
}

} // namespace tov
