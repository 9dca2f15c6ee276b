// One option of a vote: its text and a check mark (a disabled check button
// marks the chosen option).
#pragma once

#include "ui/TableCells.h"

namespace tov {

class AnnoucementVoteCell : public BaseCell {
    TOV_UI_CLASS(AnnoucementVoteCell, BaseCell)
public:
    static constexpr const char* kReuseIdentifier = "AnnoucementVoteCell";

    AnnoucementVoteCell();
    static double RowHeight() { return 44; }

    ui::UILabel& lblTitle() const { return *lblTitle_; }
    ui::UIButton& btnCheck() const { return *btnCheck_; }

    void layoutSubviews() override;

private:
    fd::Ref<ui::UILabel> lblTitle_;
    fd::Ref<ui::UIButton> btnCheck_;
};

} // namespace tov
