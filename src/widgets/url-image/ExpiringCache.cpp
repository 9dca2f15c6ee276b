// The expiring disk cache: an index of expiry dates in memory and on disk,
// the bytes in files named by digest.
#include "widgets/url-image/ExpiringCache.h"

#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "graphics/Image.h"
#include "security/Digest.h"

#include <cerrno>
#include <system_error>

namespace tov {

namespace {

// Maps each key to an expiry date in memory and keeps its bytes in a file of their own. Storing
// data queues the file write, records the expiry and schedules a delayed save of the index;
// removing an entry queues the deletion and saves the index without that delay. Reads check the
// expiry and then the file, except for images, which go straight to the file. lock_ guards the map
// and the default timeout, and is not held while the data files are read or written.
fd::ErrorOr<fd::Value> parsePlist(std::string_view bytes)
{
    return fd::PropertyList::isBinary(bytes) ? fd::PropertyList::parseBinary(bytes) : fd::PropertyList::parse(bytes);
}

} // namespace

const fd::Ref<ExpiringCache>& ExpiringCache::currentCache()
{
    static const fd::Ref<ExpiringCache> shared = [] {
        auto cache = fd::make<ExpiringCache>();
        // An instance made directly keeps a default of 0 seconds, so what it stores without an
        // interval counts as expired at once.
        cache->setDefaultTimeoutInterval(86400);
        return cache;
    }();
    return shared;
}

std::filesystem::path ExpiringCache::cacheDirectory()
{
    return fd::cachesDirectory() / program_invocation_short_name / "ExpiringCache";
}

ExpiringCache::ExpiringCache() : directory_(cacheDirectory())
{
    auto file = fd::readFile(directory_ / kIndexFileName);
    // A missing or unreadable index is no error: the value is then not a dictionary and the cache
    // starts empty. Entries that are not dates are skipped.
    if (auto index = file ? parsePlist(*file) : fd::ErrorOr<fd::Value>(fd::Value()); index && index->isDictionary()) {
        for (const std::string& key : index->keys()) {
            const fd::Value& date = (*index)[key];
            if (date.isDate())
                cacheDictionary_.emplace(key, date.asDate());
        }
    }
    diskOperationQueue_ = dispatch::OperationQueue::make("ExpiringCache.disk");
    (void)fd::createDirectories(directory_);
    const fd::Date now = fd::Date::now();
    for (const auto& [key, expiry] : cacheDictionary_) {
        // The comparison is the exact opposite of the one in isLive, so an entry that expires at
        // this very moment is expired for both.
        if (expiry.secondsSince1970 <= now.secondsSince1970)
            (void)fd::removeItem(pathForKey(key));
    }
}

ExpiringCache::~ExpiringCache()
{
    if (pendingSave_)
        pendingSave_->invalidate();
    // Blocks until the queued writes and deletions have run.
    diskOperationQueue_->waitUntilAllOperationsAreFinished();
}

double ExpiringCache::defaultTimeoutInterval() const
{
    std::lock_guard guard(lock_);
    return defaultTimeoutInterval_;
}

void ExpiringCache::setDefaultTimeoutInterval(double seconds)
{
    std::lock_guard guard(lock_);
    defaultTimeoutInterval_ = seconds;
}

// Needs no lock, since directory_ keeps the value the constructor gave it.
std::filesystem::path ExpiringCache::pathForKey(std::string_view key) const
{
    return directory_ / sec::hexDigest(sec::DigestAlgorithm::SHA256, key);
}

bool ExpiringCache::isLive(std::string_view key) const
{
    std::lock_guard guard(lock_);
    auto found = cacheDictionary_.find(key);
    return found != cacheDictionary_.end() && found->second.secondsSince1970 > fd::Date::now().secondsSince1970;
}

bool ExpiringCache::hasCacheForKey(std::string_view key) const
{
    // Both checks are needed: setData records the expiry while its file write may still be waiting
    // in the queue, so a live key can be without a file.
    return isLive(key) && fd::fileExists(pathForKey(key));
}

std::optional<std::vector<std::uint8_t>> ExpiringCache::dataForKey(std::string_view key) const
{
    if (!hasCacheForKey(key))
        return std::nullopt;
    auto bytes = fd::readFile(pathForKey(key));
    // The file can still vanish between the check above and this read, so a failed read also
    // answers as a miss.
    if (!bytes)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<std::string> ExpiringCache::stringForKey(std::string_view key) const
{
    auto data = dataForKey(key);
    if (!data)
        return std::nullopt;
    return std::string(data->begin(), data->end());
}

fd::Value ExpiringCache::plistForKey(std::string_view key) const
{
    auto data = dataForKey(key);
    if (!data)
        return {};
    const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    auto plist = parsePlist(bytes);
    return plist ? *plist : fd::Value();
}

fd::Ref<gfx::Image> ExpiringCache::imageForKey(std::string_view key) const
{
    auto bytes = fd::readFile(pathForKey(key));
    if (!bytes)
        return nullptr;
    auto image = gfx::Image::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    return image ? *image : nullptr;
}

void ExpiringCache::setData(std::span<const std::uint8_t> data, std::string_view key)
{
    setData(data, key, defaultTimeoutInterval());
}

void ExpiringCache::setData(std::span<const std::uint8_t> data, std::string_view key, double timeoutInterval)
{
    if (refusesKey(key))
        return;
    // The operation runs later, when the caller's span may be gone, so it carries its own copy of
    // the bytes and the path.
    performDiskWriteOperation(
        [path = pathForKey(key), bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
            (void)fd::writeFileAtomically(path, std::span<const std::uint8_t>(bytes));
        });
    setExpiry(key, timeoutInterval);
}

void ExpiringCache::setString(std::string_view text, std::string_view key)
{
    setString(text, key, defaultTimeoutInterval());
}

void ExpiringCache::setString(std::string_view text, std::string_view key, double timeoutInterval)
{
    setData(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key,
            timeoutInterval);
}

void ExpiringCache::setImage(const gfx::Image& image, std::string_view key)
{
    setImage(image, key, defaultTimeoutInterval());
}

void ExpiringCache::setImage(const gfx::Image& image, std::string_view key, double timeoutInterval)
{
    auto png = image.pngData();
    // An image that cannot be encoded leaves whatever the key held before, with its old expiry.
    if (!png)
        return;
    setData(*png, key, timeoutInterval);
}

void ExpiringCache::setPlist(const fd::Value& plist, std::string_view key)
{
    setPlist(plist, key, defaultTimeoutInterval());
}

void ExpiringCache::setPlist(const fd::Value& plist, std::string_view key, double timeoutInterval)
{
    auto bytes = fd::PropertyList::serializeBinary(plist);
    if (!bytes)
        return;
    setString(*bytes, key, timeoutInterval);
}

void ExpiringCache::copyFilePath(const std::filesystem::path& source, std::string_view key)
{
    copyFilePath(source, key, defaultTimeoutInterval());
}

void ExpiringCache::copyFilePath(const std::filesystem::path& source, std::string_view key, double timeoutInterval)
{
    if (refusesKey(key))
        return;
    std::error_code ignored;
    // The error_code overload reports a failed copy through its argument instead of throwing a
    // filesystem error.
    std::filesystem::copy_file(source, pathForKey(key), std::filesystem::copy_options::overwrite_existing, ignored);
    setExpiry(key, timeoutInterval);
}

// With an interval of 86400, an entry stored at second 1000 expires at 87400 and is live as long
// as the clock is below that. Storing a key again replaces its date.
void ExpiringCache::setExpiry(std::string_view key, double timeoutInterval)
{
    {
        std::lock_guard guard(lock_);
        cacheDictionary_.insert_or_assign(std::string(key),
                                          fd::Date{fd::Date::now().secondsSince1970 + timeoutInterval});
    }
    // Must stay outside the locked block: this call waits for the main run loop, and the main
    // thread may itself be waiting for lock_ to save the index.
    saveAfterDelay();
}

// Does not save the index; the caller does, which lets clearCache drop many entries and write the
// index once.
void ExpiringCache::removeItemFromCache(const std::string& key)
{
    performDiskWriteOperation([path = pathForKey(key)] { (void)fd::removeItem(path); });
    std::lock_guard guard(lock_);
    cacheDictionary_.erase(key);
}

void ExpiringCache::removeCacheForKey(std::string_view key)
{
    if (refusesKey(key))
        return;
    removeItemFromCache(std::string(key));
    saveCacheDictionary();
}

void ExpiringCache::clearCache()
{
    // The keys are copied first because removeItemFromCache takes lock_, which is not recursive,
    // and erases from the map, which would break a loop running over it.
    std::vector<std::string> keys;
    {
        std::lock_guard guard(lock_);
        for (const auto& entry : cacheDictionary_)
            keys.push_back(entry.first);
    }
    for (const std::string& key : keys)
        removeItemFromCache(key);
    saveCacheDictionary();
}

void ExpiringCache::performDiskWriteOperation(std::function<void()> operation)
{
    diskOperationQueue_->addOperation(std::move(operation));
}

void ExpiringCache::saveAfterDelay()
{
    // A burst of changes writes the index once, after the last of them.
    fd::Weak<ExpiringCache> weak = std::static_pointer_cast<ExpiringCache>(shared_from_this());
    auto schedule = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // Each change restarts the delay: stores at 0, 0.1 and 0.2 s lead to one write at about
        // 0.5 s.
        if (self->pendingSave_)
            self->pendingSave_->invalidate();
        self->pendingSave_ = dispatch::RunLoop::main()->performAfter(kSaveDelay, [weak] {
            if (auto cache = weak.lock()) {
                cache->pendingSave_.reset();
                cache->saveCacheDictionary();
            }
        });
    };
    // pendingSave_ is replaced on the main run loop whichever thread made the change, and the
    // caller waits until that is done.
    dispatch::RunLoop::main()->perform(std::move(schedule), dispatch::Wait::Yes);
}

void ExpiringCache::saveCacheDictionary()
{
    // Held through the file write as well, so that two saves cannot overlap and leave the older
    // index on disk.
    std::lock_guard guard(lock_);
    fd::DictionaryBuilder index;
    for (const auto& [key, expiry] : cacheDictionary_)
        index.set(key, fd::Value(expiry));
    // The binary form keeps fractions of a second of the dates.
    auto bytes = fd::PropertyList::serializeBinary(index.build());
    if (bytes)
        (void)fd::writeFileAtomically(directory_ / kIndexFileName, std::string_view(*bytes));
}

} // namespace tov
