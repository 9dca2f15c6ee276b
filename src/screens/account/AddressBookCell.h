// The person row of the contact, class, friend, group and chooser lists:
// head picture, name, an optional role text, and either the arrow, a check
// box (when a check block is set) or a count badge.
#pragma once

#include "ui/TableCells.h"

#include <functional>

namespace tov::ui {
class UITableView;
}

namespace tov {

class AddressBookCell : public BaseTableViewCell {
    TOV_UI_CLASS(AddressBookCell, BaseTableViewCell)
public:
    using CheckBlock = std::function<void(bool checked)>;
    static constexpr const char* kIdentifier = "AddressBookCell";

    explicit AddressBookCell(std::string reuseIdentifier = kIdentifier);
    // A new cell with its check box wired.
    static fd::Ref<AddressBookCell> make();
    static double RowHeight() { return 62; }

    ui::UIImageView& mainImage() const { return *mainImage_; }
    ui::UILabel& lblName() const { return *lblName_; }
    ui::UILabel& lblRoleName() const { return *lblRoleName_; }
    ui::UIButton& btnCheck() const { return *btnCheck_; }
    ui::UIButton& btnJiantou() const { return *btnJiantou_; }
    ui::UILabel& lblCount() const { return *lblCount_; }
    const fd::Ref<ui::UIImageView>& mainImageRef() const { return mainImage_; }

    // Shows the role text and hides the arrow.
    void setRoleName(std::string roleName);
    // A block shows the check box and hides the arrow; none hides the box.
    void setAddressBookCheckBlock(CheckBlock block);
    const CheckBlock& addressBookCheckBlock() const { return checkBlock_; }
    bool checked() const { return checked_; }
    // Sets the state and its picture without running the block.
    void setChecked(bool checked);
    // The check box's action: flips the state, then tells the block.
    void actionCheck();
    // Shows the count ("%d") sized to its text, or hides it for 0 and below.
    void showCount(int count);

    void prepareForReuse() override;

private:
    fd::Ref<ui::UIImageView> mainImage_;
    fd::Ref<ui::UILabel> lblName_, lblRoleName_, lblCount_;
    fd::Ref<ui::UIButton> btnCheck_, btnJiantou_;
    CheckBlock checkBlock_;
    bool checked_ = false;
};

// A cell for the table: one from its reuse pool, else a new one.
fd::Ref<AddressBookCell> dequeueAddressBookCell(ui::UITableView& table);
// A friend's or group's row: a cell for the table showing the name and the
// picture, or the head picture at `headUrl` (the picture until it loads).
fd::Ref<AddressBookCell> addressBookRow(ui::UITableView& table, const std::string& name,
                                        const fd::Ref<gfx::Image>& picture,
                                        const std::optional<std::string>& headUrl = std::nullopt);

} // namespace tov
