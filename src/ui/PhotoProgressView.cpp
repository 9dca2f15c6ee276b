// Drawing of the loading ring.
#include "ui/PhotoProgressView.h"

#include "graphics/Context.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tov {

using ui::Color;
using ui::Point;

// Paints a ring for a progress value. The setters store their value and ask for a redraw, and
// drawRect then paints in layers whose order matters: the full track disc, the progress pie, two
// small discs as its round ends, and last a cleared disc that opens the middle.
PhotoProgressView::PhotoProgressView(const ui::Rect& frame) : UIView(frame)
{
    setBackgroundColor(Color::clear());
    setOpaque(false);
}

Color PhotoProgressView::trackTintColor() const
{
    return trackTint_.value_or(Color::grey(0, 0.7));
}

void PhotoProgressView::setTrackTintColor(std::optional<Color> color)
{
    trackTint_ = color;
    setNeedsDisplay();
}

Color PhotoProgressView::progressTintColor() const
{
    return progressTint_.value_or(Color::white());
}

void PhotoProgressView::setProgressTintColor(std::optional<Color> color)
{
    progressTint_ = color;
    setNeedsDisplay();
}

void PhotoProgressView::setProgress(float progress)
{
    progress_ = progress;
    setNeedsDisplay();
}

void PhotoProgressView::drawRect(const ui::Rect&, gfx::Context& c)
{
    constexpr double pi = std::numbers::pi;
    const ui::Rect b = bounds();
    const double w = b.width(), h = b.height();
    const double r = std::min(w, h) / 2;
    const Point centre{h / 2, w / 2};
    const double top = 3 * pi / 2;
    // Angles grow clockwise from the right, so the 90 taken off starts the pie at the top.
    // Progress 0.5 gives 0.5 * 359.9 - 90 = 89.95 degrees, the bottom. Using 359.9 keeps a full
    // pie's end off its start angle.
    const double angle = (std::clamp(static_cast<double>(progress_), 0.0, 1.0) * 359.9 - 90) * pi / 180;

    c.setFillColor(trackTintColor());
    c.beginPath();
    c.addArc(centre, r, top, -pi / 2, gfx::ArcDirection::CounterClockwise);
    c.closePath();
    c.fillPath();

    c.setFillColor(progressTintColor());
    c.beginPath();
    c.moveTo(centre);
    c.addArc(centre, r, top, angle, gfx::ArcDirection::Clockwise);
    c.closePath();
    c.fillPath();

    // Round caps at both ends of the pie's arc.
    const double d = 0.3 * r;
    c.fillEllipseInRect({{centre.x - d / 2, 0}, {d, d}});
    // The cap's centre lies at 0.85 of the radius, midway between the cut-out's edge at 0.7 and
    // the rim, so its diameter of 0.3 fills the ring's width.
    const Point end{r * (1 + 0.85 * std::cos(angle)), r * (1 + 0.85 * std::sin(angle))};
    c.fillEllipseInRect({{end.x - d / 2, end.y - d / 2}, {d, d}});

    // Clearing must follow the pie, which reaches the centre. The normal mode is put back so that
    // later drawing does not erase.
    c.setBlendMode(gfx::BlendMode::Clear);
    c.fillEllipseInRect({{centre.x - 0.7 * r, centre.y - 0.7 * r}, {1.4 * r, 1.4 * r}});
    c.setBlendMode(gfx::BlendMode::Normal);
}

} // namespace tov
