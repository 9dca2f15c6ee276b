// The recipients of the compose screens: the chosen organisations and users
// (lists shared with the organisation chooser), the offered and chosen
// special targets, the JSON text they are sent as, and the panel that shows
// and edits them.
#pragma once

#include "foundation/Value.h"
#include "graphics/Color.h"
#include "uikit/UIView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

namespace ui {
class UIViewController;
}

// A chosen list: shared, so that a tick on any screen of a flow changes the
// list every screen of it holds.
using ChosenEntries = std::shared_ptr<std::vector<fd::Value>>;
ChosenEntries makeChosenEntries();

// {"O_Name", "OrganizationID"}, {"U_CName", "UserID"}, {"S_Name", "SpecialOrginKey"}, {"ItemName", "SortNumber"}.
fd::Value organisationEntry(const fd::Value& name, const fd::Value& id);
fd::Value userEntry(const fd::Value& name, const fd::Value& id);
fd::Value specialTargetEntry(std::string_view name, std::string_view key);
fd::Value optionEntry(std::string_view text, int sortNumber);
// Whether the list holds an entry whose key has the same integer value.
bool chosenHolds(const std::vector<fd::Value>& entries, std::string_view key, const fd::Value& id);
// Removes every entry whose key equals the id.
void chosenRemove(std::vector<fd::Value>& entries, std::string_view key, const fd::Value& id);

// The JSON text of a send-target set, written by the JSON encoder: "SUser"
// and "SOrgin" always, "OptionItem" when options are held, "SpecialOrginKey"
// when a special target is chosen.
std::string sendTargetSetJson(const std::vector<fd::Value>& users, const std::vector<fd::Value>& organisations,
                              const std::vector<fd::Value>& options = {}, const fd::Value& specialKey = {});

// True when a role of the user has RoleID 3 (school-wide targets).
template <class Roles> bool sendTargetHasSchoolWideRole(const Roles& roles)
{
    for (const auto& role : roles) {
        if (role && role->RoleID.longLongValue() == 3)
            return true;
    }
    return false;
}

// The panel's buttons: four a row of 65 x 32, 75 apart, rows 42 apart.
struct SendTargetPanelLook {
    gfx::Color chosenSpecial;
    double firstRowX = 15;
    double secondSpecialX = 90;
};

// The recipients' panel of a compose screen: what the screen holds of its
// recipients, the buttons that show them and the actions on them. The panel
// shows exactly the lists that are sent; as the chooser edits them in place,
// the screen rebuilds it whenever it appears.
class SendTargetPanel {
public:
    virtual ~SendTargetPanel() = default;

    const std::vector<fd::Value>& arrSpecialOrginKey() const { return arrSpecialOrginKey_; }
    void setArrSpecialOrginKey(std::vector<fd::Value> offered) { arrSpecialOrginKey_ = std::move(offered); }
    const ChosenEntries& arrSOrgin() const { return arrSOrgin_; }
    void setArrSOrgin(ChosenEntries entries) { arrSOrgin_ = entries ? std::move(entries) : makeChosenEntries(); }
    const ChosenEntries& arrSUser() const { return arrSUser_; }
    void setArrSUser(ChosenEntries entries) { arrSUser_ = entries ? std::move(entries) : makeChosenEntries(); }
    const fd::Value& specialOrginDic() const { return specialOrginDic_; }
    void setSpecialOrginDic(fd::Value chosen) { specialOrginDic_ = std::move(chosen); }
    // Nothing chosen at all: no user, no organisation, no special target.
    bool noRecipients() const;

    // Rebuilds the panel in the view; the screen then lays itself out.
    virtual void BindSendTarget() = 0;
    // Chooses the offered special target of the tag (from 1), or clears it when it is the chosen one.
    void actionCheckSpecialKey(int tag);
    void actionRemoveSOrgin(int tag);
    void actionRemoveSUser(int tag);
    // Opens the organisation chooser on the shared lists; its choice comes back here.
    void actionSelectOrgi();

protected:
    // Builds the buttons in the panel; answers the bottom of "选择" plus 5,
    // or nothing when a special target is chosen (sizes stay as they were).
    std::optional<double> buildPanel(ui::UIView& panel, const SendTargetPanelLook& look);
    // The compose screen itself, for pushing the chooser and popping back.
    virtual ui::UIViewController& holderScreen() = 0;

private:
    std::vector<fd::Value> arrSpecialOrginKey_;
    ChosenEntries arrSOrgin_ = makeChosenEntries();
    ChosenEntries arrSUser_ = makeChosenEntries();
    fd::Value specialOrginDic_;
};

} // namespace tov
