// Pictures drawn in code.
#include "ui/KitImages.h"

#include "graphics/Context.h"
#include "uikit/NamedImages.h"

namespace tov {

namespace {

// A white chevron pointing left, in a box of the size.
fd::Ref<gfx::Image> chevron(gfx::Size size, double inset, double scale)
{
    gfx::BitmapContext context(size, gfx::Opacity::Transparent, scale);
    context.setStrokeColor(gfx::Color::white());
    context.setLineWidth(2.5);
    context.setLineCap(gfx::LineCap::Round);
    context.setLineJoin(gfx::LineJoin::Round);
    context.beginPath();
    const double tip = inset;
    // Half the height between the insets, so both arms run at 45 degrees. For 13 x 22 with inset
    // 3, back is 3 + 16 / 2 = 11 and the stroke goes (11, 3), (3, 11), (11, 19). The inset must
    // stay above 1.25, half the line width, or the round ends are cut off at the edge.
    const double back = inset + (size.height - 2 * inset) / 2;
    context.moveTo({back, inset});
    context.addLineTo({tip, size.height / 2});
    context.addLineTo({back, size.height - inset});
    context.strokePath();
    return context.makeImage();
}

// A white tick of 37 x 37 points (the custom-view overlay's "done").
fd::Ref<gfx::Image> checkmark(double scale)
{
    gfx::BitmapContext context({37, 37}, gfx::Opacity::Transparent, scale);
    context.setStrokeColor(gfx::Color::white());
    context.setLineWidth(4);
    context.setLineCap(gfx::LineCap::Round);
    context.setLineJoin(gfx::LineJoin::Round);
    context.beginPath();
    context.moveTo({7, 19});
    context.addLineTo({15, 27});
    context.addLineTo({30, 10});
    context.strokePath();
    return context.makeImage();
}

} // namespace

fd::Ref<gfx::Image> KitImages::named(std::string_view name)
{
    // The static's initialiser runs once, on the first call, even when threads race. It has to
    // come before the lookup below, which relies on these registrations.
    static const bool registered = [] {
        ui::NamedImages::registerDrawing("nv_left", [](double scale) { return chevron({13, 22}, 3, scale); });
        ui::NamedImages::registerDrawing("navBack", [](double scale) { return chevron({24, 24}, 4, scale); });
        ui::NamedImages::registerDrawing("Checkmark.png", checkmark);
        return true;
    }();
    (void)registered;
    // Names registered elsewhere also give null here, so this call answers for its own three
    // pictures only.
    if (name != "nv_left" && name != "navBack" && name != "Checkmark.png")
        return nullptr;
    return ui::NamedImages::named(name);
}

} // namespace tov
