// One comment under a space post: the writer's head picture and name, the
// text and the time.
#pragma once

#include "ui/TableCells.h"

#include <functional>

namespace tov {

class CornerRadiusButton;
class SpaceCommentListResponseList;

class SpaceCommentCell : public BaseCell {
    TOV_UI_CLASS(SpaceCommentCell, BaseCell)
public:
    explicit SpaceCommentCell(std::string reuseIdentifier = "SpaceCommentCell");
    // The detail screen multiplies this to size its table, so it must change together with the
    // layout in the constructor.
    static double RowHeight() { return 74; }

    void bind(const SpaceCommentListResponseList& comment);
    void actionHeadClicked();

    ui::UILabel& lblName() const { return *lblName_; }
    ui::UILabel& lblContent() const { return *lblContent_; }
    ui::UILabel& lblTime() const { return *lblTime_; }
    CornerRadiusButton& btnHead() const { return *btnHead_; }
    const std::function<void()>& spaceHeadClickBlock() const { return headBlock_; }
    void setSpaceHeadClickBlock(std::function<void()> block) { headBlock_ = std::move(block); }

private:
    // Set by the first bind() and never reset, as the action lasts as long as the button.
    bool wired_ = false;
    fd::Ref<ui::UILabel> lblName_, lblContent_, lblTime_;
    fd::Ref<CornerRadiusButton> btnHead_;
    // Read at the moment of the tap, so after reuse the block set last is the one that runs.
    std::function<void()> headBlock_;
};

} // namespace tov
