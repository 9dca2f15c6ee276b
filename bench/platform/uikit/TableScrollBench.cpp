// A table of 1,000 rows (a label, a detail label and an image per row)
// scrolled top to bottom at 640 x 1136 pixels, one frame per step, through
// the view layer; and the same visible rows drawn with Cairo and Pango
// directly (layouts cached per row, as the view layer caches them), in one
// run. Frames per second = 1 / time per frame.
#include "dispatch/RunLoop.h"
#include "graphics/Image.h"
#include "uikit/Display.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UIWindow.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace tov;
using gfx::Color;
using gfx::Rect;

constexpr int kRows = 1000;
constexpr double kRowHeight = 60;
// At two pixels per point this moves the picture 24 pixels a frame.
constexpr double kStep = 12; // points scrolled per frame
// In points: 568 * 2 gives the 1136 pixels of the target surface.
constexpr double kScreenHeight = 568;

std::string rowTitle(int row)
{
    return "三年级二班 家长 " + std::to_string(row + 1);
}

// The page number repeats every 40 rows, so rows 0 and 40 both show page 1.
std::string rowDetail(int row)
{
    return "作业：数学练习册第 " + std::to_string(row % 40 + 1) + " 页 · Homework page " + std::to_string(row % 40 + 1);
}

// The picture varies with i, and the first component wraps in the cast: i = 7 at x = 79 gives 412,
// stored as 156.
fd::Ref<gfx::Image> avatar(int i)
{
    gfx::Bitmap bitmap(80, 80);
    for (std::uint32_t y = 0; y < 80; ++y)
        for (std::uint32_t x = 0; x < 80; ++x)
            bitmap.setPixel(x, y,
                            {static_cast<std::uint8_t>(x * 3 + i * 25), static_cast<std::uint8_t>(y * 3),
                             static_cast<std::uint8_t>(180 - i * 15), 255});
    return gfx::Image::withBitmap(std::move(bitmap), 2);
}

// Made once and shared: the table's cells and DirectRows take their pictures from the same eight
// images.
const std::vector<fd::Ref<gfx::Image>>& avatars()
{
    static const std::vector<fd::Ref<gfx::Image>> made = [] {
        std::vector<fd::Ref<gfx::Image>> out;
        for (int i = 0; i < 8; ++i)
            out.push_back(avatar(i));
        return out;
    }();
    return made;
}

class Rows : public ui::UITableViewDataSource, public ui::UITableViewDelegate {
public:
    int numberOfRowsInSection(ui::UITableView&, int) override { return kRows; }
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath path) override
    {
        // Scrolling reuses cells that have left the screen; a new one is made only when none is
        // free.
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell)
            cell = fd::make<ui::UITableViewCell>(ui::UITableViewCellStyle::Subtitle, "row");
        // A reused cell still holds its former row's content, so both texts and the image are set
        // on every call.
        cell->textLabel().setText(rowTitle(path.row));
        cell->detailTextLabel()->setText(rowDetail(path.row));
        cell->imageView().setImage(avatars()[static_cast<std::size_t>(path.row % 8)]);
        return cell;
    }
    double heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath) override { return kRowHeight; }
};

struct Table {
    fd::Ref<ui::UIWindow> window;
    fd::Ref<ui::UITableView> table;
    // Held here so that the data source and delegate live as long as the table that calls them.
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
};

// Built on first use and kept for the program's life, so repeated calls of the benchmark function
// scroll the same table.
Table& table()
{
    static Table t = [] {
        Table made;
        made.window = fd::make<ui::UIWindow>();
        made.window->setBackgroundColor(Color::white());
        made.table = fd::make<ui::UITableView>(Rect{{0, 0}, {320, kScreenHeight}});
        made.table->setDataSource(made.rows);
        made.table->setDelegate(made.rows);
        made.window->addSubview(made.table);
        made.window->makeKeyAndVisible();
        return made;
    }();
    return t;
}

// Both benchmarks step through the same offsets. The limit is 1000 * 60 - 568 = 59432, so 59424 is
// the last offset reached; the next, 59436, goes back to 0.
double nextOffset(double offset)
{
    offset += kStep;
    return offset > kRows * kRowHeight - kScreenHeight ? 0 : offset;
}

void BM_TableScrollFrame(benchmark::State& state)
{
    Table& t = table();
    // Only the table's window is shown while its frames are timed.
    t.window->setHidden(false);
    // Draws the frame caused by showing the window before timing starts.
    dispatch::RunLoop::main()->runOnce();
    double offset = 0;
    for (auto _ : state) {
        offset = nextOffset(offset);
        t.table->setContentOffset({0, offset});
        // Setting the offset is only half the step; this pass of the run loop is where the
        // resulting work is done, so it belongs in the timed loop.
        dispatch::RunLoop::main()->runOnce();
    }
    // A rate counter is divided by the measured CPU time: 1,000 frames in 0.5 s show as 2,000.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cells"] = static_cast<double>(t.table->visibleCells().size());
    // The table outlives this function, so it is hidden again and would otherwise be drawn in
    // later benchmarks' frames.
    t.window->setHidden(true);
    dispatch::RunLoop::main()->runOnce();
}
BENCHMARK(BM_TableScrollFrame)->Unit(benchmark::kMicrosecond)->MinTime(3);

// The visible rows with Cairo and Pango: background, separator, avatar, two lines.
struct DirectRows {
    // The initialisers run in declaration order, and later ones use earlier ones: cr needs target,
    // and context needs map. Keep that order when adding members.
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 1136);
    cairo_t* cr = cairo_create(target);
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* titleFont = pango_font_description_from_string("Noto Sans CJK SC");
    PangoFontDescription* detailFont = pango_font_description_from_string("Noto Sans CJK SC");
    // Title and detail layouts by row, filled as rows first appear and kept afterwards. Once the
    // whole table has been scrolled through, no more text is laid out.
    std::map<int, std::pair<PangoLayout*, PangoLayout*>> layouts;
    std::vector<cairo_surface_t*> pictures;

    DirectRows()
    {
        // An absolute size is in drawing units and ignores the font map's resolution, so 17 means
        // 17 points before the 2x scale in draw.
        pango_font_description_set_absolute_size(titleFont, 17 * PANGO_SCALE);
        pango_font_description_set_absolute_size(detailFont, 12 * PANGO_SCALE);
        for (const auto& image : avatars()) {
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 80, 80);
            // Cairo requires a flush before its pixels are touched directly and mark_dirty
            // afterwards, or it may work from stale contents.
            cairo_surface_flush(s);
            auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
            // The stride comes in bytes; dividing by 4 turns it into 32-bit pixels for the
            // indexing below.
            const int stride = cairo_image_surface_get_stride(s) / 4;
            for (std::uint32_t y = 0; y < 80; ++y)
                for (std::uint32_t x = 0; x < 80; ++x) {
                    // Each pixel is one native-endian word with alpha on top. Full alpha means the
                    // colours need no premultiplying: picture 1 at 0, 0 is 25, 0, 165 and becomes
                    // 0xFF1900A5.
                    const gfx::Rgba8 p = image->bitmap().pixel(x, y);
                    data[y * stride + x] = 0xFF000000u | (p.r << 16) | (p.g << 8) | p.b;
                }
            cairo_surface_mark_dirty(s);
            pictures.push_back(s);
        }
    }

    PangoLayout* layout(const std::string& text, PangoFontDescription* font)
    {
        PangoLayout* l = pango_layout_new(context);
        pango_layout_set_font_description(l, font);
        pango_layout_set_text(l, text.c_str(), -1);
        // Text starts at x = 65, so it ends by 310 on the 320-point row. Ellipsizing takes effect
        // only with a width set.
        pango_layout_set_width(l, 245 * PANGO_SCALE);
        pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
        return l;
    }

    void draw(double offset)
    {
        cairo_save(cr);
        cairo_scale(cr, 2, 2);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // Finds the rows touching the screen: offset 108 gives first = 1 and last = 676 / 60 = 11,
        // with row 1 starting at y = -48. At the very end, offset 59432, the division gives 1000
        // and is cut to row 999.
        const int first = static_cast<int>(offset / kRowHeight);
        const int last = std::min(kRows - 1, static_cast<int>((offset + kScreenHeight) / kRowHeight));
        for (int row = first; row <= last; ++row) {
            // try_emplace adds an empty pair only for a row not seen before, so its layouts are
            // made just once.
            auto [it, fresh] = layouts.try_emplace(row);
            if (fresh)
                it->second = {layout(rowTitle(row), titleFont), layout(rowDetail(row), detailFont)};
            const double y = row * kRowHeight - offset;
            // The translation and scale are for the picture alone; without the restore the text
            // would be moved and halved as well.
            cairo_save(cr);
            cairo_translate(cr, 15, y + 10);
            // Half size here and double size from the outer scale cancel out, so one picture pixel
            // covers one target pixel in size.
            cairo_scale(cr, 40.0 / 80, 40.0 / 80);
            cairo_set_source_surface(cr, pictures[static_cast<std::size_t>(row % 8)], 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, 65, y + 10);
            pango_cairo_show_layout(cr, it->second.first);
            cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
            cairo_move_to(cr, 65, y + 34);
            pango_cairo_show_layout(cr, it->second.second);
            cairo_set_source_rgb(cr, 0.78, 0.78, 0.8);
            // Half a point high, which is one pixel at the 2x scale, along the row's bottom edge
            // from 15 to 320.
            cairo_rectangle(cr, 15, y + kRowHeight - 0.5, 305, 0.5);
            cairo_fill(cr);
        }
        cairo_restore(cr);
        cairo_surface_flush(target);
    }
};

void BM_DirectCairoTableFrame(benchmark::State& state)
{
    // Static because the library may call this function several times while settling on an
    // iteration count; the surfaces and cached layouts carry over.
    static DirectRows direct;
    double offset = 0;
    for (auto _ : state) {
        offset = nextOffset(offset);
        direct.draw(offset);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectCairoTableFrame)->Unit(benchmark::kMicrosecond)->MinTime(3);

} // namespace
