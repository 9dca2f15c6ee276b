// The web image cache's memory and disk tiers.
#include "http/webimage/WebImageCache.h"

#include "http/webimage/WebImageDecoding.h"

#include "device/BackgroundTasks.h"
#include "dispatch/Main.h"
#include "dispatch/Operation.h"
#include "dispatch/Queue.h"
#include "foundation/Date.h"
#include "foundation/FileUtil.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "graphics/Image.h"
#include "security/Digest.h"
#include "uikit/ApplicationNotifications.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace fs = std::filesystem;

namespace tov {

namespace {

// Keeps images under string keys in a memory cache and in a disk folder, and trims that folder by
// age and size. A store fills memory at once and queues the file write. A lookup tries memory,
// then the disk folder, then the read-only folders, and puts what it finds on disk back into
// memory. Writes, deletions and cleaning go through one serial queue, so they take effect in the
// order of the calls, and their jobs hold the cache or copies of what they need. The synchronous
// lookup and the two direct counts read the disk on the caller's thread instead.
struct CacheFile {
    fs::path path;
    double modified = 0;         // seconds since 1970
    std::uint64_t size = 0;      // bytes of content
    std::uint64_t allocated = 0; // bytes the file takes on disk
};

// The files below the folder; hidden names (a write in progress among them)
// are skipped, and so are folders.
std::vector<CacheFile> cacheFiles(const fs::path& folder)
{
    // A folder that does not exist sets ec at once and gives an empty list. An error on the way
    // ends the walk with the files found so far.
    std::vector<CacheFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.filename().string().starts_with(".")) {
            // Without this the next increment would descend into a hidden folder and list its
            // files.
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        // lstat does not follow symbolic links, so a link is not a regular file here and is
        // neither counted nor cleaned.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // st_blocks counts units of 512 bytes whatever the block size of the file system: a 1-byte
        // file that occupies one 4096-byte block has 8 of them, so size is 1 and allocated 4096.
        files.push_back({path, static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9,
                         static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_blocks) * 512});
    }
    return files;
}

std::uint64_t totalSize(const std::vector<CacheFile>& files)
{
    std::uint64_t total = 0;
    for (const CacheFile& file : files)
        total += file.size;
    return total;
}

// The cost of an image in the memory tier: points times scale.
std::size_t memoryCost(const gfx::Image& image)
{
    const gfx::Size size = image.size();
    // An image of 100 by 50 points at scale 2 costs 10000, though it has 20000 pixels. The cost
    // limit is in this unit, so both must change together.
    return static_cast<std::size_t>(size.height * size.width * image.scale());
}

// The bytes written for an image stored without data; nothing for an animation.
std::optional<std::vector<std::uint8_t>> encodedForDisk(const gfx::Image& image)
{
    // Checked before any encoding, so an animation stored without data stays in memory only.
    if (image.isAnimated())
        return std::nullopt;
    auto data = image.bitmap().hasTransparency() ? image.pngData() : image.jpegData(1.0);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

// A namespace becomes part of one folder name, never a path.
std::string folderNameForNamespace(std::string_view ns)
{
    std::string name(WebImageCache::kFolderPrefix);
    for (char c : ns)
        name += c == '/' || c == '\0' ? '_' : c;
    return name;
}

} // namespace

const fd::Ref<WebImageCache>& WebImageCache::sharedImageCache()
{
    static const fd::Ref<WebImageCache> shared = initWithNamespace("default");
    return shared;
}

fd::Ref<WebImageCache> WebImageCache::initWithNamespace(std::string_view ns)
{
    auto cache = fd::make<WebImageCache>(Token{}, ns);
    // Must follow construction: weak_from_this gives an empty reference until a shared pointer
    // owns the object.
    cache->observeLifeCycle();
    return cache;
}

WebImageCache::WebImageCache(Token, std::string_view ns)
    : diskCachePath_(fd::cachesDirectory() / folderNameForNamespace(ns)),
      ioQueue_(dispatch::Queue::serial(std::string(kIOQueueLabel)))
{
    memCache_.setName(folderNameForNamespace(ns));
    memCache_.setTotalCostLimit(kDefaultMemoryCostLimit);
}

WebImageCache::~WebImageCache()
{
    // The handlers capture a bare this, so their registrations must not outlive the cache.
    fd::NotificationCenter::defaultCenter().removeObservers(this);
}

void WebImageCache::observeLifeCycle()
{
    auto& centre = fd::NotificationCenter::defaultCenter();
    const fd::Weak<fd::Object> owner = weak_from_this();
    centre.addObserver(owner, ui::kUIApplicationWillTerminateNotification, fd::Value(),
                       [this](const fd::Notification&) { cleanDisk(); });
    centre.addObserver(owner, ui::kUIApplicationDidEnterBackgroundNotification, fd::Value(),
                       [this](const fd::Notification&) { backgroundCleanDisk(); });
}

void WebImageCache::keepInMemory(const fd::Ref<gfx::Image>& image, std::string_view key)
{
    memCache_.setObject(fd::Value(std::static_pointer_cast<fd::Object>(image)), key, memoryCost(*image));
}

void WebImageCache::storeImage(const fd::Ref<gfx::Image>& image, std::span<const std::uint8_t> imageData,
                               std::string_view key, bool toDisk)
{
    if (!image || key.empty())
        return;
    keepInMemory(image, key);
    if (!toDisk)
        return;
    // The span only borrows the caller's bytes, and the job runs after this call may have
    // returned, so they are copied here. Empty data counts as none and leaves given unset.
    std::optional<std::vector<std::uint8_t>> given;
    if (!imageData.empty())
        given.emplace(imageData.begin(), imageData.end());
    // The image is captured too, because encoding it is left to the queue and the memory tier may
    // drop it before then.
    ioQueue_->async([self = std::static_pointer_cast<WebImageCache>(shared_from_this()), image,
                     given = std::move(given), path = defaultCachePathForKey(key)]() mutable {
        auto data = given ? std::move(given) : encodedForDisk(*image);
        if (!data)
            return;
        // Failures leave the cache as it was; the image is still in memory.
        if (fd::createDirectories(self->diskCachePath_))
            (void)fd::writeFileAtomically(path, std::span<const std::uint8_t>(*data));
    });
}

void WebImageCache::storeImage(const fd::Ref<gfx::Image>& image, std::string_view key, bool toDisk)
{
    storeImage(image, {}, key, toDisk);
}

fd::Ref<gfx::Image> WebImageCache::imageFromMemoryCacheForKey(std::string_view key) const
{
    return memCache_.objectForKey(key).objectAs<gfx::Image>();
}

fd::Ref<gfx::Image> WebImageCache::diskImageForKey(std::string_view key) const
{
    std::optional<std::string> bytes;
    if (auto own = fd::readFile(defaultCachePathForKey(key)))
        bytes = std::move(*own);
    // The read-only folders are copied and searched only when the cache's own folder has no file
    // for the key. The first folder with a file wins, in the order the folders were added.
    for (const fs::path& folder : bytes ? std::vector<fs::path>() : customPaths()) {
        if (auto found = fd::readFile(cachePathForKey(key, folder))) {
            bytes = std::move(*found);
            break;
        }
    }
    if (!bytes)
        return nullptr;
    return wi_decodedImageWithData(imageBytes(*bytes), key);
}

fd::Ref<gfx::Image> WebImageCache::imageFromDiskCacheForKey(std::string_view key)
{
    if (auto image = imageFromMemoryCacheForKey(key))
        return image;
    // Does not wait for the I/O queue. An image whose write is still queued is normally found by
    // the memory check above.
    auto image = diskImageForKey(key);
    if (image)
        keepInMemory(image, key);
    return image;
}

fd::Ref<dispatch::Operation> WebImageCache::queryDiskCacheForKey(std::string_view key, QueryDone done)
{
    if (!done)
        return nullptr;
    if (key.empty()) {
        done(nullptr, WebImageCacheType::None);
        return nullptr;
    }
    if (auto image = imageFromMemoryCacheForKey(key)) {
        done(image, WebImageCacheType::Memory);
        return nullptr;
    }
    // From here on a null return is no longer possible: null tells the caller that done has
    // already run or will never run, so there is nothing to cancel.
    auto operation = fd::make<dispatch::Operation>();
    ioQueue_->async([self = std::static_pointer_cast<WebImageCache>(shared_from_this()), operation,
                     key = std::string(key), done = std::move(done)]() mutable {
        // Saves the read when the caller has cancelled while the job was waiting. The check on the
        // main queue is still needed for a cancellation during the read or decoding, and after
        // either one done does not run.
        if (operation->isCancelled())
            return;
        auto image = self->diskImageForKey(key);
        if (image)
            self->keepInMemory(image, key);
        dispatch::performOnMain([operation, image, done = std::move(done)] {
            if (!operation->isCancelled())
                done(image, WebImageCacheType::Disk);
        });
    });
    return operation;
}

void WebImageCache::removeImageForKey(std::string_view key, bool fromDisk)
{
    if (key.empty())
        return;
    memCache_.removeObjectForKey(key);
    if (!fromDisk)
        return;
    // Queued behind earlier stores, so a pending write of the same key finishes first and its file
    // is then deleted. Deleting directly could let that write bring the file back.
    ioQueue_->async([path = defaultCachePathForKey(key)] { (void)fd::removeItem(path); });
}

void WebImageCache::clearMemory()
{
    memCache_.removeAllObjects();
}

void WebImageCache::clearDisk()
{
    // Captures only the path, so the job does not keep the cache alive. The memory tier is
    // untouched.
    ioQueue_->async([folder = diskCachePath_] {
        (void)fd::removeItem(folder);
        (void)fd::createDirectories(folder);
    });
}

void WebImageCache::cleanDisk()
{
    ioQueue_->async([self = std::static_pointer_cast<WebImageCache>(shared_from_this())] { self->cleanDiskNow(); });
}

void WebImageCache::cleanDiskNow() const
{
    // With the default age of 604800 and a clock at 1000000, files modified at 395200 or earlier
    // go. The time is that of the last write; reading an image does not renew it.
    const double expiration = fd::Date::now().secondsSince1970 - maxCacheAge();
    std::vector<CacheFile> kept;
    std::uint64_t total = 0;
    for (CacheFile& file : cacheFiles(diskCachePath_)) {
        if (file.modified <= expiration) {
            (void)fd::removeItem(file.path);
            continue;
        }
        // Counts allocated bytes, the space really taken, so this total can differ from getSize,
        // which adds up content bytes.
        total += file.allocated;
        kept.push_back(std::move(file));
    }
    const std::uint64_t limit = maxCacheSize();
    // A limit of 0 means no limit, and cleaning ends after the age pass.
    if (limit == 0 || total <= limit)
        return;
    const std::uint64_t target = limit / 2;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CacheFile& a, const CacheFile& b) { return a.modified < b.modified; });
    // With a limit of 100 and files of 40, 30, 20 and 30, oldest first, the total is 120 and the
    // target 50. Removing the first two leaves 50, which is not below the target, so the third
    // goes as well and 30 remain. A file that cannot be removed stays in the total, and the loop
    // goes on to newer ones.
    for (const CacheFile& file : kept) {
        if (fd::removeItem(file.path))
            total -= file.allocated;
        if (total < target)
            break;
    }
}

// The task ends once the cleaning is queued: cleanDisk only queues its work.
void WebImageCache::backgroundCleanDisk()
{
    // Shared because the handler given to begin needs the identifier that begin returns only
    // afterwards. Whoever exchanges it first, handler or job, takes it and leaves 0, so the two
    // cannot both end the same task.
    auto task = std::make_shared<std::atomic<device::BackgroundTaskIdentifier>>(device::kInvalidBackgroundTask);
    task->store(device::BackgroundTasks::begin([task] { device::BackgroundTasks::end(task->exchange(0)); }));
    dispatch::Queue::global()->async([self = std::static_pointer_cast<WebImageCache>(shared_from_this()), task] {
        self->cleanDisk();
        device::BackgroundTasks::end(task->exchange(0));
    });
}

std::uint64_t WebImageCache::getSize() const
{
    return totalSize(cacheFiles(diskCachePath_));
}

std::size_t WebImageCache::getDiskCount() const
{
    return cacheFiles(diskCachePath_).size();
}

void WebImageCache::calculateSizeWithCompletionBlock(CalculateSizeBlock block)
{
    if (!block)
        return;
    // Counting on the queue includes the writes and deletions queued before this call.
    ioQueue_->async([self = std::static_pointer_cast<WebImageCache>(shared_from_this()), block = std::move(block)] {
        const auto files = cacheFiles(self->diskCachePath_);
        const std::uint64_t size = totalSize(files);
        const std::size_t count = files.size();
        dispatch::performOnMain([block, count, size] { block(count, size); });
    });
}

void WebImageCache::addReadOnlyCachePath(const fs::path& path)
{
    std::lock_guard lock(pathsMutex_);
    // Paths are compared as written, without asking the file system: "/a" and "/a/" count as two
    // folders.
    if (std::find(customPaths_.begin(), customPaths_.end(), path) == customPaths_.end())
        customPaths_.push_back(path);
}

std::vector<fs::path> WebImageCache::customPaths() const
{
    std::lock_guard lock(pathsMutex_);
    // Returns a copy, so the lock is not held while the folders are read.
    return customPaths_;
}

std::string WebImageCache::cachedFileNameForKey(std::string_view key)
{
    return sec::hexDigest(sec::DigestAlgorithm::MD5, key);
}

fs::path WebImageCache::cachePathForKey(std::string_view key, const fs::path& folder)
{
    // The name depends on the key alone, so files in a read-only folder are found only if they are
    // named by the same digest.
    return folder / cachedFileNameForKey(key);
}

fs::path WebImageCache::defaultCachePathForKey(std::string_view key) const
{
    return cachePathForKey(key, diskCachePath_);
}

} // namespace tov
