// The header of one option's group of answers: "n、option", the number of
// answers (staff view), and an arrow that points down while the group is open.
#pragma once

#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

namespace tov {

class FeedBackListHeadView;

class FeedBackListHeadViewDelegate {
public:
    virtual ~FeedBackListHeadViewDelegate() = default;
    virtual void selectedWith(FeedBackListHeadView& view) = 0;
};

class FeedBackListHeadView : public ui::UIView {
    TOV_UI_CLASS(FeedBackListHeadView, UIView)
public:
    FeedBackListHeadView();

    static double RowHeight() { return 41; }

    FeedBackListHeadViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(fd::Weak<FeedBackListHeadViewDelegate> delegate) { delegate_ = std::move(delegate); }
    ui::UILabel& lblTitle() const { return *lblTitle_; }
    ui::UILabel& lblCount() const { return *lblCount_; }
    ui::UIImageView& imageView() const { return *imageView_; }
    int section() const { return section_; }
    void setSection(int section) { section_ = section; }
    bool open() const { return open_; }
    // Opens or closes the group and turns the arrow.
    void setOpen(bool open);
    // The tap: tells the delegate.
    void doSelected();

private:
    fd::Weak<FeedBackListHeadViewDelegate> delegate_;
    fd::Ref<ui::UILabel> lblTitle_, lblCount_;
    fd::Ref<ui::UIImageView> imageView_;
    int section_ = 0;
    bool open_ = false;
};

} // namespace tov
