// Rich text of the chat: turns a plain text into attributed text with inline
// emoticon images, coloured @-mentions and web, telephone and mobile links,
// lays it out in a given width in one frame 10000 points high, and records
// where each emoticon is drawn and which rectangles each link covers, for the
// rich-text label to draw and hit-test. One parser is parsed and read by one
// thread at a time.
#pragma once

#include "foundation/Object.h"
#include "foundation/Text.h"
#include "graphics/AttributedString.h"
#include "graphics/Color.h"
#include "graphics/Font.h"
#include "graphics/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tov::gfx {
class TextLayout;
}

namespace tov {

class MatchParser;

// The records that own a parser (the chat message among them).
class MatchParserDelegate {
public:
    virtual ~MatchParserDelegate() = default;
    virtual void updateMatch(std::function<void(gfx::AttributedString&, std::uint32_t, std::uint32_t)> link) = 0;
    virtual fd::Ref<MatchParser> createMatch(double width) = 0;
};

// One emoticon found in the text.
struct MatchImage {
    std::string image;               // map key + ".png"
    std::uint32_t location = 0;      // index of its placeholder in attrString
    std::optional<gfx::Rect> rects;  // after layout: frame coordinates, origin bottom left
    std::optional<int> line;         // after layout: the line holding it
    // Whether the record has its "line" key: the full parse puts it there
    // (null until layout), the short parse only when layout reaches it.
    bool hasLine = false;
};

inline constexpr const char* kMatchParserLinkTypeUrl = "MatchParserLinkTypeUrl";
inline constexpr const char* kMatchParserLinkTypePhone = "MatchParserLinkTypePhone";
inline constexpr const char* kMatchParserLinkTypeMobie = "MatchParserLinkTypeMobie";

// One link found in the text.
struct MatchLink {
    std::string string;
    fd::text::Range range;
    std::vector<gfx::Rect> rects; // after layout: view coordinates from the frame's top
    std::string lineType;
};

// The emoticon map "faceMap_ch": image base name ("f000", ...) to code ("[smile]").
using FaceMap = std::vector<std::pair<std::string, std::string>>;

class MatchParser : public fd::Object {
public:
    using MentionBlock = std::function<bool(const std::string& name)>;
    using LinkBlock = std::function<void(gfx::AttributedString& text, std::uint32_t location, std::uint32_t length)>;

    MatchParser();
    ~MatchParser() override;

    // The map, loaded once per process; nullptr when the resource is missing.
    static const FaceMap* getFaceMap();
    // The first key whose code equals `code`, in key order.
    static std::optional<std::string> faceKeyForValue(std::string_view code, const FaceMap* map);

    // Emoticons and links, then layout.
    void match(std::string_view text);
    void match(std::string_view text, MentionBlock mention);
    void match(std::string_view text, MentionBlock mention, std::optional<gfx::AttributedString> title);
    // Emoticons, mentions, links through the link block, a title; then layout.
    void match(std::string_view text, MentionBlock mention, std::optional<gfx::AttributedString> title, LinkBlock link);
    void buildFrames();
    void matchLink(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset, const LinkBlock& link);
    void matchUrlLink(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset, const LinkBlock& link);
    void matchPhoneLink(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset, const LinkBlock& link);
    void matchMobieLink(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset, const LinkBlock& link);

    const std::string& source() const { return source_; }
    double height() const { return height_; }
    const std::shared_ptr<const gfx::TextLayout>& ctFrame() const { return ctFrame_; }
    double miniWidth() const { return miniWidth_; }
    int numberOfTotalLines() const { return numberOfTotalLines_; }
    double heightOflimit() const { return heightOflimit_; }
    bool titleOnly() const { return titleOnly_; }
    const std::optional<gfx::AttributedString>& title() const { return title_; }
    const gfx::AttributedString& attrString() const { return attrString_; }
    const std::vector<MatchImage>& images() const { return images_; }
    const std::vector<MatchLink>& links() const { return links_; }

    bool urlLink = true;
    bool phoneLink = true;
    bool mobieLink = true;
    gfx::Font font;
    gfx::Color textColor = gfx::Color::black();
    gfx::Color keyWorkColor = gfx::Color::grey(0.5);
    double iconSize = 16;
    double width = 0;
    double line = 5;
    double paragraph = 5;
    int numberOfLimitLines = 0;
    fd::Weak<MatchParserDelegate> data;

    std::string className() const override { return "MatchParser"; }

private:
    enum class ParseKind { Short, Full };
    void parse(std::string_view text, const MentionBlock& mention, std::optional<gfx::AttributedString> title,
               const LinkBlock& link, ParseKind kind);
    // Links over the ranges found (nothing when the search failed).
    void addLinks(std::string_view text, gfx::AttributedString& attr, std::uint32_t offset, const LinkBlock& link,
                  const std::optional<std::vector<fd::text::Range>>& ranges, const char* type);

    std::string source_;
    double height_ = 0;
    std::shared_ptr<const gfx::TextLayout> ctFrame_;
    double miniWidth_ = 0;
    int numberOfTotalLines_ = 0;
    double heightOflimit_ = 0;
    bool titleOnly_ = false;
    std::optional<gfx::AttributedString> title_;
    gfx::AttributedString attrString_;
    std::vector<MatchImage> images_;
    std::vector<MatchLink> links_;
};

} // namespace tov
