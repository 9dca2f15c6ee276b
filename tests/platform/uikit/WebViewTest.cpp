// The web view's HTML subset, its two script answers, its delegate events,
// the links it hands to the desktop and the web pages it fetches, follows
// and keeps as its history.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Image.h"
#include "support/LoopbackServer.h"
#include "support/MainLoopPump.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIWebView.h"

#include <fstream>
#include <map>

namespace tov::ui {
namespace {

// Keeps events as short strings in one log, so order across callbacks can be compared, and the
// navigation types in a list of their own. allow is the answer to later requests.
class WebEvents : public UIWebViewDelegate {
public:
    bool shouldStartLoadWithRequest(UIWebView&, const std::string& url, UIWebViewNavigationType type) override
    {
        log.push_back("should " + url);
        types.push_back(type);
        return allow;
    }
    void webViewDidStartLoad(UIWebView&) override { log.push_back("start"); }
    void webViewDidFinishLoad(UIWebView&) override { log.push_back("finish"); }
    void didFailLoadWithError(UIWebView&, const fd::Error& e) override { log.push_back("fail " + std::to_string(e.code())); }
    std::vector<std::string> log;
    std::vector<UIWebViewNavigationType> types;
    bool allow = true;
};

using WebViews = UIKitTest;

// A web view across the top of the window, with a delegate that records what it hears.
std::pair<Ref<UIWebView>, std::shared_ptr<WebEvents>> webViewOn(UIWindow& window)
{
    auto web = fd::make<UIWebView>(Rect{{0, 0}, {320, 400}});
    window.addSubview(web);
    auto events = std::make_shared<WebEvents>();
    web->setDelegate(events);
    return {web, events};
}

// The encoded file as a string, the form in which the tests write it to disk or serve it.
std::string webTestPng(Size size, gfx::Rgba8 colour)
{
    const auto png = gfx::Image::filled(size, colour)->pngData();
    return std::string(png->begin(), png->end());
}

// The colour drawn at a point of the view (in points).
gfx::Rgba8 webTestColourAt(UIView& view, Point at)
{
    const auto snapshot = view.snapshotImage();
    // Turns points into pixels, since the bitmap is larger than the view when the scale is above
    // 1: at scale 2 the point (28, 23) reads pixel (56, 46).
    const double scale = snapshot->scale();
    return snapshot->bitmap().pixel(static_cast<std::uint32_t>(at.x * scale), static_cast<std::uint32_t>(at.y * scale));
}

// The view showing the picture, if it is shown.
UIImageView* webTestPictureView(UIWebView& web, const gfx::Image* picture)
{
    // Compares addresses, so an equal picture held in another object does not match; hidden views
    // are passed over.
    for (const Ref<UIView>& sub : web.subviews())
        if (auto* view = dynamic_cast<UIImageView*>(sub.get()); view && !view->isHidden() && view->image().get() == picture)
            return view;
    return nullptr;
}

// The text the view shows.
std::string webTestText(UIWebView& web)
{
    for (const Ref<UIView>& sub : web.subviews())
        if (auto* label = dynamic_cast<UILabel*>(sub.get()))
            return label->text();
    return {};
}

std::size_t webTestShownPictures(UIWebView& web)
{
    return static_cast<std::size_t>(std::count_if(web.subviews().begin(), web.subviews().end(), [](const Ref<UIView>& sub) {
        return dynamic_cast<UIImageView*>(sub.get()) && !sub->isHidden();
    }));
}

// Opaque single colours survive PNG coding unchanged, so a drawn pixel can be compared exactly.
constexpr gfx::Rgba8 kWebTestRed{255, 0, 0, 255};
constexpr gfx::Rgba8 kWebTestBlue{0, 0, 255, 255};

TEST_F(WebViews, TheSubsetAsText)
{
    const gfx::Font font = gfx::Font::systemFont(16);
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>第一段</p><p>第二段</p>", "第一段\n第二段"},
        {"一<br>二<br/>三", "一\n二\n三"},
        {"a   b\n\n c", "a b c"},
        {"<script>document.write('x')</script>安全<style>p{}</style>", "安全"},
        {"<b>粗</b>体 &amp; &lt;tag&gt; &#20320;&#x597D;", "粗体 & <tag> 你好"},
        {"<img src=\"http://h/a.png\" alt=\"头像\"> <img src='b.png'>", "[头像] [图片]"},
        {"<!-- note --><a href=\"javascript:alert(1)\">x</a>", "x"},
        {"<div onclick=\"evil()\">块</div>", "块"},
    };
    // The rows hold rules of the subset: runs of white space become one space, paragraphs and br
    // break lines without leaving one at the end, script and style vanish with their content,
    // decimal and hexadecimal references both decode, and an image becomes its alt text in
    // brackets, or [图片] without one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(parseWebPage(c.html, font).text.string(), c.text);
    }
    const WebPage page = parseWebPage(
        "<title>通知</title><p><b>放假</b> 见<a href='https://school.example/n/1'>详情</a></p><img src='file:///p.png'>"
        "<a href='javascript:x()'>坏</a>",
        font);
    EXPECT_EQ(page.title, "通知");
    ASSERT_EQ(page.links.size(), 1u) << "a script link is left out";
    EXPECT_EQ(page.links[0].first, "https://school.example/n/1");
    // Six bytes are two characters, as each takes three in UTF-8. The attribute positions below
    // count characters instead: 3 is 见, after 放, 假 and the space, and so outside the bold part.
    EXPECT_EQ(page.text.string().substr(0, 6), "放假");
    EXPECT_EQ(page.text.attributesAt(0).font->weight(), gfx::Font::boldSystemFont(16).weight());
    EXPECT_NE(page.text.attributesAt(3).font->weight(), gfx::Font::boldSystemFont(16).weight());
    EXPECT_TRUE(page.text.attributesAt(page.links[0].second.location).foregroundColor);
    ASSERT_EQ(page.images.size(), 1u);
    EXPECT_EQ(page.images[0].source, "file:///p.png");
    EXPECT_EQ(fd::text::substring(page.text.string(), page.images[0].marker), "[图片]");

    // Line breaks at the end of the page go, and a link that held them ends with the text.
    const WebPage trailing = parseWebPage("<a href='https://a.example/'>甲<br><br></a><p><a href='https://b.example/'><br></a>", font);
    EXPECT_EQ(trailing.text.string(), "甲");
    // The first link's range shrinks from 甲 and two breaks to 甲 alone, length 1; the second held
    // just a break, so nothing is left of it and it is dropped.
    ASSERT_EQ(trailing.links.size(), 1u);
    EXPECT_EQ(trailing.links[0].second, (fd::text::Range{0, 1}));
}

TEST_F(WebViews, LoadingAnswersAndLinks)
{
    auto window = showWindow();
    const auto [web, events] = webViewOn(*window);
    web->loadHTMLString("<title>作业</title><p>一</p><p>二</p><p>三</p>");
    // The request and start are reported inside the call, under about:blank for a string without a
    // base; finish waits for the drain.
    EXPECT_EQ(events->log, (std::vector<std::string>{"should about:blank", "start"}));
    EXPECT_TRUE(web->isLoading());
    drain();
    EXPECT_EQ(events->log.back(), "finish");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "作业");
    // Fixed metrics: three lines of 20 points and a margin of 8 above and below.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.body.offsetHeight;"), "76");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("alert(1)"), "") << "no script runs";
    EXPECT_TRUE(driver.find(testing::Finder::text("一\n二\n三")));

    const std::filesystem::path file = home.path() / "page.html";
    std::ofstream(file) << "<title>本地</title>文件";
    events->log.clear();
    web->loadRequest("file://" + file.string());
    drain();
    EXPECT_EQ(events->log, (std::vector<std::string>{"should file://" + file.string(), "start", "finish"}));
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "本地");
    events->log.clear();
    web->loadRequest("ftp://school.example/");
    web->loadRequest((home.path() / "missing.html").string());
    EXPECT_EQ(events->log,
              (std::vector<std::string>{"should ftp://school.example/", "start", "fail 101",
                                        "should " + (home.path() / "missing.html").string(), "start", "fail 102"}));

    std::vector<std::string> opened;
    // Takes the place of the desktop: it notes the address and accepts whatever it gets, so a
    // false from openURL below is the application's own refusal.
    UIApplication::sharedApplication().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    web->loadHTMLString("<a href='https://school.example/a'>甲</a>");
    drain();
    web->openLink(0);
    events->allow = false;
    web->openLink(0);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://school.example/a"})) << "the delegate may refuse";
    auto& app = UIApplication::sharedApplication();
    // The scheme is judged without regard to case, and a line break is enough to refuse an https
    // address.
    EXPECT_FALSE(app.openURL("file:///etc/passwd"));
    EXPECT_FALSE(app.openURL("javascript:alert(1)"));
    EXPECT_FALSE(app.openURL("https://a.example/\n--evil"));
    EXPECT_TRUE(app.openURL("HTTP://a.example/"));
}

// Pages fetched from the web, a tapped link followed in the view, and the
// history: back, forward and reload load their pages again (by address;
// an HTML string as it was given), a new page drops the pages ahead, and a
// page that fails to load leaves the history as it was.
TEST_F(WebViews, LinksFromTheWebLoadInTheViewAndMakeItsHistory)
{
    using Server = tov::testing::LoopbackServer;
    using Type = UIWebViewNavigationType;
    auto window = showWindow();
    const auto [web, events] = webViewOn(*window);
    Server server;
    const std::string first = server.url("/first"), second = server.url("/second"), broken = server.url("/broken");
    // Answers by path from two pages; /broken is not among them, so its connection is closed
    // without a reply and the load fails.
    server.setHandler([&](const Server::Received& request) -> Server::Script {
        const std::map<std::string, std::string> pages = {
            {"/first",
             "<title>一</title><p>看 <a href='" + second + "'>下一页</a> 或 <a href='" + broken + "'>坏页</a></p>"},
            {"/second", "<title>二</title><p>到了</p>"}};
        const auto page = pages.find(request.target);
        if (page == pages.end())
            return {Server::Action::Close, {}};
        return {Server::Action::Reply, Server::response(200, page->second, {{"Content-Type", "text/html"}})};
    });
    std::vector<std::string> opened;
    UIApplication::sharedApplication().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // Waits for the load to end before it compares titles. If the wait gives up, the && makes the
    // result false, so a page that hangs fails the assertion whatever title is still there.
    const auto shows = [&](const char* title) {
        return tov::testing::runMainLoopUntil([&] { return !web->isLoading(); }) &&
               web->stringByEvaluatingJavaScriptFromString("document.title") == title;
    };
    const auto history = [&] { return std::pair{web->canGoBack(), web->canGoForward()}; };

    web->loadRequest(first);
    EXPECT_TRUE(web->isLoading());
    ASSERT_TRUE(shows("一"));
    EXPECT_EQ(history(), std::pair(false, false));
    drain();
    ASSERT_TRUE(driver.tapAt(webLinkPoint(*web, 0)));
    ASSERT_TRUE(shows("二"));
    EXPECT_EQ(history(), std::pair(true, false));
    web->goBack();
    ASSERT_TRUE(shows("一"));
    EXPECT_EQ(history(), std::pair(false, true));
    web->goForward();
    ASSERT_TRUE(shows("二"));
    // The title reads 二 with or without a new fetch; the two /second entries in a row in the list
    // of fetched paths show that the page was loaded again.
    EXPECT_TRUE(web->reload());
    ASSERT_TRUE(shows("二"));
    EXPECT_EQ(history(), std::pair(true, false)) << "a reload keeps the history";

    // Goes back so that 二 lies ahead; the failed load must then leave that forward entry in place.
    web->goBack();
    ASSERT_TRUE(shows("一"));
    drain();
    events->log.clear();
    ASSERT_TRUE(driver.tapAt(webLinkPoint(*web, 1)));
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return !web->isLoading(); }));
    EXPECT_TRUE(events->log.back().starts_with("fail ")) << "the broken page";
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "一");
    EXPECT_EQ(history(), std::pair(false, true)) << "a page that failed joins no history";

    // The history was 一 and 二 with 一 shown; the new page takes the place of 二, so there is a way
    // back and none forward.
    web->loadHTMLString("<title>本地</title><a href='https://school.example/a'>甲</a>");
    ASSERT_TRUE(shows("本地"));
    EXPECT_EQ(history(), std::pair(true, false)) << "the page after the one shown drops those ahead";
    drain();
    ASSERT_TRUE(driver.tapAt(webLinkPoint(*web, 0)));
    EXPECT_EQ(opened, std::vector<std::string>{"https://school.example/a"})
        << "a page without a web address has no site to go on in";
    web->goBack();
    ASSERT_TRUE(shows("一"));
    // The string page has no address to fetch, so it must come from the text kept in the history;
    // the fetched list has nothing after the last /first.
    web->goForward();
    ASSERT_TRUE(shows("本地"));

    std::vector<std::string> fetched;
    for (const Server::Received& request : server.received())
        fetched.push_back(request.target);
    // In order: the first load, the tapped link, back, forward, reload, back, the broken link, and
    // back from the string page. The link handed to the opener is absent.
    EXPECT_EQ(fetched, (std::vector<std::string>{"/first", "/second", "/first", "/second", "/second", "/first",
                                                 "/broken", "/first"}));
    // Eleven requests against eight fetches: the string page, its link to the desktop and the
    // return to it also ask the delegate.
    EXPECT_EQ(events->types, (std::vector<Type>{Type::Other, Type::LinkClicked, Type::BackForward, Type::BackForward,
                                                Type::Reload, Type::BackForward, Type::LinkClicked, Type::Other,
                                                Type::LinkClicked, Type::BackForward, Type::BackForward}));
}

// An address goes out as people write it, in its URL form; one that has no
// URL form fails at once, without a request; a page the server answers
// with an error status fails as a bad server response, not shown blank.
TEST_F(WebViews, AddressesGoOutInTheirURLFormAndErrorStatusesFail)
{
    using Server = tov::testing::LoopbackServer;
    auto window = showWindow();
    const auto [web, events] = webViewOn(*window);
    Server server;
    server.setHandler([](const Server::Received& request) -> Server::Script {
        // The 404 carries the same body and type as a good page, so the status alone must make the
        // load fail.
        const int status = request.target.starts_with("/missing") ? 404 : 200;
        return {Server::Action::Reply, Server::response(status, "<title>页</title>", {{"Content-Type", "text/html"}})};
    });
    struct Case {
        std::string url;
        std::vector<std::string> log;
        const char* target; // what reaches the server, or nothing
    };
    // The two characters of the path go out as their six UTF-8 bytes in percent form, with the
    // query kept as it is. The last address is split into two literals because a \x escape takes
    // in all hexadecimal digits after it, and the a of a.cn would be one of them.
    const Case cases[] = {
        {server.url("/通知?id=3"), {"start", "finish"}, "/%E9%80%9A%E7%9F%A5?id=3"},
        {server.url("/missing"), {"start", "fail -1011"}, "/missing"},
        {"http://", {"start", "fail 101"}, nullptr},
        {"http://\xcc\x81"
         "a.cn/",
         {"start", "fail 101"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        events->log.clear();
        // The server keeps the requests of earlier rows, so each row counts from here.
        const std::size_t before = server.received().size();
        web->loadRequest(c.url);
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return !web->isLoading(); }));
        // Drops the question to the delegate, which holds the whole address and is the first entry
        // of each load.
        events->log.erase(events->log.begin());
        EXPECT_EQ(events->log, c.log);
        const auto received = server.received();
        ASSERT_EQ(received.size(), before + (c.target ? 1 : 0));
        if (c.target) {
            EXPECT_EQ(received.back().target, c.target);
        }
    }
}

TEST_F(WebViews, LocalImagesShowWithThePage)
{
    auto window = showWindow();
    auto web = fd::make<UIWebView>(Rect{{0, 0}, {320, 480}});
    window->addSubview(web);
    auto events = std::make_shared<WebEvents>();
    web->setDelegate(events);
    const std::filesystem::path folder = home.path() / "page";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "red.png", std::ios::binary) << webTestPng({40, 30}, kWebTestRed);
    // Twice as wide as the room for it: 320 less a margin of 8 on either side is 304, so it should
    // show at half size, 304 by 100.
    std::ofstream(folder / "wide.png", std::ios::binary) << webTestPng({608, 200}, kWebTestBlue);
    std::ofstream(folder / "broken.png", std::ios::binary) << "not a picture";
    std::ofstream(folder / "page.html") << "<p>前</p><img src='red.png' alt='红'><img src='missing.png' alt='缺'>"
                                           "<img src='broken.png' alt='坏'><p><img src='file://"
                                        << (folder / "wide.png").string() << "'></p>";
    web->loadRequest("file://" + (folder / "page.html").string());
    drain();
    ASSERT_EQ(events->log.back(), "finish");
    // One slot for each img in page order, red, missing, broken and wide, with null where no
    // picture was loaded.
    ASSERT_EQ(web->pictures().size(), 4u);
    EXPECT_FALSE(web->isLoadingImages()) << "local pictures are read with the page";
    ASSERT_TRUE(web->pictures()[0]);
    EXPECT_FALSE(web->pictures()[1]) << "a missing file stays a marker";
    EXPECT_FALSE(web->pictures()[2]) << "so does a file that is not a picture";
    ASSERT_TRUE(web->pictures()[3]);
    EXPECT_TRUE(webTestText(*web).find("[缺][坏]") != std::string::npos);
    EXPECT_FALSE(webTestText(*web).find("[红]") != std::string::npos);

    UIImageView* red = webTestPictureView(*web, web->pictures()[0].get());
    UIImageView* wide = webTestPictureView(*web, web->pictures()[3].get());
    ASSERT_TRUE(red && wide);
    EXPECT_EQ(red->frame().size, (Size{40, 30}));
    EXPECT_EQ(wide->frame().size, (Size{304, 100})) << "scaled down to the width between the margins";
    EXPECT_EQ(wide->frame().minX(), 8);
    EXPECT_GE(red->frame().minY(), 8 + 20) << "below the first line";
    EXPECT_GE(wide->frame().minY(), red->frame().maxY()) << "on a line of its own";
    // The picture views are direct subviews, so their centres are already in the web view's
    // coordinates, as the snapshot needs.
    EXPECT_EQ(webTestColourAt(*web, red->center()), kWebTestRed);
    EXPECT_EQ(webTestColourAt(*web, wide->center()), kWebTestBlue);
    EXPECT_GE(std::stoi(web->stringByEvaluatingJavaScriptFromString("document.body.offsetHeight")),
              static_cast<int>(wide->frame().maxY()) + 8)
        << "the pictures count in the page's height";

    // red.png is still on disk, and the page before came from its folder; that folder must not
    // carry over to a string without a base.
    web->loadHTMLString("<img src='red.png' alt='相对'>");
    drain();
    EXPECT_FALSE(web->pictures()[0]) << "without a base a relative address is not loaded";
    EXPECT_EQ(webTestShownPictures(*web), 0u) << "the last page's pictures go";
    EXPECT_EQ(webTestText(*web), "[相对]");
    // No other.html is written: the base gives the folder for the relative address and is not read
    // itself.
    web->loadHTMLString("<img src='red.png' alt='相对'>", "file://" + (folder / "other.html").string());
    drain();
    EXPECT_TRUE(web->pictures()[0]) << "with a base of a local page it is";
    EXPECT_EQ(webTestShownPictures(*web), 1u);
}

TEST_F(WebViews, WebImagesArriveLaterOrStayMarkers)
{
    auto window = showWindow();
    auto web = fd::make<UIWebView>(Rect{{0, 0}, {320, 480}});
    window->addSubview(web);
    tov::testing::LoopbackServer server;
    using Server = tov::testing::LoopbackServer;
    const std::string png = webTestPng({20, 10}, kWebTestBlue);
    server.push({Server::Action::Reply, Server::response(200, png, {{"Content-Type", "image/png"}})});
    // Notes the text and the waiting state inside the callback, because the picture may have
    // arrived by the time the test looks.
    struct AtFinish : UIWebViewDelegate {
        void webViewDidFinishLoad(UIWebView& view) override
        {
            text = webTestText(view);
            waiting = view.isLoadingImages();
        }
        std::string text;
        bool waiting = false;
    };
    auto atFinish = std::make_shared<AtFinish>();
    web->setDelegate(atFinish);
    // The script and the link name paths on the server as well, so the count of requests at the
    // end would show if either were fetched.
    web->loadHTMLString("<p>远</p><img src='/img/blue.png' alt='蓝'><script>fetch('/x')</script><a href='/y'>链</a>",
                        server.url("/news/1.html"));
    drain();
    EXPECT_EQ(atFinish->text, "远\n[蓝]链") << "a marker until the picture arrives";
    EXPECT_TRUE(atFinish->waiting);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return !web->isLoadingImages(); }));
    ASSERT_EQ(web->pictures().size(), 1u);
    ASSERT_TRUE(web->pictures()[0]);
    EXPECT_EQ(web->pictures()[0]->size(), (Size{20, 10}));
    // The picture is there before this drain, but the text and views are read after it, so that
    // pending layout has run.
    drain();
    EXPECT_FALSE(webTestText(*web).find("[蓝]") != std::string::npos);
    UIImageView* shown = webTestPictureView(*web, web->pictures()[0].get());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->frame().size, (Size{20, 10}));
    EXPECT_EQ(webTestColourAt(*web, shown->center()), kWebTestBlue);

    // Each failure leaves the marker: an error status, a reply that is no
    // picture, a connection closed without a reply.
    struct Case {
        const char* what;
        Server::Script script;
    } failures[] = {
        {"404", {Server::Action::Reply, Server::response(404, png, {{"Content-Type", "image/png"}})}},
        {"not a picture", {Server::Action::Reply, Server::response(200, "<html>", {{"Content-Type", "image/png"}})}},
        {"closed", {Server::Action::Close, {}}},
    };
    // The first row sends a real picture with status 404, so the status alone decides; the second
    // says image/png with status 200, so the content does. In each, the image without alt text
    // keeps the plain marker.
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        server.push(c.script);
        web->loadHTMLString("<img src='pic.png'>", server.url("/news/"));
        drain();
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return !web->isLoadingImages(); }));
        EXPECT_FALSE(web->pictures()[0]);
        drain();
        EXPECT_EQ(webTestText(*web), "[图片]");
        EXPECT_EQ(webTestShownPictures(*web), 0u);
    }
    const auto received = server.received();
    // One for the blue picture and one for each of the three failures, which also means no failed
    // image is asked for twice.
    ASSERT_EQ(received.size(), 4u) << "only the images are fetched: no script, no link";
    EXPECT_EQ(received[0].target, "/img/blue.png") << "a rooted address on the page's host";
    EXPECT_EQ(received[1].target, "/news/pic.png") << "a relative one beside the page";
    EXPECT_EQ(received[0].method, "GET");
}

} // namespace
} // namespace tov::ui
