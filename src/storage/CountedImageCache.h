// A small cache of image bytes by name: a memory tier that keeps at most a
// number of entries (the oldest name out first) over a folder inside the
// temporary folder. Names are single path components; others are refused.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class CountedImageCache : public fd::Object {
    struct Token {};

public:
    enum Status : int { Miss = 0, MemoryHit = 1, DiskHit = 2 };

    // "CountedImageCache" with 50 entries in memory.
    static fd::Ref<CountedImageCache> init();
    // A path inside the temporary folder, or a name taken inside it; nothing
    // for an empty name, a path leading elsewhere, or a folder that cannot be made.
    static fd::Ref<CountedImageCache> initWithCachePath(std::string_view path, int maxMemoryCacheNumber);
    CountedImageCache(Token, std::filesystem::path folder, int maxMemoryCacheNumber);

    // Keeps the bytes in memory and writes them to the folder; nil data does nothing.
    void putImage(const fd::Value& data, std::string_view name);
    // The bytes from memory, else from the folder (then kept in memory); nil when neither has them.
    fd::Value getImage(std::string_view name);
    // Empties the memory and removes the files the folder holds.
    void clear();
    // Drops the oldest name (and its bytes) when memory holds more than the limit; one per call.
    void checkCacheSize();
    // "http://a.example/x/y" -> "a.example-x-y.png"; nothing for nothing.
    static std::optional<std::string> parseUrlForCacheName(const std::optional<std::string>& url);

    const std::filesystem::path& cachePath() const { return folder_; }
    int maxMemoryCacheNumber() const { return limit_; }
    int lastCacheKitStatus() const;
    std::vector<std::string> memoryCacheKeys() const;
    std::string className() const override { return "CountedImageCache"; }

private:
    void remember(std::string_view name, const fd::Value& data);
    void trim();

    mutable std::mutex mutex_;
    const std::filesystem::path folder_;
    const int limit_;
    std::map<std::string, fd::Value, std::less<>> memoryCache_;
    std::vector<std::string> memoryCacheKeys_;
    int lastCacheKitStatus_ = Miss;
};

} // namespace tov
