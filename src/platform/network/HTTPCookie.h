// Cookies: read from "Set-Cookie" fields (RFC 6265 section 5.2, dates by its
// section 5.1.1) for the URL that answered, and the "Cookie" value a request
// carries.
#pragma once

#include "foundation/Date.h"
#include "foundation/URL.h"
#include "network/HTTPHeaders.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::net {

struct HTTPCookie {
    std::string name;
    std::string value;
    // A domain cookie's domain starts with "."; a host-only cookie names its host.
    std::string domain;
    std::string path = "/";
    // None for a cookie that lasts for the session.
    std::optional<fd::Date> expiresDate;
    bool secure = false;
    bool httpOnly = false;

    bool isSessionOnly() const { return !expiresDate; }
    bool isExpired(fd::Date now) const { return expiresDate && *expiresDate <= now; }
    // Whether the cookie goes with a request for the URL (domain, path, secure).
    bool matches(const fd::URL& url) const;
    // Same name, domain and path: one replaces the other.
    bool sameSlot(const HTTPCookie& other) const;

    // One "Set-Cookie" value for the URL; nullopt when it is malformed or its
    // domain does not cover the URL's host. `now` dates a "Max-Age".
    static std::optional<HTTPCookie> parseSetCookie(std::string_view text, const fd::URL& url, fd::Date now);
    // Every cookie the fields set, in order.
    static std::vector<HTTPCookie> cookiesWithResponseHeaderFields(const HTTPHeaderFields& fields, const fd::URL& url,
                                                                   fd::Date now);
    // A cookie date ("Sun, 06 Nov 1994 08:49:37 GMT" and its many relatives); nullopt when none is found.
    static std::optional<fd::Date> parseCookieDate(std::string_view text);
};

} // namespace tov::net
