// The base table cells.
#include "ui/TableCells.h"

#include "core/Tool.h"
#include "graphics/Font.h"

namespace tov {

using ui::Rect;

BaseCell::BaseCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier))
{
    // Set in the constructor, so a subclass that wants no mark has to change it in its own
    // constructor or later.
    setAccessoryType(ui::UITableViewCellAccessoryType::DisclosureIndicator);
    line_ = fd::make<ui::UIView>();
    line_->setBackgroundColor(ui::Color::rgb(200 / 255.0, 200 / 255.0, 200 / 255.0));
    // The line goes on the cell itself rather than on contentView(), so its frame is worked out
    // from the cell's bounds.
    addSubview(line_);
}

// Runs the base layout first, then places the line from the current bounds: a cell 320 wide and 44
// high gets it at x 10, y 43, 300 wide.
void BaseCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    const Rect b = bounds();
    line_->setFrame({{10, b.size.height - 1}, {b.size.width - 20, 1}});
    // Subviews a subclass adds after construction would otherwise lie over the line.
    bringSubviewToFront(line_.get());
}

BaseTableViewCell::BaseTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier))
{
    applyLook();
}

// Shared by the constructor and awakeFromNib(). It is not virtual, so the constructor can call it
// without depending on an override that would not run yet.
void BaseTableViewCell::applyLook()
{
    showBottomLine_ = true;
    setBackgroundColor(ui::Color::clear());
}

// Only records the choice and asks for a layout; layoutSubviews() makes and places the line.
void BaseTableViewCell::setShowBottomLine(bool show)
{
    showBottomLine_ = show;
    setNeedsLayout();
}

void BaseTableViewCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    if (!showBottomLine_)
        return;
    // Made once and kept, so repeated layouts of a reused cell do not stack up line views.
    if (!bottomLine_) {
        bottomLine_ = fd::make<ui::UIView>();
        bottomLine_->setBackgroundColor(Tool::StringToRGBColor("#8dd1e3"));
        addSubview(bottomLine_);
    }
    const Rect b = bounds();
    // Full width, unlike BaseCell's inset line: in a cell 61 high it sits at y 60.
    bottomLine_->setFrame({{0, b.size.height - 1}, {b.size.width, 1}});
}

namespace {

fd::Ref<ui::UILabel> label(const Rect& frame, double size, const ui::Color& colour)
{
    auto made = fd::make<ui::UILabel>(frame);
    made->setFont(gfx::Font::systemFont(size));
    made->setTextColor(colour);
    made->setBackgroundColor(ui::Color::clear());
    return made;
}

} // namespace

// Fixed places for a row 320 wide: the picture ends at x 55, the texts start at 63, and the title
// ends at 233 where the time begins.
AnnouncementCell::AnnouncementCell(std::string reuseIdentifier)
    : BaseTableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    setFrame({{0, 0}, {320, RowHeight()}});
    const ui::Color grey = ui::Color::grey(0.5);
    lblTitle_ = label({{63, 6}, {170, 20}}, 15, ui::Color::grey(0.1));
    // Replaces the regular font that label() has just set.
    lblTitle_->setFont(gfx::Font::boldSystemFont(15));
    lblTime_ = label({{233, 6}, {80, 16}}, 11, grey);
    lblTime_->setTextAlignment(gfx::TextAlignment::Right);
    lblContent_ = label({{63, 27}, {200, 16}}, 13, grey);
    lblClass_ = label({{63, 43}, {120, 14}}, 11, grey);
    lblName_ = label({{183, 43}, {80, 14}}, 11, grey);
    lblCount_ = label({{270, 30}, {40, 16}}, 11, ui::Color::white());
    lblCount_->setTextAlignment(gfx::TextAlignment::Center);
    mainImage_ = fd::make<ui::UIImageView>(Rect{{10, 8}, {45, 45}});
    btnCount_ = fd::make<ui::UIButton>(Rect{{270, 30}, {40, 16}});
    // The order decides what lies on top: btnCount_ and lblCount_ share one frame, so the label
    // must come after the button for the number to show.
    for (const auto& view : std::initializer_list<fd::Ref<ui::UIView>>{mainImage_, lblTitle_, lblTime_, lblContent_,
                                                                       lblClass_, lblName_, btnCount_, lblCount_})
        contentView().addSubview(view);
}

LoadingCell::LoadingCell(std::string reuseIdentifier)
    : UITableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    setFrame({{0, 0}, {320, 44}});
    lbl_ = fd::make<ui::UILabel>(Rect{{0, 0}, {320, 44}});
    lbl_->setTextAlignment(gfx::TextAlignment::Center);
    lbl_->setBackgroundColor(ui::Color::clear());
    loading_ = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
    // 22 is the vertical middle of the row, which is 44 high.
    loading_->setCenter({40, 22});
    contentView().addSubview(lbl_);
    contentView().addSubview(loading_);
}

} // namespace tov
