/*
 * Holds the recipients of a compose screen and turns them into JSON text for sending and into a
 * panel of buttons for editing. The entry makers fix the key names that the panel later reads for
 * its titles. A tap on a recipient travels as the button's tag to an action, which changes a list
 * or the special target and calls BindSendTarget() so that the screen rebuilds the panel. The
 * organisation and user lists are shared with the chooser, so they can also change in place
 * outside these methods.
 */
#include "screens/school/SendTargetSet.h"

#include "core/Tool.h"
#include "foundation/Log.h"
#include "graphics/Font.h"
#include "screens/ScreenNav.h"
#include "screens/account/AddGroupViewController.h"
#include "screens/account/ContactScreens.h"
#include "support/json/JXSerializing.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/UINavigationController.h"

namespace tov {

ChosenEntries makeChosenEntries()
{
    return std::make_shared<std::vector<fd::Value>>();
}

fd::Value organisationEntry(const fd::Value& name, const fd::Value& id)
{
    return fd::Value::dictionary({{"O_Name", name}, {"OrganizationID", id}});
}

fd::Value userEntry(const fd::Value& name, const fd::Value& id)
{
    return fd::Value::dictionary({{"U_CName", name}, {"UserID", id}});
}

fd::Value specialTargetEntry(std::string_view name, std::string_view key)
{
    return fd::Value::dictionary({{"S_Name", fd::Value(name)}, {"SpecialOrginKey", fd::Value(key)}});
}

fd::Value optionEntry(std::string_view text, int sortNumber)
{
    return fd::Value::dictionary({{"ItemName", fd::Value(text)}, {"SortNumber", fd::Value(sortNumber)}});
}

// Both sides are compared as integers, so two ids match when they convert to the same number,
// whatever kind of value holds them.
bool chosenHolds(const std::vector<fd::Value>& entries, std::string_view key, const fd::Value& id)
{
    for (const fd::Value& entry : entries) {
        if (entry[key].longLongValue() == id.longLongValue())
            return true;
    }
    return false;
}

// Edits the given list in place. Later entries move up, so button tags counted from the old
// positions are out of date until the panel is rebuilt.
void chosenRemove(std::vector<fd::Value>& entries, std::string_view key, const fd::Value& id)
{
    std::erase_if(entries, [&](const fd::Value& entry) { return entry[key].longLongValue() == id.longLongValue(); });
}

std::string sendTargetSetJson(const std::vector<fd::Value>& users, const std::vector<fd::Value>& organisations,
                              const std::vector<fd::Value>& options, const fd::Value& specialKey)
{
    std::vector<std::pair<fd::Value, fd::Value>> members{{fd::Value("SUser"), fd::Value::array(users)},
                                                         {fd::Value("SOrgin"), fd::Value::array(organisations)}};
    // Optimizing, GCC 12 warns that this writes past the two entries above:
    // it follows emplace_back's branch that builds in spare room, which a
    // vector made full from its list never takes; the growing branch runs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    if (!options.empty())
        members.emplace_back(fd::Value("OptionItem"), fd::Value::array(options));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // The default argument is not text, so a caller without a special target leaves this key out
    // altogether.
    if (specialKey.isText())
        members.emplace_back(fd::Value("SpecialOrginKey"), specialKey);
    auto json = JSONString(fd::Value::dictionary(std::move(members)));
    // An encoding failure is logged and answered with an empty JSON object; the caller receives no
    // error.
    if (!json) {
        fd::logWarning("send targets: %s", json.error().description().c_str());
        return "{}";
    }
    return *json;
}

bool SendTargetPanel::noRecipients() const
{
    // A special target counts as chosen exactly while specialOrginDic_ is a dictionary, which is
    // why clearing it stores an empty value.
    return arrSOrgin_->empty() && arrSUser_->empty() && !specialOrginDic_.isDictionary();
}

void SendTargetPanel::actionCheckSpecialKey(int tag)
{
    // Tags count from 1, so tag 1 is index 0. The lower bound is tested first, so the cast never
    // sees a negative number. With two offered targets, tags 1 and 2 pass while 0 and 3 change
    // nothing.
    if (tag < 1 || static_cast<std::size_t>(tag) > arrSpecialOrginKey_.size())
        return;
    const fd::Value& tapped = arrSpecialOrginKey_[tag - 1];
    // The keys decide whether the tapped target is the chosen one; the names play no part.
    if (specialOrginDic_.isDictionary() && specialOrginDic_["SpecialOrginKey"] == tapped["SpecialOrginKey"])
        specialOrginDic_ = fd::Value();
    else
        specialOrginDic_ = tapped;
    BindSendTarget();
}

// Erases from the shared list itself, so every holder of the same pointer sees the change. A tag
// outside the list removes nothing, but the panel is rebuilt all the same.
void SendTargetPanel::actionRemoveSOrgin(int tag)
{
    if (tag >= 1 && static_cast<std::size_t>(tag) <= arrSOrgin_->size())
        arrSOrgin_->erase(arrSOrgin_->begin() + (tag - 1));
    BindSendTarget();
}

// The same for users: tag 3 erases index 2, and the rebuild then numbers the remaining buttons
// afresh.
void SendTargetPanel::actionRemoveSUser(int tag)
{
    if (tag >= 1 && static_cast<std::size_t>(tag) <= arrSUser_->size())
        arrSUser_->erase(arrSUser_->begin() + (tag - 1));
    BindSendTarget();
}

void SendTargetPanel::actionSelectOrgi()
{
    ui::UIViewController& screen = holderScreen();
    auto chooser = std::dynamic_pointer_cast<AddGroupViewController>(screenNamed("AddGroupViewController"));
    if (!chooser)
        return;
    // The chooser gets the shared pointers, not copies, so both screens work on the same lists.
    chooser->setArrSOrgin(arrSOrgin_);
    chooser->setArrSUser(arrSUser_);
    // The block holds the screen weakly, so the chooser does not keep it alive. Once the screen is
    // gone, lock() gives null, the casts pass the null on and the block returns.
    fd::Weak<fd::Object> weak = screen.weak_from_this();
    chooser->setSelectClassDoneBlock([weak](const ChosenEntries& organisations, const ChosenEntries& users) {
        auto self = std::dynamic_pointer_cast<ui::UIViewController>(weak.lock());
        // A cast across to a sibling base: the screen is both a view controller and a panel, and
        // the holder's setters belong to the panel.
        auto* holder = dynamic_cast<SendTargetPanel*>(self.get());
        if (!holder)
            return;
        holder->setArrSOrgin(organisations);
        holder->setArrSUser(users);
        holder->BindSendTarget();
        // Popping to this screen, not just one step back, also closes whatever the chooser has
        // pushed on top of itself.
        if (auto* navigation = self->navigationController())
            navigation->popToViewController(*self, true);
    });
    pushScreen(screen.navigationController(), chooser, BottomBar::Hidden);
}

namespace {

fd::Ref<ui::UIButton> sendTargetButton(const std::string& title, const gfx::Color& colour, int tag, double x, double y,
                                       std::function<void(int)> action, const fd::Weak<fd::Object>& owner)
{
    auto button = fd::make<CornerRadiusButton>(ui::Rect{{x, y}, {65, 32}});
    button->setTitle(title, ui::UIControlState::Normal);
    button->titleLabel().setFont(gfx::Font::systemFont(15));
    button->setBackgroundColor(colour);
    button->setTag(tag);
    button->addTarget(
        owner,
        [action = std::move(action)](ui::UIControl& sender, const ui::UIEvent*) {
            // Calling an empty std::function throws, hence the test.
            if (action)
                action(sender.tag());
        },
        ui::UIControlEvents::TouchUpInside);
    return button;
}

} // namespace

std::optional<double> SendTargetPanel::buildPanel(ui::UIView& panel, const SendTargetPanelLook& look)
{
    // The loop walks a copy, because removing a view changes the panel's own list of subviews.
    for (const auto& old : std::vector<fd::Ref<ui::UIView>>(panel.subviews()))
        old->removeFromSuperview();
    ui::UIViewController& screen = holderScreen();
    const fd::Weak<fd::Object> owner = screen.weak_from_this();
    // Turns a member function into a button action. The screen is locked anew at each tap, so a
    // button that outlives its screen does nothing.
    auto holderCall = [owner](void (SendTargetPanel::*method)(int)) {
        return [owner, method](int tag) {
            auto self = owner.lock();
            if (auto* holder = dynamic_cast<SendTargetPanel*>(self.get()))
                (holder->*method)(tag);
        };
    };
    const auto special = holderCall(&SendTargetPanel::actionCheckSpecialKey);
    const gfx::Color green = Tool::StringToRGBColor("#2f972c");
    const gfx::Color red = Tool::StringToRGBColor("#da434e");

    // While a special target is chosen, neither the recipient buttons nor the chooser button are
    // built. The lists keep their entries, which show again once the choice is cleared.
    if (specialOrginDic_.isDictionary()) {
        const fd::Value first = arrSpecialOrginKey_.empty() ? fd::Value() : arrSpecialOrginKey_.front();
        const std::string chosenName = specialOrginDic_["S_Name"].stringValue();
        // When the first offered target is the chosen one it is the only button, and tag 1 leads
        // back to the same entry, so a tap clears it.
        if (first["SpecialOrginKey"] == specialOrginDic_["SpecialOrginKey"]) {
            panel.addSubview(sendTargetButton(chosenName, look.chosenSpecial, 1, look.firstRowX, 30, special, owner));
        } else {
            panel.addSubview(
                sendTargetButton(first["S_Name"].stringValue(), green, 1, look.firstRowX, 30, special, owner));
            panel.addSubview(sendTargetButton(chosenName, look.chosenSpecial, 2, look.secondSpecialX, 30, special, owner));
        }
        return std::nullopt;
    }

    double x = look.firstRowX;
    double y = 30;
    // Places one button and moves on. From x = 15 the buttons stand at 15, 90, 165 and 240; the
    // next x, 315, is past 245, so x returns to 15 and y goes from 30 to 72. Only the first row
    // starts at firstRowX.
    auto place = [&](const std::string& title, const gfx::Color& colour, int tag, std::function<void(int)> action) {
        panel.addSubview(sendTargetButton(title, colour, tag, x, y, std::move(action), owner));
        x += 75;
        if (x > 245) {
            x = 15;
            y += 42;
        }
    };
    for (std::size_t i = 0; i < arrSpecialOrginKey_.size(); ++i)
        place(arrSpecialOrginKey_[i]["S_Name"].stringValue(), green, static_cast<int>(i + 1), special);
    for (std::size_t i = 0; i < arrSOrgin_->size(); ++i)
        place((*arrSOrgin_)[i]["O_Name"].stringValue(), red, static_cast<int>(i + 1),
              holderCall(&SendTargetPanel::actionRemoveSOrgin));
    for (std::size_t i = 0; i < arrSUser_->size(); ++i)
        place((*arrSUser_)[i]["U_CName"].stringValue(), red, static_cast<int>(i + 1),
              holderCall(&SendTargetPanel::actionRemoveSUser));
    // Taken before place(), which may already move y to the next row. With three buttons ahead,
    // "选择" stands fourth at y = 30, y then becomes 72, and the answer must still be 30 + 32 + 5 =
    // 67.
    const double selectY = y;
    place("选择", Tool::StringToRGBColor("#ffaa33"), 0, [owner](int) {
        auto self = owner.lock();
        if (auto* holder = dynamic_cast<SendTargetPanel*>(self.get()))
            holder->actionSelectOrgi();
    });
    return selectY + 32 + 5;
}

} // namespace tov
