// What the account screens share: their navigation bar (title and the back
// button), the orange pressed look of their buttons, the white box behind a
// form's fields, one field row and the switch between hidden and shown text.
#pragma once

#include "ui/BaseViewController.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/UITextField.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tov {

class AccountForms {
public:
    AccountForms() = delete;

    static constexpr double kRowHeight = 44;
    static constexpr double kFormX = 10;
    static constexpr double kFormWidth = 300;

    // The title, the back button ("返回", pressed "返回按下") running
    // returnParent, and no right button.
    static void showNav(BaseViewController& screen, std::string title);
    // The stretchable box "列表背景" (caps of `cap` points).
    static fd::Ref<gfx::Image> listBackground(double cap = 5);
    // The pressed background of the forms' buttons: red 219, green 146, blue 24.
    static fd::Ref<gfx::Image> pressedButtonImage();
    // A submit button with the title, white on orange, pressed darker.
    static fd::Ref<CornerRadiusButton> makeButton(const ui::Rect& frame, std::string title);
    // One field of a form, `row` rows below `top`, with its placeholder.
    static fd::Ref<ui::UITextField> makeField(double top, int row, std::string placeholder, ui::UIReturnKeyType returnKey);
    // A thin line under each of the rows but the last, in a box of `rows` rows.
    static fd::Ref<ui::UIImageView> makeFieldBox(double top, int rows);
    // Gives the field a right-hand button that flips its text between hidden
    // and shown; the field starts hidden. The button's accessibility label is `label`.
    static fd::Ref<ui::UIButton> addSecureToggle(ui::UITextField& field, std::string label);
    // Flips the field between hidden and shown text.
    static void flipSecure(ui::UITextField& field);
    // A required field's text counts as missing when it is empty, "null" or
    // "(null)" (spaces count as text).
    static bool isMissing(std::string_view text);

    // One check of a form: when `failed`, the message and the field to focus.
    struct Check {
        bool failed;
        const char* message;
        ui::UITextField* focus;
    };
    // The checks both registrations end with: a mobile number, the password,
    // its confirmation, and the two the same (compared exactly).
    static std::vector<Check> numberAndPasswordChecks(ui::UITextField& phone, ui::UITextField& password,
                                                      ui::UITextField& confirmation);
    // Runs the checks in order; the first that failed shows its message as
    // an error toast, focuses its field and answers false.
    static bool passes(const std::vector<Check>& checks);

    // Names each field (its accessibility label), gives it the delegate when
    // there is one and puts it on the form.
    static void addFields(ui::UIView& form, const std::vector<std::pair<ui::UITextField*, const char*>>& fields,
                          const fd::Weak<ui::UITextFieldDelegate>& delegate = {});
    // The form's button below its `rows` rows of fields, named `label`.
    static fd::Ref<CornerRadiusButton> makeSubmitButton(double top, int rows, std::string title, std::string label);
};

} // namespace tov
