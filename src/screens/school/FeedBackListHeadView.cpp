// The answer group header.
#include "screens/school/FeedBackListHeadView.h"

#include "screens/school/SchoolScreens.h"
#include "ui/ViewCategories.h"
#include "uikit/NamedImages.h"

namespace tov {

FeedBackListHeadView::FeedBackListHeadView() : UIView(ui::Rect{{0, 0}, {320, RowHeight()}})
{
    setBackgroundColor(ui::Color::white());
    lblTitle_ = fd::make<ui::UILabel>(ui::Rect{{15, 10}, {200, 21}});
    lblTitle_->setFont(gfx::Font::systemFont(15));
    lblTitle_->setTextColor(ui::Color::hex(0x3b3b3b));
    addSubview(lblTitle_);
    lblCount_ = fd::make<ui::UILabel>(ui::Rect{{215, 10}, {65, 21}});
    lblCount_->setFont(gfx::Font::systemFont(14));
    lblCount_->setTextColor(ui::Color::grey(0.55));
    lblCount_->setTextAlignment(gfx::TextAlignment::Right);
    addSubview(lblCount_);
    imageView_ = fd::make<ui::UIImageView>(ui::NamedImages::named("右箭头"));
    addSubview(imageView_);
    auto line = fd::make<ui::UIView>(ui::Rect{{0, RowHeight() - 1}, {320, 1}});
    line->setBackgroundColor(ui::Color::hex(0xe3e3e3));
    addSubview(line);
    // This must follow the creation of imageView_, because setOpen dereferences it to choose the
    // image and place it.
    setOpen(false);
    UIViewWhenTappedBlocks::whenTapped(*this, [this] { doSelected(); });
}

// Only the flag and the arrow change here; showing or hiding the group's rows is left to the
// caller.
void FeedBackListHeadView::setOpen(bool open)
{
    open_ = open;
    imageView_->setImage(ui::NamedImages::named(open ? "又箭头下" : "右箭头"));
    // The arrow keeps its centre whichever way it points.
    imageView_->setFrame({{0, 0}, open ? ui::Size{17, 10} : ui::Size{10, 17}});
    // The centre is set after the frame, since setting the frame moves the centre. Closed, the
    // arrow spans x 292 to 302; open, 288.5 to 305.5.
    imageView_->setCenter({297, RowHeight() / 2});
}

// A tap leaves open_ as it is: the delegate decides what happens. The delegate is held weakly, so
// once it is gone a tap does nothing.
void FeedBackListHeadView::doSelected()
{
    if (FeedBackListHeadViewDelegate* target = delegate())
        target->selectedWith(*this);
}

} // namespace tov
