// Fuzzes key and namespace text to cache paths: a key's file is always one
// name directly inside the cache's folder, and the folder directly inside the
// caches directory. Input: a namespace, a NUL byte, then the key.
#include "http/webimage/WebImageCache.h"

#include "foundation/Paths.h"

#include <cstdlib>
#include <string_view>

using namespace tov;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The caches directory of a throwaway home.
    char home[] = "/tmp/webimage-fuzz-XXXXXX";
    require(::mkdtemp(home) != nullptr);
    ::setenv("TOV_HOME", home, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const auto split = input.find('\0');
    const std::string_view ns = input.substr(0, split);
    const std::string_view key = split == std::string_view::npos ? input : input.substr(split + 1);

    const std::string name = WebImageCache::cachedFileNameForKey(key);
    require(name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos);

    static const auto shared = WebImageCache::initWithNamespace("fuzz");
    require(shared->defaultCachePathForKey(key).parent_path() == shared->diskCachePath());
    require(WebImageCache::cachePathForKey(key, "/some/folder").parent_path() == "/some/folder");

    const auto cache = WebImageCache::initWithNamespace(ns);
    const std::filesystem::path folder = cache->diskCachePath();
    require(folder.parent_path() == fd::cachesDirectory());
    require(folder.filename() != "." && folder.filename() != "..");
    require(folder.filename().string().starts_with(WebImageCache::kFolderPrefix));
    return 0;
}
