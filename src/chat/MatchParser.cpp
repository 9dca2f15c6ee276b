// Parsing chat text into rich text, and its layout.
#include "chat/MatchParser.h"

#include "core/text/NSStrUtil.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/WrittenAddress.h"
#include "foundation/WrittenPhoneNumber.h"
#include "graphics/TextLayout.h"
#include "graphics/TextMeasurer.h"
#include "support/regex/RegexAdditions.h"

#include <algorithm>
#include <mutex>

namespace tov {

namespace {

// ICU's case-insensitive and dot-matches-all flags.
constexpr RxRegexOptions kMatchOptions = kRxCaseInsensitive | kRxDotAll;
// Height of the bottom-up frame that icon rectangles are given in. With the baseline 20 points
// from the top, buildFrames puts the icon's y at 10000 - 20 - 4 = 9976.
constexpr double kMatchFrameHeight = 10000;
// The emoticon hangs this far below the baseline.
constexpr double kIconBelowBaseline = 4;

// Brackets and white space cannot occur inside a code, so "[[a]" yields "[a]" and "[a b]" yields
// nothing.
constexpr std::string_view kFacePattern = R"(\[[^\[\]\s]+\])";
// A mention ends at white space or the next @: "@ann@bob" is two mentions, and a lone @ is none.
constexpr std::string_view kMentionPattern = R"(@[^@\s]+)";
constexpr std::string_view kUrlPattern =
    R"((http|ftp|https):\/\/[\w\-_]+(\.[\w\-_]+)+([\w\-\.,@?^=%&amp;:/~\+#]*[\w\-\@?^=%&amp;/~\+#])?)";
// Mobile numbers, and those of them left to the mobile links alone (the
// telephone links take every other phone number, a 7- or 8-digit local
// number among them), by the digits without the country code.
constexpr std::string_view kMobilePattern = R"(^(13[0-9]|15[0-35-9]|18[0125-9])\d{8}$)";
// Narrower than the mobile pattern: 15012345678 matches that one but not this, so both phone
// passes return it. matchLink then drops the repeat.
constexpr std::string_view kMobileExclusionPattern = R"(^(13[0-9]|15[7-9]|152|153|156|18[7-9])\d{8}$)";

// The ranges of the pattern's matches in text order; nothing when matching
// failed (a time-out among them), so that a failed pattern adds nothing.
std::optional<std::vector<fd::text::Range>> matchRanges(std::string_view text, std::string_view pattern)
{
    std::vector<fd::text::Range> out;
    auto done = RegexAdditions::enumerateStringsMatchedByRegex(
        text, pattern, kMatchOptions, kRxWholeString, kRxEnumerationRangesOnly,
        [&](std::size_t, std::span<const std::string>, std::span<const fd::text::Range> ranges, bool&) {
            out.push_back(ranges[0]);
        });
    // Ranges gathered before the failure are dropped too, so a caller never gets part of the
    // matches.
    if (!done)
        return std::nullopt;
    return out;
}

// The web addresses: the pattern's matches, each ended where the written
// address ends (its \w takes the Chinese prose after an address too), the
// search going on from there.
std::optional<std::vector<fd::text::Range>> urlRanges(std::string_view text)
{
    std::vector<fd::text::Range> out;
    // Ranges count UTF-16 units while the string is indexed in bytes; the two must not be mixed,
    // and each crossing in these helpers goes through a conversion.
    const std::uint32_t length = fd::text::utf16Length(text);
    std::uint32_t from = 0;
    while (from < length) {
        auto found = RegexAdditions::rangeOfRegex(text, kUrlPattern, kMatchOptions, {from, length - from}, 0);
        if (!found)
            return std::nullopt;
        if (found->location == fd::text::kNotFound)
            break;
        const std::string matched = fd::text::substring(text, *found);
        const std::size_t address = fd::writtenAddressLength(matched, matched.find("://") + 3);
        // Nothing in the match counts as an address, so the whole match is skipped; without moving
        // on, the loop would find it again for ever.
        if (address == 0) {
            from = found->location + found->length;
            continue;
        }
        // The address length is in bytes of the matched text, so it is converted before it joins
        // the UTF-16 location.
        out.push_back({found->location, fd::text::utf16Length(std::string_view(matched).substr(0, address))});
        // Going on from the shortened end, not the end of the match, lets a second address that
        // the pattern swallowed after Chinese text be found as well.
        from = out.back().location + out.back().length;
    }
    return out;
}

// The mobile numbers, or the telephone numbers, among the phone numbers
// written in the text: the detectors' rule, so that both find the same
// numbers and link each whole. Another country's number is a telephone number.
std::vector<fd::text::Range> phoneRanges(std::string_view text, bool mobile)
{
    std::vector<fd::text::Range> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const fd::WrittenNumber number = fd::writtenNumberAt(text, at);
        // No number starts at this byte, so the scan moves one byte on.
        if (number.end == at) {
            ++at;
            continue;
        }
        // The country code is removed before matching, since both patterns expect eleven bare
        // digits: "+8613812345678" becomes "13812345678". A plus sign still in front afterwards
        // marks another country's number.
        std::string_view national = number.digits;
        if (national.starts_with("+86"))
            national.remove_prefix(3);
        const bool domestic = !national.starts_with('+');
        // The mobile pass takes domestic numbers of the mobile pattern; the telephone pass takes
        // foreign numbers and domestic ones outside the exclusion. So 13812345678 goes to the
        // mobile pass alone, and a foreign number to the telephone pass alone.
        const bool wanted = mobile ? domestic && RegexAdditions::isMatchedByRegex(national, kMobilePattern)
                                   : !domestic || !RegexAdditions::isMatchedByRegex(national, kMobileExclusionPattern);
        if (number.phone && wanted) {
            const std::uint32_t from = fd::text::utf16Index(text, at);
            out.push_back({from, fd::text::utf16Index(text, number.end) - from});
        }
        // The whole number is skipped even when it was not wanted, so its tail is never read as a
        // shorter number.
        at = number.end;
    }
    return out;
}

gfx::TextAttributes matchTextAttributes(const gfx::Font& font, const gfx::Color& color)
{
    gfx::TextAttributes a;
    a.font = font;
    a.foregroundColor = color;
    return a;
}

} // namespace

MatchParser::MatchParser() : font(gfx::Font::systemFont(14)) {}

MatchParser::~MatchParser() = default;

// Loads the map once per process, for all parsers. Any failure along the way is final: the map
// stays unset and every later call returns null, in which case no emoticon is recognised.
const FaceMap* MatchParser::getFaceMap()
{
    static std::once_flag once;
    static std::optional<FaceMap> map;
    std::call_once(once, [] {
        auto path = fd::resourcePath("faceMap_ch", "plist");
        if (!path)
            return;
        auto bytes = fd::readFile(*path);
        if (!bytes)
            return;
        auto plist = fd::PropertyList::parse(*bytes);
        if (!plist || !plist->isDictionary())
            return;
        FaceMap out;
        for (const auto& key : plist->keys())
            out.emplace_back(key, std::string((*plist)[key].text()));
        // Sorting fixes the search order, so when two keys carry the same code, faceKeyForValue
        // picks the lower key each time.
        std::sort(out.begin(), out.end());
        map = std::move(out);
    });
    return map ? &*map : nullptr;
}

std::optional<std::string> MatchParser::faceKeyForValue(std::string_view code, const FaceMap* map)
{
    if (!map)
        return std::nullopt;
    // The map runs from picture name to code, so going from code to name takes a search through
    // the values.
    for (const auto& [key, value] : *map) {
        if (value == code)
            return key;
    }
    return std::nullopt;
}

void MatchParser::match(std::string_view text)
{
    // The short form has no title, no mention colouring and no link block, though links are still
    // found and coloured.
    parse(text, nullptr, std::nullopt, nullptr, ParseKind::Short);
}

void MatchParser::match(std::string_view text, MentionBlock mention)
{
    match(text, std::move(mention), std::nullopt, nullptr);
}

void MatchParser::match(std::string_view text, MentionBlock mention, std::optional<gfx::AttributedString> title)
{
    match(text, std::move(mention), std::move(title), nullptr);
}

void MatchParser::match(std::string_view text, MentionBlock mention, std::optional<gfx::AttributedString> title,
                        LinkBlock link)
{
    parse(text, mention, std::move(title), link, ParseKind::Full);
}

// Builds the styled string in a fixed order: emoticon codes become placeholders, mentions and
// links are matched on the resulting body, and buildFrames lays everything out. The order matters
// because each replaced code shortens the body, and later ranges must refer to the shortened one.
void MatchParser::parse(std::string_view given, const MentionBlock& mention, std::optional<gfx::AttributedString> title,
                        const LinkBlock& link, ParseKind kind)
{
    // A copy: re-parsing passes this parser's own source.
    const std::string text(given);
    if (kind == ParseKind::Short)
        title.reset();
    // Empty text with a title, in the full form, shows the title alone. Otherwise the results of
    // the previous parse stay as they are.
    if (NSStrUtil::isEmptyOrNull(fd::Value(text))) {
        if (kind == ParseKind::Full && title) {
            gfx::TextBox oneLine;
            // The height comes from the title's characters set in the parser's own font, not from
            // the title's own attributes.
            gfx::AttributedString plain(title->string(), matchTextAttributes(font, textColor));
            height_ = gfx::TextMeasurer::current().measure(plain, oneLine).height;
            attrString_ = *title;
            titleOnly_ = true;
        }
        return;
    }
    title_ = title;
    // The untrimmed text is kept as the source, while all ranges below refer to the trimmed copy.
    source_ = text;
    titleOnly_ = false;
    const std::string trimmed = NSStrUtil::trimString(text);
    // The title comes first in the styled string, so each body index is moved by its length before
    // it is used there.
    const std::uint32_t offset = title ? title->length() : 0;

    // Emoticon codes the map knows become one placeholder space each.
    std::vector<MatchImage> images;
    std::string body;
    std::uint32_t bodyLength = 0;
    // End of the part of the trimmed text already dealt with. For "a[x]b" with a known code, "a"
    // is copied, this becomes 4, the image gets body index 1, and the body ends as "a b".
    std::uint32_t copied = 0;
    auto copy = [&](fd::text::Range range) {
        std::string piece = fd::text::substring(trimmed, range);
        bodyLength += range.length;
        body += piece;
    };
    const FaceMap* faces = getFaceMap();
    for (auto range : matchRanges(trimmed, kFacePattern).value_or(std::vector<fd::text::Range>{})) {
        copy({copied, range.location - copied});
        copied = range.location + range.length;
        auto key = faceKeyForValue(fd::text::substring(trimmed, range), faces);
        // An unknown code stays in the text as written. It has to be copied here because the
        // copied mark has already moved past it.
        if (!key) {
            copy(range);
            continue;
        }
        // The location is taken before the space is appended, so it is the index of the
        // placeholder itself.
        images.push_back({*key + ".png", offset + bodyLength, std::nullopt, std::nullopt, kind == ParseKind::Full});
        body += ' ';
        ++bodyLength;
    }
    // Copies the text after the last code, or the whole text when no code was found or matching
    // failed.
    copy({copied, fd::text::utf16Length(trimmed) - copied});

    gfx::AttributedString attr = title ? *title : gfx::AttributedString();
    attr.append(body, matchTextAttributes(font, textColor));
    for (const auto& image : images) {
        // The box is 2 points wider than the icon, and buildFrames starts the icon 1 point in,
        // which leaves a point free on each side: an icon of 20 gets a box 22 wide.
        gfx::TextAttributes placeholder;
        // The box the icon is drawn in (4 points of it below the baseline), so
        // that a line of emoticons alone is as tall as its icons.
        placeholder.placeholder = gfx::TextPlaceholder{iconSize + 2, iconSize - kIconBelowBaseline, kIconBelowBaseline};
        attr.addAttributes(placeholder, {image.location, 1});
    }
    if (kind == ParseKind::Full) {
        // Matching runs on the body, where a known emoticon is already a space and so ends a
        // mention: "@ann[x]hi" gives the name "ann".
        for (auto range : matchRanges(body, kMentionPattern).value_or(std::vector<fd::text::Range>{})) {
            // Drops the @; the pattern guarantees at least one character after it, so the length
            // cannot reach zero.
            std::string name = fd::text::substring(body, {range.location + 1, range.length - 1});
            // Without a mention block no name is confirmed, and the mention keeps the ordinary
            // text colour.
            bool confirmed = mention && mention(name);
            attr.addAttributes(matchTextAttributes(font, confirmed ? keyWorkColor : textColor),
                               {range.location + offset, range.length});
        }
    }
    matchLink(body, attr, offset, kind == ParseKind::Full ? link : LinkBlock());

    gfx::TextAttributes paragraphStyle;
    gfx::ParagraphStyle style;
    style.lineBreakMode = gfx::LineBreakMode::CharWrap;
    style.lineSpacing = line;
    style.paragraphSpacing = paragraph;
    paragraphStyle.paragraphStyle = style;
    attr.addAttributes(paragraphStyle);

    // These must be in place before buildFrames, which lays out the stored string and fills in the
    // image positions; matchLink has already filled the links.
    attrString_ = std::move(attr);
    images_ = std::move(images);
    buildFrames();
}

void MatchParser::matchLink(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset,
                            const LinkBlock& link)
{
    // Each parse starts with no links, so re-parsing does not pile up old ones.
    links_.clear();
    if (urlLink)
        matchUrlLink(text, attr, offset, link);
    if (phoneLink)
        matchPhoneLink(text, attr, offset, link);
    if (mobieLink)
        matchMobieLink(text, attr, offset, link);
    // Equal ranges must be neighbours for the removal below. The stable sort keeps matcher order
    // at one location, so of a number found by both phone passes the telephone link survives. By
    // then the link block or the colouring has already run once for each of the two.
    std::stable_sort(links_.begin(), links_.end(),
                     [](const MatchLink& a, const MatchLink& b) { return a.range.location < b.range.location; });
    // The same stretch found by two matchers is one link.
    auto repeated = std::unique(links_.begin(), links_.end(),
                                [](const MatchLink& a, const MatchLink& b) { return a.range == b.range; });
    links_.erase(repeated, links_.end());
}

void MatchParser::matchUrlLink(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset,
                               const LinkBlock& link)
{
    addLinks(text, attr, offset, link, urlRanges(text), kMatchParserLinkTypeUrl);
}

void MatchParser::matchPhoneLink(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset,
                                 const LinkBlock& link)
{
    addLinks(text, attr, offset, link, phoneRanges(text, false), kMatchParserLinkTypePhone);
}

void MatchParser::matchMobieLink(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset,
                                 const LinkBlock& link)
{
    addLinks(text, attr, offset, link, phoneRanges(text, true), kMatchParserLinkTypeMobie);
}

void MatchParser::addLinks(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset,
                           const LinkBlock& link, const std::optional<std::vector<fd::text::Range>>& ranges,
                           const char* type)
{
    // An empty optional means that matching failed, and the string is left without links of this
    // type.
    if (!ranges)
        return;
    for (auto range : *ranges) {
        // The text is cut out with the body range, before the title's length is added for the
        // styled string.
        std::string matched = fd::text::substring(text, range);
        fd::text::Range shifted{range.location + offset, range.length};
        // A link block takes over the styling, so the key colour is not applied. It must keep the
        // string's length: image locations and the remaining ranges are already fixed, and
        // inserted or removed characters would shift them.
        if (link)
            link(attr, shifted.location, shifted.length);
        else
            attr.addAttributes(matchTextAttributes(font, keyWorkColor), shifted);
        // The rectangles start empty and are filled by buildFrames once the layout is known.
        links_.push_back({std::move(matched), shifted, {}, type});
    }
}

void MatchParser::buildFrames()
{
    gfx::TextBox box;
    box.width = width;
    box.lineBreakMode = gfx::LineBreakMode::CharWrap;
    ctFrame_ = gfx::TextMeasurer::current().layout(attrString_, box);
    const auto& lines = ctFrame_->lines();
    // Line origins are baselines measured down from the top, so the bottom is the baseline plus
    // the descent plus 3 points: 14 and 4 give 21.
    auto bottomOf = [](const gfx::TextLine& l) { return l.origin.y + l.descent + 1 + 2; };
    height_ = lines.empty() ? 0 : bottomOf(lines.back());
    numberOfTotalLines_ = static_cast<int>(lines.size());
    // A single line needs only its own width, which lets a short message be drawn narrower; from
    // two lines on the full width is used.
    miniWidth_ = lines.size() < 2 ? (lines.empty() ? 0 : lines.front().width) : width;
    // A limit of 0 means none, and a limit not below the line count changes nothing. A limit of 3
    // on 5 lines gives the bottom of the line at index 2.
    heightOflimit_ = numberOfLimitLines != 0 && numberOfLimitLines < numberOfTotalLines_
                         ? bottomOf(lines[static_cast<std::size_t>(numberOfLimitLines) - 1])
                         : height_;

    for (auto& image : images_) {
        int index = ctFrame_->lineForIndex(image.location);
        if (index < 0)
            continue;
        const auto& l = lines[static_cast<std::size_t>(index)];
        // An image whose index lies outside the line returned for it gets no rectangle and no
        // line.
        if (image.location < l.range.location || image.location >= l.range.location + l.range.length)
            continue;
        // By the caret, not by runs: adjacent placeholders share one run.
        const double x = ctFrame_->offsetForIndex(l, image.location);
        // Frame coordinates: origin at the bottom left of the 10000-point frame.
        image.rects =
            gfx::Rect{{x + l.origin.x + 1, kMatchFrameHeight - l.origin.y - kIconBelowBaseline}, {iconSize, iconSize}};
        image.line = index;
        image.hasLine = true;
    }

    // A link may wrap over lines and cross style runs, so it gets one rectangle for each run it
    // overlaps, in line order.
    for (auto& link : links_) {
        const std::uint32_t start = link.range.location;
        const std::uint32_t end = start + link.range.length;
        for (const auto& l : lines) {
            for (const auto& run : l.runs) {
                // Cuts the run down to the link, both half-open: a link over 5 to 15 with runs 0
                // to 10 and 10 to 20 gives 5 to 10 and 10 to 15. Runs that only touch the link
                // come out empty and are skipped.
                std::uint32_t runStart = std::max(run.range.location, start);
                std::uint32_t runEnd = std::min(run.range.location + run.range.length, end);
                if (runStart >= runEnd)
                    continue;
                double x = ctFrame_->offsetForIndex(l, runStart);
                double right = ctFrame_->offsetForIndex(l, runEnd);
                double tall = run.ascent + run.descent;
                // The y here counts from the top, unlike the icon rectangles, which are turned
                // over into the bottom-up frame; code using both must convert one of them.
                link.rects.push_back(gfx::Rect{{x + l.origin.x, l.origin.y - tall}, {right - x, tall}});
            }
        }
    }
}

} // namespace tov
