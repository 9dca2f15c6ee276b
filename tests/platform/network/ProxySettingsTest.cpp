// Proxy settings from the environment and the program's settings, their
// exceptions, and proxy-script answers, as tables.
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"

#include "foundation/FileUtil.h"
#include "foundation/Settings.h"
#include "network/ProxySettings.h"

#include <gtest/gtest.h>

namespace tov::net {
namespace {

// Compares the proxy list chosen for a URL with the expected entries, in order. proxiesForURL
// makes the choice from settings read through a lookup function, from the system or left at their
// defaults, while proxyExceptionCovers and parseProxyScriptAnswer are also tested directly. Three
// outcomes must stay apart: kDirect in the list means connect without a proxy, an empty list means
// a script named nothing usable, and no list at all means no choice could be made. The test of the
// system settings changes the environment and the settings file, and must reload the shared
// settings after each write.
const ProxyEntry kDirect{kProxyTypeNone, "", 0, std::nullopt};

ProxyEntry entry(const char* type, const char* host, int port)
{
    return {type, host, port, std::nullopt};
}

TEST(ProxySettings, EnvironmentChoosesTheProxyByScheme)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        const char* url;
        // std::nullopt is expected where a proxy is configured but can't be used. That differs
        // from kDirect: a bad setting must not quietly turn into a direct connection.
        std::optional<std::vector<ProxyEntry>> expected;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, "http://a.example/", std::vector{kDirect}},
        {"http_proxy for http",
         {{"http_proxy", "proxy.lan:3128"}},
         "http://a.example/",
         std::vector{entry(kProxyTypeHTTP, "proxy.lan", 3128)}},
        {"http_proxy not for https", {{"http_proxy", "proxy.lan:3128"}}, "https://a.example/", std::vector{kDirect}},
        {"https_proxy tunnels https",
         {{"https_proxy", "http://proxy.lan:8080/"}},
         "https://a.example/",
         std::vector{entry(kProxyTypeHTTPS, "proxy.lan", 8080)}},
        {"HTTPS_PROXY in capitals",
         {{"HTTPS_PROXY", "proxy.lan:8080"}},
         "https://a.example/",
         std::vector{entry(kProxyTypeHTTPS, "proxy.lan", 8080)}},
        {"HTTP_PROXY in capitals is not read", {{"HTTP_PROXY", "evil:1"}}, "http://a.example/", std::vector{kDirect}},
        {"all_proxy for both, socks5",
         {{"all_proxy", "socks5://127.0.0.1:1080"}},
         "https://a.example/",
         std::vector{entry(kProxyTypeSOCKS, "127.0.0.1", 1080)}},
        {"ALL_PROXY socks5h without port",
         {{"ALL_PROXY", "socks5h://gate"}},
         "http://a.example/",
         std::vector{entry(kProxyTypeSOCKS, "gate", 1080)}},
        {"specific before all",
         {{"all_proxy", "socks5://s:1"}, {"http_proxy", "h:2"}},
         "http://a.example/",
         std::vector{entry(kProxyTypeHTTP, "h", 2)}},
        {"user in the proxy URL is dropped",
         {{"http_proxy", "http://u:p@h:3"}},
         "http://a.example/",
         std::vector{entry(kProxyTypeHTTP, "h", 3)}},
        {"IPv6 proxy",
         {{"http_proxy", "[::1]:3128"}},
         "http://a.example/",
         std::vector{entry(kProxyTypeHTTP, "::1", 3128)}},
        {"no_proxy exempts the domain",
         {{"http_proxy", "h:2"}, {"no_proxy", "example"}},
         "http://a.example/",
         std::vector{kDirect}},
        {"NO_PROXY in capitals", {{"http_proxy", "h:2"}, {"NO_PROXY", "*"}}, "http://a.example/", std::vector{kDirect}},
        {"empty variable counts as unset", {{"http_proxy", " "}}, "http://a.example/", std::vector{kDirect}},
        {"a proxy that speaks TLS is refused", {{"https_proxy", "https://h:443"}}, "https://a.example/", std::nullopt},
        {"socks4 is refused", {{"all_proxy", "socks4://h:1"}}, "http://a.example/", std::nullopt},
        {"bad port is refused", {{"http_proxy", "h:99999"}}, "http://a.example/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Looks names up in the row's map, so the variables of the machine running the test play
        // no part. A missing name gives std::nullopt, which is not the same as a variable that
        // holds only a blank.
        const auto settings = ProxySettings::fromEnvironment([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.environment.find(std::string(name));
            return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        EXPECT_EQ(proxiesForURL(*fd::URL::parse(c.url), settings), c.expected);
    }
}

TEST(ProxySettings, ExceptionsCoverNamesPortsAndBlocks)
{
    struct Case {
        // One or more patterns, separated by commas or blanks. Empty parts and a lone dot cover
        // nothing, rather than every host.
        const char* exceptions;
        const char* host;
        // Matters only when a pattern names a port: example.org:8080 covers 8080 but not 80, while
        // example.org covers both.
        int port;
        bool covered;
    };
    const Case cases[] = {
        {"*", "anything", 80, true},
        {"example.org", "example.org", 80, true},
        {"example.org", "www.EXAMPLE.org", 80, true},
        {"example.org", "badexample.org", 80, false},
        {".example.org", "example.org", 80, true},
        {"*.example.org", "a.b.example.org", 80, true},
        {"example.org.", "a.example.org.", 80, true},
        {"other, example.org", "x.example.org", 80, true},
        {"other example.org", "x.example.org", 80, true},
        {"example.org:8080", "example.org", 80, false},
        {"example.org:8080", "example.org", 8080, true},
        {"10.0.0.0/8", "10.1.2.3", 80, true},
        {"10.0.0.0/8", "11.1.2.3", 80, false},
        {"10.0.0.0/8", "ten.example", 80, false},
        {"127.0.0.1", "127.0.0.1", 80, true},
        {"127.0.0.1", "127.0.0.2", 80, false},
        {"::1", "::1", 80, true},
        {"[::1]:80", "::1", 80, true},
        {"fd00::/8", "fd12::5", 80, true},
        {"fd00::/8", "fe80::1", 80, false},
        {"10.0.0.0/33", "10.0.0.1", 80, false},
        {"", "example.org", 80, false},
        {",,", "example.org", 80, false},
        {".", "example.org", 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exceptions) + " / " + c.host);
        EXPECT_EQ(proxyExceptionCovers(c.exceptions, c.host, c.port), c.covered);
    }
}

TEST(ProxySettings, ScriptAnswersBecomeEntriesInOrder)
{
    struct Case {
        const char* answer;
        // Whether the requested URL is https; the same PROXY a:1 then becomes kProxyTypeHTTPS
        // instead of kProxyTypeHTTP.
        bool https;
        std::vector<ProxyEntry> expected;
    };
    // Keywords are read in either case and blanks around the parts are ignored. A part that can't
    // be used is dropped without spoiling the others: of a, b:0, c:x and d:1 only the last has a
    // valid port, so only d remains. A surplus word spoils its part too, as in DIRECT x. If
    // nothing is left the list is empty, and no direct connection is added in its place.
    const std::vector<Case> cases = {
        {"PROXY a:1; DIRECT", false, {entry(kProxyTypeHTTP, "a", 1), kDirect}},
        {"PROXY a:1; DIRECT", true, {entry(kProxyTypeHTTPS, "a", 1), kDirect}},
        {"DIRECT", false, {kDirect}},
        {"", false, {}},
        {"  proxy  a.lan:8080 ;socks b:1080;  SOCKS5 [::1]:9",
         false,
         {entry(kProxyTypeHTTP, "a.lan", 8080), entry(kProxyTypeSOCKS, "b", 1080), entry(kProxyTypeSOCKS, "::1", 9)}},
        {"HTTP h:81", false, {entry(kProxyTypeHTTP, "h", 81)}},
        {"PROXY a; PROXY b:0; PROXY c:x; PROXY d:1", false, {entry(kProxyTypeHTTP, "d", 1)}},
        {"HTTPS secure:443; SOCKS4 old:1; DIRECT", false, {kDirect}},
        {"PROXY a:1 b:2; BOGUS; DIRECT x", false, {}},
        {";;;PROXY a:1;;;", false, {entry(kProxyTypeHTTP, "a", 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(parseProxyScriptAnswer(c.answer, c.https), c.expected);
    }
}

TEST(ProxySettings, ProgramSettingsComeBeforeTheEnvironment)
{
    testing::TestHome home;
    testing::ScopedEnvironment environment;
    environment.set("http_proxy", "from-env:1");
    // Removes the other variables, as values from the machine running the test could change the
    // answer; a no_proxy that covers a.example would make it direct.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        environment.set(name, std::nullopt);
    const auto url = *fd::URL::parse("http://a.example/");

    // The settings object is shared by the whole process and may still hold what was loaded
    // earlier, so it is read again before the first check.
    fd::Settings::shared().reload();
    EXPECT_EQ(proxiesForURL(url, ProxySettings::system()), std::vector{entry(kProxyTypeHTTP, "from-env", 1)});
    // The folder for the settings file may not exist yet; if it does, this call changes nothing.
    std::filesystem::create_directories(fd::Settings::shared().filePath().parent_path());

    // http_proxy stays set during this step, so the next check shows that the file wins over the
    // environment and not merely that it is read.
    ASSERT_TRUE(fd::writeFileAtomically(fd::Settings::shared().filePath(),
                                        R"({"proxy":{"http":"from-settings:2","exceptions":"other.example"}})"));
    fd::Settings::shared().reload();
    EXPECT_EQ(proxiesForURL(url, ProxySettings::system()), std::vector{entry(kProxyTypeHTTP, "from-settings", 2)});
    // The exception covers the subdomain x.other.example. The answer must be direct and must not
    // fall back to from-env:1.
    EXPECT_EQ(proxiesForURL(*fd::URL::parse("http://x.other.example/"), ProxySettings::system()), std::vector{kDirect});

    // Replaces the whole file, so the http entry and the exceptions are gone and only the script
    // address is left.
    ASSERT_TRUE(fd::writeFileAtomically(fd::Settings::shared().filePath(),
                                        R"({"proxy":{"autoconfig":"http://wpad.lan/proxy.pac"}})"));
    fd::Settings::shared().reload();
    const auto script = proxiesForURL(url, ProxySettings::system());
    ASSERT_TRUE(script);
    // The script must be the only entry, without from-env:1 behind it, and the list must not be
    // empty before its first element is read.
    ASSERT_EQ(script->size(), 1u);
    EXPECT_EQ((*script)[0].type, kProxyTypeAutoConfigurationURL);
    EXPECT_EQ((*script)[0].scriptURL->absoluteString(), "http://wpad.lan/proxy.pac");

    // Empties the file and reloads, so that the shared settings don't carry the script address
    // into later tests.
    ASSERT_TRUE(fd::writeFileAtomically(fd::Settings::shared().filePath(), "{}"));
    fd::Settings::shared().reload();
}

TEST(ProxySettings, AURLWithoutHostHasNoList)
{
    // A file URL like this one names no host to connect to, so even default settings give no list
    // here, not a list with kDirect.
    EXPECT_EQ(proxiesForURL(*fd::URL::parse("file:///etc/hosts"), ProxySettings{}), std::nullopt);
}

} // namespace
} // namespace tov::net
