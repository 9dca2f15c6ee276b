// View helpers: padding at the start of a text field, a round logo.
#pragma once

namespace tov::ui {
class UITextField;
class UIView;
} // namespace tov::ui

namespace tov {

class NSViewUtil {
public:
    NSViewUtil() = delete;

    // A left view 15 points wide and as high as the field, always shown.
    static void setTextFieldPadding(ui::UITextField& field);
    // Clipped to a circle (corner radius half the width) with a white border of 2 points.
    static void setCycleLogo(ui::UIView& view);
};

} // namespace tov
