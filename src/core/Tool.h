// The screens' grab-bag of helpers: user defaults that are written at once,
// colours from hexadecimal text, the height below the navigation bar, the
// mobile-number check, small text, date, file and image helpers, and remote
// images shown through the scaled-image cache.
//
// Not here: what needs the application object or other views (dialling,
// opening addresses, table footers, web views, alerts and sounds); those
// belong to the UI layer.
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

namespace tov::ui {
class UIView;
}

namespace tov {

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
};

} // namespace tov
