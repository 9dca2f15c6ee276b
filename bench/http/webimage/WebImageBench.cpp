// Bytes to a display-ready image: a 1024 x 768 JPEG and PNG and a 30-frame
// GIF decoded and force-decoded through the web image helpers, beside
// libjpeg-turbo, libpng and giflib called directly (with a plain compositing
// loop for the GIF and a premultiplying pass for the stills). Prints each
// pair's ratio (library time / our time; 1.0 is parity) after the run
// (run with --benchmark_repetitions=N for steadier figures), the
// peak bytes allocated per decode, and the memory cache's hit latency.
#include "platform/graphics/ImageFixtures.h"

#include "graphics/Image.h"
#include "http/webimage/WebImageCache.h"
#include "http/webimage/WebImageDecoding.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>

using namespace tov;
using gfx::test::Bytes;

// Allocation accounting for the peak-bytes figures (operator new only; the
// codec libraries' own mallocs are the same on both sides).
namespace {
// Bytes now held through operator new, counted as requested, without the 16-byte header. Atomic
// because the replaced operators serve every thread of the program.
std::atomic<std::size_t> gLive{0};
// Highest gLive seen since runDecode last set it back to its starting level.
std::atomic<std::size_t> gPeak{0};

void noteAllocation(std::size_t bytes)
{
    // fetch_add returns the total before this allocation, so the size is added again to get the
    // total that includes it.
    const std::size_t live = gLive.fetch_add(bytes) + bytes;
    std::size_t peak = gPeak.load();
    // A failed exchange reloads peak, so the loop ends either when this total is stored or when
    // another thread has recorded a higher one. With peak 100 and live 150, a rival storing 200
    // first makes the exchange fail, and 150 > 200 then stops the loop.
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {}
}
} // namespace

// Replaces the global operator, so standard containers and the default array form are counted too.
// The header takes 16 bytes, more than the size needs, to keep the returned pointer on a 16-byte
// boundary whenever malloc's block is on one.
void* operator new(std::size_t bytes)
{
    // A header keeps the size for the matching delete.
    auto* block = static_cast<std::size_t*>(std::malloc(bytes + 16));
    if (!block)
        throw std::bad_alloc();
    *block = bytes;
    noteAllocation(bytes);
    return reinterpret_cast<char*>(block) + 16;
}

void operator delete(void* p) noexcept
{
    // Deleting null is legal, and there is no header in front of it to read.
    if (!p)
        return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - 16);
    // The peak is left alone, since a release can only lower the live total.
    gLive.fetch_sub(*block);
    std::free(block);
}

// The size argument is ignored in favour of the header's figure, so both forms take off exactly
// what operator new added.
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kGifFrames = 30;

// Encoded once, on the first call. runDecode receives the finished bytes, so the encoding is
// neither timed nor counted in the peak.
const Bytes& jpegInput()
{
    static const Bytes data = gfx::test::writeJpeg(gfx::test::textured(kWidth, kHeight), {.quality = 90});
    return data;
}

const Bytes& pngInput()
{
    static const Bytes data = [] {
        gfx::Bitmap b = gfx::test::textured(kWidth, kHeight);
        // Alpha runs from 128 to 255 along the diagonals: x + y = 127 gives 255 and x + y = 128
        // starts again at 128. Only one value in 128 is opaque, so nearly all pixels need real
        // premultiplying.
        for (std::uint32_t y = 0; y < b.height(); ++y)
            for (std::uint32_t x = 0; x < b.width(); ++x)
                b.row(y)[x * 4 + 3] = static_cast<std::uint8_t>(128 + (x + y) % 128);
        return gfx::test::writePng(b, {});
    }();
    return data;
}

// 30 frames over a 320 x 240 screen: each a moving 160 x 120 patch, some with
// a transparent index, with delays.
const Bytes& gifInput()
{
    static const Bytes data = [] {
        std::vector<std::uint8_t> palette;
        // The third component wraps in the cast: entry 40 gives 280, stored as 24.
        for (int i = 0; i < 256; ++i)
            palette.insert(palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                           static_cast<std::uint8_t>(i * 7)});
        std::vector<gfx::test::GifFrame> frames;
        for (int f = 0; f < kGifFrames; ++f) {
            // The first frame fills the whole screen, so the later patches have a picture beneath
            // them.
            const int w = f == 0 ? 320 : 160, h = f == 0 ? 240 : 120;
            gfx::test::GifFrame frame;
            // Left stays below 160 and top below 120, which keeps a 160 x 120 patch inside the 320
            // x 240 screen. Frame 29 lands at 145, 87.
            frame.left = f == 0 ? 0 : (f * 5) % 160;
            frame.top = f == 0 ? 0 : (f * 3) % 120;
            frame.width = w;
            frame.height = h;
            frame.indices.resize(static_cast<std::size_t>(w * h));
            for (int i = 0; i < w * h; ++i)
                frame.indices[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i % w + i / w + f * 11) % 256);
            frame.delayCentiseconds = 4;
            // Odd frames make index 0 transparent; -1 marks none. In frame 1 the index is 0 where
            // x + y = 245, since 245 + 11 = 256.
            frame.transparentIndex = f % 2 ? 0 : -1;
            frames.push_back(std::move(frame));
        }
        return gfx::test::writeGif(320, 240, palette, frames);
    }();
    return data;
}

// Multiplies colour by alpha in place, for RGBA bytes whose count is a multiple of four. Adding
// 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Opaque pixels are skipped
// because the formula would return them unchanged.
void premultiply(std::vector<std::uint8_t>& rgba)
{
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        if (a == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * a + 127) / 255);
    }
}

std::vector<std::uint8_t> libjpegDecode(const Bytes& data)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager goes in before jpeg_create_decompress, which may already report through
    // it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), data.size());
    jpeg_read_header(&cinfo, TRUE);
    // Set between the two calls on purpose: jpeg_read_header fills in a default colour space, and
    // jpeg_start_decompress fixes the choice. The output size used below is valid only after the
    // start.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    std::vector<std::uint8_t> rgba(std::size_t{cinfo.output_width} * cinfo.output_height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline advances as rows are read, so the row pointer is worked out afresh on
        // each pass.
        JSAMPROW row = rgba.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // The decoder fills alpha with 255, so this pass only scans the pixels and changes none.
    premultiply(rgba);
    return rgba;
}

std::vector<std::uint8_t> libpngDecode(const Bytes& data)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, data.data(), data.size());
    // The format must be chosen before PNG_IMAGE_SIZE, which depends on it. It asks for straight
    // alpha, hence the premultiplying afterwards.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is what premultiply walks over.
    png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
    premultiply(rgba);
    return rgba;
}

// Read position over borrowed bytes; both the reader and the data must outlive the open GIF
// handle.
struct GifReader {
    const Bytes* data;
    std::size_t offset = 0;
};

// Input callback for giflib. The count is cut to what is left, so with 10 bytes remaining a
// request for 256 copies 10 and returns 10, and at the end it returns 0.
int readGif(GifFileType* gif, GifByteType* out, int length)
{
    auto* reader = static_cast<GifReader*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(length), reader->data->size() - reader->offset);
    std::copy_n(reader->data->data() + reader->offset, n, out);
    reader->offset += n;
    return static_cast<int>(n);
}

// Every frame composited over the screen (transparent index skipped), each a
// full copy of the canvas: what an animation needs to show.
std::vector<std::vector<std::uint8_t>> giflibDecode(const Bytes& data)
{
    GifReader reader{&data};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readGif, &error);
    // Reads and decompresses all the frames at once; the loop below only composites them.
    DGifSlurp(gif);
    const auto width = static_cast<std::size_t>(gif->SWidth);
    std::vector<std::uint8_t> canvas(width * static_cast<std::size_t>(gif->SHeight) * 4, 0);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage& frame = gif->SavedImages[f];
        GraphicsControlBlock gcb{};
        // A frame with no transparent colour comes back as -1, which no raster index from 0 to 255
        // can equal, so all its pixels are drawn.
        DGifSavedExtensionToGCB(gif, f, &gcb);
        // A frame's own palette takes precedence over the screen's.
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        const GifImageDesc& d = frame.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int index = frame.RasterBits[y * d.Width + x];
                if (index == gcb.TransparentColor)
                    continue;
                // Shifts the patch by its offset on the screen: the first pixel of frame 1, at
                // left 5 and top 3, lands at byte (3 * 320 + 5) * 4 = 3860.
                std::uint8_t* p = canvas.data() + ((static_cast<std::size_t>(d.Top + y) * width) + d.Left + x) * 4;
                const GifColorType c = map->Colors[index];
                p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
            }
        }
        // The canvas is not cleared between frames, so each patch builds on the ones before. The
        // 30 copies take 320 * 240 * 4 bytes each, 9,216,000 together.
        frames.push_back(canvas);
    }
    DGifCloseFile(gif, &error);
    return frames;
}

// As the cache and the downloader do it: decode, scale for the key, force-decode.
fd::Ref<gfx::Image> throughHelpers(const Bytes& data)
{
    return wi_decodedImageWithData(data, "http://host/picture.jpg");
}

// Times one decode per iteration and keeps the largest rise of live bytes above the level at its
// start. A direct still decode needs at least 1024 * 768 * 4 = 3,145,728 for its pixels.
template <class Decode> void runDecode(benchmark::State& state, const Bytes& data, Decode decode)
{
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t base = gLive.load();
        // Without this reset a higher peak from earlier work would hide the one of this decode.
        gPeak.store(base);
        auto result = decode(data);
        benchmark::DoNotOptimize(result);
        peak = std::max(peak, gPeak.load() - base);
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    // Counts the compressed input, so the throughput shown is in file bytes, not pixels.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// RatioReporter builds this name from a prefix and the format, so renaming a benchmark of a pair
// drops its ratio.
void BM_Helpers_JPEG(benchmark::State& s)
{
    runDecode(s, jpegInput(), throughHelpers);
}
void BM_Library_JPEG(benchmark::State& s)
{
    runDecode(s, jpegInput(), libjpegDecode);
}
void BM_Helpers_PNG(benchmark::State& s)
{
    runDecode(s, pngInput(), throughHelpers);
}
void BM_Library_PNG(benchmark::State& s)
{
    runDecode(s, pngInput(), libpngDecode);
}
void BM_Helpers_GIF30(benchmark::State& s)
{
    runDecode(s, gifInput(), throughHelpers);
}
void BM_Library_GIF30(benchmark::State& s)
{
    runDecode(s, gifInput(), giflibDecode);
}
// Both halves of a pair need the same unit, because the ratio divides times already converted to
// it.
BENCHMARK(BM_Helpers_JPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_JPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Helpers_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Helpers_GIF30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_GIF30)->Unit(benchmark::kMillisecond);

// A memory hit as the image manager asks it: a query answered at once.
void BM_MemoryCacheHit(benchmark::State& state)
{
    auto cache = WebImageCache::initWithNamespace("bench");
    const auto image = gfx::Image::withBitmap(gfx::test::gradient(64, 64));
    // A thousand keys share one image, so the lookups vary while the picture stays the same.
    for (int i = 0; i < 1000; ++i)
        cache->storeImage(image, "http://host/image/" + std::to_string(i) + ".jpg", false);
    std::vector<double> latencies;
    // Room for more than the 200,000 fixed iterations, so the vector does not grow during the
    // loop.
    latencies.reserve(1 << 20);
    int i = 0;
    for (auto _ : state) {
        const std::string key = "http://host/image/" + std::to_string(i++ % 1000) + ".jpg";
        // The clock starts after the key is built, so the percentiles leave that cost out, while
        // the benchmark's own time includes it.
        const auto start = std::chrono::steady_clock::now();
        cache->queryDiskCacheForKey(
            key, [](const fd::Ref<gfx::Image>& found, WebImageCacheType) { benchmark::DoNotOptimize(found); });
        latencies.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    // Taken by position in the sorted samples: of 200,000, numbers 100,000 and 198,000.
    state.counters["p50_ns"] = latencies[latencies.size() / 2];
    state.counters["p99_ns"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(BM_MemoryCacheHit)->Iterations(200000);

// Keeps each benchmark's best CPU time over its repetitions (the machine is
// shared; the best run is the one least disturbed) and prints the pairs'
// ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as the mean, which must
            // not compete for the minimum.
            if (run.run_type != Run::RT_Iteration)
                continue;
            // The bare function name is the same for each repetition, so they share one entry;
            // emplace leaves an existing one untouched.
            auto [it, fresh] = times_.emplace(run.run_name.function_name, run.GetAdjustedCPUTime());
            if (!fresh)
                it->second = std::min(it->second, run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* format : {"JPEG", "PNG", "GIF30"}) {
            // A benchmark left out by a filter is inserted here as 0, and the check below then
            // skips its ratio. With 9 ms for the library and 10 ms for the helpers the line shows
            // 0.90x.
            const double ours = times_[std::string("BM_Helpers_") + format];
            const double library = times_[std::string("BM_Library_") + format];
            if (ours > 0 && library > 0)
                std::printf("ratio %-6s library/helpers = %.2fx (best CPU time of each; goal >= 0.9x)\n", format,
                            library / ours);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Passing our own reporter replaces the default console one, so RatioReporter calls its base
    // class to keep the usual table.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
