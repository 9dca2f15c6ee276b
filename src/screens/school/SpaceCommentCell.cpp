// The comment row.
#include "screens/school/SpaceCommentCell.h"

#include "core/image/Color.h"
#include "core/Tool.h"
#include "model/space/SpaceCommentListResponse.h"
#include "screens/school/SpacePost.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/NamedImages.h"

namespace tov {

// Builds a fixed layout: the name ends at 58 + 160 = 218, where the time begins, and both time and
// text end at x = 308. The two text lines end at 32 + 36 = 68, inside the row height of 74.
SpaceCommentCell::SpaceCommentCell(std::string reuseIdentifier)
    : BaseCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    setAccessoryType(ui::UITableViewCellAccessoryType::None);
    setBackgroundColor(Color::white());
    ui::UIView& content = contentView();
    btnHead_ = fd::make<CornerRadiusButton>(ui::Rect{{12, 12}, {36, 36}});
    content.addSubview(btnHead_);
    lblName_ = fd::make<ui::UILabel>(ui::Rect{{58, 10}, {160, 18}});
    lblName_->setFont(gfx::Font::boldSystemFont(14));
    lblName_->setTextColor(Color::hex(0x2f6d9e));
    content.addSubview(lblName_);
    lblTime_ = fd::make<ui::UILabel>(ui::Rect{{218, 10}, {90, 18}});
    lblTime_->setFont(gfx::Font::systemFont(12));
    lblTime_->setTextColor(Color::grey(0.55));
    lblTime_->setTextAlignment(gfx::TextAlignment::Right);
    content.addSubview(lblTime_);
    lblContent_ = fd::make<ui::UILabel>(ui::Rect{{58, 32}, {250, 36}});
    lblContent_->setNumberOfLines(2);
    lblContent_->setFont(gfx::Font::systemFont(14));
    lblContent_->setTextColor(Color::grey(0.2));
    content.addSubview(lblContent_);
}

void SpaceCommentCell::bind(const SpaceCommentListResponseList& comment)
{
    // The tap is wired here because shared_from_this() needs an owner, which does not exist yet in
    // the constructor. The flag keeps a reused cell from adding the action again, which would run
    // the head block several times for one tap.
    if (!wired_) {
        wired_ = true;
        btnHead_->addAction<SpaceCommentCell>(
            std::static_pointer_cast<SpaceCommentCell>(shared_from_this()),
            [](SpaceCommentCell& cell, ui::UIControl&) { cell.actionHeadClicked(); },
            ui::UIControlEvents::TouchUpInside);
    }
    const fd::Ref<SpaceCommentListResponseUser>& user = comment.User;
    // A comment without a user still sets an empty name, so a reused row does not keep the
    // previous writer's.
    Tool::setImageWithCache(user ? spaceText(user->U_Avatar) : std::string(), btnHead_,
                            ui::NamedImages::named("班级"));
    lblName_->setText(user ? spaceDisplayName(user->U_NickName, user->U_CName) : std::string());
    lblContent_->setText(spaceText(comment.A_Content));
    lblTime_->setText(spaceListTime(comment.CreateOn));
}

void SpaceCommentCell::actionHeadClicked()
{
    if (headBlock_)
        headBlock_();
}

} // namespace tov
