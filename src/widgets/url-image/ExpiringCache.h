// A key-to-file disk cache whose entries expire: each key's bytes in a file
// of the cache folder (Caches/<process>/ExpiringCache), each key's expiry
// date in one index ("ExpiringCache.plist") written whole and atomically,
// 0.3 s after the last change. Files are written and deleted on the cache's
// own queue, so a read right after a store may still answer nothing.
//
// A file is named by the SHA-256 of its key, never by the key itself: a key
// such as "../x" stays inside the folder, and no key can land on the index.
// The folder is taken from the environment when an instance is made.
#pragma once

#include "foundation/Date.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class OperationQueue;
class Timer;
} // namespace tov::dispatch
namespace tov::gfx {
class Image;
}

namespace tov {

class ExpiringCache : public fd::Object {
public:
    static constexpr const char* kIndexFileName = "ExpiringCache.plist";
    static constexpr double kSaveDelay = 0.3;

    // The shared cache (expiry one day by default), made on first call.
    static const fd::Ref<ExpiringCache>& currentCache();
    // Caches/<process name>/ExpiringCache under the current environment.
    static std::filesystem::path cacheDirectory();

    // Loads the index, makes the folder and deletes the files of expired
    // entries (their keys stay in the index and answer as expired).
    ExpiringCache();
    ~ExpiringCache() override;

    double defaultTimeoutInterval() const;
    void setDefaultTimeoutInterval(double seconds);

    bool hasCacheForKey(std::string_view key) const;
    std::optional<std::vector<std::uint8_t>> dataForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Nil when missing or not a property list.
    fd::Value plistForKey(std::string_view key) const;
    // Read from the key's file without the index: an expired file that is
    // not purged yet still answers.
    fd::Ref<gfx::Image> imageForKey(std::string_view key) const;

    void setData(std::span<const std::uint8_t> data, std::string_view key);
    void setData(std::span<const std::uint8_t> data, std::string_view key, double timeoutInterval);
    void setString(std::string_view text, std::string_view key);
    void setString(std::string_view text, std::string_view key, double timeoutInterval);
    void setImage(const gfx::Image& image, std::string_view key);
    void setImage(const gfx::Image& image, std::string_view key, double timeoutInterval);
    void setPlist(const fd::Value& plist, std::string_view key);
    void setPlist(const fd::Value& plist, std::string_view key, double timeoutInterval);
    // Copies the file in now, on the calling thread; copy errors are ignored.
    void copyFilePath(const std::filesystem::path& source, std::string_view key);
    void copyFilePath(const std::filesystem::path& source, std::string_view key, double timeoutInterval);

    // Removes the entry and saves the index at once.
    void removeCacheForKey(std::string_view key);
    void clearCache();

    // The file that holds the key's bytes.
    std::filesystem::path pathForKey(std::string_view key) const;
    // Writes the index now.
    void saveCacheDictionary();

private:
    static bool refusesKey(std::string_view key) { return key == kIndexFileName; }
    bool isLive(std::string_view key) const;
    void setExpiry(std::string_view key, double timeoutInterval);
    void removeItemFromCache(const std::string& key);
    void performDiskWriteOperation(std::function<void()> operation);
    void saveAfterDelay();

    std::filesystem::path directory_;
    fd::Ref<dispatch::OperationQueue> diskOperationQueue_;
    mutable std::mutex lock_;
    std::map<std::string, fd::Date, std::less<>> cacheDictionary_;
    double defaultTimeoutInterval_ = 0;
    fd::Ref<dispatch::Timer> pendingSave_; // main thread only
};

} // namespace tov
