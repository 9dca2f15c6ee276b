// The grid cells, built in code in place of their interface files.
#include "ui/GridCells.h"

#include "graphics/Font.h"
#include "ui/CornerRadiusViews.h"

#include <algorithm>

namespace tov {

using ui::Rect;

namespace {

constexpr double kSide = 80;

// The interface file's top view, added as the cell's one view.
fd::Ref<ui::UIView> topView(GridViewCell& cell)
{
    cell.setFrame({{0, 0}, {kSide, kSide}});
    auto top = fd::make<ui::UIView>(Rect{{0, 0}, {kSide, kSide}});
    cell.setView(top);
    cell.addSubview(top);
    return top;
}

} // namespace

AddCell::AddCell()
{
    auto top = topView(*this);
    thumbnail_ = fd::make<ui::UIImageView>(Rect{{6, 6}, {68, 68}});
    top->addSubview(thumbnail_);
    // Above the cell's view, so that it takes its own taps.
    btnDeleted_ = fd::make<ui::UIButton>(Rect{{kSide - 24, 0}, {24, 24}});
    btnDeleted_->setTitle("×", ui::UIControlState::Normal);
    btnDeleted_->setBackgroundColor(ui::Color::hex(0xE23B3B));
    roundCorners(*btnDeleted_, 12);
    btnDeleted_->setHidden(true);
    addSubview(btnDeleted_);
    btnDeleted_->setUserInteractionEnabled(true);
    // The button belongs to the cell, so the cell outlives its action.
    btnDeleted_->addAction([this](ui::UIControl&, const ui::UIEvent*) { actionDelete(); },
                           ui::UIControlEvents::TouchUpInside);
}

void AddCell::layoutSubviews()
{
    GridViewCell::layoutSubviews();
    const Rect b = bounds();
    if (const fd::Ref<ui::UIView>& top = view())
        top->setFrame(b);
    const double side = std::max(0.0, std::min(b.size.width, b.size.height) - 12);
    thumbnail_->setFrame({{6, 6}, {side, side}});
    btnDeleted_->setFrame({{b.size.width - 24, 0}, {24, 24}});
}

void AddCell::setAddCellDeleteBlock(std::function<void()> block)
{
    deleteBlock_ = std::move(block);
    btnDeleted_->setHidden(!deleteBlock_);
}

void AddCell::actionDelete()
{
    if (deleteBlock_)
        deleteBlock_();
}

HeadCell::HeadCell()
{
    auto top = topView(*this);
    thumbnail_ = fd::make<ui::UIImageView>(Rect{{12, 2}, {56, 56}});
    roundCorners(*thumbnail_);
    lblName_ = fd::make<ui::UILabel>(Rect{{0, 60}, {kSide, 18}});
    lblName_->setFont(gfx::Font::systemFont(12));
    lblName_->setTextAlignment(gfx::TextAlignment::Center);
    top->addSubview(thumbnail_);
    top->addSubview(lblName_);
}

} // namespace tov
