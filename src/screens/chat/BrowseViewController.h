// The in-app web page viewer: a page by address (http(s) pages shown in the
// web view's safe text form) or a local file, its title in the navigation
// bar, and back, forward (through the web view's history) and refresh in a
// bottom bar. A page that cannot be loaded is said in the page's place.
#pragma once

#include "ui/VORBaseViewController.h"
#include "uikit/UIWebView.h"

#include <string>

namespace tov::ui {
class UIButton;
class UILabel;
} // namespace tov::ui

namespace tov {

class BrowseViewController : public VORBaseViewController, public ui::UIWebViewDelegate {
public:
    static constexpr int kTitleTag = 199;

    const std::string& url() const { return url_; }
    void setUrl(std::string url) { url_ = std::move(url); }
    const std::string& fileUrl() const { return fileUrl_; }
    void setFileUrl(std::string url) { fileUrl_ = std::move(url); }
    const std::string& labelTitle() const { return labelTitle_; }
    void setLabelTitle(std::string title) { labelTitle_ = std::move(title); }

    ui::UIWebView& webView() const { return *webView_; }
    ui::UIButton& back() const { return *back_; }
    ui::UIButton& forword() const { return *forword_; }
    ui::UIButton& refresh() const { return *refresh_; }
    // The title shown, "" when none.
    std::string shownTitle() const;
    // What is said in the page's place when it could not be loaded, "" when nothing is.
    std::string shownFailure() const;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void webViewDidStartLoad(ui::UIWebView&) override;
    void webViewDidFinishLoad(ui::UIWebView&) override;
    void didFailLoadWithError(ui::UIWebView&, const fd::Error&) override;

    TOV_OBJECT(BrowseViewController, VORBaseViewController, prop("url", &BrowseViewController::url, &BrowseViewController::setUrl),
               prop("fileUrl", &BrowseViewController::fileUrl, &BrowseViewController::setFileUrl),
               prop("labelTitle", &BrowseViewController::labelTitle, &BrowseViewController::setLabelTitle))

private:
    void load();
    void updateButtons(bool refreshEnabled);
    void removeTitle();

    fd::Ref<ui::UIWebView> webView_;
    fd::Ref<ui::UIView> toolBar_;
    fd::Ref<ui::UIButton> back_;
    fd::Ref<ui::UIButton> forword_;
    fd::Ref<ui::UIButton> refresh_;
    fd::Ref<ui::UILabel> title_;
    fd::Ref<ui::UILabel> failure_;
    std::string url_;
    std::string fileUrl_;
    std::string labelTitle_;
};

} // namespace tov
