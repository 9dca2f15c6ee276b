/*
 * Draws a contact row at fixed positions and lets different lists share it by showing or hiding
 * its check box, arrow, role line and count badge. Binding code sets the tick with setChecked,
 * which does not call the check block; a user's tap goes through actionCheck, which flips the tick
 * and then tells the block. prepareForReuse returns the optional parts to their starting look.
 */
#include "screens/account/AddressBookCell.h"

#include "core/Tool.h"
#include "graphics/Font.h"
#include "graphics/TextMeasurer.h"
#include "uikit/NamedImages.h"
#include "uikit/UITableView.h"

namespace tov {

AddressBookCell::AddressBookCell(std::string reuseIdentifier)
    : BaseTableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    ui::UIView& content = contentView();
    mainImage_ = fd::make<ui::UIImageView>(ui::Rect{{12, 8}, {46, 46}});
    mainImage_->setClipsToBounds(true);
    mainImage_->layer().setCornerRadius(5);
    content.addSubview(mainImage_);

    lblName_ = fd::make<ui::UILabel>(ui::Rect{{70, 12}, {180, 20}});
    lblName_->setFont(gfx::Font::systemFont(16));
    lblName_->setTextColor(Tool::StringToRGBColor("#333333"));
    content.addSubview(lblName_);

    lblRoleName_ = fd::make<ui::UILabel>(ui::Rect{{70, 34}, {180, 18}});
    lblRoleName_->setFont(gfx::Font::systemFont(13));
    lblRoleName_->setTextColor(Tool::StringToRGBColor("#de9023"));
    lblRoleName_->setHidden(true);
    content.addSubview(lblRoleName_);

    btnCheck_ = fd::make<ui::UIButton>(ui::Rect{{270, 16}, {30, 30}});
    btnCheck_->setImage(ui::NamedImages::named("打勾"), ui::UIControlState::Normal);
    btnCheck_->setAccessibilityLabel("打勾");
    btnCheck_->setHidden(true);
    content.addSubview(btnCheck_);

    btnJiantou_ = fd::make<ui::UIButton>(ui::Rect{{292, 23}, {10, 16}});
    btnJiantou_->setImage(ui::NamedImages::named("箭头"), ui::UIControlState::Normal);
    // The arrow is only a picture; with touches off, a tap on it counts as a tap on the row.
    btnJiantou_->setUserInteractionEnabled(false);
    content.addSubview(btnJiantou_);

    lblCount_ = fd::make<ui::UILabel>(ui::Rect{{260, 21}, {20, 20}});
    lblCount_->setFont(gfx::Font::systemFont(12));
    lblCount_->setTextColor(ui::Color::white());
    lblCount_->setTextAlignment(gfx::TextAlignment::Center);
    lblCount_->setBackgroundColor(Tool::StringToRGBColor("#e8403d"));
    lblCount_->setClipsToBounds(true);
    lblCount_->setHidden(true);
    content.addSubview(lblCount_);
}

fd::Ref<AddressBookCell> dequeueAddressBookCell(ui::UITableView& table)
{
    // A missing cell and one of another class both fail the cast and lead to a new cell.
    if (auto reused = std::dynamic_pointer_cast<AddressBookCell>(
            table.dequeueReusableCellWithIdentifier(AddressBookCell::kIdentifier)))
        return reused;
    return AddressBookCell::make();
}

fd::Ref<AddressBookCell> addressBookRow(ui::UITableView& table, const std::string& name,
                                        const fd::Ref<gfx::Image>& picture, const std::optional<std::string>& headUrl)
{
    auto cell = dequeueAddressBookCell(table);
    if (headUrl)
        Tool::setImageWithCache(*headUrl, cell->mainImageRef(), picture);
    else
        cell->mainImage().setImage(picture);
    cell->lblName().setText(name);
    return cell;
}

fd::Ref<AddressBookCell> AddressBookCell::make()
{
    auto made = fd::make<AddressBookCell>();
    made->setBackgroundColor(ui::Color::clear());
    // The check box's action holds the cell weakly: wired once it is shared.
    fd::Weak<AddressBookCell> weak = made;
    made->btnCheck_->addTarget(
        fd::Weak<fd::Object>(made),
        [weak](ui::UIControl&, const ui::UIEvent*) {
            if (auto self = weak.lock())
                self->actionCheck();
        },
        ui::UIControlEvents::TouchUpInside);
    return made;
}

void AddressBookCell::setRoleName(std::string roleName)
{
    lblRoleName_->setText(std::move(roleName));
    lblRoleName_->setHidden(false);
    btnJiantou_->setHidden(true);
}

void AddressBookCell::setAddressBookCheckBlock(CheckBlock block)
{
    checkBlock_ = std::move(block);
    btnCheck_->setHidden(!checkBlock_);
    // The box spans 270 to 300 and the arrow 292 to 302, so they would overlap. Clearing the block
    // hides the box but does not bring the arrow back.
    if (checkBlock_)
        btnJiantou_->setHidden(true);
}

void AddressBookCell::setChecked(bool checked)
{
    // Does not call the block, so showing a row's state while binding leaves the chosen list
    // untouched.
    checked_ = checked;
    btnCheck_->setImage(ui::NamedImages::named(checked ? "打勾按下" : "打勾"), ui::UIControlState::Normal);
    btnCheck_->setAccessibilityLabel(checked ? "打勾按下" : "打勾");
}

void AddressBookCell::actionCheck()
{
    // Flipped before the block runs, so the block receives the new state.
    setChecked(!checked_);
    if (checkBlock_) {
        // The block may replace itself while it runs.
        const CheckBlock block = checkBlock_;
        block(checked_);
    }
}

void AddressBookCell::showCount(int count)
{
    if (count <= 0) {
        lblCount_->setHidden(true);
        return;
    }
    const std::string text = std::to_string(count);
    lblCount_->setText(text);
    // The badge grows to the left from a right edge fixed at 290, two points short of the arrow.
    // Text 14 points wide gives a width of 24 and an x of 266; half the height of 20 rounds the
    // ends with a radius of 10.
    const double width = gfx::TextMeasurer::current().measure(text, gfx::Font::systemFont(12)).width + 10;
    ui::Rect frame = lblCount_->frame();
    frame.origin.x = 290 - width;
    frame.size.width = width;
    lblCount_->setFrame(frame);
    lblCount_->layer().setCornerRadius(frame.size.height / 2);
    lblCount_->setHidden(false);
}

void AddressBookCell::prepareForReuse()
{
    BaseTableViewCell::prepareForReuse();
    lblRoleName_->setHidden(true);
    lblCount_->setHidden(true);
    // The arrow is shown again here because clearing the block below does not do it. The name and
    // picture are not reset and stay until the next bind sets them.
    btnJiantou_->setHidden(false);
    setAddressBookCheckBlock({});
    setChecked(false);
}

} // namespace tov
