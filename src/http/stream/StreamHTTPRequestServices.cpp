// The request library's class-wide services: network thread, shared queue,
// defaults, session cookies, helpers, bandwidth measurement and throttling,
// the network activity indicator and the expiry of kept connections.
#include "http/stream/StreamHTTPRequest.h"

#include "device/BundleInfo.h"
#include "device/Device.h"
#include "device/NetworkActivityIndicator.h"
#include "dispatch/Clock.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"
#include "foundation/Base64.h"
#include "foundation/DateFormat.h"
#include "foundation/FileUtil.h"
#include "foundation/MimeType.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "http/Reachability.h"
#include "http/stream/StreamCacheDelegate.h"
#include "http/stream/StreamRequestState.h"
#include "network/HTTPCookieStorage.h"
#include "network/HTTPReadStream.h"
#include "network/NetworkThread.h"
#include "security/Random.h"

#include <cstdlib>
#include <numeric>

namespace tov {

namespace detail {

// The state is built on first use and handed out by reference. Each caller shares this one object,
// so its fields are read and written under the locks kept beside them.
StreamRequestState& streamRequestState()
{
    // Initialisation of a function-local static runs once even when threads race to it, so the
    // five shared errors are in place before anyone gets the reference.
    static StreamRequestState* state = [] {
        auto* made = new StreamRequestState; // lives as long as the network thread: for ever
        auto shared = [](long code, std::string_view text) {
            return fd::Error::withDescription(kStreamHTTPRequestErrorDomain, code, text);
        };
        made->timedOutError = shared(kStreamRequestTimedOutErrorType, "The request timed out");
        made->authenticationError = shared(kStreamAuthenticationErrorType, "Authentication needed");
        made->cancelledError = shared(kStreamRequestCancelledErrorType, "The request was cancelled");
        made->badURLError = shared(kStreamUnableToCreateRequestErrorType, "Unable to create request (bad url?)");
        made->tooManyRedirectsError = shared(kStreamTooMuchRedirectionErrorType,
                                             "The request failed because it redirected too many times");
        return made;
    }();
    return *state;
}

bool onMainThread()
{
    return dispatch::RunLoop::main()->isCurrent();
}

// Yes goes only to a caller already on the main thread. Other threads get No and are not held up
// until main-thread work has run.
dispatch::Wait mainThreadWait()
{
    return onMainThread() ? dispatch::Wait::Yes : dispatch::Wait::No;
}

std::filesystem::path newTemporaryPath()
{
    // Without a UUID the current clock reading serves as the name. Only a path is made here; no
    // file is created.
    auto uuid = sec::newUuidString();
    return fd::temporaryDirectory() / (uuid ? *uuid : std::to_string(dispatch::Clock::now()));
}

} // namespace detail

namespace {

// The user's locale in the phone's form ("zh_CN"), from the environment.
std::string localeIdentifier()
{
    // The first variable that is set and not empty decides; later ones are not looked at.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string locale(value);
        // Encoding and modifier are cut off: "zh_CN.UTF-8" gives "zh_CN" and "de_DE@euro" gives
        // "de_DE". With neither mark present, find_first_of returns npos and the whole text stays.
        locale = locale.substr(0, locale.find_first_of(".@"));
        // These values name no language, so the search ends here with the fallback instead of
        // moving on to a weaker variable.
        if (locale == "C" || locale == "POSIX" || locale.empty())
            break;
        return locale;
    }
    return "en_US_POSIX";
}

// Closes the current measuring window and opens the next: the byte count moves into the history,
// the average is recomputed and the count restarts at 0. The caller must hold bandwidthLock.
void recordBandwidthUsageLocked()
{
    auto& s = detail::streamRequestState();
    double now = dispatch::Clock::now();
    // A window without traffic wipes the history, so the average drops straight to 0 instead of
    // fading over several windows.
    if (s.bandwidthUsedInLastSecond == 0) {
        s.bandwidthUsageTracker.clear();
    } else {
        // Negative when the window ended some time ago. An end 2.5 seconds back gives -2.5, and
        // the loop drops the three oldest entries on the way to 0.5, one for each second begun
        // since then. It also trims the history to five, so the push below leaves six at most.
        double interval = s.bandwidthMeasurementDate ? *s.bandwidthMeasurementDate - now : 0;
        while (!s.bandwidthUsageTracker.empty() && (interval < 0 || s.bandwidthUsageTracker.size() > 5)) {
            s.bandwidthUsageTracker.pop_front();
            interval += 1;
        }
    }
    // Pushing before the division guarantees at least one entry, so the average never divides by
    // zero.
    s.bandwidthUsageTracker.push_back(s.bandwidthUsedInLastSecond);
    // The date marks the end of the running window, not its start.
    s.bandwidthMeasurementDate = now + 1.0;
    s.bandwidthUsedInLastSecond = 0;
    // The sum is 64 bits wide because several 32-bit counts could overflow 32 bits; their average
    // fits again.
    std::uint64_t sum = std::accumulate(s.bandwidthUsageTracker.begin(), s.bandwidthUsageTracker.end(), std::uint64_t{0});
    s.averageBandwidthUsedPerSecond = static_cast<std::uint32_t>(sum / s.bandwidthUsageTracker.size());
}

// Tells whether the limit applies right now. With a limit of 14800 and throttleWWANOnly set, the
// answer is true on WWAN and false elsewhere; without throttleWWANOnly it is true on any network.
// The caller must hold bandwidthLock.
bool isThrottledLocked()
{
    auto& s = detail::streamRequestState();
    // A limit of 0 is no limit, on a mobile network too.
    return s.maxBandwidthPerSecond > 0 && (s.throttledOnWWAN || !s.throttleWWANOnly);
}

} // namespace

// ---- Thread, queue, defaults ------------------------------------------------------

fd::Ref<dispatch::Thread> StreamHTTPRequest::threadForRequest(const StreamHTTPRequest*)
{
    // The argument plays no part in the choice of thread, so a null request is fine here.
    return net::networkThread();
}

const fd::Ref<dispatch::OperationQueue>& StreamHTTPRequest::sharedQueue()
{
    // Made on first use. At most four operations run at once and the rest wait their turn in the
    // queue.
    static const fd::Ref<dispatch::OperationQueue> queue = [] {
        auto made = dispatch::OperationQueue::make("StreamHTTPRequest.sharedQueue");
        made->setMaxConcurrentOperationCount(4);
        return made;
    }();
    return queue;
}

double StreamHTTPRequest::defaultTimeOutSeconds()
{
    std::lock_guard lock(detail::streamRequestState().defaultsLock);
    return detail::streamRequestState().defaultTimeOutSeconds;
}

void StreamHTTPRequest::setDefaultTimeOutSeconds(double seconds)
{
    std::lock_guard lock(detail::streamRequestState().defaultsLock);
    detail::streamRequestState().defaultTimeOutSeconds = seconds;
}

// Builds the agent from the bundle's details on the first call and stores it for later ones.
// userAgentBuilt is kept apart from the value, so an agent explicitly set to nullopt is returned
// as such and not rebuilt.
std::optional<std::string> StreamHTTPRequest::defaultUserAgentString()
{
    {
        // The lock covers just this check: setDefaultUserAgentString below takes the same lock.
        std::lock_guard lock(detail::streamRequestState().defaultsLock);
        if (detail::streamRequestState().userAgentBuilt)
            return detail::streamRequestState().defaultUserAgent;
    }
    const device::BundleInfo& bundle = device::bundleInfo();
    auto agent = userAgentString(bundle.displayName, bundle.shortVersion, bundle.version);
    // Nothing is stored for a bundle without a name, so the next call tries again.
    if (!agent)
        return std::nullopt;
    setDefaultUserAgentString(agent);
    return agent;
}

// Name "Reader", short version "2.1" and version "210" give "Reader 2.1 rv:210 (model; system
// version; locale)". An empty name gives nullopt.
std::optional<std::string> StreamHTTPRequest::userAgentString(std::string_view name, std::string_view shortVersion,
                                                              std::string_view version)
{
    // The name's UTF-8 bytes go out as they are.
    if (name.empty())
        return std::nullopt;
    std::string versions;
    // Both versions appear only when they differ; equal ones are written once, and if one is empty
    // the other stands alone.
    if (!shortVersion.empty() && !version.empty() && shortVersion != version)
        versions = std::string(shortVersion) + " rv:" + std::string(version);
    else
        versions = std::string(!shortVersion.empty() ? shortVersion : version);
    return std::string(name) + " " + versions + " (" + device::Device::model() + "; " + device::Device::systemName() +
           " " + device::Device::systemVersion() + "; " + localeIdentifier() + ")";
}

// The flag is set for nullopt too, which switches off the building of a default agent.
void StreamHTTPRequest::setDefaultUserAgentString(std::optional<std::string> agent)
{
    std::lock_guard lock(detail::streamRequestState().defaultsLock);
    detail::streamRequestState().defaultUserAgent = std::move(agent);
    detail::streamRequestState().userAgentBuilt = true;
}

// The caller gets its own shared_ptr, so the cache stays alive in its hands even if another thread
// replaces the default meanwhile.
std::shared_ptr<StreamCacheDelegate> StreamHTTPRequest::defaultCache()
{
    std::lock_guard lock(detail::streamRequestState().defaultsLock);
    return detail::streamRequestState().defaultCache;
}

void StreamHTTPRequest::setDefaultCache(std::shared_ptr<StreamCacheDelegate> cache)
{
    std::lock_guard lock(detail::streamRequestState().defaultsLock);
    detail::streamRequestState().defaultCache = std::move(cache);
}

// ---- Session cookies and credentials -----------------------------------------------

std::vector<net::HTTPCookie> StreamHTTPRequest::sessionCookies()
{
    std::lock_guard lock(detail::streamRequestState().sessionCookiesLock);
    return detail::streamRequestState().sessionCookies;
}

// The old session cookies are deleted from the shared storage before the list is replaced. The new
// ones are only listed here, not stored there, so a cookie present in both lists also leaves the
// storage.
void StreamHTTPRequest::setSessionCookies(std::vector<net::HTTPCookie> cookies)
{
    std::lock_guard lock(detail::streamRequestState().sessionCookiesLock);
    for (const net::HTTPCookie& cookie : detail::streamRequestState().sessionCookies)
        net::HTTPCookieStorage::sharedHTTPCookieStorage().deleteCookie(cookie);
    detail::streamRequestState().sessionCookies = std::move(cookies);
}

// Domain, path and name together identify a cookie. One that matches is dropped and the new one
// goes to the end, so adding a cookie again updates it instead of duplicating it.
void StreamHTTPRequest::addSessionCookie(const net::HTTPCookie& cookie)
{
    std::lock_guard lock(detail::streamRequestState().sessionCookiesLock);
    auto& cookies = detail::streamRequestState().sessionCookies;
    for (auto it = cookies.begin(); it != cookies.end(); ++it) {
        if (it->domain == cookie.domain && it->path == cookie.path && it->name == cookie.name) {
            // Erasing invalidates the iterator, so the loop must stop right here.
            cookies.erase(it);
            break;
        }
    }
    cookies.push_back(cookie);
}

// Forgets what belongs to the session: credentials for servers and proxies, cookies, and responses
// cached for the session's duration. Each step takes and releases its own lock, so none is held
// while the cache clears its responses.
void StreamHTTPRequest::clearSession()
{
    {
        std::lock_guard lock(detail::streamRequestState().sessionCredentialsLock);
        detail::streamRequestState().sessionCredentials.clear();
        detail::streamRequestState().sessionProxyCredentials.clear();
    }
    // The empty list also removes the old session cookies from the shared storage.
    setSessionCookies({});
    if (auto cache = defaultCache())
        cache->clearCachedResponsesForStoragePolicy(kStreamCacheForSessionDurationCacheStoragePolicy);
}

// Returns a copy, so the caller can walk it without the lock; changes to it do not reach the
// store.
std::vector<fd::Value> StreamHTTPRequest::sessionCredentialsStore()
{
    std::lock_guard lock(detail::streamRequestState().sessionCredentialsLock);
    return detail::streamRequestState().sessionCredentials;
}

// The same lock guards both credential lists, which lets clearSession empty them in one step.
std::vector<fd::Value> StreamHTTPRequest::sessionProxyCredentialsStore()
{
    std::lock_guard lock(detail::streamRequestState().sessionCredentialsLock);
    return detail::streamRequestState().sessionProxyCredentials;
}

// ---- Helpers -------------------------------------------------------------------------

std::optional<std::string> StreamHTTPRequest::mimeTypeForFileAtPath(const std::filesystem::path& path)
{
    if (!fd::fileExists(path))
        return std::nullopt;
    // path::extension includes the dot, ".txt", while the lookup takes "txt". A file without an
    // extension, or with an unknown one, becomes application/octet-stream; only a missing file
    // gives nullopt.
    std::string extension = path.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    return fd::mimeTypeForPathExtension(extension).value_or("application/octet-stream");
}

std::string StreamHTTPRequest::base64forData(const Data& data)
{
    return fd::base64::encode(data);
}

// The pattern follows the shape of the text. "Sun, 06 Nov 1994 08:49:37 GMT" has a comma and three
// parts between colons, so it gets the weekday and seconds; "06 Nov 1994 08:49 GMT" gets neither.
std::optional<fd::Date> StreamHTTPRequest::dateFromRFC1123String(std::string_view text)
{
    std::string pattern = std::string(text.find(',') != std::string_view::npos ? "EEE, " : "") + "dd MMM yyyy HH:mm" +
                          (fd::text::split(text, ":").size() == 3 ? ":ss" : "") + " z";
    return fd::parseDate(text, pattern, fd::kUtcTimeZone);
}

// Either output pointer may be null. An output is written only when a value is found for it, so
// callers should put their defaults there beforehand.
void StreamHTTPRequest::parseMimeType(std::string* mimeType, fd::StringEncoding* encoding,
                                      std::optional<std::string_view> contentType)
{
    if (!contentType)
        return;
    std::string_view text = *contentType;
    std::size_t semicolon = text.find(';');
    // With no parameters to split off, the whole trimmed text is the type and the encoding stays
    // untouched.
    if (semicolon == std::string_view::npos || semicolon == 0) {
        if (mimeType)
            *mimeType = std::string(fd::text::trim(text, fd::text::CharacterSet::WhitespaceAndNewlines));
        return;
    }
    if (mimeType)
        *mimeType = std::string(fd::text::trim(text.substr(0, semicolon), fd::text::CharacterSet::WhitespaceAndNewlines));
    std::string_view rest = text.substr(semicolon);
    // The search runs on a lowercased copy so that "Charset=" matches too. ASCII lowercasing keeps
    // each byte's position, so the offset found also fits the original text.
    std::string lower = fd::text::asciiLowercase(rest);
    std::size_t at = lower.find("charset=");
    if (at == std::string::npos)
        return;
    // Eight is the length of "charset=". From `text/html; charset="UTF-8"; x=1` this leaves
    // `"UTF-8"; x=1`, the next line cuts at the semicolon, and the quotes come off last, giving
    // UTF-8.
    std::string_view name = rest.substr(at + 8);
    name = name.substr(0, name.find(';'));
    name = fd::text::trim(name, fd::text::CharacterSet::WhitespaceAndNewlines);
    // The size check keeps a lone quote from counting as both ends, which would make size() - 2
    // wrap around.
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    if (name.empty())
        return;
    // An unknown charset name leaves the caller's encoding as it was.
    if (auto found = fd::encodingForIANACharSetName(name); found && encoding)
        *encoding = *found;
}

bool StreamHTTPRequest::isMultitaskingSupported()
{
    return device::Device::isMultitaskingSupported();
}

// ---- Bandwidth ----------------------------------------------------------------------------

bool StreamHTTPRequest::isBandwidthThrottled()
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    return isThrottledLocked();
}

std::uint32_t StreamHTTPRequest::maxBandwidthPerSecond()
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    return detail::streamRequestState().maxBandwidthPerSecond;
}

namespace {

// Traffic before a limit applied is no debt against it: a fresh window starts
// and nothing waits on the old one.
void limitChangedLocked()
{
    // This sets the byte count to 0 and starts a window that ends a second from now. The caller
    // must hold bandwidthLock.
    recordBandwidthUsageLocked();
    detail::streamRequestState().throttleWakeUpTime.reset();
}

} // namespace

// Only the step from unthrottled to throttled starts a fresh window. Changing one active limit for
// another keeps the bytes already counted, and 0 lifts the limit.
void StreamHTTPRequest::setMaxBandwidthPerSecond(std::uint32_t bytes)
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    bool was = isThrottledLocked();
    detail::streamRequestState().maxBandwidthPerSecond = bytes;
    if (!was && isThrottledLocked())
        limitChangedLocked();
}

void StreamHTTPRequest::incrementBandwidthUsedInLastSecond(std::uint32_t bytes)
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    detail::streamRequestState().bandwidthUsedInLastSecond += bytes;
}

// Ends the window at once, whether or not its second is over; measureBandwidthUsage checks the
// time first.
void StreamHTTPRequest::recordBandwidthUsage()
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    recordBandwidthUsageLocked();
}

std::uint32_t StreamHTTPRequest::averageBandwidthUsedPerSecond()
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    return detail::streamRequestState().averageBandwidthUsedPerSecond;
}

// Closes the window if its time is up, then works out how long transfers must pause when the
// running window has gone over the limit.
void StreamHTTPRequest::measureBandwidthUsage()
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    auto& s = detail::streamRequestState();
    // The first call has no window yet and opens one. From here on bandwidthMeasurementDate has a
    // value, which the dereference below relies on.
    if (!s.bandwidthMeasurementDate || *s.bandwidthMeasurementDate <= dispatch::Clock::now())
        recordBandwidthUsageLocked();
    if (!isThrottledLocked())
        return;
    // The pause beyond the window's end is the time the excess would take at the limit. With a
    // limit of 10000 and 15000 bytes used, the excess of 5000 adds half a second. The comparison
    // keeps the unsigned subtraction from wrapping, and a throttled state means the divisor is not
    // 0.
    if (s.bandwidthUsedInLastSecond > s.maxBandwidthPerSecond) {
        double excess = static_cast<double>(s.bandwidthUsedInLastSecond - s.maxBandwidthPerSecond);
        s.throttleWakeUpTime = *s.bandwidthMeasurementDate + excess / s.maxBandwidthPerSecond;
    }
}

// Tells how many bytes an upload may read next: a quarter of the limit, or less when the window is
// nearly full. With a limit of 14800 that is 3700; after 12000 bytes it is the remaining 2800, and
// from 14800 on it is 0. Without a limit the result is also 0, so ask only while throttled.
std::uint32_t StreamHTTPRequest::maxUploadReadLength()
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    auto& s = detail::streamRequestState();
    std::uint32_t toRead = s.maxBandwidthPerSecond / 4;
    // The addition is done in 64 bits, since a large count plus the quarter could wrap in 32 and
    // seem to fit.
    if (s.maxBandwidthPerSecond > 0 &&
        static_cast<std::uint64_t>(s.bandwidthUsedInLastSecond) + toRead > s.maxBandwidthPerSecond)
        toRead = s.maxBandwidthPerSecond > s.bandwidthUsedInLastSecond
                     ? s.maxBandwidthPerSecond - s.bandwidthUsedInLastSecond
                     : 0;
    // With nothing left to read, the wake-up time becomes the end of the window, when the count
    // can start again. If no window was ever opened, it becomes empty.
    if (toRead == 0 || !s.bandwidthMeasurementDate || *s.bandwidthMeasurementDate < dispatch::Clock::now())
        s.throttleWakeUpTime = s.bandwidthMeasurementDate;
    return toRead;
}

// A point in time on dispatch::Clock, not a delay; empty when nothing has to wait.
std::optional<double> StreamHTTPRequest::throttleWakeUpTime()
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    return detail::streamRequestState().throttleWakeUpTime;
}

std::optional<double> StreamHTTPRequest::bandwidthMeasurementDate()
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    return detail::streamRequestState().bandwidthMeasurementDate;
}

std::uint32_t StreamHTTPRequest::bandwidthUsedInLastSecond()
{
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    return detail::streamRequestState().bandwidthUsedInLastSecond;
}

void StreamHTTPRequest::resetBandwidthFigures()
{
    // Notifications are dropped first, since a later one would set throttledOnWWAN again after the
    // reset. It also keeps reachabilityLock and bandwidthLock from being held together.
    unsubscribeFromNetworkReachabilityNotifications();
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    auto& s = detail::streamRequestState();
    s.maxBandwidthPerSecond = 0;
    s.bandwidthUsedInLastSecond = 0;
    s.bandwidthMeasurementDate.reset();
    s.bandwidthUsageTracker.clear();
    s.averageBandwidthUsedPerSecond = 0;
    s.throttleWakeUpTime.reset();
    s.throttleWWANOnly = false;
    s.throttledOnWWAN = false;
}

// Switching off clears maxBandwidthPerSecond, which setMaxBandwidthPerSecond uses as well, so a
// limit set there goes too.
void StreamHTTPRequest::setShouldThrottleBandwidthForWWAN(bool throttle)
{
    if (throttle) {
        throttleBandwidthForWWANUsingLimit(14800);
        return;
    }
    unsubscribeFromNetworkReachabilityNotifications();
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    detail::streamRequestState().maxBandwidthPerSecond = 0;
    detail::streamRequestState().throttleWWANOnly = false;
    detail::streamRequestState().throttledOnWWAN = false;
}

// Sets a limit that counts only on WWAN, then follows the network so that it comes and goes with
// the connection.
void StreamHTTPRequest::throttleBandwidthForWWANUsingLimit(std::uint32_t limit)
{
    {
        // The scope releases bandwidthLock before reachabilityChanged takes it again.
        std::lock_guard lock(detail::streamRequestState().bandwidthLock);
        bool was = isThrottledLocked();
        detail::streamRequestState().throttleWWANOnly = true;
        detail::streamRequestState().maxBandwidthPerSecond = limit;
        if (!was && isThrottledLocked())
            limitChangedLocked();
    }
    // Notifications report only changes, so the present network is looked up by hand. Registering
    // first means a change between the two calls is not missed.
    registerForNetworkReachabilityNotifications();
    reachabilityChanged();
}

void StreamHTTPRequest::registerForNetworkReachabilityNotifications()
{
    std::lock_guard lock(detail::streamRequestState().reachabilityLock);
    auto& s = detail::streamRequestState();
    // A non-zero observer means registration is done. A second one would overwrite the stored id,
    // and the first observer could no longer be removed.
    if (s.reachabilityObserver != 0)
        return;
    // Kept in the shared state so that unsubscribing can stop this very notifier.
    s.reachability = Reachability::reachabilityForInternetConnection();
    if (s.reachability)
        s.reachability->startNotifier();
    s.reachabilityObserver = fd::NotificationCenter::defaultCenter().addObserver(
        kReachabilityChangedNotification, fd::Value(), [](const fd::Notification&) { reachabilityChanged(); });
}

// May be called without a registration: each part is released only if present, and both fields end
// up empty, ready to register anew.
void StreamHTTPRequest::unsubscribeFromNetworkReachabilityNotifications()
{
    std::lock_guard lock(detail::streamRequestState().reachabilityLock);
    auto& s = detail::streamRequestState();
    if (s.reachabilityObserver != 0)
        fd::NotificationCenter::defaultCenter().removeObserver(s.reachabilityObserver);
    s.reachabilityObserver = 0;
    if (s.reachability)
        s.reachability->stopNotifier();
    s.reachability.reset();
}

// If no reachability object can be had, the network counts as not being WWAN.
bool StreamHTTPRequest::isNetworkReachableViaWWAN()
{
    auto reachability = Reachability::reachabilityForInternetConnection();
    return reachability && reachability->currentReachabilityStatus() == ReachabilityStatus::ViaWWAN;
}

void StreamHTTPRequest::reachabilityChanged()
{
    // The network is queried before the lock is taken, so bandwidth bookkeeping on other threads
    // does not wait for it.
    bool onWWAN = isNetworkReachableViaWWAN();
    std::lock_guard lock(detail::streamRequestState().bandwidthLock);
    // Moving onto WWAN can bring a dormant limit into force, and the traffic of the earlier
    // network must not count against it. Moving off leaves the limit's value in place for the next
    // time.
    bool was = isThrottledLocked();
    detail::streamRequestState().throttledOnWWAN = onWWAN;
    if (!was && isThrottledLocked())
        limitChangedLocked();
}

// ---- Network activity indicator ------------------------------------------------------------

bool StreamHTTPRequest::isNetworkInUse()
{
    // scheduledStreams shares poolLock with the connection pool and the indicator's fields.
    std::lock_guard lock(detail::streamRequestState().poolLock);
    return detail::streamRequestState().scheduledStreams > 0;
}

void StreamHTTPRequest::setShouldUpdateNetworkActivityIndicator(bool update)
{
    std::lock_guard lock(detail::streamRequestState().poolLock);
    detail::streamRequestState().shouldUpdateNetworkActivityIndicator = update;
}

void StreamHTTPRequest::showNetworkActivityIndicator()
{
    device::NetworkActivityIndicator::setVisible(true);
}

void StreamHTTPRequest::hideNetworkActivityIndicator()
{
    device::NetworkActivityIndicator::setVisible(false);
}

void StreamHTTPRequest::hideNetworkActivityIndicatorAfterDelay()
{
    // The hide comes half a second after the last stream ended: a hide still
    // pending from an earlier end gives way to this one.
    std::lock_guard lock(detail::streamRequestState().poolLock);
    auto& pending = detail::streamRequestState().indicatorHide;
    if (pending)
        pending->invalidate();
    // The timer belongs to the calling thread's run loop, so that loop must keep running for the
    // hide to happen.
    pending = dispatch::RunLoop::current()->performAfter(0.5, [] { hideNetworkActivityIndicatorIfNeeeded(); });
}

void StreamHTTPRequest::hideNetworkActivityIndicatorIfNeeeded()
{
    // Streams are counted again when the timer fires: one that started during the half second
    // keeps the indicator on.
    std::lock_guard lock(detail::streamRequestState().poolLock);
    if (detail::streamRequestState().scheduledStreams == 0)
        hideNetworkActivityIndicator();
}

// ---- Kept connections --------------------------------------------------------------------------

void StreamHTTPRequest::expirePersistentConnections()
{
    // Streams are collected under the lock and closed after it is released, so closing never holds
    // up the pool. The references keep them alive once their entries are gone.
    std::vector<fd::Ref<net::HTTPReadStream>> closing;
    {
        std::lock_guard lock(detail::streamRequestState().poolLock);
        double now = dispatch::Clock::now();
        std::erase_if(detail::streamRequestState().pool, [&](const fd::Ref<StreamConnectionEntry>& entry) {
            // An entry stays while a request holds it or its expiry lies ahead. An idle entry
            // without an expiry goes at once, as does one expiring at exactly this moment.
            if (entry->request || (entry->expires && *entry->expires > now))
                return false;
            if (entry->stream)
                closing.push_back(entry->stream);
            return true;
        });
    }
    for (auto& stream : closing)
        stream->close();
}

// Copies the entries themselves rather than their references, so the caller can inspect them
// without the lock and later changes to the pool's entries do not show in the copies.
std::vector<StreamConnectionEntry> StreamHTTPRequest::connectionPool()
{
    std::lock_guard lock(detail::streamRequestState().poolLock);
    std::vector<StreamConnectionEntry> out;
    for (const auto& entry : detail::streamRequestState().pool)
        out.push_back(*entry);
    return out;
}

} // namespace tov
