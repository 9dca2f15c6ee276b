// Tool's helpers that stand on views, the picture viewer, the notification
// bar and the sound device.
#include "core/Tool.h"

#include "core/hud/HUDPresenter.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/FileUtil.h"
#include "graphics/TextMeasurer.h"
#include "media/AudioDevice.h"
#include "media/CafFile.h"
#include "media/WaveFile.h"
#include "widgets/notifier/DiscreetNotificationView.h"
#include "ui/FullscreenImageViewController.h"
#include "ui/UIImageViewWebCache.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIAlertView.h"
#include "uikit/UITableView.h"
#include "uikit/UITextView.h"
#include "uikit/UIWebView.h"

namespace tov {

namespace {

// The bundle sound played `times` times over on the process's sound device.
// Without a device the media layer has said so once; nothing else happens.
void playBundleSound(std::string_view name, int times)
{
    // Each step that fails ends the call before the device is touched: a missing file and a wrong
    // format are logged, a file that can't be read is passed over in silence.
    const auto path = fd::resourcePath(name, "wav");
    if (!path) {
        fd::logWarning("sound: no bundle sound %.*s.wav", static_cast<int>(name.size()), name.data());
        return;
    }
    auto bytes = fd::readFile(*path);
    if (!bytes)
        return;
    auto wave = media::readWave(*bytes);
    // Checked before the conversion because samplesFromLE16() is given bare bytes and can't tell
    // their format. Data that does not parse as a wave gets the same log line.
    if (!wave || !wave->isProgramFormat()) {
        fd::logWarning("sound: %.*s.wav is not 8 kHz mono 16-bit PCM", static_cast<int>(name.size()), name.data());
        return;
    }
    const media::Samples once = media::samplesFromLE16(wave->data);
    media::Samples samples;
    // The repeats are joined into one buffer so that a single startPlayback() covers them: 4000
    // samples played twice make 8000, one second at 8 kHz.
    samples.reserve(once.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        samples.insert(samples.end(), once.begin(), once.end());
    (void)media::AudioDevice::shared()->startPlayback(std::move(samples), {});
}

} // namespace

// Only builds the alert. It has no delegate and no button titles, so the caller has to show it and
// also take it down when the work ends.
fd::Ref<ui::UIAlertView> Tool::getLoadingView(std::string_view title, std::string_view message)
{
    auto alert = fd::make<ui::UIAlertView>(std::string(title), std::string(message), fd::Weak<ui::UIAlertViewDelegate>(),
                                           std::nullopt, std::vector<std::string>());
    auto indicator = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::White);
    indicator->setFrame(ui::Rect{{121, 80}, {37, 37}});
    indicator->startAnimating();
    alert->addSubview(indicator);
    return alert;
}

// Looks at section 0 alone. The two guards keep an empty table from being asked for a row it
// lacks: with 0 rows the last index would be -1, with 5 rows it is 4.
void Tool::toTableViewBottom(ui::UITableView& table, bool isBottom)
{
    if (table.numberOfSections() <= 0)
        return;
    const int rows = table.numberOfRowsInSection(0);
    if (rows <= 0)
        return;
    if (isBottom)
        table.scrollToRowAtIndexPath({0, rows - 1}, ui::UITableViewScrollPosition::Bottom, true);
    else
        table.scrollToRowAtIndexPath({0, 0}, ui::UITableViewScrollPosition::Top, true);
}

void Tool::roundTextView(ui::UIView& view)
{
    view.layer().setBorderColor(gfx::Color::grey(0.5));
    view.layer().setBorderWidth(1.0);
    view.layer().setCornerRadius(6.0);
    // Without the mask, content would be drawn past the rounded corners.
    view.layer().setMasksToBounds(true);
}

// Switches off bouncing on the scroll views directly under the web view; those nested deeper are
// not visited.
void Tool::clearWebViewBackground(ui::UIWebView& webView)
{
    for (const fd::Ref<ui::UIView>& sub : webView.subviews())
        if (auto* scroll = dynamic_cast<ui::UIScrollView*>(sub.get()))
            scroll->setBounces(false);
}

// Does not destroy the view. It ends the load and then detaches the delegate, so a screen that is
// going away gets no later callbacks.
void Tool::ReleaseWebView(ui::UIWebView& webView)
{
    webView.stopLoading();
    webView.setDelegate({});
}

// Measures the text at the view's width less 26 and adds 16 to the height. A view 300 wide
// measures at 274, and text 40 high gives 56. Empty text skips the measuring and gives the 16
// alone.
double Tool::getTextViewHeight(const ui::UITextView& textView, const gfx::Font& font, std::string_view text)
{
    if (text.empty())
        return 16;
    gfx::TextBox box;
    box.width = textView.frame().size.width - 26;
    return gfx::TextMeasurer::current().measure(text, font, box).height + 16;
}

// Reuses the caller's overlay and does nothing without one. The text and shape are set before
// show(), so it appears with them in place.
void Tool::showHUD(std::string_view text, const fd::Ref<HUDOverlay>& hud)
{
    if (!hud)
        return;
    hud->setLabelText(std::string(text));
    hud->setSquare(true);
    hud->show(Animated::Yes);
}

// Presents the viewer first and starts the load afterwards, so the screen opens without waiting
// for the network.
void Tool::pushTweetImgDetail(std::string_view url, const fd::Ref<ui::UIViewController>& parent)
{
    if (!parent)
        return;
    auto lifted = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {68, 68}});
    auto viewer = fd::make<FullscreenImageViewController>();
    viewer->setLiftedImageView(lifted);
    parent->presentViewController(viewer, true);
    // The viewer copied the lifted view's picture when it appeared; the one
    // that arrives later goes into the viewer as well.
    fd::Weak<FullscreenImageViewController> weakViewer = viewer;
    // The block holds the viewer weakly, so a slow download does not keep a closed viewer alive.
    setImageWithURL(lifted, fd::URL::parse(url), nullptr,
                    [weakViewer](const fd::Ref<gfx::Image>& image, const std::optional<fd::Error>&, WebImageCacheType) {
                        auto shown = weakViewer.lock();
                        // The image is null when the load failed, and the viewer may be gone or
                        // have no image view yet; in each case nothing is set.
                        if (image && shown && shown->imageView())
                            shown->imageView()->setImage(image);
                    });
}

void Tool::ToastNotification(std::string_view text, ui::UIView& view, bool isLoading, bool isBottom)
{
    DiscreetNotificationView::toast(std::string(text), view, isLoading, isBottom, kToastSeconds);
}

void Tool::playAudio(bool isAlert)
{
    playBundleSound(isAlert ? "alertsound" : "soundeffect", 1);
}

// Asks for both repeats in one call, so they form one playback rather than two competing ones.
void Tool::doSound()
{
    playBundleSound("soundeffect", 2);
}

} // namespace tov
