// Rich-text parsing, layout and the parser cache.
#include <gtest/gtest.h>

#include <tuple>

#include "chat/MatchParser.h"
#include "chat/MatchParserData.h"
#include "foundation/Paths.h"
#include "graphics/TextLayout.h"
#include "graphics/TextMeasurer.h"
#include "support/LiveHeap.h"
#include "uikit/DataDetector.h"
#include "uikit/NamedImages.h"

using namespace tov;

namespace {

fd::Ref<MatchParser> parsed(std::string_view text, double width = 200)
{
    auto parser = std::make_shared<MatchParser>();
    parser->width = width;
    parser->match(text);
    return parser;
}

std::vector<std::pair<std::string, std::string>> linkKinds(const MatchParser& p)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& l : p.links())
        out.emplace_back(l.string, l.lineType);
    return out;
}

} // namespace

TEST(MatchParser, TheFaceMapRunsWithoutGapsFromF000)
{
    const FaceMap* map = MatchParser::getFaceMap();
    ASSERT_NE(map, nullptr);
    ASSERT_GE(map->size(), 10u);
    for (std::size_t i = 0; i < map->size(); ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "f%03zu", i);
        EXPECT_EQ((*map)[i].first, key);
        EXPECT_TRUE((*map)[i].second.starts_with("[") && (*map)[i].second.ends_with("]"));
        EXPECT_TRUE(ui::NamedImages::named((*map)[i].first)) << "every face has its picture: " << key;
    }
    EXPECT_EQ(MatchParser::faceKeyForValue("[微笑]", map), "f000");
    EXPECT_FALSE(MatchParser::faceKeyForValue("[nothing]", map));
    EXPECT_FALSE(MatchParser::faceKeyForValue("[微笑]", nullptr));
}

TEST(MatchParser, KnownCodesBecomeOnePlaceholderEach)
{
    auto p = parsed("  hi[微笑]there[unknown][a b]  ");
    EXPECT_EQ(p->source(), "  hi[微笑]there[unknown][a b]  ");
    EXPECT_EQ(p->attrString().string(), "hi there[unknown][a b]");
    ASSERT_EQ(p->images().size(), 1u);
    EXPECT_EQ(p->images()[0].image, "f000.png");
    EXPECT_EQ(p->images()[0].location, 2u);
    ASSERT_TRUE(p->images()[0].rects);
    EXPECT_EQ(p->images()[0].line, 0);
    EXPECT_EQ(p->images()[0].rects->size.width, 16);
    auto placeholder = p->attrString().attributesAt(2).placeholder;
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->width, 18);
}

TEST(MatchParser, EmptyTextsMakeNoLayout)
{
    for (const char* text : {"", "   ", "null", "(null)"}) {
        auto p = parsed(text);
        EXPECT_EQ(p->height(), 0) << text;
        EXPECT_EQ(p->ctFrame(), nullptr) << text;
    }
    auto titled = std::make_shared<MatchParser>();
    titled->match("null", nullptr, gfx::AttributedString("Title: "));
    EXPECT_TRUE(titled->titleOnly());
    EXPECT_GT(titled->height(), 0);
    EXPECT_EQ(titled->attrString().string(), "Title: ");
}

TEST(MatchParser, MentionsAreColouredOnlyWhenConfirmed)
{
    auto p = std::make_shared<MatchParser>();
    p->width = 300;
    p->keyWorkColor = gfx::Color::rgb(1, 0, 0);
    p->match("@amy and @bob", [](const std::string& name) { return name == "amy"; });
    EXPECT_EQ(p->attrString().attributesAt(1).foregroundColor, gfx::Color::rgb(1, 0, 0));
    EXPECT_EQ(p->attrString().attributesAt(10).foregroundColor, gfx::Color::black());
    auto shortParse = parsed("@amy");
    EXPECT_EQ(shortParse->attrString().attributesAt(1).foregroundColor, gfx::Color::black());
}

TEST(MatchParser, LinksByKindInTextOrder)
{
    // An excluded telephone match is skipped and the scan goes on.
    auto p = parsed("call 13812345678 or 010-12345678", 400);
    EXPECT_EQ(linkKinds(*p),
              (std::vector<std::pair<std::string, std::string>>{{"13812345678", kMatchParserLinkTypeMobie},
                                                                {"010-12345678", kMatchParserLinkTypePhone}}));
    // 150 numbers match both telephone and mobile: one link, with its rectangles.
    auto both = parsed("15012345678 then http://example.org/a?b=1", 400);
    ASSERT_EQ(both->links().size(), 2u);
    EXPECT_EQ(both->links()[0].range, (fd::text::Range{0, 11}));
    EXPECT_EQ(both->links()[1].lineType, kMatchParserLinkTypeUrl);
    EXPECT_EQ(both->links()[1].string, "http://example.org/a?b=1");
    for (const auto& link : both->links())
        EXPECT_FALSE(link.rects.empty()) << link.string;
    // A number is linked whole: no mobile number is found inside a longer one.
    auto longer = parsed("150123456789", 400);
    EXPECT_EQ(linkKinds(*longer),
              (std::vector<std::pair<std::string, std::string>>{{"150123456789", kMatchParserLinkTypePhone}}));
    auto off = std::make_shared<MatchParser>();
    off->width = 400;
    off->phoneLink = off->mobieLink = false;
    off->match("13812345678 http://a.b");
    EXPECT_EQ(off->links().size(), 1u);
}

// The same cases as the text views' detectors, and the same ends as theirs:
// an address ends where the Chinese prose after it begins (the pattern's \w
// would take it, in the path and in the host), a date is no telephone
// number, a number amid Chinese still is.
TEST(MatchParser, ChineseAroundLinksNumbersAndDates)
{
    // The link's text, where it starts and its kind.
    using Found = std::tuple<std::string, std::uint32_t, std::string>;
    const std::string url = kMatchParserLinkTypeUrl;
    struct Row {
        const char* text;
        std::vector<Found> links;
        bool sameAsDetectors = true;
    };
    const Row rows[] = {
        {"请访问http://tov.example/a?id=3查看详情", {{"http://tov.example/a?id=3", 3, url}}},
        {"链接(http://tov.example/x)里", {{"http://tov.example/x", 3, url}}},
        // The pattern holds no brackets; the detectors keep a pair inside the address.
        {"见http://tov.example/a_(b)。", {{"http://tov.example/a_", 1, url}}, false},
        {"通知见http://tov.example/通知?id=3，请查看", {{"http://tov.example/", 3, url}}},
        {"学校网站http://例子.测试/首页。", {{"http://例子.测试/", 4, url}}},
        {"请访问http://a.example/x查看http://b.example/y",
         {{"http://a.example/x", 3, url}, {"http://b.example/y", 23, url}}},
        {"时间 2026-12-15 14:30", {}},
        {"日期2026/12/15，截止2026.1.5", {}},
        {"请拨打13800000002联系我", {{"13800000002", 3, kMatchParserLinkTypeMobie}}},
        {"2026-12-15请拨打010-12345678", {{"010-12345678", 13, kMatchParserLinkTypePhone}}},
        {"看http://example.com今天下午", {{"http://example.com", 1, url}}},
        {"网站http://sina.com.cn新闻", {{"http://sina.com.cn", 2, url}}},
        // The chat links no address without its scheme; the detectors' "www." one ends where the chat's would.
        {"先www.a.com再http://b.com/c然后", {{"http://b.com/c", 11, url}}},
        // A run of digits longer than any phone number is none, nor any part
        // of it; an international number written in groups is one.
        {"12345678901234567是十七位数字", {}},
        {"订单13800138000123456已发货", {}},
        {"电话+86 138 0013 8000", {{"+86 138 0013 8000", 2, kMatchParserLinkTypeMobie}}},
        // Years and sums of money with their ranges are no numbers; an
        // extension is not dialled.
        {"2023-2024学年第一学期", {}},
        {"报名费3000-5000元", {}},
        {"电话0755-8765432-123", {{"0755-8765432", 2, kMatchParserLinkTypePhone}}},
        {"手机138-1234-5678或13812345678-123",
         {{"138-1234-5678", 2, kMatchParserLinkTypeMobie}, {"13812345678", 16, kMatchParserLinkTypeMobie}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto p = parsed(row.text, 400);
        std::vector<Found> found;
        std::vector<fd::text::Range> ranges;
        for (const auto& link : p->links()) {
            found.emplace_back(link.string, link.range.location, link.lineType);
            EXPECT_EQ(link.range.length, fd::text::utf16Length(link.string));
            ranges.push_back(link.range);
        }
        EXPECT_EQ(found, row.links);
        if (!row.sameAsDetectors)
            continue;
        std::vector<fd::text::Range> detected;
        for (const auto& data : ui::detectData(row.text, ui::UIDataDetectorTypes::All)) {
            if (!fd::text::hasPrefix(fd::text::substring(row.text, data.range), "www."))
                detected.push_back(data.range);
        }
        EXPECT_EQ(detected, ranges) << "the detectors end the chat's links alike";
    }
}

TEST(MatchParser, LinkBlockStylesAndTitleShiftsRanges)
{
    auto p = std::make_shared<MatchParser>();
    p->width = 300;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    p->match("see http://a.bc", nullptr, gfx::AttributedString("T: "),
             [&](gfx::AttributedString&, std::uint32_t at, std::uint32_t n) { calls.emplace_back(at, n); });
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 11}}));
    ASSERT_EQ(p->links().size(), 1u);
    EXPECT_EQ(p->links()[0].range, (fd::text::Range{7, 11}));
    EXPECT_EQ(p->attrString().string(), "T: see http://a.bc");
}

TEST(MatchParser, LayoutHeightsAndWidths)
{
    auto one = parsed("short", 200);
    EXPECT_EQ(one->numberOfTotalLines(), 1);
    EXPECT_GT(one->miniWidth(), 0);
    EXPECT_LT(one->miniWidth(), 200);
    EXPECT_EQ(one->heightOflimit(), one->height());
    auto many = std::make_shared<MatchParser>();
    many->width = 60;
    many->numberOfLimitLines = 1;
    many->match("a rather long line of chat text that wraps");
    EXPECT_GT(many->numberOfTotalLines(), 2);
    EXPECT_EQ(many->miniWidth(), 60);
    EXPECT_LT(many->heightOflimit(), many->height());
    const auto& last = many->ctFrame()->lines().back();
    EXPECT_DOUBLE_EQ(many->height(), last.origin.y + last.descent + 3);
}

namespace {

struct ParserRecord : MatchParserData {
    std::string className() const override { return "VORTalkData"; }
};

} // namespace

TEST(MatchParserData, RecordsWithTheSameTextShareOneCachedParser)
{
    MatchParserData::shareCache().removeAllObjects();
    auto a = std::make_shared<ParserRecord>();
    a->setContent("hello [微笑]");
    a->setWidth(200);
    auto first = a->getMatch();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->font.pointSize(), 15);
    EXPECT_EQ(first->iconSize, 18);
    EXPECT_GT(a->height(), 0);
    EXPECT_EQ(a->createMatch(100), nullptr);
    auto b = std::make_shared<ParserRecord>();
    b->setContent("hello [微笑]");
    b->setMatch();
    EXPECT_EQ(b->getMatch(), first);
    EXPECT_EQ(b->height(), a->height());
    EXPECT_EQ(a->matchCacheKey(), b->matchCacheKey());
    EXPECT_EQ(a->matchCacheKey().size(), 32u);
    // Once the cache lets go, the record builds anew.
    first.reset();
    MatchParserData::shareCache().removeAllObjects();
    auto rebuilt = a->getMatch();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(MatchParserData::shareCache().count(), 1u);
    int calls = 0;
    a->getMatch([&](const fd::Ref<MatchParser>& p, const fd::Value&) { calls += p == rebuilt; }, fd::Value());
    EXPECT_EQ(calls, 1);
}

TEST(MatchParserData, UpdateMatchReparsesWithTheLinkBlock)
{
    auto a = std::make_shared<ParserRecord>();
    a->setContent("go to http://x.yz now");
    a->setWidth(300);
    int calls = 0;
    a->updateMatch([&](gfx::AttributedString&, std::uint32_t, std::uint32_t) { ++calls; });
    EXPECT_EQ(calls, 0); // nothing bound yet
    auto p = a->getMatch();
    a->updateMatch([&](gfx::AttributedString&, std::uint32_t, std::uint32_t) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(p->links().size(), 1u);
}

TEST(MatchParserData, ALongConversationKeepsTheLayoutsOfAFewPagesOnly)
{
    // Messages laid out as the chat lays out each page it reads, none of them held.
    const auto message = [](int i) {
        auto record = std::make_shared<ParserRecord>();
        record->setContent("第" + std::to_string(i) + "条：明天的手工课要带什么材料？[微笑] http://www.example.com");
        return record;
    };
    const auto layOut = [&](int from) {
        for (int i = from; i < from + 3000; ++i)
            message(i)->setMatch();
    };
    // Once first, for what the fonts and the text engine keep of their own.
    layOut(0);
    MatchParserData::shareCache().removeAllObjects();
    gfx::TextMeasurer::current().purge();
    const std::size_t before = tov::testing::liveHeapBytes();
    layOut(100000);
    const double kept = static_cast<double>(tov::testing::liveHeapBytes() - before) / (1 << 20);
    EXPECT_LT(kept, 8.0) << "MiB kept by the parser and layout caches";
    // The newest pages are kept.
    const std::size_t cached = MatchParserData::shareCache().count();
    message(102999)->setMatch();
    EXPECT_EQ(MatchParserData::shareCache().count(), cached);
}
