// The account screens' shared look.
#include "screens/account/AccountForms.h"

#include "core/Tool.h"
#include "core/text/NSStringTrim.h"
#include "graphics/Context.h"
#include "screens/ScreenNav.h"
#include "ui/StatusHUD.h"
#include "uikit/NamedImages.h"
#include "uikit/UIImageView.h"

namespace tov {

// Uses the same two pictures as the showBackNav() without picture arguments, so a change of the
// default back button has to be made in both places.
void AccountForms::showNav(BaseViewController& screen, std::string title)
{
    showBackNav(screen, std::move(title), ui::NamedImages::named("返回"), ui::NamedImages::named("返回按下"));
}

fd::Ref<gfx::Image> AccountForms::listBackground(double cap)
{
    // The outer cap points on each side keep their size while the middle stretches, so the border
    // is not distorted at other sizes. The picture is dereferenced at once and must therefore
    // exist.
    return ui::NamedImages::named("列表背景")->resizable({cap, cap, cap, cap});
}

fd::Ref<gfx::Image> AccountForms::pressedButtonImage()
{
    // The colour takes parts from 0 to 1, hence the division by 255. This is a darker shade of the
    // 245, 166, 35 that makeButton() uses for the normal state.
    return Tool::imageWithColor(ui::Color::rgb(219 / 255.0, 146 / 255.0, 24 / 255.0));
}

fd::Ref<CornerRadiusButton> AccountForms::makeButton(const ui::Rect& frame, std::string title)
{
    auto button = fd::make<CornerRadiusButton>(frame);
    button->setTitle(std::move(title), ui::UIControlState::Normal);
    button->setTitleColor(ui::Color::white(), ui::UIControlState::Normal);
    button->titleLabel().setFont(gfx::Font::boldSystemFont(17));
    button->setBackgroundImage(Tool::imageWithColor(ui::Color::rgb(245 / 255.0, 166 / 255.0, 35 / 255.0)),
                               ui::UIControlState::Normal);
    button->setBackgroundImage(pressedButtonImage(), ui::UIControlState::Highlighted);
    return button;
}

// Rows count from 0, so row 2 starts at top + 2 * kRowHeight. Pass the same top as to
// makeFieldBox(), or the fields drift off the dividing lines.
fd::Ref<ui::UITextField> AccountForms::makeField(double top, int row, std::string placeholder,
                                                 ui::UIReturnKeyType returnKey)
{
    // Inset by 10 on each side of the box. The x already includes kFormX, so the field belongs in
    // the form next to the box, not inside it.
    auto field = fd::make<ui::UITextField>(ui::Rect{{kFormX + 10, top + row * kRowHeight}, {kFormWidth - 20, kRowHeight}});
    field->setPlaceholder(std::move(placeholder));
    field->setFont(gfx::Font::systemFont(16));
    field->setReturnKeyType(returnKey);
    field->setClearButtonMode(ui::UITextFieldViewMode::WhileEditing);
    return field;
}

fd::Ref<ui::UIImageView> AccountForms::makeFieldBox(double top, int rows)
{
    auto box = fd::make<ui::UIImageView>(ui::Rect{{kFormX, top}, {kFormWidth, rows * kRowHeight}});
    box->setImage(listBackground());
    // Starts at 1 to draw lines only between rows: three rows get lines at 1 and 2 times
    // kRowHeight, and a single row gets none.
    for (int i = 1; i < rows; ++i) {
        auto line = fd::make<ui::UIView>(ui::Rect{{0, i * kRowHeight}, {kFormWidth, 0.5}});
        line->setBackgroundColor(ui::Color::grey(0.85));
        box->addSubview(line);
    }
    return box;
}

// Leaves the field hidden and the button unselected, showing the shut eye. No action is attached
// here; the caller has to connect the returned button to flipSecure().
fd::Ref<ui::UIButton> AccountForms::addSecureToggle(ui::UITextField& field, std::string label)
{
    auto toggle = fd::make<ui::UIButton>(ui::Rect{{0, 0}, {36, kRowHeight}});
    toggle->setImage(ui::NamedImages::named("account.eye.shut"), ui::UIControlState::Normal);
    toggle->setImage(ui::NamedImages::named("account.eye.open"), ui::UIControlState::Selected);
    toggle->setAccessibilityLabel(std::move(label));
    field.setSecureTextEntry(true);
    // The clear button would sit at the same end of the field as the eye, so it is turned off,
    // overriding the mode from makeField().
    field.setClearButtonMode(ui::UITextFieldViewMode::Never);
    field.setRightView(toggle);
    field.setRightViewMode(ui::UITextFieldViewMode::Always);
    return toggle;
}

void AccountForms::flipSecure(ui::UITextField& field)
{
    // The field's own state is flipped first and the button then follows it: selected, the open
    // eye, means the text is readable. The cast lets a field without a toggle flip too.
    field.setSecureTextEntry(!field.isSecureTextEntry());
    if (auto* toggle = dynamic_cast<ui::UIButton*>(field.rightView().get()))
        toggle->setSelected(!field.isSecureTextEntry());
}

bool AccountForms::isMissing(std::string_view text)
{
    return NSStringTrim::isNull(fd::Value(text));
}

std::vector<AccountForms::Check> AccountForms::numberAndPasswordChecks(ui::UITextField& phone,
                                                                       ui::UITextField& password,
                                                                       ui::UITextField& confirmation)
{
    // The order decides what the user reads, as passes() reports only the first failure. With
    // password "abc" and an empty confirmation the last two checks both fail, and "请再次输入密码" is
    // shown. The conditions are computed now, so build the list anew for each submission; the
    // fields must outlive it, since it holds plain pointers to them.
    return {
        {!Tool::isMobileNumber(phone.text()), "请输入正确的手机号码", &phone},
        {isMissing(password.text()), "请输入密码", &password},
        {isMissing(confirmation.text()), "请再次输入密码", &confirmation},
        {password.text() != confirmation.text(), "两次输入的密码不一致，请重新输入", &confirmation},
    };
}

void AccountForms::addFields(ui::UIView& form, const std::vector<std::pair<ui::UITextField*, const char*>>& fields,
                             const fd::Weak<ui::UITextFieldDelegate>& delegate)
{
    for (const auto& [field, label] : fields) {
        field->setAccessibilityLabel(label);
        // An empty or expired delegate leaves the field's current one in place instead of clearing
        // it.
        if (!delegate.expired())
            field->setDelegate(delegate);
        // The list holds plain pointers, so ref() supplies the shared reference that the form
        // keeps.
        form.addSubview(field->ref());
    }
}

fd::Ref<CornerRadiusButton> AccountForms::makeSubmitButton(double top, int rows, std::string title, std::string label)
{
    // Sits 20 below the last row: with two rows its top is top + 2 * kRowHeight + 20. Give it the
    // same top and rows as the box above it.
    auto button = makeButton({{kFormX, top + rows * kRowHeight + 20}, {kFormWidth, 44}}, std::move(title));
    button->setAccessibilityLabel(std::move(label));
    return button;
}

bool AccountForms::passes(const std::vector<Check>& checks)
{
    // Stops at the first failed check, so one message is shown and one field gets the keyboard. An
    // empty list passes.
    for (const Check& check : checks) {
        if (!check.failed)
            continue;
        StatusHUD::showErrorWithStatus(check.message);
        // A check may have no field to return to; then only the message appears.
        if (check.focus)
            check.focus->becomeFirstResponder();
        return false;
    }
    return true;
}

} // namespace tov
