// The shared cache of whole files (chat pictures, voice recordings) in the
// documents folder "QMFileCache", indexed by rows of the shared mapper, with
// a memory tier. Entries are addressed by a key: a remote URL, or a local key
// "fileCache-<id>" handed out for data that has no URL yet. The file name and
// the index key are both the key's FileCacheKey.
//
// Files are written atomically (a temporary file renamed over the target).
// The memory tier never serves bytes older than the disk: writes through the
// cache replace or drop the memory copy, and removals drop it. It is bounded
// by count and bytes (oldest out first) and empties on the memory warning;
// the disk tier stays the truth.
// The cache follows the documents folder: when that folder moves (a new
// TOV_HOME), the cache works there and its memory tier starts empty.
#pragma once

#include "foundation/Cache.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tov::gfx {
class Image;
}

namespace tov {

class VORDBHelper;
class QMFileCacheData;

class QMFileCache : public fd::Object {
    struct Token {};

public:
    static fd::Ref<QMFileCache> shareCache();
    static constexpr std::size_t kMemoryByteLimit = 0x500000;
    static constexpr std::size_t kMemoryCountLimit = 256;

    explicit QMFileCache(Token);

    // documents/QMFileCache, created when missing.
    std::filesystem::path cacheFilePath();

    // Stores data under a new local key; the key, or nullopt on failure.
    std::optional<std::string> storeFile(const fd::Value& data);
    std::optional<std::string> storeFileToDisk(const fd::Value& data);
    // Stores data under the key (a URL); false for a blank or null-like key or a failure.
    bool storeFile(const fd::Value& data, std::string_view url);
    bool storeFileToDisk(const fd::Value& data, std::string_view url);
    // Adds the object under the key when the memory tier has none there.
    bool storeFileToMemory(const fd::Value& object, std::string_view key);
    // A decoded image costs its pixel bytes, which only the caller knows.
    bool storeImageToMemory(const fd::Value& image, std::string_view key, std::size_t cost);

    fd::Value getDataFromMemory(std::string_view key);
    fd::Value getImageFromMemory(std::string_view key);
    // The file's bytes as data, nil when there is no entry; an entry whose
    // file is gone is removed.
    fd::Value getDataFromDisk(std::string_view key);
    // The memory object, else the disk data.
    fd::Value getDataFromCache(std::string_view key);
    // The disk data decoded (a GIF animated), null when there is none or it
    // does not decode. These two are defined with the image caches
    // (tov_storage_images), which decode.
    fd::Ref<gfx::Image> getImageFromDisk(std::string_view key);
    // A stored image as it is, else the cached data decoded; null when nothing.
    fd::Ref<gfx::Image> getImageFromCache(std::string_view key);
    // Whether the entry and its file exist; an entry whose file is gone is removed.
    bool fileCached(std::string_view key);
    void unStoreDataForKey(std::string_view key);
    // Re-keys an entry: afterwards its file is found under the new key only.
    void forwardDataFromKey(std::string_view oldKey, std::string_view newKey);
    std::optional<std::string> filePathForKey(std::string_view key);

    std::string className() const override { return "QMFileCache"; }

private:
    // The shared mapper, with the index table made in its current file.
    fd::Ref<VORDBHelper> mapper();
    fd::Ref<QMFileCacheData> rowForKey(std::string_view key);
    std::optional<std::string> storeNew(const fd::Value& data, const std::optional<std::string>& url, bool toMemory);
    bool storeForUrl(const fd::Value& data, std::string_view url, bool toMemory);
    void setMemory(std::string_view key, const fd::Value& object);
    bool storeToMemory(const fd::Value& object, std::string_view key, std::size_t cost);
    void dropMemory(std::string_view key);

    std::mutex mutex_;
    fd::Cache memoryCache_;
    std::filesystem::path folder_;
    std::string indexedDatabase_;
};

} // namespace tov
