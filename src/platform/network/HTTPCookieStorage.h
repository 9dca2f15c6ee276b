// The process's cookie store: cookies set by responses, offered to requests
// whose URL they match, replaced by name, domain and path, dropped once
// expired.
//
// Not done here: cookies are kept in memory only (nothing survives the
// process), every cookie is accepted, there is no public-suffix list.
#pragma once

#include "foundation/URL.h"
#include "network/HTTPCookie.h"

#include <mutex>
#include <vector>

namespace tov::net {

class HTTPCookieStorage {
public:
    static HTTPCookieStorage& sharedHTTPCookieStorage();

    HTTPCookieStorage() = default;
    HTTPCookieStorage(const HTTPCookieStorage&) = delete;
    HTTPCookieStorage& operator=(const HTTPCookieStorage&) = delete;

    // Replaces the cookie in the same slot; an expired cookie only removes it.
    void setCookie(const HTTPCookie& cookie);
    void setCookies(const std::vector<HTTPCookie>& cookies);
    void deleteCookie(const HTTPCookie& cookie);
    void removeAllCookies();
    // Every cookie not expired, in the order stored.
    std::vector<HTTPCookie> cookies() const;
    // The cookies for a request to the URL, longer paths first.
    std::vector<HTTPCookie> cookiesForURL(const fd::URL& url) const;

private:
    mutable std::mutex mutex_;
    std::vector<HTTPCookie> cookies_;
};

} // namespace tov::net
