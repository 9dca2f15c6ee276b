// The base of displayable text records: the text, the layout width and the
// laid-out height, and the record's parser, found or built through one
// process-wide cache keyed by the record's class and text. The record holds
// its parser weakly; the cache is its owner.
#pragma once

#include "chat/MatchParser.h"
#include "core/records/BaseData.h"

#include <functional>
#include <string>

namespace tov {

class MatchParserData : public BaseData, public MatchParserDelegate {
public:
    class Cache;
    static Cache& shareCache();

    // The bound parser, bound or built first with the record's width.
    fd::Ref<MatchParser> getMatch();
    // Binds or builds like getMatch(), then calls the block (also with no parser).
    void getMatch(const std::function<void(const fd::Ref<MatchParser>&, const fd::Value&)>& block,
                  const fd::Value& object);
    // Binds or builds, laying a new parser out in 190 points.
    void setMatch();
    void setMatch(const fd::Ref<MatchParser>& parser) { match_ = parser; }
    // A new parser of the text in the width; nullptr when one is bound already.
    fd::Ref<MatchParser> createMatch(double width) override;
    // Re-parses the bound parser's text with the link block.
    void updateMatch(std::function<void(gfx::AttributedString&, std::uint32_t, std::uint32_t)> link) override;

    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    double height() const { return height_; }
    void setHeight(double height) { height_ = height; }
    const std::string& content() const { return content_; }
    void setContent(std::string content) { content_ = std::move(content); }

    // The cache key: MD5 of "<class name>:<content>".
    std::string matchCacheKey() const;

private:
    fd::Ref<MatchParser> bind(double width);

    fd::Weak<MatchParser> match_;
    double width_ = 0;
    double height_ = 0;
    std::string content_;

    TOV_OBJECT(MatchParserData, BaseData, prop("width", &MatchParserData::width, &MatchParserData::setWidth),
               prop("height", &MatchParserData::height, &MatchParserData::setHeight),
               prop("content", &MatchParserData::content, &MatchParserData::setContent))
};

// Parsers by key, safe from any thread. Bounded by entry count: past the
// bound the oldest entries go, and records bound to them build anew.
class MatchParserData::Cache {
public:
    fd::Ref<MatchParser> objectForKey(const std::string& key);
    void setObject(fd::Ref<MatchParser> parser, const std::string& key);
    void removeAllObjects();
    std::size_t count();

private:
    struct State;
    std::shared_ptr<State> state();
    std::shared_ptr<State> state_;
};

} // namespace tov
