// The shared cookie store.
#include "network/HTTPCookieStorage.h"

#include <algorithm>

namespace tov::net {

// Holds the process's cookies in one list, with a mutex taken around each access to it. Storing a
// cookie first removes the one in the same slot, so a slot has at most one entry. Readers get
// copies and leave out expired cookies without erasing them.
HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage()
{
    static HTTPCookieStorage* storage = new HTTPCookieStorage; // used until the process ends
    return *storage;
}

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie)
{
    std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [&](const HTTPCookie& c) { return c.sameSlot(cookie); });
    // An already expired cookie is not added after the removal above, which is how a server
    // deletes one, for instance with "Max-Age=0".
    if (!cookie.isExpired(fd::Date::now()))
        cookies_.push_back(cookie);
}

void HTTPCookieStorage::setCookies(const std::vector<HTTPCookie>& cookies)
{
    // The lock is taken per cookie, so another thread may see part of the batch.
    for (const HTTPCookie& cookie : cookies)
        setCookie(cookie);
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie)
{
    std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [&](const HTTPCookie& c) { return c.sameSlot(cookie); });
}

void HTTPCookieStorage::removeAllCookies()
{
    std::lock_guard lock(mutex_);
    cookies_.clear();
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const
{
    fd::Date now = fd::Date::now();
    std::lock_guard lock(mutex_);
    std::vector<HTTPCookie> out;
    for (const HTTPCookie& c : cookies_)
        if (!c.isExpired(now))
            out.push_back(c);
    return out;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const fd::URL& url) const
{
    fd::Date now = fd::Date::now();
    std::vector<HTTPCookie> out;
    {
        std::lock_guard lock(mutex_);
        for (const HTTPCookie& c : cookies_)
            if (!c.isExpired(now) && c.matches(url))
                out.push_back(c);
    }
    // Longer paths go first, "/docs" before "/"; the stable sort keeps storage order among equal
    // lengths.
    std::stable_sort(out.begin(), out.end(),
                     [](const HTTPCookie& a, const HTTPCookie& b) { return a.path.size() > b.path.size(); });
    return out;
}

} // namespace tov::net
