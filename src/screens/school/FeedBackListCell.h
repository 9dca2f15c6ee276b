// One answer: the answering user's head picture and name, and for a
// free-text answer the text.
#pragma once

#include "ui/CornerRadiusViews.h"
#include "ui/TableCells.h"

namespace tov {

class FeedBackListCell : public BaseCell {
    TOV_UI_CLASS(FeedBackListCell, BaseCell)
public:
    static constexpr const char* kReuseIdentifier = "FeedBackListCell";
    // Where the answer text is laid out.
    static constexpr double kContentWidth = 194;

    FeedBackListCell();
    static double RowHeight() { return 63; }

    CornerRadiusImageView& imageHead() const { return *imageHead_; }
    ui::UILabel& lblName() const { return *lblName_; }
    ui::UILabel& lblContent() const { return *lblContent_; }
    ui::UILabel& lblTime() const { return *lblTime_; }

private:
    fd::Ref<CornerRadiusImageView> imageHead_;
    fd::Ref<ui::UILabel> lblName_, lblContent_, lblTime_;
};

} // namespace tov
