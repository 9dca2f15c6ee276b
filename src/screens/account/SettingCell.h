// The profile's row: a title and its value.
#pragma once

#include "ui/TableCells.h"

namespace tov {

class SettingCell : public BaseTableViewCell {
    TOV_UI_CLASS(SettingCell, BaseTableViewCell)
public:
    explicit SettingCell(std::string reuseIdentifier = "SettingCell");
    static double RowHeight() { return 44; }
    ui::UILabel& lblTitle() const { return *lblTitle_; }
    ui::UILabel& lblContent() const { return *lblContent_; }

private:
    fd::Ref<ui::UILabel> lblTitle_;
    fd::Ref<ui::UILabel> lblContent_;
};

} // namespace tov
