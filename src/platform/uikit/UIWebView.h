// A web view that shows a safe subset of HTML as text: paragraphs, line
// breaks, bold, links (in the tint colour; a tap goes through the delegate
// and then to the desktop's opener for http and https) and images. Scripts,
// styles and everything else are left out: it loads an HTML string or a
// local file, and fetches nothing but the page's http(s) images. An image
// is a marker in the text until its picture is there: local pictures are
// read as the page loads, http(s) ones arrive later through URL loading and
// are drawn then, in the line, scaled down to the width; one that cannot be
// had stays a marker. Of scripts it answers only "document.title" and
// "document.body.offsetHeight"; anything else gives an empty answer.
#pragma once

#include "foundation/Error.h"
#include "foundation/Text.h"
#include "graphics/AttributedString.h"
#include "uikit/UIView.h"

namespace tov::net {
class URLConnection;
}

namespace tov::ui {

class UIImageView;
class UILabel;
class UIWebView;

enum class UIWebViewNavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

class UIWebViewDelegate {
public:
    virtual ~UIWebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(UIWebView&, const std::string&, UIWebViewNavigationType)
    {
        return true;
    }
    virtual void webViewDidStartLoad(UIWebView&) {}
    virtual void webViewDidFinishLoad(UIWebView&) {}
    virtual void didFailLoadWithError(UIWebView&, const fd::Error&) {}
};

// An image of a page: its address as written and its marker in the text (UTF-16).
struct WebImage {
    std::string source;
    fd::text::Range marker;
    bool operator==(const WebImage&) const = default;
};

// What the subset keeps of a page.
struct WebPage {
    std::string title;
    gfx::AttributedString text;
    // Link targets in document order, with their ranges in the text (UTF-16).
    std::vector<std::pair<std::string, fd::text::Range>> links;
    // Images from http(s) URLs or local files, in document order.
    std::vector<WebImage> images;
};

// Parses HTML into the subset; never runs or keeps a script.
WebPage parseWebPage(std::string_view html, const gfx::Font& font);

class UIWebView : public UIView {
    TOV_UI_CLASS(UIWebView, UIView)
public:
    UIWebView();
    explicit UIWebView(const Rect& frame);
    ~UIWebView() override;

    UIWebViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(Weak<UIWebViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // The delegate hears the start at once and the finish on the main loop.
    // Relative image addresses are taken from `baseURL` (http(s), "file://"
    // or a path); without one they are not loaded.
    void loadHTMLString(std::string html, std::string baseURL = {});
    // A "file://" URL or a path; any other scheme fails (no page is fetched).
    void loadRequest(const std::string& url);
    bool isLoading() const { return loading_; }
    // Drops the load under way and its pictures; the delegate hears no finish.
    void stopLoading();
    const WebPage& page() const { return page_; }
    // The picture of each of page().images, or null while it is a marker.
    const std::vector<Ref<gfx::Image>>& pictures() const { return pictures_; }
    // Some http(s) image of the page has not arrived or failed yet.
    bool isLoadingImages() const { return imagesPending_ > 0; }
    std::string stringByEvaluatingJavaScriptFromString(std::string_view script) const;

    // Follows a link of the page as a tap would.
    void openLink(std::size_t index);
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;

private:
    struct ShownText;

    void startLoad(std::string html, std::string base);
    void finishLoad(std::string html);
    void loadImages();
    void cancelImageLoads();
    void pictureArrived(unsigned load, std::size_t index, Ref<gfx::Image> picture);
    ShownText shownText(double width) const;

    Weak<UIWebViewDelegate> delegate_;
    Ref<UILabel> label_;
    WebPage page_;
    std::string base_;
    std::vector<Ref<gfx::Image>> pictures_;
    std::vector<Ref<UIImageView>> pictureViews_;
    std::vector<Ref<net::URLConnection>> imageLoads_;
    std::size_t imagesPending_ = 0;
    bool loading_ = false;
    unsigned generation_ = 0;
};

} // namespace tov::ui
