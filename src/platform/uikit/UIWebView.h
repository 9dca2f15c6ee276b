// A web view that shows a safe subset of HTML as text: paragraphs, line
// breaks, bold, links (in the tint colour; a tap goes through the delegate
// and then to the desktop's opener for http and https) and images (a marker
// in the text; their addresses are kept). Scripts, styles and everything
// else are left out and nothing is fetched: it loads an HTML string or a
// local file. Of scripts it answers only "document.title" and
// "document.body.offsetHeight"; anything else gives an empty answer.
#pragma once

#include "foundation/Error.h"
#include "foundation/Text.h"
#include "graphics/AttributedString.h"
#include "uikit/UIView.h"

namespace tov::ui {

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

// What the subset keeps of a page.
struct WebPage {
    std::string title;
    gfx::AttributedString text;
    // Link targets in document order, with their ranges in the text (UTF-16).
    std::vector<std::pair<std::string, fd::text::Range>> links;
    std::vector<std::string> images;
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
    void loadHTMLString(std::string html, std::string baseURL = {});
    // A "file://" URL or a path; any other scheme fails (nothing is fetched).
    void loadRequest(const std::string& url);
    bool isLoading() const { return loading_; }
    const WebPage& page() const { return page_; }
    std::string stringByEvaluatingJavaScriptFromString(std::string_view script) const;

    // Follows a link of the page as a tap would.
    void openLink(std::size_t index);
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;

private:
    void startLoad(std::string html);
    void finishLoad(std::string html);

    Weak<UIWebViewDelegate> delegate_;
    Ref<UILabel> label_;
    WebPage page_;
    bool loading_ = false;
    unsigned generation_ = 0;
};

} // namespace tov::ui
