// Text field padding and round logos.
#include "core/hud/NSViewUtil.h"
#include "uikit/UITextField.h"

#include <gtest/gtest.h>

using namespace tov;

namespace {

// The helpers change the view they are given, so the test reads the result back from it: a
// 15-point spacer on the field's left, and a logo rounded by half its width.
TEST(NSViewUtil, PaddingAndRoundLogos)
{
    auto field = fd::make<ui::UITextField>(gfx::Rect{{0, 0}, {200, 36}});
    NSViewUtil::setTextFieldPadding(*field);
    ASSERT_TRUE(field->leftView());
    EXPECT_EQ(field->leftView()->frame().size, (gfx::Size{15, 36}));
    EXPECT_EQ(field->leftViewMode(), ui::UITextFieldViewMode::Always);
    EXPECT_EQ(field->textRectForBounds(field->bounds()).minX(), 15);

    auto logo = fd::make<ui::UIView>(gfx::Rect{{0, 0}, {60, 60}});
    NSViewUtil::setCycleLogo(*logo);
    // Half of 60 makes the square a circle, and clipping cuts its contents to that shape.
    EXPECT_EQ(logo->layer().cornerRadius(), 30);
    EXPECT_TRUE(logo->clipsToBounds());
    EXPECT_EQ(logo->layer().borderWidth(), 2.0);
    EXPECT_EQ(logo->layer().borderColor(), gfx::Color::white());
}

} // namespace
