// Records bound to cached parsers.
#include "chat/MatchParserData.h"

#include "core/crypto/NSStringMyExtensions.h"
#include "core/image/UIColorsetting.h"
#include "foundation/RuntimeDefinition.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tov {

TOV_DEFINE_OBJECT(MatchParserData);

namespace {

constexpr double kSetMatchWidth = 190;
// Twenty pages of a conversation to scroll back through: a parser and the
// layout it keeps take some kilobytes, and a long conversation laid out page
// after page would otherwise keep thousands of them. A row further back
// keeps its height and parses again only when it is drawn.
constexpr std::size_t kParserCacheLimit = 200;

} // namespace

struct MatchParserData::Cache::State {
    std::mutex mutex;
    std::unordered_map<std::string, fd::Ref<MatchParser>> parsers;
    std::deque<std::string> order;
};

std::shared_ptr<MatchParserData::Cache::State> MatchParserData::Cache::state()
{
    static std::once_flag once;
    std::call_once(once, [this] { state_ = std::make_shared<State>(); });
    return state_;
}

fd::Ref<MatchParser> MatchParserData::Cache::objectForKey(const std::string& key)
{
    auto s = state();
    std::lock_guard lock(s->mutex);
    auto it = s->parsers.find(key);
    return it == s->parsers.end() ? nullptr : it->second;
}

void MatchParserData::Cache::setObject(fd::Ref<MatchParser> parser, const std::string& key)
{
    auto s = state();
    std::lock_guard lock(s->mutex);
    if (s->parsers.insert_or_assign(key, std::move(parser)).second)
        s->order.push_back(key);
    while (s->parsers.size() > kParserCacheLimit) {
        s->parsers.erase(s->order.front());
        s->order.pop_front();
    }
}

void MatchParserData::Cache::removeAllObjects()
{
    auto s = state();
    std::lock_guard lock(s->mutex);
    s->parsers.clear();
    s->order.clear();
}

std::size_t MatchParserData::Cache::count()
{
    auto s = state();
    std::lock_guard lock(s->mutex);
    return s->parsers.size();
}

MatchParserData::Cache& MatchParserData::shareCache()
{
    static Cache cache;
    return cache;
}

std::string MatchParserData::matchCacheKey() const
{
    return NSStringMyExtensions::md5(className() + ":" + content_);
}

fd::Ref<MatchParser> MatchParserData::bind(double width)
{
    if (auto bound = match_.lock())
        return bound;
    std::string key = matchCacheKey();
    if (auto cached = shareCache().objectForKey(key)) {
        match_ = cached;
        cached->data = std::dynamic_pointer_cast<MatchParserDelegate>(shared_from_this());
        height_ = cached->height();
        return cached;
    }
    auto made = createMatch(width);
    if (made)
        shareCache().setObject(made, key);
    return made;
}

fd::Ref<MatchParser> MatchParserData::getMatch()
{
    return bind(width_);
}

void MatchParserData::getMatch(const std::function<void(const fd::Ref<MatchParser>&, const fd::Value&)>& block,
                               const fd::Value& object)
{
    auto parser = bind(width_);
    if (block)
        block(parser, object);
}

void MatchParserData::setMatch()
{
    bind(kSetMatchWidth);
}

fd::Ref<MatchParser> MatchParserData::createMatch(double width)
{
    if (match_.lock())
        return nullptr;
    // Made apart from its count: the records of every message held refer to
    // it weakly, and a parser made in one block with its count would keep
    // its whole size for each of them after the cache let it go.
    fd::Ref<MatchParser> parser(std::make_unique<MatchParser>());
    parser->font = gfx::Font::systemFont(15);
    parser->iconSize = 18;
    parser->keyWorkColor = UIColorsetting::colorWithIntegerValue(0x336699, 1);
    parser->width = width;
    parser->match(content_);
    match_ = parser;
    parser->data = std::dynamic_pointer_cast<MatchParserDelegate>(shared_from_this());
    height_ = parser->height();
    return parser;
}

void MatchParserData::updateMatch(std::function<void(gfx::AttributedString&, std::uint32_t, std::uint32_t)> link)
{
    auto parser = match_.lock();
    if (!parser)
        return;
    parser->match(parser->source(), nullptr, std::nullopt, std::move(link));
}

} // namespace tov
