// The in-app web page viewer.
#include "screens/chat/BrowseViewController.h"

#include "foundation/RuntimeDefinition.h"
#include "network/URLError.h"
#include "uikit/NamedImages.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"

namespace tov {

// Shows one web page or local file with a bottom bar for back, forward and refresh. viewDidLoad
// builds the views and starts the load; from then on the web view's delegate calls drive the
// buttons, the title and the failure text. The title label lives in the navigation bar, outside
// this screen's own view, so it is made on each finished load and taken off by hand. The address
// and the fallback title should be set before the view loads.
TOV_DEFINE_OBJECT(BrowseViewController);

namespace {

constexpr double kBrowseBarHeight = 44;

// Buttons start disabled and are switched on by updateButtons, so a tap cannot ask for history
// before a load has ended.
fd::Ref<ui::UIButton> browseButton(ui::UIView& bar, double x, const char* title)
{
    auto button = fd::make<ui::UIButton>(ui::Rect{{x, 0}, {60, kBrowseBarHeight}});
    button->setTitle(std::string(title), ui::UIControlState::Normal);
    button->setTitleColor(ui::Color::grey(0.25), ui::UIControlState::Normal);
    button->setTitleColor(ui::Color::grey(0.7), ui::UIControlState::Disabled);
    button->setEnabled(false);
    bar.addSubview(button);
    return button;
}

} // namespace

void BrowseViewController::viewDidLoad()
{
    VORBaseViewController::viewDidLoad();
    auto& root = view();
    root.setBackgroundColor(ui::Color::white());
    const ui::Size size = root.bounds().size;
    webView_ = fd::make<ui::UIWebView>(ui::Rect{{0, 0}, {size.width, size.height - kBrowseBarHeight}});
    webView_->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleHeight | ui::UIViewAutoresizing::FlexibleWidth);
    webView_->setDelegate(std::static_pointer_cast<BrowseViewController>(shared_from_this()));
    webView_->setMultipleTouchEnabled(true);
    root.addSubview(webView_);
    // Lies exactly over the web view and is opaque white, so showing it covers the page. It is
    // added after the web view for that reason, and shares its resizing so that the two stay
    // aligned.
    failure_ = fd::make<ui::UILabel>(webView_->frame());
    failure_->setAutoresizingMask(webView_->autoresizingMask());
    failure_->setBackgroundColor(ui::Color::white());
    failure_->setTextColor(ui::Color::grey(0.4));
    failure_->setTextAlignment(gfx::TextAlignment::Center);
    failure_->setNumberOfLines(0);
    failure_->setHidden(true);
    root.addSubview(failure_);
    toolBar_ = fd::make<ui::UIView>(ui::Rect{{0, size.height - kBrowseBarHeight}, {size.width, kBrowseBarHeight}});
    // The flexible top margin keeps the bar at the bottom edge when the height changes, while the
    // web view takes up the difference.
    toolBar_->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleTopMargin | ui::UIViewAutoresizing::FlexibleWidth);
    auto background = fd::make<ui::UIImageView>(toolBar_->bounds());
    background->setImage(ui::NamedImages::named("InputBarBackground@2x"));
    toolBar_->addSubview(background);
    back_ = browseButton(*toolBar_, 10, "后退");
    forword_ = browseButton(*toolBar_, 80, "前进");
    refresh_ = browseButton(*toolBar_, 250, "刷新");
    // The screen owns the buttons and the buttons own their actions, so a strong reference in an
    // action would keep the screen alive for good.
    fd::Weak<BrowseViewController> weak = std::static_pointer_cast<BrowseViewController>(shared_from_this());
    // Takes a plain function pointer, so the actions below must be lambdas without captures; they
    // reach the screen through their argument.
    auto onTap = [weak](ui::UIButton& button, void (*act)(BrowseViewController&)) {
        button.addAction(
            [weak, act](ui::UIControl&, const ui::UIEvent*) {
                if (auto screen = weak.lock())
                    act(*screen);
            },
            ui::UIControlEvents::TouchUpInside);
    };
    onTap(*back_, [](BrowseViewController& screen) { screen.webView_->goBack(); });
    onTap(*forword_, [](BrowseViewController& screen) { screen.webView_->goForward(); });
    // Without a page shown (the first load failed) the viewer's own page is asked for again.
    onTap(*refresh_, [](BrowseViewController& screen) {
        if (!screen.webView_->reload())
            screen.load();
    });
    root.addSubview(toolBar_);
    load();
}

// A web address wins when both are set, and with neither set nothing is requested and the buttons
// stay disabled.
void BrowseViewController::load()
{
    if (!url_.empty())
        webView_->loadRequest(url_);
    else if (!fileUrl_.empty())
        webView_->loadRequest(fileUrl_);
}

void BrowseViewController::updateButtons(bool refreshEnabled)
{
    back_->setEnabled(webView_->canGoBack());
    forword_->setEnabled(webView_->canGoForward());
    refresh_->setEnabled(refreshEnabled);
}

void BrowseViewController::webViewDidStartLoad(ui::UIWebView&)
{
    // Only refresh is blocked during a load; back and forward keep their last state until the load
    // ends.
    refresh_->setEnabled(false);
    failure_->setHidden(true);
}

void BrowseViewController::removeTitle()
{
    if (title_)
        title_->removeFromSuperview();
    title_.reset();
}

std::string BrowseViewController::shownTitle() const
{
    return title_ ? title_->text() : std::string();
}

std::string BrowseViewController::shownFailure() const
{
    // The label keeps its old text when it is hidden, so the hidden state has to be tested as
    // well. The null check covers calls made before the view has loaded.
    return failure_ && !failure_->isHidden() ? failure_->text() : std::string();
}

void BrowseViewController::webViewDidFinishLoad(ui::UIWebView& view)
{
    // Without this, each page opened from the first would put another label on top of the last one
    // in the bar.
    removeTitle();
    // The page's own title is preferred, and labelTitle_ fills in when it is empty.
    std::string title = view.stringByEvaluatingJavaScriptFromString("document.title");
    if (title.empty())
        title = labelTitle_;
    title_ = fd::make<ui::UILabel>(ui::Rect{{70, 0}, {180, 44}});
    title_->setTag(kTitleTag);
    title_->setTextAlignment(gfx::TextAlignment::Center);
    title_->setTextColor(ui::Color::white());
    title_->setFont(gfx::Font::systemFont(20));
    title_->setBackgroundColor(ui::Color::clear());
    title_->setText(title);
    if (auto* navigation = navigationController())
        navigation->navigationBar().addSubview(title_);
    failure_->setHidden(true);
    updateButtons(true);
}

void BrowseViewController::didFailLoadWithError(ui::UIWebView&, const fd::Error& error)
{
    // A request that failed on its way is said as every list says it; an
    // address or file the web view cannot load, by the web view's own words.
    failure_->setText(error.domain() == net::kURLErrorDomain ? "网络出问题啦!" : error.localizedDescription());
    failure_->setHidden(false);
    // Refresh is enabled after a failure too, which makes it the way to try again.
    updateButtons(true);
}

void BrowseViewController::viewWillDisappear(bool animated)
{
    VORBaseViewController::viewWillDisappear(animated);
    // The navigation bar is shared with the other screens of the stack, so the label would
    // otherwise stay over their titles.
    removeTitle();
}

} // namespace tov
