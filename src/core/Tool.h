// The screens' grab-bag of helpers: user defaults that are written at once,
// colours from hexadecimal text, the height below the navigation bar, the
// mobile-number check, dialling (refused here), opening web addresses, table
// footers, small text, date, file and image helpers, and remote images shown
// through the scaled-image cache.
//
// The view helpers at the end (loading alert, text heights, web views, the
// overlay, the picture viewer, the notification bar and sounds) stand on the
// UI layer and are defined there (ui/ToolViews.cpp).
#pragma once

#include "core/image/Color.h"
#include "foundation/Date.h"
#include "foundation/Error.h"
#include "foundation/Value.h"
#include "graphics/Geometry.h"
#include "graphics/Image.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::gfx {
class Font;
}
namespace tov::ui {
class UIAlertView;
class UITableView;
class UITextView;
class UIView;
class UIViewController;
class UIWebView;
}

namespace tov {

class HUDOverlay;

class Tool {
public:
    Tool() = delete;

    // Stores the value in the standard user defaults (nil removes the key)
    // and writes them to disk at once.
    static fd::ErrorOr<void> saveUserDefault(const fd::Value& value, std::string_view key);
    // The stored value, nil when absent.
    static fd::Value getUserDefault(std::string_view key);

    // "#009be6", "009BE6", "0x009be6", "0X#009be6": the colour; black for
    // text that does not hold exactly six characters after the prefixes.
    static Color StringToRGBColor(std::string_view text);
    // One point filled with the colour.
    static fd::Ref<gfx::Image> imageWithColor(const Color& color);
    // The application frame's height (screen less status bar) less the navigation bar.
    static double getMainViewHeight();
    // Eleven ASCII digits, the first 1, the second one of 3, 4, 5, 7, 8.
    static bool isMobileNumber(std::string_view text);
    // An empty, clear footer view, so that no lines show below the last row.
    static void setExtraCellLineHidden(ui::UITableView& table);
    // This device cannot call: the alert "您的设备不能打电话", nothing dialled.
    static void callPhone(std::string_view number);
    // Opens "http://" and the address in the desktop's browser (an address
    // that already has an http or https scheme as it is); the opener runs
    // without a shell, and other schemes are refused. False when refused.
    static bool callSafari(std::string_view address);

    // "%d楼" of index + 1; "" for a negative index.
    static std::string getBBSIndex(int index);
    static std::string getCommentLoginNoticeByCatalog(int catalog);
    // Alternating row colours, even rows first.
    static Color getColorForCell(int row);
    // The caption of the client kind a post came from; "" for unknown kinds.
    static std::string getAppClientString(int appClient);
    // "N分钟前", "N小时前", "N天前" for a "yyyy-MM-dd HH:mm:ss" local time
    // less than ten days ago; the date part before the blank otherwise.
    static std::string intervalSinceNow(std::string_view time);
    static int getDaysCount(int year, int month, int day);
    static Color getBackgroundColor();
    static Color getCellBackgroundColor();
    // Texts kept in the user defaults under "detail-<kind>-<id>".
    static void saveCache(int kind, int id, std::string_view text);
    static std::optional<std::string> getCache(int kind, int id);
    // Texts kept under "detail-3-<name>".
    static void saveSoftware(std::string_view name, std::string_view text);
    static std::optional<std::string> getSoftware(std::string_view name);
    // The image redrawn at exactly the size, at scale 1.
    static fd::Ref<gfx::Image> scale(const fd::Ref<gfx::Image>& image, gfx::Size size);
    // The size with its longer side made 800, keeping the aspect ratio.
    static gfx::Size scaleSize(gfx::Size size);
    // A "yyyy-MM-dd HH:mm:ss" text read as UTC.
    static std::optional<fd::Date> NSStringDateToNSDate(std::string_view text);
    // The lower-cased text without its script blocks; the text unchanged when there are none.
    static std::string MyRegularExpressions(std::string_view text);
    // The lower-cased text with every match replaced by the template ("$1").
    static std::string ReplaceString(std::string_view text, std::string_view pattern, std::string_view replacement);
    // The UTF-8 text of the resource "name.ext".
    static std::optional<std::string> readResouceFile(std::string_view name, std::string_view ext);
    // Bytes of the file; 0 when absent.
    static std::uint64_t fileSizeAtPath(const std::filesystem::path& path);
    // Total size of the folder's files, all levels down, in MiB; 0 when absent.
    static double folderSizeAtPath(const std::filesystem::path& path);

    // Kept for callers of the old cache clean-up; there is nothing to delete.
    static void deleteAllCache() {}
    // The text as given: the markup is shown as it came.
    static std::string getHTMLString(std::string_view html) { return std::string(html); }
    // "<system name>/<system version> (<model>)", a user-agent text.
    static std::string getOSVersion();
    // One styled link per tag, each tag escaped for HTML; "" for no tags.
    static std::string GenerateTags(const std::vector<std::string>& tags);
    // The src address of every image tag of the HTML, in order.
    static std::vector<std::string> ExactImagesFrom(std::string_view html);
    // The image fitted (aspect kept, centred) into the size on a clear
    // background, at scale 1; nothing without an image.
    static fd::Ref<gfx::Image> thumbnailWithImageWithoutScale(const fd::Ref<gfx::Image>& image, gfx::Size size);
    // The image clipped to a rectangle with corners of the radius (held to 0
    // up to half the shorter side), at the screen's scale.
    static fd::Ref<gfx::Image> roundedCornerImageWithCornerRadius(double radius, const fd::Ref<gfx::Image>& image);

    // Shows the image of `url` in an image view, or as a button's
    // normal-state image, drawn at twice the view's size: from the
    // scaled-image cache at once when it holds it, else the default image
    // (fitted to a button) until the scaled image has been loaded. Starting
    // replaces the view's earlier load; a text that makes no URL only shows
    // the default image. Main thread.
    static void setImageWithCache(std::string_view url, const fd::Ref<ui::UIView>& view,
                                  const fd::Ref<gfx::Image>& defaultImage);

    // The view helpers, defined in the UI layer.
    // An alert of the title and message with a white spinner at (121, 80), 37 x 37, already turning.
    static fd::Ref<ui::UIAlertView> getLoadingView(std::string_view title, std::string_view message);
    // To the last row of section 0 (bottom) or to the first row (top),
    // animated; nothing for a table without sections or rows.
    static void toTableViewBottom(ui::UITableView& table, bool isBottom);
    // A grey border 1 point wide, corners of 6, clipping on.
    static void roundTextView(ui::UIView& view);
    // Bouncing off for every scroll view directly inside the web view.
    static void clearWebViewBackground(ui::UIWebView& webView);
    // Stops the web view's loading and clears its delegate.
    static void ReleaseWebView(ui::UIWebView& webView);
    // The height of the text drawn in the text view's width less 26, plus 16; 16 without text.
    static double getTextViewHeight(const ui::UITextView& textView, const gfx::Font& font, std::string_view text);
    // The overlay made for the view, with the label, square, shown.
    static void showHUD(std::string_view text, const fd::Ref<HUDOverlay>& hud);
    // The picture of the address in a 68 x 68 image view, lifted into the
    // full-screen viewer over the controller at once; the picture comes
    // through the web image cache, never loaded on the main thread.
    static void pushTweetImgDetail(std::string_view url, const fd::Ref<ui::UIViewController>& parent);
    static constexpr double kToastSeconds = 2.6;
    // The discreet notification bar with the text (and a spinner when
    // loading) at the top or bottom of the view, hidden after 2.6 s.
    static void ToastNotification(std::string_view text, ui::UIView& view, bool isLoading, bool isBottom);
    // The bundle sound "alertsound.wav" (yes) or "soundeffect.wav" (no) on the sound device.
    static void playAudio(bool isAlert);
    // The bundle sound "soundeffect.wav" twice, at full volume.
    static void doSound();
};

} // namespace tov
