// The named-picture registry.
#include "uikit/NamedImages.h"

#include "device/Device.h"
#include "foundation/Cache.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "uikit/PictureTable.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace tov::ui {

namespace {

// 16 MiB, counted in pixel bytes: a picture of 100 by 100 points at scale 3 costs 300 * 300 * 4 =
// 360,000 bytes, so about 46 of them fit.
constexpr std::size_t kDefaultCostLimit = 16u << 20;

struct Registry {
    Registry()
    {
        // Table names are stored as they stand, while lookups use the stem, so an entry has to be
        // named without ".png". Of two entries with one name, the first is kept.
        for (const PictureEntry& entry : pictureTable())
            drawings.emplace(entry.name, entry.draw);
    }

    // Guards drawings and missing. The count is atomic, and the cache is used without this lock.
    std::mutex mutex;
    std::unordered_map<std::string, NamedImages::Drawing> drawings;
    std::vector<std::string> missing;
    std::atomic<std::uint64_t> made{0};
    fd::Ref<fd::Cache> cache = [] {
        auto cache = fd::make<fd::Cache>();
        cache->setName("named images");
        cache->setTotalCostLimit(kDefaultCostLimit);
        return cache;
    }();
};

// Lives for the whole process: pictures are asked for until the end.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// "name.png" and "name" are one resource.
std::string resourceStem(std::string_view name)
{
    std::string stem(name);
    // The ending is matched in lower case only, and the name ".png" by itself is left whole.
    if (stem.size() > 4 && stem.ends_with(".png"))
        stem.resize(stem.size() - 4);
    return stem;
}

fd::Ref<gfx::Image> readResource(const std::string& stem, double scale)
{
    auto read = [](const std::filesystem::path& path, double at) -> fd::Ref<gfx::Image> {
        auto bytes = fd::readFile(path);
        if (!bytes)
            return nullptr;
        auto image =
            gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), at);
        return image ? std::move(image).value() : nullptr;
    };
    // Scale 3 also takes the "@2x" file, marked as scale 2, so a file 60 pixels wide is 30 points
    // wide. The plain file is used when no "@2x" file is found. The first file found decides: if
    // it cannot be read or decoded, the result is null.
    if (scale >= 2) {
        if (auto doubled = fd::resourcePath(stem + "@2x", "png"))
            return read(*doubled, 2);
    }
    if (auto path = fd::resourcePath(stem, "png"))
        return read(*path, 1);
    return nullptr;
}

std::size_t pixelBytes(const gfx::Image& image)
{
    const gfx::Size s = image.size();
    return static_cast<std::size_t>(s.width * image.scale() * s.height * image.scale() * 4);
}

} // namespace

void NamedImages::registerDrawing(std::string name, Drawing drawing)
{
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.drawings[resourceStem(name)] = std::move(drawing);
    }
    // Pictures drawn before under the name go.
    r.cache->removeAllObjects();
}

fd::Ref<gfx::Image> NamedImages::named(std::string_view name)
{
    Registry& r = registry();
    const std::string stem = resourceStem(name);
    Drawing drawing;
    {
        std::lock_guard lock(r.mutex);
        // The drawing is copied under the lock and run after it is released, so it may itself ask
        // for a named picture without a deadlock.
        if (auto it = r.drawings.find(stem); it != r.drawings.end())
            drawing = it->second;
    }
    const double scale = device::Device::settings().screenScale;
    // A picture is one per scale, and a resource one per resources folder.
    std::string key = stem + '\n' + std::to_string(scale);
    // At scale 2, a drawing called "icon" has the key "icon", a line break and "2.000000". A
    // resource adds its folder, so changing folders does not bring back a picture from the old
    // one.
    if (!drawing)
        key += '\n' + fd::resourcesDirectory().string();
    if (auto cached = r.cache->objectForKey(key).objectAs<gfx::Image>())
        return cached;
    // A registered drawing wins over a resource file of the same name. Two threads that both miss
    // the cache may each make the picture, and both are counted.
    fd::Ref<gfx::Image> image = drawing ? drawing(scale) : readResource(stem, scale);
    if (!image) {
        std::lock_guard lock(r.mutex);
        // Each missing name is logged once. The failure is not cached, so the next call looks for
        // the picture again.
        if (std::find(r.missing.begin(), r.missing.end(), stem) == r.missing.end()) {
            r.missing.push_back(stem);
            fd::logError("no picture named \"%s\"", stem.c_str());
        }
        return nullptr;
    }
    ++r.made;
    r.cache->setObject(fd::Value(fd::Ref<fd::Object>(image)), key, pixelBytes(*image));
    return image;
}

std::vector<std::string> NamedImages::missingNames()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.missing;
}

void NamedImages::setCostLimit(std::size_t bytes)
{
    registry().cache->setTotalCostLimit(bytes);
}

// Counts pictures made, not cache hits; emptying the cache does not lower it.
std::uint64_t NamedImages::madeCount()
{
    return registry().made;
}

// Registered drawings and the list of missing names stay, and pictures still referenced elsewhere
// live on.
void NamedImages::removeAll()
{
    registry().cache->removeAllObjects();
}

} // namespace tov::ui
