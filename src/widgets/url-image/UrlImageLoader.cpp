// The shared image loader: one download per URL, results by notification.
#include "widgets/url-image/UrlImageLoader.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "graphics/Image.h"
#include "security/Digest.h"
#include "widgets/url-image/ExpiringCache.h"

#include <algorithm>

namespace tov {

namespace {

// Answers picture requests from the expiring cache or by download. On a miss a request registers
// its observer with the notification center, joins the URL's running connection or creates one,
// and lets a short timer start it. The connection reports back through the delegate methods, which
// decode and cache the bytes, post the result on the main run loop and drop the connection.
// Lookups read an immutable snapshot of the connection map, while changes happen under
// connectionsLock_ and publish a new snapshot; registrations have a lock of their own.
std::string keyHash(std::string_view text)
{
    auto digest = sec::digest(sec::DigestAlgorithm::SHA256, text);
    // Half of the 32-byte digest is kept, which gives 32 hex digits, so a plain cache key is 15 +
    // 32 = 47 characters long and one with a style is 47 + 1 + 32 = 80.
    return sec::toHex(std::span<const std::uint8_t>(digest.data(), 16));
}

} // namespace

const fd::Ref<UrlImageLoader>& UrlImageLoader::sharedImageLoader()
{
    // A function-local static is built once, on first use, even when threads race to it. The
    // loader has to be owned by a shared reference, because shared_from_this() is called when
    // loading and posting.
    static const fd::Ref<UrlImageLoader> shared = fd::make<UrlImageLoader>();
    return shared;
}

// Starting with an empty map rather than a null pointer lets loadingConnectionForURL dereference
// the snapshot without a test.
UrlImageLoader::UrlImageLoader() : snapshot_(std::make_shared<const Connections>()) {}

UrlImageLoader::~UrlImageLoader()
{
    // Entries stay here until their connection is cancelled or removed, so some of these timers
    // may have fired already.
    for (auto& [url, timer] : pendingStarts_)
        timer->invalidate();
}

std::string UrlImageLoader::cacheKeyForURL(const fd::URL& url)
{
    return "UrlImageLoader-" + keyHash(url.absoluteString());
}

std::string UrlImageLoader::cacheKeyForURL(const fd::URL& url, std::string_view style)
{
    return cacheKeyForURL(url) + "-" + keyHash(style);
}

std::string UrlImageLoader::loadedNotificationName(const fd::URL& url)
{
    return kUrlImageLoaderNotificationLoaded + cacheKeyForURL(url);
}

std::string UrlImageLoader::loadFailedNotificationName(const fd::URL& url)
{
    return kUrlImageLoaderNotificationLoadFailed + cacheKeyForURL(url);
}

fd::Ref<gfx::Image> UrlImageLoader::imageForURL(const std::optional<fd::URL>& url, const fd::Ref<fd::Object>& observer)
{
    if (!url)
        return nullptr;
    // A hit is handed over by the return value alone: the observer is not registered and no
    // notification follows.
    if (auto image = ExpiringCache::currentCache()->imageForKey(cacheKeyForURL(*url)))
        return image;
    loadImageForURL(url, observer);
    return nullptr;
}

void UrlImageLoader::loadImageForURL(const std::optional<fd::URL>& url, const fd::Ref<fd::Object>& observer)
{
    if (!url)
        return;
    // An object that is not a UrlImageLoaderObserver gets no registration, but the download still
    // runs and can fill the cache.
    if (observer && dynamic_cast<UrlImageLoaderObserver*>(observer.get())) {
        auto& center = fd::NotificationCenter::defaultCenter();
        const fd::Ref<fd::Object> sender = shared_from_this();
        const std::string key = cacheKeyForURL(*url);
        // The handlers hold the observer weakly, so a registration does not keep a view alive;
        // once it is gone, lock() gives null and the handler returns.
        fd::Weak<fd::Object> weak = observer;
        auto deliver = [weak](bool loaded) {
            return [weak, loaded](const fd::Notification& notification) {
                auto target = weak.lock();
                auto* observer = dynamic_cast<UrlImageLoaderObserver*>(target.get());
                if (!observer)
                    return;
                if (loaded)
                    observer->imageLoaderDidLoad(notification);
                else
                    observer->imageLoaderDidFailToLoad(notification);
            };
        };
        // Both outcomes are registered, limited to notifications sent by this loader. This comes
        // before the load begins, so a result cannot be posted before the observer listens.
        const auto loadedToken = center.addObserver(weak, loadedNotificationName(*url), sender, deliver(true));
        const auto failedToken = center.addObserver(weak, loadFailedNotificationName(*url), sender, deliver(false));
        std::lock_guard guard(observersLock_);
        // The raw pointer serves as an identity to compare in removeObserver and is not
        // dereferenced, so it still works while the observer is being destroyed.
        registrations_.push_back({observer.get(), key, loadedToken});
        registrations_.push_back({observer.get(), key, failedToken});
    }
    loadImageForURL(*url);
}

fd::Ref<UrlImageLoadConnection> UrlImageLoader::loadImageForURL(const fd::URL& url)
{
    if (auto running = loadingConnectionForURL(url))
        return running;
    auto self = std::static_pointer_cast<UrlImageLoader>(shared_from_this());
    auto connection = fd::make<UrlImageLoadConnection>(url, self);
    // The map owns the connection and the timer refers to it weakly, so a start that comes due
    // after the connection was released does nothing.
    fd::Weak<UrlImageLoadConnection> weak = connection;
    std::lock_guard guard(connectionsLock_);
    currentConnections_[url.absoluteString()] = connection;
    // The whole map is copied for each change, because readers may still hold the previous
    // snapshot and must not see it move under them.
    snapshot_.store(std::make_shared<const Connections>(currentConnections_));
    pendingStarts_[url.absoluteString()] = dispatch::RunLoop::current()->performAfter(kStartDelay, [weak] {
        if (auto connection = weak.lock())
            connection->start();
    });
    return connection;
}

fd::Ref<UrlImageLoadConnection> UrlImageLoader::loadingConnectionForURL(const fd::URL& url) const
{
    // Holding the snapshot in a local keeps that map alive during the search, even if another
    // thread publishes a newer one meanwhile.
    auto snapshot = snapshot_.load();
    auto found = snapshot->find(url.absoluteString());
    return found == snapshot->end() ? nullptr : found->second;
}

bool UrlImageLoader::isLoadingImageURL(const fd::URL& url) const
{
    return loadingConnectionForURL(url) != nullptr;
}

bool UrlImageLoader::hasLoadedImageURL(const fd::URL& url) const
{
    return ExpiringCache::currentCache()->hasCacheForKey(cacheKeyForURL(url));
}

void UrlImageLoader::cancelLoadForURL(const fd::URL& url)
{
    // This strong reference keeps the connection alive through the steps below, after the map has
    // let go of it.
    auto connection = loadingConnectionForURL(url);
    if (!connection)
        return;
    {
        // The lock must end with this block: cleanUpConnection reaches removeConnection, which
        // takes the same non-recursive mutex and would deadlock.
        std::lock_guard guard(connectionsLock_);
        if (auto found = pendingStarts_.find(url.absoluteString()); found != pendingStarts_.end()) {
            // The timer is stopped before the connection is cancelled, so that a delayed start
            // does not follow the cancel.
            found->second->invalidate();
            pendingStarts_.erase(found);
        }
    }
    connection->cancel();
    cleanUpConnection(*connection);
}

void UrlImageLoader::removeObserver(const fd::Object* observer)
{
    // Tokens are gathered under the lock and handed to the notification center after its release,
    // so the center is not called while observersLock_ is held.
    std::vector<fd::ObserverToken> tokens;
    {
        std::lock_guard guard(observersLock_);
        std::erase_if(registrations_, [&](const Registration& r) {
            if (r.observer != observer)
                return false;
            tokens.push_back(r.token);
            return true;
        });
    }
    for (auto token : tokens)
        fd::NotificationCenter::defaultCenter().removeObserver(token);
}

void UrlImageLoader::removeObserver(const fd::Object* observer, const fd::URL& url)
{
    const std::string key = cacheKeyForURL(url);
    std::vector<fd::ObserverToken> tokens;
    {
        std::lock_guard guard(observersLock_);
        std::erase_if(registrations_, [&](const Registration& r) {
            // The key is the one stored at registration, so both the loaded and the failed entry
            // of this URL match, and those for other URLs stay.
            if (r.observer != observer || r.key != key)
                return false;
            tokens.push_back(r.token);
            return true;
        });
    }
    for (auto token : tokens)
        fd::NotificationCenter::defaultCenter().removeObserver(token);
}

void UrlImageLoader::clearCacheForURL(const fd::URL& url)
{
    ExpiringCache::currentCache()->removeCacheForKey(cacheKeyForURL(url));
}

void UrlImageLoader::clearCacheForURL(const fd::URL& url, std::string_view style)
{
    ExpiringCache::currentCache()->removeCacheForKey(cacheKeyForURL(url, style));
}

void UrlImageLoader::removeConnection(const fd::URL& url)
{
    // The connection, its timer entry and the snapshot change under one lock. Erasing an absent
    // key does nothing, so a repeated call for the same URL is harmless.
    std::lock_guard guard(connectionsLock_);
    currentConnections_.erase(url.absoluteString());
    pendingStarts_.erase(url.absoluteString());
    snapshot_.store(std::make_shared<const Connections>(currentConnections_));
}

void UrlImageLoader::postOnMain(const std::string& name, const fd::Value& userInfo)
{
    // The captured reference keeps the loader alive until the post has run, and it is also the
    // sender that the registrations filter on.
    fd::Ref<fd::Object> sender = shared_from_this();
    dispatch::RunLoop::main()->perform(
        [name, sender, userInfo] { fd::NotificationCenter::defaultCenter().post(name, sender, userInfo); },
        dispatch::Wait::Yes);
}

void UrlImageLoader::imageLoadConnectionDidFinishLoading(UrlImageLoadConnection& connection)
{
    const fd::URL url = connection.imageURL();
    const auto& bytes = connection.responseData();
    auto image = gfx::Image::decode(bytes);
    // Success is judged by whether the bytes decode, so a body that arrived complete but is no
    // picture takes the failure branch.
    if (image) {
        // The downloaded bytes are cached, not the decoded image, and this happens before the post
        // so that an observer asking again finds the entry.
        ExpiringCache::currentCache()->setData(bytes, cacheKeyForURL(url), kCacheInterval);
        removeConnection(url);
        postOnMain(loadedNotificationName(url),
                   fd::Value::dictionary({{"image", fd::Value(fd::Ref<fd::Object>(*image))},
                                          {"imageURL", fd::Value(url.absoluteString())}}));
    } else {
        fd::Error error(url.host(), kNotAPictureCode);
        postOnMain(loadFailedNotificationName(url),
                   fd::Value::dictionary({{"error", fd::Value(fd::Ref<fd::Object>(fd::make<fd::ErrorBox>(error)))},
                                          {"imageURL", fd::Value(url.absoluteString())}}));
    }
    cleanUpConnection(connection);
}

void UrlImageLoader::imageLoadConnection(UrlImageLoadConnection& connection, const fd::Error& error)
{
    const fd::URL url = connection.imageURL();
    removeConnection(url);
    postOnMain(loadFailedNotificationName(url),
               fd::Value::dictionary({{"error", fd::Value(fd::Ref<fd::Object>(fd::make<fd::ErrorBox>(error)))},
                                      {"imageURL", fd::Value(url.absoluteString())}}));
    cleanUpConnection(connection);
}

void UrlImageLoader::cleanUpConnection(UrlImageLoadConnection& connection)
{
    if (connection.imageURL().absoluteString().empty())
        return;
    // Without a delegate, a late callback from the connection has nobody to report to.
    connection.setDelegate(nullptr);
    removeConnection(connection.imageURL());
}

} // namespace tov
