// One card-swipe record of the attendance list: the school's message text.
#pragma once

#include "ui/TableCells.h"

namespace tov {

class AttendanceRecordCell : public BaseCell {
    TOV_UI_CLASS(AttendanceRecordCell, BaseCell)
public:
    explicit AttendanceRecordCell(std::string reuseIdentifier = "AttendanceRecordCell");
    static double RowHeight() { return 63; }
    ui::UILabel& lblContent() const { return *lblContent_; }
    // The record's P_OrgMessage, spaced as the list shows it.
    void setObject(const fd::Ref<fd::Object>& object) override;

private:
    fd::Ref<ui::UILabel> lblContent_;
};

} // namespace tov
