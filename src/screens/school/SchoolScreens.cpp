// The announcement screens' shared helpers and pictures.
#include "screens/school/SchoolScreens.h"

#include "core/session/UserSessionManager.h"
#include "graphics/Context.h"
#include "screens/ScreenNav.h"
#include "ui/BaseViewController.h"
#include "uikit/NamedImages.h"

namespace tov::school {

namespace {

using gfx::Color;

Color schoolTint()
{
    return Color::rgb(0, 155.0 / 255, 230.0 / 255);
}

fd::Ref<gfx::Image> schoolBackArrow(double scale, double alpha)
{
    gfx::BitmapContext context({24, 24}, gfx::Opacity::Transparent, scale);
    context.setStrokeColor(Color::white().withAlpha(alpha));
    context.setLineWidth(2.5);
    context.setLineCap(gfx::LineCap::Round);
    context.setLineJoin(gfx::LineJoin::Round);
    context.beginPath();
    context.moveTo({15, 5});
    context.addLineTo({8, 12});
    context.addLineTo({15, 19});
    context.strokePath();
    return context.makeImage();
}

// A list with lines: the answers.
fd::Ref<gfx::Image> schoolFeedbackIcon(double scale)
{
    gfx::BitmapContext context({24, 24}, gfx::Opacity::Transparent, scale);
    context.setStrokeColor(Color::white());
    context.setLineWidth(2);
    context.setLineCap(gfx::LineCap::Round);
    context.beginPath();
    context.addRect({{4, 3}, {16, 18}});
    context.strokePath();
    context.beginPath();
    for (double y : {8.0, 12.0, 16.0}) {
        context.moveTo({8, y});
        context.addLineTo({16, y});
    }
    context.strokePath();
    return context.makeImage();
}

// The group header's arrow: right when closed, down when open.
fd::Ref<gfx::Image> schoolArrow(gfx::Size size, bool down, double scale)
{
    gfx::BitmapContext context(size, gfx::Opacity::Transparent, scale);
    context.setStrokeColor(Color::grey(0.6));
    context.setLineWidth(2);
    context.setLineCap(gfx::LineCap::Round);
    context.setLineJoin(gfx::LineJoin::Round);
    context.beginPath();
    if (down) {
        context.moveTo({2, 2});
        context.addLineTo({size.width / 2, size.height - 2});
        context.addLineTo({size.width - 2, 2});
    } else {
        context.moveTo({2, 2});
        context.addLineTo({size.width - 2, size.height / 2});
        context.addLineTo({2, size.height - 2});
    }
    context.strokePath();
    return context.makeImage();
}

// The vote row's check: an empty ring, or a filled one with a tick.
fd::Ref<gfx::Image> schoolCheck(bool checked, double scale)
{
    gfx::BitmapContext context({22, 22}, gfx::Opacity::Transparent, scale);
    context.setLineWidth(1.5);
    if (!checked) {
        context.setStrokeColor(Color::grey(0.7));
        context.beginPath();
        context.addEllipseInRect({{1.5, 1.5}, {19, 19}});
        context.strokePath();
        return context.makeImage();
    }
    context.setFillColor(schoolTint());
    context.beginPath();
    context.addEllipseInRect({{1, 1}, {20, 20}});
    context.fillPath();
    context.setStrokeColor(Color::white());
    context.setLineWidth(2);
    context.beginPath();
    context.moveTo({6, 11});
    context.addLineTo({10, 15});
    context.addLineTo({16, 7});
    context.strokePath();
    return context.makeImage();
}

// A pencil: writing a new notice.
fd::Ref<gfx::Image> schoolComposeIcon(double scale)
{
    gfx::BitmapContext context({24, 24}, gfx::Opacity::Transparent, scale);
    context.setStrokeColor(Color::white());
    context.setLineWidth(2);
    context.setLineCap(gfx::LineCap::Round);
    context.setLineJoin(gfx::LineJoin::Round);
    context.beginPath();
    context.moveTo({5, 19});
    context.addLineTo({6, 14});
    context.addLineTo({16, 4});
    context.addLineTo({20, 8});
    context.addLineTo({10, 18});
    context.closePath();
    context.moveTo({13, 7});
    context.addLineTo({17, 11});
    context.strokePath();
    return context.makeImage();
}

// A grey picture stand-in (a sun over hills) and a head stand-in (a person).
fd::Ref<gfx::Image> schoolPlaceholder(bool person, double scale)
{
    const gfx::Size size = person ? gfx::Size{40, 40} : gfx::Size{280, 125};
    gfx::BitmapContext context(size, gfx::Opacity::Opaque, scale);
    context.setFillColor(Color::grey(0.9));
    context.beginPath();
    context.addRect({{0, 0}, size});
    context.fillPath();
    context.setFillColor(Color::grey(0.78));
    context.beginPath();
    if (person) {
        context.addEllipseInRect({{13, 7}, {14, 14}});
        context.addEllipseInRect({{6, 24}, {28, 26}});
    } else {
        context.addEllipseInRect({{size.width * 0.68, 20}, {24, 24}});
        context.moveTo({0, size.height});
        context.addLineTo({size.width * 0.35, size.height * 0.45});
        context.addLineTo({size.width * 0.6, size.height * 0.8});
        context.addLineTo({size.width * 0.75, size.height * 0.6});
        context.addLineTo({size.width, size.height});
        context.closePath();
    }
    context.fillPath();
    return context.makeImage();
}

} // namespace

void registerImages()
{
    static const bool registered = [] {
        ui::NamedImages::registerDrawing("返回", [](double s) { return schoolBackArrow(s, 1); });
        ui::NamedImages::registerDrawing("返回按下", [](double s) { return schoolBackArrow(s, 0.5); });
        ui::NamedImages::registerDrawing("查看反馈信息", schoolFeedbackIcon);
        ui::NamedImages::registerDrawing("右箭头", [](double s) { return schoolArrow({10, 17}, false, s); });
        ui::NamedImages::registerDrawing("又箭头下", [](double s) { return schoolArrow({17, 10}, true, s); });
        ui::NamedImages::registerDrawing("打勾", [](double s) { return schoolCheck(false, s); });
        ui::NamedImages::registerDrawing("打勾按下", [](double s) { return schoolCheck(true, s); });
        ui::NamedImages::registerDrawing("发表说说", schoolComposeIcon);
        ui::NamedImages::registerDrawing("img_list2", [](double s) { return schoolPlaceholder(false, s); });
        ui::NamedImages::registerDrawing("班级", [](double s) { return schoolPlaceholder(true, s); });
        return true;
    }();
    (void)registered;
}

namespace {
// At start-up: the drawings are in place before any screen looks up a
// picture, so no screen's look depends on which screen came first.
const bool gSchoolImagesRegistered = (registerImages(), true);
} // namespace

fd::Ref<gfx::Image> image(std::string_view name)
{
    registerImages();
    return ui::NamedImages::named(name);
}

void showNav(BaseViewController& screen, std::string title)
{
    showBackNav(screen, std::move(title), image("返回"), image("返回按下"));
}

fd::Ref<UserLoginResponseObj> currentUser()
{
    auto session = UserSessionManager::GetInstance();
    if (!session->isLoggedIn() || !session->currentUser())
        return fd::make<UserLoginResponseObj>();
    return session->currentUser();
}

void showProfile(ui::UINavigationController* navigation, const fd::Value& userId, BottomBar bottomBar)
{
    pushScreenNamed(navigation, "PersonalInfoViewController", {{"toUserId", userId}, {"showMessage", fd::Value(true)}},
                    bottomBar);
}

} // namespace tov::school
