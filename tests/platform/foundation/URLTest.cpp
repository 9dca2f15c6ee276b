// URLs: what parses, the parts kept as written, and RFC 3986's resolution examples.
#include "foundation/URL.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

using tov::fd::URL;

TEST(URL, PartsKeepTheirSpelling)
{
    auto url = URL::parse("HTTP://User:Pw@Example.COM:8080/a/b.PNG?x=1&y=%20#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "HTTP");
    EXPECT_EQ(url->user(), "User");
    EXPECT_EQ(url->password(), "Pw");
    EXPECT_EQ(url->host(), "Example.COM");
    EXPECT_EQ(url->port(), 8080);
    EXPECT_EQ(url->path(), "/a/b.PNG");
    EXPECT_EQ(url->query(), "x=1&y=%20");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->pathExtension(), "PNG");
    EXPECT_EQ(url->requestTarget(), "/a/b.PNG?x=1&y=%20");
    EXPECT_EQ(url->absoluteString(), "HTTP://User:Pw@Example.COM:8080/a/b.PNG?x=1&y=%20#frag");
}

TEST(URL, TextsThatAreNoURL)
{
    for (const char* text : {"", "http://a b/", "http://h/%zz", "http://h/%4", "http://h:99999/", "http://h:8x/",
                             "http://[::1/", "http://h/a#b#c", "http://h/\xe4\xb8\xad"})
        EXPECT_FALSE(URL::parse(text)) << text;
}

// Addresses as people write them: a host beyond ASCII in its ASCII form,
// everything else beyond ASCII (or not allowed) escaped; a host with no
// ASCII form is no URL.
TEST(URL, InternationalAddressesTakeTheirURLForm)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://例子.测试/首页?q=通知#第二",
         "http://xn--fsqu00a.xn--0zwm56d/%E9%A6%96%E9%A1%B5?q=%E9%80%9A%E7%9F%A5#%E7%AC%AC%E4%BA%8C"},
        {"http://user:密@例子.测试:8080/", "http://user:%E5%AF%86@xn--fsqu00a.xn--0zwm56d:8080/"},
        {"http://Tov.Example/a?b=1", "http://Tov.Example/a?b=1"},
        {"http://tov.example/50%off/%E9%80%9A", "http://tov.example/50%25off/%E9%80%9A"},
        {"http://tov.example/a{b}", "http://tov.example/a%7Bb%7D"},
        {"http://[::1]:80/通", "http://[::1]:80/%E9%80%9A"},
        {"例子.测试/a", "%E4%BE%8B%E5%AD%90.%E6%B5%8B%E8%AF%95/a"},
        {"http://\xcc\x81"
         "a.cn/",
         std::nullopt},
        {"http://", "http://"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const std::optional<URL> url = URL::parseInternational(text);
        EXPECT_EQ(url ? std::optional<std::string>(url->absoluteString()) : std::nullopt, expected);
    }
    EXPECT_EQ(URL::parseInternational("http://例子.测试:81/")->host(), "xn--fsqu00a.xn--0zwm56d");
}

TEST(URL, PortsAndDefaults)
{
    struct Case {
        const char* text;
        std::optional<int> port;
        int effective;
    };
    const Case cases[] = {
        {"http://h/", std::nullopt, 80},  {"https://h/", std::nullopt, 443}, {"http://h:8080", 8080, 8080},
        {"ftp://h/", std::nullopt, 0},    {"http://h:/", std::nullopt, 80},  {"http://[::1]:81/", 81, 81},
    };
    for (const Case& c : cases) {
        auto url = URL::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->effectivePort(), c.effective) << c.text;
    }
    EXPECT_EQ(URL::parse("http://[::1]:81/")->host(), "::1");
    EXPECT_EQ(URL::parse("http://h")->requestTarget(), "/");
}

// RFC 3986 section 5.4.
TEST(URL, ReferencesResolveAsTheRFCExamplesSay)
{
    auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (const auto& [reference, expected] : cases) {
        auto resolved = reference[0] ? URL::parse(reference, *base) : std::optional<URL>(*base);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    }
}

TEST(URL, PathExtensions)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/img/logo.png", "png"}, {"http://h/", ""},          {"http://h/a.tar.gz", "gz"},
        {"http://h/.hidden", ""},         {"http://h/dir.d/", "d"},    {"http://h/a.%70ng", "png"},
        {"http://h/a?x=1.txt", ""},       {"http://h/noext", ""},
    };
    for (const auto& [text, extension] : cases)
        EXPECT_EQ(URL::parse(text)->pathExtension(), extension) << text;
}
