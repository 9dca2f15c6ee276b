// The attendance row.
#include "screens/school/AttendanceRecordCell.h"

#include "core/image/Color.h"
#include "core/text/NSStringTrim.h"
#include "foundation/Log.h"
#include "model/post/PushMessageGetUserPushInfoResponse.h"

namespace tov {

// Shows an attendance message in a single two-line label. The label's 51 points with 6 above and 6
// below make up the fixed 63-point row, so changing one of these means changing the others.
AttendanceRecordCell::AttendanceRecordCell(std::string reuseIdentifier)
    : BaseCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    setBackgroundColor(Color::clear());
    setAccessoryType(ui::UITableViewCellAccessoryType::None);
    setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    lblContent_ = fd::make<ui::UILabel>(ui::Rect{{15, 6}, {290, 51}});
    lblContent_->setNumberOfLines(2);
    lblContent_->setFont(gfx::Font::systemFont(15));
    lblContent_->setTextColor(Color::grey(0.2));
    contentView().addSubview(lblContent_);
}

void AttendanceRecordCell::setObject(const fd::Ref<fd::Object>& object)
{
    auto record = std::dynamic_pointer_cast<PushMessageGetUserPushInfoResponseList>(object);
    if (!record)
        return;
    // A value that isn't text becomes an empty string, which blanks the label.
    const std::string text = record->P_OrgMessage.isText() ? std::string(record->P_OrgMessage.text()) : std::string();
    fd::logDebug("data.P_orgmessage:%s", text.c_str());
    // The font is passed again because the attributed text carries its own; keep it equal to the
    // constructor's.
    lblContent_->setAttributedText(NSStringTrim::attributedStringFromStingWithFont(text, gfx::Font::systemFont(15), 8));
}

} // namespace tov
