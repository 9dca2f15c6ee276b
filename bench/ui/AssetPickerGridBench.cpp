// The picker grid of an album of 1,000 pictures (640 x 480 JPEG files made by
// our own encoder in a temporary folder library) scrolled once from top to
// bottom, 20 points a frame, through the view layer: every thumbnail is
// decoded as its row first enters and never again. Beside it, in the same
// run, the same pass drawn with Cairo directly (each picture decoded and
// scaled once as its row enters, then painted from a Cairo surface).
// Frames per second = frames / time of the pass.
#include "dispatch/RunLoop.h"
#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "ui/AssetPickerController.h"
#include "ui/AssetViewController.h"
#include "ui/AssetsLibrary.h"
#include "uikit/UIWindow.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

namespace {

using namespace tov;
namespace fs = std::filesystem;

// At 4 columns and 80 points a row, 1,000 pictures make 250 rows or 20,000 points, and a row goes
// by in 4 frames. Only the direct Cairo pass uses the column count and row height, so they have to
// agree with the real grid's layout for the two passes to be comparable.
constexpr int kPictures = 1000;
constexpr int kColumns = 4;
constexpr double kRowHeight = 80;
constexpr double kStep = 20;

// The folder library, written once per run.
const fs::path& libraryFolder()
{
    // A function-local static: the first call writes the pictures, and later calls, from either
    // benchmark, get the same folder. The process id in the name keeps runs at the same time
    // apart.
    static const fs::path folder = [] {
        const fs::path dir = fs::temp_directory_path() / ("tov-picker-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        for (int i = 0; i < kPictures; ++i) {
            // The picture's index shifts each colour channel, so the files differ from one
            // another. The mask wraps values past 255 to fit a byte.
            gfx::Bitmap bitmap(640, 480);
            for (std::uint32_t y = 0; y < 480; ++y)
                for (std::uint32_t x = 0; x < 640; ++x)
                    bitmap.setPixel(x, y,
                                    {static_cast<std::uint8_t>((x / 3 + i * 7) & 0xFF),
                                     static_cast<std::uint8_t>((y / 2 + i * 13) & 0xFF),
                                     static_cast<std::uint8_t>((x + y + i) & 0xFF), 255});
            auto jpeg = gfx::Image::withBitmap(std::move(bitmap))->jpegData(0.8);
            char name[32];
            // Zero padding makes the order by name the same as the order by number, from
            // IMG_0000.jpg to IMG_0999.jpg.
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
            // The temporary stream closes at the end of the statement, so each file is complete
            // before the next one is begun.
            std::ofstream(dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        }
        std::atexit([] { fs::remove_all(libraryFolder()); });
        return dir;
    }();
    return folder;
}

ui::Ref<AssetsGroup> album()
{
    ui::Ref<AssetsGroup> found;
    auto library = fd::make<AssetsLibrary>(libraryFolder());
    // A null group leaves the one already found in place. The callback writes to a local of this
    // function, which stays alive because the loop below waits here.
    library->enumerateGroupsWithTypes(16, [&](const ui::Ref<AssetsGroup>& group) { found = group ? group : found; },
                                      {});
    // Turns the main run loop until a group has arrived. There is no time limit, so the library
    // must deliver at least one.
    while (!found)
        dispatch::RunLoop::main()->runOnce();
    return found;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_PickerGridScrollPass(benchmark::State& state)
{
    const ui::Ref<AssetsGroup> group = album();
    for (auto _ : state) {
        // The decode count is shared by the whole process, so the set-up and the pass are each
        // reported as a difference between two readings.
        const std::uint64_t decodedBefore = AssetsLibrary::thumbnailDecodeCount();
        auto window = fd::make<ui::UIWindow>();
        window->setBackgroundColor(gfx::Color::white());
        auto picker = fd::make<AssetPickerController>();
        auto grid = fd::make<AssetViewController>();
        grid->setAssetsGroup(group);
        picker->pushViewController(grid, false);
        window->setRootViewController(picker);
        window->makeKeyAndVisible();
        ui::UITableView& table = grid->tableView();
        dispatch::RunLoop::main()->runOnce();
        // From the top (the grid first shows its end).
        table.setContentOffset({0, table.minimumOffset().y}, false);
        const std::uint64_t decodedAtStart = AssetsLibrary::thumbnailDecodeCount();
        const auto start = std::chrono::steady_clock::now();
        int frames = 0;
        // Steps by a fixed 20 points, so the last frame can stop up to 20 points short of the end:
        // a range of 50 gives offsets 0, 20 and 40, three frames. Each step takes one turn of the
        // run loop, whose work is inside the measured time.
        for (double y = table.minimumOffset().y; y <= table.maximumOffset().y; y += kStep, ++frames) {
            table.setContentOffset({0, y}, false);
            dispatch::RunLoop::main()->runOnce();
        }
        const double elapsed = seconds(start);
        // With UseManualTime this is the time that gets reported, so building the window and
        // hiding it again do not count.
        state.SetIterationTime(elapsed);
        state.counters["fps"] = frames / elapsed;
        state.counters["frames"] = frames;
        // The set-up shows the grid's end first; the pass then decodes each picture at most once.
        state.counters["setup_decodes"] = static_cast<double>(decodedAtStart - decodedBefore);
        state.counters["decodes"] = static_cast<double>(AssetsLibrary::thumbnailDecodeCount() - decodedAtStart);
        window->setHidden(true);
        dispatch::RunLoop::main()->runOnce();
    }
}
BENCHMARK(BM_PickerGridScrollPass)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same pass with Cairo alone.
void BM_DirectCairoGridPass(benchmark::State& state)
{
    const ui::Ref<AssetsGroup> group = album();
    std::vector<ui::Ref<Asset>> assets;
    // The list is indexed as soon as the pass starts, so the callback must have run for all the
    // pictures by the time this call returns.
    group->enumerateAssets([&](const ui::Ref<Asset>& a, int, bool&) { assets.push_back(a); });
    // Rounds up, so a partly filled last row counts: 1,000 pictures give 250 rows, 1,001 would
    // give 251.
    const int rows = (kPictures + kColumns - 1) / kColumns;
    for (auto _ : state) {
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 1136);
        cairo_t* cr = cairo_create(target);
        std::map<int, cairo_surface_t*> thumbs;
        // Returns the surface for picture i, decoding it on the first request only. The new map
        // entry starts as null and is filled in at the end; the map owns the surfaces until they
        // are destroyed after the pass.
        auto thumbnail = [&](int i) {
            auto [it, fresh] = thumbs.try_emplace(i, nullptr);
            if (!fresh)
                return it->second;
            auto bytes = fd::readFile(assets[static_cast<std::size_t>(i)]->file());
            auto image =
                gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
            const gfx::Bitmap& b = (*image)->bitmap();
            // The largest centred square: a 640 x 480 picture is cropped to 480 x 480 starting at
            // (80, 0).
            const double side = std::min(b.width(), b.height());
            auto square = (*image)
                              ->cropped({{(b.width() - side) / 2, (b.height() - side) / 2}, {side, side}})
                              ->scaledToPixels(156, 156);
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 156, 156);
            auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
            // Cairo gives the stride in bytes, while data is indexed in 32-bit pixels.
            const int stride = cairo_image_surface_get_stride(s) / 4;
            for (std::uint32_t y = 0; y < 156; ++y)
                for (std::uint32_t x = 0; x < 156; ++x) {
                    const gfx::Rgba8 p = square->bitmap().pixel(x, y);
                    // RGB24 holds a pixel in 32 bits with red above green above blue and the top
                    // byte unused: (1, 2, 3) becomes 0x010203.
                    data[y * stride + x] = (p.r << 16) | (p.g << 8) | p.b;
                }
            // Cairo has to be told that the pixels were written behind its back before it draws
            // from the surface.
            cairo_surface_mark_dirty(s);
            it->second = s;
            return s;
        };
        const double visible = 568 - 64;
        // With 250 rows this is 20000 + 44 - 504 = 19540, so the loop draws 978 frames, at offsets
        // from -9 to 19531.
        const double end = rows * kRowHeight + 44 - visible;
        const auto start = std::chrono::steady_clock::now();
        int frames = 0;
        for (double offset = -9; offset <= end; offset += kStep, ++frames) {
            // Saved and restored around each frame, or the scale of 2 would pile up from frame to
            // frame.
            cairo_save(cr);
            cairo_scale(cr, 2, 2);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            // Only rows that can show are drawn: offset 171 gives rows 2 to 8. The limits matter
            // at the ends, where offset -9 still starts at row 0 and offset 19531 would otherwise
            // reach row 250.
            const int first = std::max(0, static_cast<int>(offset / kRowHeight));
            const int last = std::min(rows - 1, static_cast<int>((offset + visible) / kRowHeight));
            for (int row = first; row <= last; ++row)
                for (int c = 0; c < kColumns && row * kColumns + c < kPictures; ++c) {
                    cairo_save(cr);
                    // Leaves a 1-point margin in each 80-point cell. Row 0 at offset -9 lands at y
                    // = 74.
                    cairo_translate(cr, 1 + c * 80, 64 + row * kRowHeight + 1 - offset);
                    // Undoes the frame's scale of 2, so the 156-pixel thumbnail is painted pixel
                    // for pixel and covers 78 points.
                    cairo_scale(cr, 0.5, 0.5);
                    cairo_set_source_surface(cr, thumbnail(row * kColumns + c), 0, 0);
                    cairo_paint(cr);
                    cairo_restore(cr);
                }
            cairo_restore(cr);
            cairo_surface_flush(target);
        }
        const double elapsed = seconds(start);
        state.SetIterationTime(elapsed);
        state.counters["fps"] = frames / elapsed;
        state.counters["frames"] = frames;
        // One entry is one decode. A step is shorter than a row, so no row is skipped and this
        // ends at 1,000.
        state.counters["decodes"] = static_cast<double>(thumbs.size());
        for (auto& [i, s] : thumbs)
            cairo_surface_destroy(s);
        cairo_destroy(cr);
        cairo_surface_destroy(target);
    }
}
BENCHMARK(BM_DirectCairoGridPass)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
