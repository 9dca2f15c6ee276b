// The alert card and button pictures.
#include "widgets/block-alert/AlertImages.h"

#include "device/Device.h"
#include "dispatch/Main.h"
#include "graphics/Context.h"
#include "graphics/Path.h"

#include <array>
#include <map>
#include <mutex>
#include <string>

namespace tov {

namespace {

fd::Ref<gfx::Image> card()
{
    const gfx::Size size{284, 140};
    gfx::BitmapContext context(size, gfx::Opacity::Transparent, device::Device::settings().screenScale);
    // Inset by 3 points: the 2-point line reaches 1 point outside the outline and so stays clear
    // of the bitmap's edge.
    const auto outline = gfx::Path::roundedRect(gfx::Rect{3, 3, size.width - 6, size.height - 6}, 10);
    // The clip holds for the gradient only. If it were still set for the stroke, the outer half of
    // the line would be cut off.
    context.save();
    context.clipToPath(outline);
    // The middle stop lies at 0.27 x 140, about 38 points down. That is the height of the top part
    // cardImage() in CallbackAlertView.cpp leaves unstretched, so the light band keeps its shape
    // on tall cards.
    const std::array<gfx::GradientStop, 3> body{{
        {0, gfx::Color::rgb(0.22, 0.3, 0.5, 0.95)},
        {0.27, gfx::Color::rgb(0.06, 0.12, 0.3, 0.95)},
        {1, gfx::Color::rgb(0.04, 0.08, 0.22, 0.95)},
    }};
    context.drawLinearGradient(body, {0, 0}, {0, size.height});
    context.restore();
    context.setStrokeColor(gfx::Color::rgb(1, 1, 1, 0.85));
    context.setLineWidth(2);
    context.stroke(outline);
    return context.makeImage();
}

fd::Ref<gfx::Image> button(const gfx::Color& top, const gfx::Color& bottom)
{
    // Same steps as card(), with a 1-point line half a point from the edge.
    const gfx::Size size{29, 44};
    gfx::BitmapContext context(size, gfx::Opacity::Transparent, device::Device::settings().screenScale);
    const auto outline = gfx::Path::roundedRect(gfx::Rect{1, 1, size.width - 2, size.height - 2}, 6);
    context.save();
    context.clipToPath(outline);
    const std::array<gfx::GradientStop, 2> stops{{{0, top}, {1, bottom}}};
    context.drawLinearGradient(stops, {0, 0}, {0, size.height});
    context.restore();
    context.setStrokeColor(gfx::Color::rgb(0, 0, 0, 0.6));
    context.setLineWidth(1);
    context.stroke(outline);
    return context.makeImage();
}

fd::Ref<gfx::Image> draw(std::string_view name)
{
    if (name == "alert-window.png")
        return card();
    if (name == "alert-gray-button.png")
        return button(gfx::Color::rgb(0.62, 0.65, 0.72), gfx::Color::rgb(0.32, 0.35, 0.42));
    if (name == "alert-black-button.png")
        return button(gfx::Color::rgb(0.3, 0.3, 0.32), gfx::Color::rgb(0.05, 0.05, 0.06));
    if (name == "alert-red-button.png")
        return button(gfx::Color::rgb(0.9, 0.3, 0.28), gfx::Color::rgb(0.6, 0.06, 0.05));
    return nullptr;
}

} // namespace

fd::Ref<gfx::Image> AlertImages::named(std::string_view name)
{
    TOV_ASSERT_MAIN();
    // Each picture is drawn once and shared from then on. The map has no lock and relies on the
    // main thread; std::less<> allows the lookup without building a string.
    static std::map<std::string, fd::Ref<gfx::Image>, std::less<>> made;
    if (auto found = made.find(name); found != made.end())
        return found->second;
    auto image = draw(name);
    // A null result is not stored, so unknown names leave no entries behind.
    if (image)
        made.emplace(std::string(name), image);
    return image;
}

} // namespace tov
