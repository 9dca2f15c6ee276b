// The web image loader's two-tier cache: decoded images in memory (cost in
// points times scale, bounded by a cost limit) and the encoded bytes on disk,
// one file per key named by the key's MD5, in a folder of the caches
// directory. Disk work runs in order on one serial queue; asynchronous
// results reach the main queue.
//
// The disk tier is cleaned by age, and by size when a limit is set, when the
// application terminates or enters the background; the memory tier empties
// on the memory warning (the memory cache does that itself).
//
// Files are written to a temporary file and renamed over the target, so a
// reader never sees half a file. A store without data writes PNG for an
// image with transparency, JPEG (quality 1.0) otherwise, and nothing for an
// animation, which a single frame would not keep. Cleaning on entering the
// background holds a background task until the cleaning is queued.
#pragma once

#include "foundation/Cache.h"
#include "foundation/Object.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::gfx {
class Image;
}
namespace tov::dispatch {
class Operation;
class Queue;
} // namespace tov::dispatch

namespace tov {

// Where an image was found.
enum class WebImageCacheType { None = 0, Disk = 1, Memory = 2 };

class WebImageCache : public fd::Object {
    struct Token {};

public:
    using QueryDone = std::function<void(const fd::Ref<gfx::Image>&, WebImageCacheType)>;
    using CalculateSizeBlock = std::function<void(std::size_t fileCount, std::uint64_t totalSize)>;

    static constexpr std::string_view kFolderPrefix = "com.quillmoss.WebImageCache.";
    static constexpr std::string_view kIOQueueLabel = "com.quillmoss.WebImageCache";
    static constexpr int kDefaultMaxCacheAge = 604800; // one week
    // About 64 MB of pixels at scale 2.
    static constexpr std::size_t kDefaultMemoryCostLimit = std::size_t{8} << 20;

    // The one shared cache (namespace "default"), made on first use.
    static const fd::Ref<WebImageCache>& sharedImageCache();
    // A cache of the namespace, observing the life-cycle notifications.
    static fd::Ref<WebImageCache> initWithNamespace(std::string_view ns = "default");

    WebImageCache(Token, std::string_view ns);
    ~WebImageCache() override;

    // Nothing unless both image and key are given. The memory tier takes the
    // image at once; with `toDisk`, the data (or the image's encoding, see
    // above) is written on the I/O queue.
    void storeImage(const fd::Ref<gfx::Image>& image, std::span<const std::uint8_t> imageData, std::string_view key,
                    bool toDisk);
    void storeImage(const fd::Ref<gfx::Image>& image, std::string_view key, bool toDisk = true);

    fd::Ref<gfx::Image> imageFromMemoryCacheForKey(std::string_view key) const;
    // The memory image, else the disk image (then kept in memory); reads on the caller's thread.
    fd::Ref<gfx::Image> imageFromDiskCacheForKey(std::string_view key);
    // Without a done block nothing happens; without a key done(nothing, None)
    // runs at once; a memory hit runs done(image, Memory) at once, on the
    // caller's thread. Otherwise the disk is read on the I/O queue and done
    // runs on the main queue with (image or nothing, Disk), unless the
    // returned operation was cancelled first. The operation only cancels.
    fd::Ref<dispatch::Operation> queryDiskCacheForKey(std::string_view key, QueryDone done);

    void removeImageForKey(std::string_view key, bool fromDisk = true);
    void clearMemory();
    // Removes the disk folder and makes it again, on the I/O queue.
    void clearDisk();
    // On the I/O queue: deletes files last modified no later than maxCacheAge
    // ago; then, over a set maxCacheSize, the oldest files until the total is
    // below half of it. Only the disk folder; read-only folders stay.
    void cleanDisk();
    void backgroundCleanDisk();

    // Total bytes and number of files in the disk folder, on the caller's thread.
    std::uint64_t getSize() const;
    std::size_t getDiskCount() const;
    // The same counted on the I/O queue, reported on the main queue.
    void calculateSizeWithCompletionBlock(CalculateSizeBlock block);

    // A folder searched, read-only, after the disk folder; added once.
    void addReadOnlyCachePath(const std::filesystem::path& path);
    // Lower-case hexadecimal MD5 of the key's UTF-8 bytes: always one path component.
    static std::string cachedFileNameForKey(std::string_view key);
    static std::filesystem::path cachePathForKey(std::string_view key, const std::filesystem::path& folder);
    std::filesystem::path defaultCachePathForKey(std::string_view key) const;

    int maxCacheAge() const { return maxCacheAge_.load(); }
    void setMaxCacheAge(int seconds) { maxCacheAge_.store(seconds); }
    std::uint64_t maxCacheSize() const { return maxCacheSize_.load(); }
    void setMaxCacheSize(std::uint64_t bytes) { maxCacheSize_.store(bytes); }
    fd::Cache& memCache() { return memCache_; }
    const std::filesystem::path& diskCachePath() const { return diskCachePath_; }
    std::vector<std::filesystem::path> customPaths() const;
    const fd::Ref<dispatch::Queue>& ioQueue() const { return ioQueue_; }

    std::string className() const override { return "WebImageCache"; }

private:
    void observeLifeCycle();
    void keepInMemory(const fd::Ref<gfx::Image>& image, std::string_view key);
    fd::Ref<gfx::Image> diskImageForKey(std::string_view key) const;
    void cleanDiskNow() const;

    fd::Cache memCache_;
    std::filesystem::path diskCachePath_;
    fd::Ref<dispatch::Queue> ioQueue_;
    std::atomic<int> maxCacheAge_{kDefaultMaxCacheAge};
    std::atomic<std::uint64_t> maxCacheSize_{0};
    mutable std::mutex pathsMutex_;
    std::vector<std::filesystem::path> customPaths_;
};

} // namespace tov
