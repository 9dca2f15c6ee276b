// Cookies: Set-Cookie fields read for the URL that answered, cookie dates,
// and the store's matching by domain, path, security and expiry.
#include "dispatch/Clock.h"
#include "network/HTTPCookie.h"
#include "network/HTTPCookieStorage.h"

#include <gtest/gtest.h>

using namespace tov;
using net::HTTPCookie;
using net::HTTPCookieStorage;

namespace {

fd::URL url(const char* text)
{
    return *fd::URL::parse(text);
}

constexpr double kNow = 1700000000; // 2023-11-14 22:13:20 UTC

} // namespace

TEST(HTTPCookie, SetCookieFields)
{
    struct Case {
        const char* header;
        const char* name;
        const char* value;
        const char* domain;
        const char* path;
        std::optional<double> expires;
        bool secure;
        bool httpOnly;
    };
    const Case cases[] = {
        {"a=1", "a", "1", "www.example.com", "/docs", std::nullopt, false, false},
        {" b = two words ; Path=/; Secure; HttpOnly", "b", "two words", "www.example.com", "/", std::nullopt, true, true},
        {"c=3; Domain=.Example.COM; path=/x", "c", "3", ".example.com", "/x", std::nullopt, false, false},
        {"d=4; Max-Age=60", "d", "4", "www.example.com", "/docs", kNow + 60, false, false},
        {"e=5; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "e", "5", "www.example.com", "/docs", kNow + 60, false, false},
        {"f=6; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "f", "6", "www.example.com", "/docs", 1623233894, false, false},
        {"g=7; Max-Age=0", "g", "7", "www.example.com", "/docs", 0, false, false},
        {"h=; Path=relative", "h", "", "www.example.com", "/docs", std::nullopt, false, false},
        {"i=9; Max-Age=abc; Expires=garbage", "i", "9", "www.example.com", "/docs", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        auto cookie = HTTPCookie::parseSetCookie(c.header, url("https://www.example.com/docs/page"), fd::Date{kNow});
        ASSERT_TRUE(cookie) << c.header;
        EXPECT_EQ(cookie->name, c.name) << c.header;
        EXPECT_EQ(cookie->value, c.value) << c.header;
        EXPECT_EQ(cookie->domain, c.domain) << c.header;
        EXPECT_EQ(cookie->path, c.path) << c.header;
        EXPECT_EQ(cookie->expiresDate ? std::optional<double>(cookie->expiresDate->secondsSince1970) : std::nullopt,
                  c.expires)
            << c.header;
        EXPECT_EQ(cookie->secure, c.secure) << c.header;
        EXPECT_EQ(cookie->httpOnly, c.httpOnly) << c.header;
    }
    for (const char* refused : {"no-equals-sign", "=value", "x=1; Domain=other.com", "x=1; Domain=ample.com"})
        EXPECT_FALSE(HTTPCookie::parseSetCookie(refused, url("http://www.example.com/"), fd::Date{kNow})) << refused;
}

TEST(HTTPCookie, CookieDates)
{
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"06 Nov 2069 08:49:37", 3150953377},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Feb 2024 10:00:00 GMT", std::nullopt},
        {"Wed, 09 Jun 2021 25:00:00 GMT", std::nullopt},
        {"09 Jun 1600 10:00:00", std::nullopt},
        {"no date at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        auto date = HTTPCookie::parseCookieDate(text);
        EXPECT_EQ(date ? std::optional<double>(date->secondsSince1970) : std::nullopt, seconds) << text;
    }
}

TEST(HTTPCookie, TheStoreOffersCookiesThatMatchLongerPathsFirst)
{
    dispatch::VirtualClock clock(fd::Date{kNow});
    HTTPCookieStorage store;
    auto from = url("https://www.example.com/docs/page");
    for (const char* header : {"root=1; Path=/", "docs=2; Path=/docs", "secure=3; Path=/; Secure",
                               "wide=4; Domain=example.com; Path=/", "short=5; Max-Age=10; Path=/"})
        store.setCookie(*HTTPCookie::parseSetCookie(header, from, fd::Date::now()));

    auto names = [&](const char* target) {
        std::string out;
        for (const auto& c : store.cookiesForURL(url(target)))
            out += c.name + " ";
        return out;
    };
    EXPECT_EQ(names("https://www.example.com/docs/x"), "docs root secure wide short ");
    EXPECT_EQ(names("http://www.example.com/docsx"), "root wide short ");
    EXPECT_EQ(names("http://api.example.com/"), "wide ");
    EXPECT_EQ(names("http://example.com/"), "wide ");
    EXPECT_EQ(names("http://other.com/"), "");

    store.setCookie(*HTTPCookie::parseSetCookie("root=changed; Path=/", from, fd::Date::now()));
    EXPECT_EQ(store.cookies().size(), 5u);
    clock.advance(11);
    EXPECT_EQ(names("http://www.example.com/"), "wide root ");
    store.setCookie(*HTTPCookie::parseSetCookie("wide=gone; Domain=example.com; Path=/; Max-Age=0", from, fd::Date::now()));
    EXPECT_EQ(names("http://www.example.com/"), "root ");
}
