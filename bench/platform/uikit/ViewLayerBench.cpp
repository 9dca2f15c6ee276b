// A busy 640 x 1136 frame (40 labels of mixed Chinese and Latin text, 10
// images, 10 rounded boxes) drawn through the view layer, and the same
// drawn with Cairo and Pango directly, in one run; plus a frame in which
// one label changed.
#include "dispatch/RunLoop.h"
#include "graphics/CairoSupport.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "uikit/Display.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIWindow.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tov;
using gfx::Color;
using gfx::Rect;

constexpr int kLabels = 40;
constexpr int kImages = 10;
constexpr int kBoxes = 10;

std::string labelText(int i)
{
    return "第" + std::to_string(i + 1) + "条 通知 Notice " + std::to_string(i + 1) + "：明天九点 at 9:00";
}

Rect labelFrame(int i)
{
    return Rect{{10 + (i % 2) * 155.0, 10 + (i / 2) * 27.0}, {150, 24}};
}

// One line of images 30 points apart, the last from 280 to 306.
Rect imageFrame(int i)
{
    return Rect{{10 + i * 30.0, 560}, {26, 26}};
}

Rect boxFrame(int i)
{
    return Rect{{10, 8 + i * 54.0}, {300, 50}};
}

fd::Ref<gfx::Image> pictureFor(int i)
{
    // A photo-like picture: a smooth two-colour field, 52 x 52 pixels.
    gfx::Bitmap bitmap(52, 52);
    // The first component wraps in the cast for the later pictures: i = 9 at x = 51 gives 294,
    // stored as 38.
    for (std::uint32_t y = 0; y < 52; ++y) {
        for (std::uint32_t x = 0; x < 52; ++x)
            bitmap.setPixel(x, y,
                            {static_cast<std::uint8_t>(x * 4 + i * 10), static_cast<std::uint8_t>(y * 4),
                             static_cast<std::uint8_t>(200 - i * 10), 255});
    }
    return gfx::Image::withBitmap(std::move(bitmap), 2);
}

struct Screen {
    fd::Ref<ui::UIWindow> window;
    // Kept so that the one-label benchmark can reach a label without searching the window.
    std::vector<fd::Ref<ui::UILabel>> labels;
};

Screen& screen()
{
    static Screen s = [] {
        Screen made;
        made.window = fd::make<ui::UIWindow>();
        made.window->setBackgroundColor(Color::white());
        // Boxes are added before the labels and images so that they lie behind them; Direct::draw
        // paints in the same order.
        for (int i = 0; i < kBoxes; ++i) {
            auto box = fd::make<ui::UIView>(boxFrame(i));
            box->setBackgroundColor(Color::hex(0xEBEBF3));
            box->layer().setCornerRadius(8);
            made.window->addSubview(box);
        }
        for (int i = 0; i < kLabels; ++i) {
            auto label = fd::make<ui::UILabel>(labelFrame(i));
            label->setText(labelText(i));
            label->setFont(gfx::Font::systemFont(11));
            made.window->addSubview(label);
            made.labels.push_back(label);
        }
        for (int i = 0; i < kImages; ++i) {
            auto image = fd::make<ui::UIImageView>(imageFrame(i));
            image->setImage(pictureFor(i));
            made.window->addSubview(image);
        }
        made.window->makeKeyAndVisible();
        return made;
    }();
    return s;
}

void runFrame()
{
    // The frame runs as the main loop runs it: a posted block.
    dispatch::RunLoop::main()->runOnce();
}

// Only this screen's window is shown while its frames are timed: a window
// another benchmark of this program left on screen would be drawn too.
void showOnly(Screen& s, bool shown)
{
    // Showing or hiding needs a frame of its own, which runs here, outside the timed loops.
    s.window->setHidden(!shown);
    runFrame();
}

void BM_ViewLayerFullFrame(benchmark::State& state)
{
    Screen& s = screen();
    showOnly(s, true);
    for (auto _ : state) {
        // Nothing in the views changes between iterations, so the whole screen is marked as
        // damaged and a frame requested by hand. Without that there would be no full redraw to
        // time.
        ui::Display::shared().compositor().damageAll();
        ui::Display::shared().setNeedsFrame();
        runFrame();
    }
    // Read before showOnly, which runs another frame.
    state.counters["damaged_px"] = static_cast<double>(ui::Display::shared().lastDamage().front().area());
    showOnly(s, false);
}
BENCHMARK(BM_ViewLayerFullFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_ViewLayerOneLabelChanged(benchmark::State& state)
{
    Screen& s = screen();
    showOnly(s, true);
    int n = 0;
    for (auto _ : state) {
        // Alternates between two texts so that successive frames of a run differ: even n sets the
        // updated text, odd n the original. Index 17 is the label numbered 18.
        s.labels[17]->setText(n++ % 2 ? labelText(17) : "第18条 已更新 Updated：今天下午");
        runFrame();
    }
    // Adds up the rectangles of the last timed frame, since the damage can consist of several.
    long area = 0;
    for (const ui::PixelRect& r : ui::Display::shared().lastDamage())
        area += r.area();
    state.counters["damaged_px"] = static_cast<double>(area);
    showOnly(s, false);
}
BENCHMARK(BM_ViewLayerOneLabelChanged)->Unit(benchmark::kMicrosecond)->MinTime(2);

// The same picture with Cairo and Pango, the layouts and image surfaces made once.
struct Direct {
    cairo_surface_t* target = nullptr;
    cairo_t* cr = nullptr;
    std::vector<PangoLayout*> layouts;
    std::vector<cairo_surface_t*> pictures;

    Direct()
    {
        target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 1136);
        cr = cairo_create(target);
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* context = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
        // With hinting off, glyph shapes and advances are not rounded to whole units, so the
        // spacing holds up under the 2x scale.
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        // Set before any layout is made, because layouts take their font options from the context.
        // The context keeps its own copy, so options can be destroyed at once.
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
        pango_font_description_set_absolute_size(font, 11 * PANGO_SCALE);
        for (int i = 0; i < kLabels; ++i) {
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, font);
            const std::string text = labelText(i);
            pango_layout_set_text(layout, text.c_str(), -1);
            // Matches the label frames' width of 150 points; longer text ends in an ellipsis.
            pango_layout_set_width(layout, 150 * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            layouts.push_back(layout);
        }
        // Each layout has copied the description, so it is no longer needed.
        pango_font_description_free(font);
        for (int i = 0; i < kImages; ++i) {
            auto image = pictureFor(i);
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 52, 52);
            cairo_surface_flush(s);
            auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
            // Converts the stride from bytes to 32-bit pixels.
            const int stride = cairo_image_surface_get_stride(s) / 4;
            for (std::uint32_t y = 0; y < 52; ++y)
                for (std::uint32_t x = 0; x < 52; ++x) {
                    // Packs opaque pixels into native-endian words: picture 0 at x = 1, y = 2 is
                    // 4, 8, 200 and becomes 0xFF0408C8.
                    const gfx::Rgba8 p = image->bitmap().pixel(x, y);
                    data[y * stride + x] = 0xFF000000u | (p.r << 16) | (p.g << 8) | p.b;
                }
            // Tells Cairo that the pixels were changed behind its back, as its rules for direct
            // access demand.
            cairo_surface_mark_dirty(s);
            pictures.push_back(s);
        }
        // The layouts hold references to the context, and the context to the font map, so both
        // live on after these releases.
        g_object_unref(context);
        g_object_unref(map);
    }

    void draw()
    {
        cairo_save(cr);
        // Frames are in points; doubling them fills the 640 x 1136 pixel target.
        cairo_scale(cr, 2, 2);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int i = 0; i < kBoxes; ++i) {
            const Rect r = boxFrame(i);
            // The fill below also clears the path, so each box starts from an empty one.
            gfx::appendPath(cr, gfx::Path::roundedRect(r, 8));
            cairo_set_source_rgb(cr, 0xEB / 255.0, 0xEB / 255.0, 0xF3 / 255.0);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (int i = 0; i < kLabels; ++i) {
            const Rect r = labelFrame(i);
            int w = 0, h = 0;
            // The height comes in Pango units, 1024 to a point, and centres the text in its frame.
            // For label 0, with its middle at 22, a height of 16384 is 16 points and puts the top
            // at 14.
            pango_layout_get_size(layouts[i], &w, &h);
            cairo_move_to(cr, r.minX(), r.midY() - h / 2.0 / PANGO_SCALE);
            pango_cairo_show_layout(cr, layouts[i]);
        }
        for (int i = 0; i < kImages; ++i) {
            const Rect r = imageFrame(i);
            cairo_save(cr);
            cairo_translate(cr, r.minX(), r.minY());
            // 26 / 52 halves the picture and the outer scale doubles it, so it is drawn at its own
            // pixel size.
            cairo_scale(cr, r.width() / 52, r.height() / 52);
            cairo_set_source_surface(cr, pictures[i], 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        cairo_restore(cr);
        // Completes any pending drawing, so that its cost falls inside the timed frame.
        cairo_surface_flush(target);
    }
};

void BM_DirectCairoPangoFullFrame(benchmark::State& state)
{
    // Built on the first call only; the layouts and surfaces are made before the loop, so the
    // timing covers drawing alone.
    static Direct direct;
    for (auto _ : state)
        direct.draw();
}
BENCHMARK(BM_DirectCairoPangoFullFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

} // namespace
