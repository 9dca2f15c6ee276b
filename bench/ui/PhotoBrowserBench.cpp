// The photo browser paging through 200 pictures (1024 x 768 JPEG made by
// our own encoder, kept in the file cache on disk and loaded through the
// browser's file-cache loader) on the virtual clock:
// each page turn is an animated scroll drawn at 60 frames per program
// second, every frame composited at 640 x 1136; the pictures load through
// that loader (disk read and decode on worker queues, waited for at each
// frame). Reported: frames per second of real time, and the
// most decoded pictures held at once, from the browser's pages and photos
// and from the process's resident memory above what it was before paging.
#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "graphics/Image.h"
#include "storage/QMFileCache.h"
#include "ui/PhotoBrowser.h"
#include "ui/PhotoImageLoader.h"
#include "uikit/Display.h"
#include "uikit/UIApplication.h"
#include "uikit/UIWindow.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace {

using namespace tov;

constexpr int kPictures = 200;
constexpr int kFramesPerTurn = 20; // the 0.3 s scroll and a little rest, at 60 per second
constexpr double kPictureBytes = 1024.0 * 768 * 4;

std::string pictureURL(int i)
{
    return "http://pictures.bench/" + std::to_string(i) + ".jpg";
}

// A picture with some detail, so that it does not compress to nothing.
std::vector<std::uint8_t> makeJpeg(int i)
{
    gfx::Bitmap bitmap(1024, 768);
    for (std::uint32_t y = 0; y < 768; ++y)
        for (std::uint32_t x = 0; x < 1024; ++x)
            bitmap.setPixel(x, y,
                            {static_cast<std::uint8_t>(x / 4 + i), static_cast<std::uint8_t>(y / 3 + 2 * i),
                             static_cast<std::uint8_t>((x ^ y) + 7 * i), 255});
    return gfx::Image::withBitmap(std::move(bitmap))->jpegData(0.8).value();
}

double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The distinct decoded full-size pictures the browser holds now.
std::size_t picturesHeld(const PhotoBrowser& browser)
{
    std::set<const gfx::Image*> held;
    for (const auto& photo : browser.photos())
        if (photo->image())
            held.insert(photo->image().get());
    for (const auto* pages : {&browser.visiblePhotoViews(), &browser.reusablePhotoViews()})
        for (const auto& page : *pages)
            if (page->imageView().image())
                held.insert(page->imageView().image().get());
    return held.size();
}

void BM_PhotoBrowserPaging(benchmark::State& state)
{
    char home[] = "/tmp/tov-photobench-XXXXXX";
    if (!mkdtemp(home)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("TOV_HOME", home, 1);
    dispatch::VirtualClock clock;
    auto cache = QMFileCache::shareCache();
    for (int i = 0; i < kPictures; ++i)
        cache->storeFileToDisk(fd::Value::data(makeJpeg(i)), pictureURL(i));

    // The pictures were put in the file cache: the browser loads through it.
    PhotoImageLoader::setShared(PhotoImageLoader::fileCache());
    auto window = fd::make<ui::UIWindow>();
    window->setRootViewController(fd::make<ui::UIViewController>());
    window->makeKeyAndVisible();
    dispatch::drain();

    for (auto _ : state) {
        std::vector<fd::Ref<BrowserPhoto>> photos;
        for (int i = 0; i < kPictures; ++i) {
            auto photo = fd::make<BrowserPhoto>();
            photo->setUrl(pictureURL(i));
            photos.push_back(photo);
        }
        auto browser = fd::make<PhotoBrowser>();
        browser->setPhotos(photos);
        browser->show();
        dispatch::drain();
        ui::Display::shared().frame();
        const double baseline = residentBytes();
        double peakResident = baseline;
        std::size_t peakHeld = 0, frames = 0, loaded = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int page = 1; page < kPictures; ++page) {
            browser->photoScrollView()->setContentOffset({320.0 * page, 0}, true);
            for (int f = 0; f < kFramesPerTurn; ++f) {
                clock.advance(1.0 / 60);
                dispatch::drain();
                ui::Display::shared().frame();
                ++frames;
                peakHeld = std::max(peakHeld, picturesHeld(*browser));
                if (f % 5 == 4)
                    peakResident = std::max(peakResident, residentBytes());
            }
            loaded += photos[static_cast<std::size_t>(page)]->image() ? 1 : 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["fps"] = static_cast<double>(frames) / seconds;
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["pages_loaded"] = static_cast<double>(loaded);
        state.counters["held_peak"] = static_cast<double>(peakHeld);
        state.counters["rss_peak_pictures"] = (peakResident - baseline) / kPictureBytes;
        browser->view().removeFromSuperview();
        browser->removeFromParentViewController();
        dispatch::drain();
    }
    window->setHidden(true);
    std::filesystem::remove_all(home);
}

BENCHMARK(BM_PhotoBrowserPaging)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
