// The helpers of Tool.
#include "core/Tool.h"

#include "core/hud/HUDPresenter.h"
#include "core/image/ImageRedraw.h"
#include "core/image/UIImagePImageCategory.h"
#include "core/text/NSStrUtil.h"
#include "core/time/NSDateHelper.h"
#include "device/Device.h"
#include "dispatch/Main.h"
#include "dispatch/Operation.h"
#include "foundation/DateFormat.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "graphics/Context.h"
#include "graphics/Path.h"
#include "storage/ImageCacher.h"
#include "support/regex/RegexAdditions.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UITableView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace tov {

namespace {

// Gathers small stateless helpers whose lasting data lives in the standard user defaults. Cached
// texts pass through detailKey and then saveText or readText, so a reader must use the same kind
// and id as the writer. Colour text is trimmed, upper-cased and stripped of prefixes before
// hexComponent and this digit reader see it. Remote images take the longest path:
// setImageWithCache starts a load for the view, tries the scaled file on disk, and otherwise shows
// the default image and queues a request. Helpers that touch views assert the main thread.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Only upper case is accepted, because StringToRGBColor has already upper-cased its text.
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// As many leading hexadecimal digits as the pair has; 0 when it starts with none.
double hexComponent(std::string_view pair)
{
    int value = 0;
    for (char c : pair) {
        int digit = hexDigit(c);
        if (digit < 0)
            break;
        // For "1A" this goes from 1 to 1 * 16 + 10 = 26, which is returned as 26 / 255, about
        // 0.102.
        value = value * 16 + digit;
    }
    return value / 255.0;
}

Color rgb(int red, int green, int blue)
{
    return Color::rgb(red / 255.0, green / 255.0, blue / 255.0);
}

// Kind 3 is also used for software texts, so saveCache(3, 7, ...) and saveSoftware("7", ...) write
// to the same key, "detail-3-7".
std::string detailKey(int kind, std::string_view id)
{
    return "detail-" + std::to_string(kind) + "-" + std::string(id);
}

void saveText(std::string_view key, std::string_view text)
{
    // Best effort, as before: a failed write leaves the old text.
    (void)Tool::saveUserDefault(fd::Value(text), key);
}

std::optional<std::string> readText(std::string_view key)
{
    fd::Value value = Tool::getUserDefault(key);
    // A value of another type under the key counts as absent, so text() is called on texts alone.
    if (!value.isText())
        return std::nullopt;
    return std::string(value.text());
}

} // namespace

fd::ErrorOr<void> Tool::saveUserDefault(const fd::Value& value, std::string_view key)
{
    auto defaults = fd::UserDefaults::standard();
    // A refused value is reported at once and synchronize is not reached; otherwise the caller
    // gets the outcome of the disk write.
    if (auto stored = defaults->set(key, value); !stored)
        return stored;
    return defaults->synchronize();
}

fd::Value Tool::getUserDefault(std::string_view key)
{
    return fd::UserDefaults::standard()->object(key);
}

Color Tool::StringToRGBColor(std::string_view text)
{
    const Color black = Color::black();
    std::string s = fd::text::uppercase(NSStrUtil::trimString(text));
    if (fd::text::utf16Length(s) < 6)
        return black;
    std::string_view rest = s;
    // The order of the two checks matters: "0X#009BE6" loses both prefixes, while "#0X009BE6"
    // loses only the "#", is then eight long and gives black.
    if (rest.starts_with("0X"))
        rest.remove_prefix(2);
    if (rest.starts_with("#"))
        rest.remove_prefix(1);
    // The byte count must be six as well, since a non-ASCII character could pass the first test
    // and then be cut in half by substr below.
    if (fd::text::utf16Length(rest) != 6 || rest.size() != 6)
        return black;
    return Color::rgb(hexComponent(rest.substr(0, 2)), hexComponent(rest.substr(2, 2)),
                      hexComponent(rest.substr(4, 2)));
}

fd::Ref<gfx::Image> Tool::imageWithColor(const Color& color)
{
    return UIImagePImageCategory::imageWithColor(color);
}

double Tool::getMainViewHeight()
{
    TOV_ASSERT_MAIN();
    device::DeviceSettings screen = device::Device::settings();
    return screen.screenHeight - screen.statusBarHeight - screen.navigationBarHeight;
}

void Tool::setExtraCellLineHidden(ui::UITableView& table)
{
    TOV_ASSERT_MAIN();
    auto footer = std::make_shared<ui::UIView>();
    footer->setBackgroundColor(Color::clear());
    table.setTableFooterView(std::move(footer));
}

void Tool::callPhone(std::string_view)
{
    TOV_ASSERT_MAIN();
    HUDPresenter::current()->showAlert("提示", "您的设备不能打电话", "确定");
}

bool Tool::callSafari(std::string_view address)
{
    TOV_ASSERT_MAIN();
    std::string url(address);
    std::string lower = url.substr(0, 8);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // outside ASCII can be in a plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        url = "http://" + url;
    return ui::UIApplication::sharedApplication().openURL(url);
}

bool Tool::isMobileNumber(std::string_view text)
{
    // The length is tested first, so the two indexed characters exist when they are read.
    if (text.size() != 11 || text[0] != '1' || std::string_view("34578").find(text[1]) == std::string_view::npos)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string Tool::getBBSIndex(int index)
{
    if (index < 0)
        return {};
    return std::to_string(index + 1) + "楼";
}

std::string Tool::getCommentLoginNoticeByCatalog(int catalog)
{
    switch (catalog) {
    case 4: return "请先登录后发留言";
    case 2: return "请先登录后再回帖或评论";
    default: return "请先登录后发表评论";
    }
}

Color Tool::getColorForCell(int row)
{
    // A negative odd row leaves a remainder of -1 and so still takes the odd colour.
    return row % 2 == 0 ? rgb(248, 249, 249) : rgb(235, 242, 252);
}

std::string Tool::getAppClientString(int appClient)
{
    switch (appClient) {
    case 2: return "来自手机";
    case 3: return "来自Android";
    case 4: return "来自iPhone";
    case 5: return "来自Windows Phone";
    case 6: return "来自微信";
    default: return {};
    }
}

std::string Tool::intervalSinceNow(std::string_view time)
{
    std::optional<fd::Date> then = NSDateHelper::dateFromString(time);
    // A time that cannot be read counts as 1970, which makes the age so large that the last return
    // is taken.
    double age = fd::Date::now().secondsSince1970 - (then ? then->secondsSince1970 : 0);
    if (age < 3600) {
        // Anything under a minute, and a time in the future with its negative age, is raised to 1;
        // 150 seconds give 2.
        long minutes = std::max(1L, static_cast<long>(std::floor(age / 60)));
        return std::to_string(minutes) + "分钟前";
    }
    if (age < 86400)
        return std::to_string(static_cast<long>(age / 3600)) + "小时前";
    if (age < 864000)
        return std::to_string(static_cast<long>(age / 86400)) + "天前";
    // Without a blank, find returns npos and the whole text is returned.
    return std::string(time.substr(0, time.find(' ')));
}

int Tool::getDaysCount(int year, int month, int day)
{
    // Counts a year as 365 days and each month as 31, so 2020, 3, 1 gives 737300 + 93 + 1 =
    // 737394.
    return year * 365 + month * 31 + day;
}

Color Tool::getBackgroundColor()
{
    return rgb(235, 235, 243);
}

Color Tool::getCellBackgroundColor()
{
    return getBackgroundColor();
}

void Tool::saveCache(int kind, int id, std::string_view text)
{
    saveText(detailKey(kind, std::to_string(id)), text);
}

std::optional<std::string> Tool::getCache(int kind, int id)
{
    return readText(detailKey(kind, std::to_string(id)));
}

void Tool::saveSoftware(std::string_view name, std::string_view text)
{
    saveText(detailKey(3, name), text);
}

std::optional<std::string> Tool::getSoftware(std::string_view name)
{
    return readText(detailKey(3, name));
}

fd::Ref<gfx::Image> Tool::scale(const fd::Ref<gfx::Image>& image, gfx::Size size)
{
    if (!image)
        return nullptr;
    return redrawImage(*image, size, 1, Opacity::Transparent);
}

gfx::Size Tool::scaleSize(gfx::Size size)
{
    constexpr double kLongerSide = 800;
    // Keeps the divisions below away from zero; an empty size comes back as it was.
    if (size.width <= 0 || size.height <= 0)
        return size;
    // 1600 x 1200 becomes 800 x 600, and a smaller 400 x 200 is enlarged to 800 x 400. A square
    // falls through to the last line and becomes 800 x 800.
    if (size.width > size.height)
        return {kLongerSide, kLongerSide * size.height / size.width};
    return {kLongerSide * size.width / size.height, kLongerSide};
}

std::optional<fd::Date> Tool::NSStringDateToNSDate(std::string_view text)
{
    return fd::parseDate(text, NSDateHelper::timestampFormatString(), fd::kUtcTimeZone);
}

std::string Tool::MyRegularExpressions(std::string_view text)
{
    std::string lower = fd::text::lowercase(text);
    std::optional<std::string> cleaned =
        RegexAdditions::stringByReplacingOccurrencesOfRegex(lower, "<script[^>]*?>.*?</script>", "");
    // A failed expression is treated like no match, and both return the original text with its
    // case kept.
    if (!cleaned || *cleaned == lower)
        return std::string(text);
    return *cleaned;
}

std::string Tool::ReplaceString(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    std::string lower = fd::text::lowercase(text);
    // Matching runs on lowered text, so a pattern with literal capitals finds nothing unless it
    // ignores case. A failed expression yields the lowered text.
    return RegexAdditions::stringByReplacingOccurrencesOfRegex(lower, pattern, replacement).value_or(lower);
}

std::optional<std::string> Tool::readResouceFile(std::string_view name, std::string_view ext)
{
    std::optional<std::filesystem::path> path = fd::resourcePath(name, ext);
    if (!path)
        return std::nullopt;
    auto bytes = fd::readFile(*path);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

std::uint64_t Tool::fileSizeAtPath(const std::filesystem::path& path)
{
    auto attributes = fd::fileAttributes(path);
    return attributes ? attributes->size : 0;
}

double Tool::folderSizeAtPath(const std::filesystem::path& path)
{
    // With an error code the iterator reports failure instead of throwing, so a missing folder
    // skips the loop and gives 0.
    std::error_code ec;
    std::uint64_t total = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec))
            total += fileSizeAtPath(it->path());
    }
    // 1048576 is 1024 * 1024, so 3145728 bytes give 3.
    return total / 1048576.0;
}

std::string Tool::getOSVersion()
{
    return device::Device::systemName() + "/" + device::Device::systemVersion() + " (" + device::Device::model() + ")";
}

std::string Tool::GenerateTags(const std::vector<std::string>& tags)
{
    std::string html;
    for (const std::string& tag : tags) {
        // Escaped once for both uses, the link target and the visible caption.
        std::string safe = fd::text::escapeMarkup(tag);
        html += "<a style=\"color:#009be6;text-decoration:none\" href=\"tag:" + safe + "\">" + safe + "</a>&nbsp;";
    }
    return html;
}

std::vector<std::string> Tool::ExactImagesFrom(std::string_view html)
{
    // Group 1 is the address alone, ending at a quote, blank or ">". The blank required before src
    // keeps data-src from matching.
    auto found = RegexAdditions::componentsMatchedByRegex(html, "<img\\b[^>]*?\\ssrc\\s*=\\s*[\"']?([^\"'\\s>]+)[^>]*>",
                                                          kRxCaseInsensitive, kRxWholeString, 1);
    return found ? std::move(*found) : std::vector<std::string>();
}

fd::Ref<gfx::Image> Tool::thumbnailWithImageWithoutScale(const fd::Ref<gfx::Image>& image, gfx::Size size)
{
    // Written as a negated test so that a NaN side, which fails every comparison, is turned away
    // too.
    if (!image || !(size.width >= 1 && size.height >= 1))
        return nullptr;
    const gfx::Size own = image->size();
    if (!(own.width > 0 && own.height > 0))
        return nullptr;
    // The smaller ratio makes both sides fit: 200 x 100 into 100 x 100 gives 0.5, hence 100 x 50
    // drawn 25 from the top. Small images are enlarged.
    const double ratio = std::min(size.width / own.width, size.height / own.height);
    const gfx::Size fitted{own.width * ratio, own.height * ratio};
    gfx::BitmapContext context(size, gfx::Opacity::Transparent, 1);
    context.drawImage(*image, gfx::Rect{{(size.width - fitted.width) / 2, (size.height - fitted.height) / 2}, fitted});
    return context.makeImage();
}

fd::Ref<gfx::Image> Tool::roundedCornerImageWithCornerRadius(double radius, const fd::Ref<gfx::Image>& image)
{
    if (!image)
        return nullptr;
    const gfx::Size size = image->size();
    if (!(size.width > 0 && size.height > 0))
        return nullptr;
    // The size check above keeps the upper bound positive, as clamp requires; a radius of 80 on
    // 100 x 60 becomes 30.
    radius = std::clamp(radius, 0.0, std::min(size.width, size.height) / 2);
    gfx::BitmapContext context(size, gfx::Opacity::Transparent, device::Device::settings().screenScale);
    const gfx::Rect rect{{0, 0}, size};
    // The clip has to be set before drawing, as it affects only what is drawn afterwards.
    context.clipToPath(radius > 0 ? gfx::Path::roundedRect(rect, radius) : gfx::Path::rect(rect));
    context.drawImage(*image, rect);
    return context.makeImage();
}

void Tool::setImageWithCache(std::string_view url, const fd::Ref<ui::UIView>& view,
                             const fd::Ref<gfx::Image>& defaultImage)
{
    TOV_ASSERT_MAIN();
    auto* imageView = dynamic_cast<ui::UIImageView*>(view.get());
    auto* button = dynamic_cast<ui::UIButton*>(view.get());
    if (!imageView && !button)
        return;
    // Captures the local pointers by reference, so it may be called only within this method and
    // not stored for later.
    const auto show = [&](fd::Ref<gfx::Image> image) {
        if (imageView)
            imageView->setImage(std::move(image));
        else
            button->setImage(std::move(image), ui::UIControlState::Normal);
    };
    // Begun before the cache is checked, so that even a cache hit replaces the view's earlier
    // load.
    const auto load = ui::UIViewLoad::start(view);
    const gfx::Size size = view->frame().size;
    const double width = size.width * 2;
    const double height = size.height * 2;
    // A view that fills itself with its picture gets one without margins.
    const ScaledImageFit fit = imageView && imageView->contentMode() == ui::UIViewContentMode::ScaleAspectFill
                                   ? ScaledImageFit::Cover
                                   : ScaledImageFit::Inside;
    const auto parsed = fd::URL::parse(url);
    // The path depends on size and fit as well as address, so a 50 x 40 view looks for a 100 x 80
    // picture.
    const auto path = parsed ? cachedImagePath(*parsed, width, height, fit) : std::nullopt;
    if (path && fd::fileExists(*path)) {
        // A file that no longer decodes is loaded again below.
        if (auto bytes = fd::readFile(*path)) {
            if (auto image = gfx::Image::decode(
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()))) {
                load.finish();
                show(*image);
                view->setNeedsLayout();
                return;
            }
        }
    }
    show(button && defaultImage ? scale(defaultImage, size) : defaultImage);
    if (!path) {
        load.finish();
        return;
    }
    fd::logDebug("targetWidth:%f", width);
    // The request repeats the width, height and fit used for the path lookup; keep the two in
    // step.
    auto operation = ImageCacher::defaultCacher()->enqueue(
        ImageCacherRequest{*parsed, load, ImageCacher::sizeText(width), ImageCacher::sizeText(height), fit});
    // The captured operation lets the view's load cancel the request.
    load.keep(operation, [operation] { operation->cancel(); });
}

} // namespace tov
