// What the URL image view and button share: the URL they show or wait for
// and their registrations with the shared loader.
#pragma once

#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"
#include "foundation/URL.h"

#include <optional>

namespace tov::gfx {
class Image;
}

namespace tov {

class UrlImageSource {
public:
    enum class Forget { PreviousUrl, AllUrls };

    // Moves `observer` from the previous URL to `url`: the cached picture at
    // once, else none while the load runs; none for no URL. AllUrls also
    // drops the observer's other registrations first.
    fd::Ref<gfx::Image> show(const fd::Ref<fd::Object>& observer, std::optional<fd::URL> url, Forget forget);
    // Stops the current URL's download and its notifications for `observer`.
    void cancel(const fd::Object* observer);
    const std::optional<fd::URL>& url() const { return url_; }
    // Whether a loader notification is about the current URL.
    bool isCurrent(const fd::Notification& notification) const;

    // The "error" of a failure notification.
    static fd::Error error(const fd::Notification& notification);

private:
    std::optional<fd::URL> url_;
};

} // namespace tov
