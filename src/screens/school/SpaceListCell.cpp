// The space feed's row.
#include "screens/school/SpaceListCell.h"

#include "core/image/Color.h"
#include "core/Tool.h"
#include "core/text/NSStringTrim.h"
#include "screens/school/SpacePost.h"
#include "ui/CornerRadiusViews.h"
#include "ui/ViewCategories.h"
#include "uikit/NamedImages.h"

namespace tov {

namespace {

// The constructor builds both button bars this tall and layoutSubviews places them this far above
// the row's bottom, so the two must share the value.
constexpr double kSpaceCellBarHeight = 36;

// A count button with its word in front ("赞 3"); the word is the button's label for tests and readers.
fd::Ref<ui::UIButton> spaceCountButton(ui::Rect frame, const char* word)
{
    auto button = fd::make<ui::UIButton>(frame);
    button->setAccessibilityLabel(word);
    button->setTitleColor(Color::grey(0.4), ui::UIControlState::Normal);
    button->titleLabel().setFont(gfx::Font::systemFont(13));
    // The button's own title holds only the count, since the word is a separate label at the left
    // edge. The left inset moves the count away from the word.
    button->setTitleEdgeInsets({0, 24, 0, 0});
    auto label = fd::make<ui::UILabel>(ui::Rect{{0, 0}, {30, frame.size.height}});
    label->setText(word);
    label->setFont(gfx::Font::systemFont(13));
    label->setTextColor(Color::hex(0x3a9bd9));
    // A touch on the word then goes to the button beneath instead of ending at the label.
    label->setUserInteractionEnabled(false);
    button->addSubview(label);
    return button;
}

} // namespace

// Builds the views once, with frames that bind and layoutSubviews later adjust. Actions are not
// attached here, because shared_from_this needs a shared owner and none exists during
// construction.
SpaceListCell::SpaceListCell(std::string reuseIdentifier)
    : UITableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    setBackgroundColor(Color::white());
    ui::UIView& content = contentView();
    btnHead_ = fd::make<CornerRadiusButton>(ui::Rect{{12, 10}, {40, 40}});
    btnHead_->setAccessibilityLabel("作者头像");
    content.addSubview(btnHead_);
    lblTitle_ = fd::make<ui::UILabel>(ui::Rect{{62, 10}, {190, 20}});
    lblTitle_->setFont(gfx::Font::boldSystemFont(15));
    lblTitle_->setTextColor(Color::hex(0x2f6d9e));
    content.addSubview(lblTitle_);
    lblTime_ = fd::make<ui::UILabel>(ui::Rect{{62, 32}, {190, 16}});
    lblTime_->setFont(gfx::Font::systemFont(12));
    lblTime_->setTextColor(Color::grey(0.55));
    content.addSubview(lblTime_);
    btnDelete_ = fd::make<ui::UIButton>(ui::Rect{{262, 10}, {48, 24}});
    btnDelete_->setTitle("删除", ui::UIControlState::Normal);
    btnDelete_->setTitleColor(Color::hex(0xd9534f), ui::UIControlState::Normal);
    btnDelete_->titleLabel().setFont(gfx::Font::systemFont(13));
    btnDelete_->setHidden(true);
    content.addSubview(btnDelete_);
    imageMain_ = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {0, 0}});
    imageMain_->setHidden(true);
    content.addSubview(imageMain_);
    lblContent_ = fd::make<ui::UILabel>(ui::Rect{{20, 60}, {280, 0}});
    // Zero lifts the line limit, so the text wraps freely; the height starts at 0 and bind sets it
    // for each post.
    lblContent_->setNumberOfLines(0);
    lblContent_->setFont(gfx::Font::systemFont(14));
    content.addSubview(lblContent_);
    imageBaseView_ = fd::make<ui::UIView>(ui::Rect{{20, 65}, {280, 100}});
    imageBaseView_->setHidden(true);
    content.addSubview(imageBaseView_);

    canPublicView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, kSpaceCellBarHeight}});
    btnZan_ = spaceCountButton({{150, 3}, {70, 30}}, "赞");
    canPublicView_->addSubview(btnZan_);
    btnCommnet_ = spaceCountButton({{230, 3}, {80, 30}}, "评论");
    canPublicView_->addSubview(btnCommnet_);
    content.addSubview(canPublicView_);
    cantPublicView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, kSpaceCellBarHeight}});
    btnZan1_ = spaceCountButton({{230, 3}, {80, 30}}, "赞");
    // This bar only displays the like count, so its button takes no touches and wireActions gives
    // it no action.
    btnZan1_->setUserInteractionEnabled(false);
    cantPublicView_->addSubview(btnZan1_);
    cantPublicView_->setHidden(true);
    content.addSubview(cantPublicView_);
}

void SpaceListCell::wireActions()
{
    // bind calls this for each post the cell shows; without the flag every call would register the
    // four actions again.
    if (wired_)
        return;
    wired_ = true;
    auto self = std::static_pointer_cast<SpaceListCell>(shared_from_this());
    const auto on = ui::UIControlEvents::TouchUpInside;
    btnHead_->addAction<SpaceListCell>(self, [](SpaceListCell& cell, ui::UIControl&) { cell.actionHeadClicked(); }, on);
    btnZan_->addAction<SpaceListCell>(self, [](SpaceListCell& cell, ui::UIControl&) { cell.actionZan(); }, on);
    btnCommnet_->addAction<SpaceListCell>(self, [](SpaceListCell& cell, ui::UIControl&) { cell.actionComment(); }, on);
    btnDelete_->addAction<SpaceListCell>(self, [](SpaceListCell& cell, ui::UIControl&) { cell.actionDelete(); }, on);
}

// Needs a non-null post.record, which is dereferenced unchecked. The blocks, the delete button and
// the choice of bar stay as they were, so whoever reuses a cell must set those for the new post
// too.
void SpaceListCell::bind(const SpacePost& post)
{
    wireActions();
    const ArticleRecord& record = *post.record;
    // Kept for the action methods, which hand this id to their blocks when a button is tapped
    // later.
    articleID_ = record.ArticleID;
    Tool::setImageWithCache(post.authorAvatar, btnHead_, ui::NamedImages::named("班级"));
    lblTitle_->setText(post.authorName);
    lblTime_->setText(spaceListTime(record.CreateOn));
    const std::string text = spaceText(record.A_Content);
    lblContent_->setAttributedText(NSStringTrim::attributedStringFromStingWithFont(text, gfx::Font::systemFont(14), 8));
    // 280 is the label's width from the constructor; the two must agree for the height to fit the
    // wrapped text. This has to come before the photos are placed, as they start from the label's
    // bottom.
    UIViewCustom::setHeight(*lblContent_, spaceTextHeight(record.A_Content, 280));
    btnCommnet_->setTitle(spaceText(record.ComentCount), ui::UIControlState::Normal);
    btnZan_->setTitle(spaceText(record.LikeCount), ui::UIControlState::Normal);
    // Both like buttons get the count, so setCanPublish may run before or after bind.
    btnZan1_->setTitle(spaceText(record.LikeCount), ui::UIControlState::Normal);

    // Clears the previous post's photos before the early return, so a post without pictures
    // doesn't keep them.
    UIViewCustom::removeAllSubviews(*imageBaseView_);
    imageBaseView_->setHidden(post.pictures.empty());
    if (post.pictures.empty())
        return;
    // The label starts at 60, so a text 40 high ends at 100 and the photos begin at 105.
    UIViewCustom::setTop(*imageBaseView_, UIViewCustom::bottom(lblContent_.get()) + 5);
    const auto photos = layoutSpacePhotos(*imageBaseView_, post.pictures, 0);
    // The last photo's bottom, measured inside the container, becomes the container's height. This
    // relies on the last view being the lowest, and back() needs at least one.
    UIViewCustom::setHeight(*imageBaseView_, UIViewCustom::bottom(photos.back().get()));
}

void SpaceListCell::setCanPublish(bool canPublish)
{
    canPublicView_->setHidden(!canPublish);
    cantPublicView_->setHidden(canPublish);
}

// The bars follow the row's height, not the content, so the row must be tall enough for text and
// photos plus the bar. In a row of 125 the bar's top is 89.
void SpaceListCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    // The button bars keep to the bottom of the row.
    const double top = bounds().size.height - kSpaceCellBarHeight;
    UIViewCustom::setTop(*canPublicView_, top);
    UIViewCustom::setTop(*cantPublicView_, top);
}

void SpaceListCell::setSpaceListCellDeleteBlock(ArticleBlock block)
{
    deleteBlock_ = std::move(block);
    // Tests the member, since the parameter has just been moved from. Passing an empty block to a
    // reused cell hides the button again.
    btnDelete_->setHidden(!deleteBlock_);
}

void SpaceListCell::actionZan()
{
    if (zanBlock_)
        zanBlock_(articleID_);
}

void SpaceListCell::actionComment()
{
    if (commentBlock_)
        commentBlock_(articleID_);
}

// Unlike the other three actions, this one passes no article id, so the block itself must know
// whose head was tapped.
void SpaceListCell::actionHeadClicked()
{
    if (headBlock_)
        headBlock_();
}

void SpaceListCell::actionDelete()
{
    if (deleteBlock_)
        deleteBlock_(articleID_);
}

} // namespace tov
