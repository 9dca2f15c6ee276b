// The shared image loader: at most one download per URL however many views
// ask, results announced by notifications named after the URL's cache key
// (posted on the main thread, the object being the loader), downloaded
// pictures kept seven days in the shared expiring cache. Bytes that are no
// picture fail with code 406 in the domain of the URL's host.
//
// Cache keys use the first 128 bits of the URL's SHA-256, so two URLs never
// share a key the way they could with a 32-bit hash.
#pragma once

#include "foundation/NotificationCenter.h"
#include "foundation/Object.h"
#include "foundation/URL.h"
#include "widgets/url-image/UrlImageLoadConnection.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tov::dispatch {
class Timer;
}
namespace tov::gfx {
class Image;
}

namespace tov {

inline constexpr const char* kUrlImageLoaderNotificationLoaded = "kUrlImageLoaderNotificationLoaded-";
inline constexpr const char* kUrlImageLoaderNotificationLoadFailed = "kUrlImageLoaderNotificationLoadFailed-";

// What an observer of the loader hears; an observer is an fd::Object that
// also derives from this.
class UrlImageLoaderObserver {
public:
    virtual ~UrlImageLoaderObserver() = default;
    // userInfo: "image" (the picture, an object) and "imageURL" (text).
    virtual void imageLoaderDidLoad(const fd::Notification& notification) { (void)notification; }
    // userInfo: "error" (an fd::ErrorBox) and "imageURL" (text).
    virtual void imageLoaderDidFailToLoad(const fd::Notification& notification) { (void)notification; }
};

class UrlImageLoader : public fd::Object, public UrlImageLoadConnectionDelegate {
public:
    static constexpr double kCacheInterval = 604800;
    static constexpr double kStartDelay = 0.01;
    static constexpr long kNotAPictureCode = 406;

    static const fd::Ref<UrlImageLoader>& sharedImageLoader();
    UrlImageLoader();
    ~UrlImageLoader() override;

    // "UrlImageLoader-<hash>", and with a style "UrlImageLoader-<hash>-<hash of style>".
    static std::string cacheKeyForURL(const fd::URL& url);
    static std::string cacheKeyForURL(const fd::URL& url, std::string_view style);
    static std::string loadedNotificationName(const fd::URL& url);
    static std::string loadFailedNotificationName(const fd::URL& url);

    // The cached picture at once, else none and the load starts with the observer registered.
    fd::Ref<gfx::Image> imageForURL(const std::optional<fd::URL>& url, const fd::Ref<fd::Object>& observer);
    void loadImageForURL(const std::optional<fd::URL>& url, const fd::Ref<fd::Object>& observer);
    // The running download of the URL, else a new one that starts 0.01 s later on this thread's run loop.
    fd::Ref<UrlImageLoadConnection> loadImageForURL(const fd::URL& url);
    bool isLoadingImageURL(const fd::URL& url) const;
    bool hasLoadedImageURL(const fd::URL& url) const;
    // Stops the URL's download; nobody is told.
    void cancelLoadForURL(const fd::URL& url);
    void removeObserver(const fd::Object* observer);
    void removeObserver(const fd::Object* observer, const fd::URL& url);
    void clearCacheForURL(const fd::URL& url);
    void clearCacheForURL(const fd::URL& url, std::string_view style);

    // UrlImageLoadConnectionDelegate
    void imageLoadConnectionDidFinishLoading(UrlImageLoadConnection& connection) override;
    void imageLoadConnection(UrlImageLoadConnection& connection, const fd::Error& error) override;

private:
    using Connections = std::map<std::string, fd::Ref<UrlImageLoadConnection>>;
    struct Registration {
        const fd::Object* observer;
        std::string key;
        fd::ObserverToken token;
    };

    fd::Ref<UrlImageLoadConnection> loadingConnectionForURL(const fd::URL& url) const;
    void removeConnection(const fd::URL& url);
    void cleanUpConnection(UrlImageLoadConnection& connection);
    void postOnMain(const std::string& name, const fd::Value& userInfo);

    std::map<std::string, fd::Ref<UrlImageLoadConnection>> currentConnections_; // under connectionsLock_
    std::atomic<std::shared_ptr<const Connections>> snapshot_;
    mutable std::mutex connectionsLock_;
    std::map<std::string, fd::Ref<dispatch::Timer>> pendingStarts_; // under connectionsLock_
    std::mutex observersLock_;
    std::vector<Registration> registrations_;
};

} // namespace tov
