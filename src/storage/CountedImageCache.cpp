/*
 * Keeps image bytes under a name in two tiers, a bounded map in memory and one file per name in a
 * folder. A put fills both; a get tries memory, then the file, and copies a file's bytes back into
 * memory. One mutex guards the map, the key order and the last status, and the private helpers
 * expect their caller to hold it.
 */
#include "storage/CountedImageCache.h"

#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "storage/PathComponent.h"

namespace tov {

namespace {

// The folder for a path: inside the temporary folder, or nothing.
std::optional<std::filesystem::path> folderFor(std::string_view path)
{
    const auto temporary = fd::temporaryDirectory();
    if (temporary.empty())
        return std::nullopt;
    const std::filesystem::path given(path);
    if (!given.is_absolute())
        return isSinglePathComponent(path) ? std::optional(temporary / given) : std::nullopt;
    // Normalised before the comparison, so that ".." steps count: with a temporary folder /tmp,
    // "/tmp/../etc" becomes "/etc" and is refused. The temporary folder itself is refused as well,
    // since clear() would otherwise remove other files in it.
    const auto normal = given.lexically_normal();
    const auto inside = normal.lexically_relative(temporary);
    if (inside.empty() || *inside.begin() == ".." || inside == ".")
        return std::nullopt;
    return normal;
}

} // namespace

fd::Ref<CountedImageCache> CountedImageCache::init()
{
    return initWithCachePath("CountedImageCache", 50);
}

// The folder is checked and made before the object exists, so a null result is the one sign of
// failure.
fd::Ref<CountedImageCache> CountedImageCache::initWithCachePath(std::string_view path, int maxMemoryCacheNumber)
{
    auto folder = folderFor(path);
    if (!folder || !fd::createDirectories(*folder))
        return nullptr;
    return fd::make<CountedImageCache>(Token{}, std::move(*folder), maxMemoryCacheNumber);
}

CountedImageCache::CountedImageCache(Token, std::filesystem::path folder, int maxMemoryCacheNumber)
    : folder_(std::move(folder)), limit_(maxMemoryCacheNumber)
{
    // One more than the limit, because remember() adds a key before trim() takes one out.
    memoryCacheKeys_.reserve(static_cast<std::size_t>(std::max(limit_, 0)) + 1);
}

int CountedImageCache::lastCacheKitStatus() const
{
    std::lock_guard lock(mutex_);
    return lastCacheKitStatus_;
}

std::vector<std::string> CountedImageCache::memoryCacheKeys() const
{
    std::lock_guard lock(mutex_);
    return memoryCacheKeys_;
}

void CountedImageCache::remember(std::string_view name, const fd::Value& data)
{
    memoryCache_.insert_or_assign(std::string(name), data);
    memoryCacheKeys_.emplace_back(name);
    trim();
}

// The caller holds mutex_, which cannot be locked twice. With a limit of 2, a third name drops the
// first. A negative limit counts as 0, and then a new entry leaves memory at once and is read from
// its file.
void CountedImageCache::trim()
{
    if (memoryCache_.size() <= static_cast<std::size_t>(std::max(limit_, 0)) || memoryCacheKeys_.empty())
        return;
    memoryCache_.erase(memoryCacheKeys_.front());
    memoryCacheKeys_.erase(memoryCacheKeys_.begin());
}

void CountedImageCache::checkCacheSize()
{
    std::lock_guard lock(mutex_);
    trim();
}

void CountedImageCache::putImage(const fd::Value& data, std::string_view name)
{
    if (!data.isData() || !isSinglePathComponent(name))
        return;
    {
        // The lock covers the memory step only, so the file write does not hold up other callers.
        // The write's result is ignored.
        std::lock_guard lock(mutex_);
        remember(name, data);
    }
    (void)fd::writeFileAtomically(folder_ / std::string(name), data.bytes());
}

fd::Value CountedImageCache::getImage(std::string_view name)
{
    std::lock_guard lock(mutex_);
    if (auto found = memoryCache_.find(name); found != memoryCache_.end()) {
        lastCacheKitStatus_ = MemoryHit;
        return found->second;
    }
    if (isSinglePathComponent(name)) {
        if (auto bytes = fd::readFile(folder_ / std::string(name))) {
            auto data = fd::Value::data(*bytes);
            remember(name, data);
            lastCacheKitStatus_ = DiskHit;
            return data;
        }
    }
    lastCacheKitStatus_ = Miss;
    return {};
}

void CountedImageCache::clear()
{
    std::lock_guard lock(mutex_);
    memoryCache_.clear();
    memoryCacheKeys_.clear();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored))
        std::filesystem::remove(entry.path(), ignored);
}

std::optional<std::string> CountedImageCache::parseUrlForCacheName(const std::optional<std::string>& url)
{
    if (!url)
        return std::nullopt;
    std::string name = fd::text::replaceOccurrences(*url, "http://", "");
    name = fd::text::replaceOccurrences(name, "://", "-");
    name = fd::text::replaceOccurrences(name, "/", "-");
    return name + ".png";
}

} // namespace tov
