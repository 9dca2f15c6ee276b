// The web view's HTML subset, its two script answers, its delegate events
// and the links it hands to the desktop.
#include "support/uikit/UIKitTestSupport.h"

#include "uikit/UIWebView.h"

#include <fstream>

namespace tov::ui {
namespace {

class WebEvents : public UIWebViewDelegate {
public:
    bool shouldStartLoadWithRequest(UIWebView&, const std::string& url, UIWebViewNavigationType) override
    {
        log.push_back("should " + url);
        return allow;
    }
    void webViewDidStartLoad(UIWebView&) override { log.push_back("start"); }
    void webViewDidFinishLoad(UIWebView&) override { log.push_back("finish"); }
    void didFailLoadWithError(UIWebView&, const fd::Error& e) override { log.push_back("fail " + std::to_string(e.code())); }
    std::vector<std::string> log;
    bool allow = true;
};

using WebViews = UIKitTest;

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
    EXPECT_EQ(page.text.string().substr(0, 6), "放假");
    EXPECT_EQ(page.text.attributesAt(0).font->weight(), gfx::Font::boldSystemFont(16).weight());
    EXPECT_NE(page.text.attributesAt(3).font->weight(), gfx::Font::boldSystemFont(16).weight());
    EXPECT_TRUE(page.text.attributesAt(page.links[0].second.location).foregroundColor);
    EXPECT_EQ(page.images, (std::vector<std::string>{"file:///p.png"}));

    // Line breaks at the end of the page go, and a link that held them ends with the text.
    const WebPage trailing = parseWebPage("<a href='https://a.example/'>甲<br><br></a><p><a href='https://b.example/'><br></a>", font);
    EXPECT_EQ(trailing.text.string(), "甲");
    ASSERT_EQ(trailing.links.size(), 1u);
    EXPECT_EQ(trailing.links[0].second, (fd::text::Range{0, 1}));
}

TEST_F(WebViews, LoadingAnswersAndLinks)
{
    auto window = showWindow();
    auto web = fd::make<UIWebView>(Rect{{0, 0}, {320, 400}});
    window->addSubview(web);
    auto events = std::make_shared<WebEvents>();
    web->setDelegate(events);
    web->loadHTMLString("<title>作业</title><p>一</p><p>二</p><p>三</p>");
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
    web->loadRequest("https://school.example/");
    web->loadRequest((home.path() / "missing.html").string());
    EXPECT_EQ(events->log, (std::vector<std::string>{"should https://school.example/", "start", "fail 101",
                                                     "should " + (home.path() / "missing.html").string(), "start",
                                                     "fail 102"}));

    std::vector<std::string> opened;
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
    EXPECT_FALSE(app.openURL("file:///etc/passwd"));
    EXPECT_FALSE(app.openURL("javascript:alert(1)"));
    EXPECT_FALSE(app.openURL("https://a.example/\n--evil"));
    EXPECT_TRUE(app.openURL("HTTP://a.example/"));
}

} // namespace
} // namespace tov::ui
