// A web view that shows a safe subset of HTML as text: paragraphs, line
// breaks, bold, links (in the tint colour) and images. Scripts, styles and
// everything else are left out. It loads an HTML string, a local file or
// an http(s) page (fetched through URL loading in its URL form; an error
// status fails the load as a bad server response does), and keeps the
// pages it has shown as a history to go back and forward in. A tapped
// link goes through the delegate; then a link to an http(s) page
// from a page with a web address (fetched, or given with one as its base)
// loads in the view, and any other goes to the desktop's opener (http and
// https only): a page given as a string or a file has no site to go on in.
// Only absolute links are links. An image is a marker in the text until
// its picture is there: local pictures are read as the page loads, http(s)
// ones arrive later through URL loading and are drawn then, in the line,
// scaled down to the width; one that cannot be had stays a marker. Of
// scripts it answers only "document.title" and
// "document.body.offsetHeight"; anything else gives an empty answer.
#pragma once

#include "foundation/Error.h"
#include "foundation/Text.h"
#include "graphics/AttributedString.h"
#include "uikit/UIView.h"

#include <optional>

namespace tov::gfx {
class TextLayout;
}

namespace tov::net {
class URLConnection;
}

namespace tov::ui {

class UIImageView;
class UILabel;
class UIWebView;

// The view's own load failures, with a text to show a person.
inline constexpr const char* kWebViewErrorDomain = "WebKitErrorDomain";
inline constexpr long kWebViewCannotShowURL = 101; // no http(s) address, file or path
inline constexpr long kWebViewFileNotFound = 102;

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
    // An http(s) address (as written: hosts and paths beyond ASCII are put
    // in their URL form), a "file://" URL or a path; any other fails.
    void loadRequest(const std::string& url);
    bool isLoading() const { return loading_; }
    // Drops the load under way and its pictures; the delegate hears no finish.
    void stopLoading();

    // The history: a page joins it when it is shown, after the one shown
    // (the pages that were ahead of that are dropped); going back and
    // forward loads its pages again (an HTML string as it was given).
    bool canGoBack() const { return !history_.empty() && shown_ > 0; }
    bool canGoForward() const { return shown_ + 1 < history_.size(); }
    void goBack();
    void goForward();
    // Loads the page shown again; false when none is shown.
    bool reload();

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
    void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;

private:
    struct ShownText;
    // A page of the history: its address (an HTML string's base) and the
    // string, when it was given as one.
    struct Visit {
        std::string url;
        std::optional<std::string> html;
    };
    static constexpr std::size_t kNewVisit = std::size_t(-1);

    // Shows the page; `entry` is its place in the history, or kNewVisit.
    void navigate(Visit visit, std::size_t entry);
    void goTo(std::size_t entry, UIWebViewNavigationType type);
    // The delegate hears the start and the failure at once.
    void refuseLoad(long code, const std::string& text);
    // The last page's pictures stop coming; the delegate hears the start.
    void beginLoad();
    void startLoad(unsigned load, std::string html);
    void fetchPage(unsigned load, const std::string& url);
    void finishLoad(std::string html);
    void failLoad(const fd::Error& error);
    void loadImages();
    void cancelImageLoads();
    void pictureArrived(unsigned load, std::size_t index, Ref<gfx::Image> picture);
    ShownText shownText(double width) const;
    // Where the label's text starts in the view.
    Point textOrigin(const gfx::TextLayout& layout) const;
    // The link under a point of the view.
    std::optional<std::size_t> linkAt(Point point) const;

    Weak<UIWebViewDelegate> delegate_;
    Ref<UILabel> label_;
    WebPage page_;
    std::string base_;
    std::vector<Ref<gfx::Image>> pictures_;
    std::vector<Ref<UIImageView>> pictureViews_;
    std::vector<Ref<net::URLConnection>> imageLoads_;
    Ref<net::URLConnection> pageLoad_;
    std::vector<Visit> history_;
    std::size_t shown_ = 0;
    // The page being loaded and where it goes in the history.
    std::optional<Visit> pending_;
    std::size_t pendingEntry_ = kNewVisit;
    std::optional<std::size_t> pressedLink_;
    std::size_t imagesPending_ = 0;
    bool loading_ = false;
    unsigned generation_ = 0;
};

} // namespace tov::ui
