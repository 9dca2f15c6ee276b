// The 80 x 80 grid cells of the picked-image grids (AddCell, with a delete
// button shown while a delete block is set) and of the member grids
// (HeadCell, a rounded picture over a name).
#pragma once

#include "ui/GridView.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

#include <functional>

namespace tov {

class AddCell : public GridViewCell {
    TOV_UI_CLASS(AddCell, GridViewCell)
public:
    AddCell();
    const fd::Ref<ui::UIImageView>& thumbnail() const { return thumbnail_; }
    ui::UIButton& btnDeleted() const { return *btnDeleted_; }
    const std::function<void()>& addCellDeleteBlock() const { return deleteBlock_; }
    // The delete button shows while a block is set.
    void setAddCellDeleteBlock(std::function<void()> block);
    // The delete button's action: runs the block, if any.
    void actionDelete();
    // A grid whose rows are lower than 80 (the space compose's 70) gets the
    // picture inside the cell it gives, not cut off at the row's bottom.
    void layoutSubviews() override;

private:
    fd::Ref<ui::UIImageView> thumbnail_;
    fd::Ref<ui::UIButton> btnDeleted_;
    std::function<void()> deleteBlock_;
};

class HeadCell : public GridViewCell {
    TOV_UI_CLASS(HeadCell, GridViewCell)
public:
    HeadCell();
    const fd::Ref<ui::UIImageView>& thumbnail() const { return thumbnail_; }
    const fd::Ref<ui::UILabel>& lblName() const { return lblName_; }

private:
    fd::Ref<ui::UIImageView> thumbnail_;
    fd::Ref<ui::UILabel> lblName_;
};

} // namespace tov
