// The announcement screens' own rules, without a server: the picture band,
// answers counted by exact option id, the answer kinds, the body page and the
// height of a free-text answer's row.
#include "core/text/NSStringTrim.h"
#include "model/post/PostTextTypeResultResponse.h"
#include "screens/school/AnnoucementDetailViewController.h"
#include "screens/school/AnnounceFeedbackListViewController.h"
#include "screens/school/AnnouncementListCell.h"
#include "screens/school/FeedBackType.h"
#include "support/uikit/UIKitTestSupport.h"

namespace tov {
namespace {

TEST(AnnouncementBand, CutsTheBandsProportionsFromTheMiddle)
{
    struct Case {
        gfx::Size pixels;
        double viewWidth;
        gfx::Rect band;
    } cases[] = {
        // The one width where a band 125 pixels high is right: the picture as wide as the view.
        {{280, 400}, 280, {{0, 137}, {280, 125}}},
        // Twice as wide: the band is twice as high, still from the middle.
        {{560, 400}, 280, {{0, 75}, {560, 250}}},
        {{120, 90}, 280, {{0, 18}, {120, 54}}},
        // Flatter than the band: the whole height and the middle of the width.
        {{1000, 100}, 280, {{388, 0}, {224, 100}}},
        {{0, 0}, 280, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnnouncementListCell::bandRect(c.pixels, c.viewWidth, 125), c.band)
            << c.pixels.width << "x" << c.pixels.height;
    }
}

fd::Ref<PostAnswerRecord> answer(std::string content)
{
    auto made = fd::make<PostTextTypeResultResponseList>();
    made->FB_Content = fd::Value(std::move(content));
    return made;
}

TEST(AnnouncementAnswerGroups, AnAnswerCountsForTheOptionItNamesExactly)
{
    const AnnounceFeedbackListViewController::Answers answers = {answer("12"), answer("1"), answer(" 2 "), answer("21"),
                                                                 answer("x")};
    const auto groups = AnnounceFeedbackListViewController::groupAnswers(
        answers, {fd::Value(1), fd::Value(12), fd::Value("2"), fd::Value(7), fd::Value()});
    ASSERT_EQ(groups.size(), 5u);
    auto contents = [](const AnnounceFeedbackListViewController::Answers& group) {
        std::vector<std::string> out;
        for (const auto& a : group)
            out.emplace_back(a->FB_Content.text());
        return out;
    };
    EXPECT_EQ(contents(groups[0]), std::vector<std::string>{"1"}) << "\"12\" and \"21\" are not answers to 1";
    EXPECT_EQ(contents(groups[1]), std::vector<std::string>{"12"});
    EXPECT_EQ(contents(groups[2]), std::vector<std::string>{" 2 "});
    EXPECT_TRUE(groups[3].empty());
    EXPECT_TRUE(groups[4].empty()) << "an option without an id gets no answers";
}

TEST(AnnouncementFeedBackType, OnlyTwoThreeAndFourAnswer)
{
    const std::pair<fd::Value, FeedBackType> cases[] = {
        {fd::Value(2), FeedBackType::Bool},   {fd::Value(3), FeedBackType::Vote}, {fd::Value(4), FeedBackType::Text},
        {fd::Value("3"), FeedBackType::Vote}, {fd::Value(1), FeedBackType::None}, {fd::Value(5), FeedBackType::None},
        {fd::Value(), FeedBackType::None},
    };
    for (const auto& [code, type] : cases)
        EXPECT_EQ(feedBackTypeOf(code), type) << code.description();
}

TEST(AnnouncementBody, TheBodyAsReceivedInAStyledPage)
{
    EXPECT_EQ(AnnoucementDetailViewController::bodyPage("<p>你好</p>"),
              "<html> \n<head> \n<style type=\"text/css\"> \nbody {font-size: 15.000000; color: "
              "#3b3b3b;LINE-HEIGHT: 24px}\n</style> \n</head> \n<body><p>你好</p></body> \n</html>");
}

class AnnouncementTextRows : public ui::UIKitPictureTest {};

TEST_F(AnnouncementTextRows, ALongAnswerGrowsItsRow)
{
    const double oneLine = AnnounceFeedbackListViewController::textRowHeight("好");
    EXPECT_GE(oneLine, 63) << "never less than the plain row";
    const double longer = AnnounceFeedbackListViewController::textRowHeight(std::string(60, 'w'));
    EXPECT_GT(longer, oneLine);
    const double h =
        NSStringTrim::boundingRectWithSize(std::string(60, 'w'), {194, 1000}, gfx::Font::systemFont(15), 8).height;
    EXPECT_EQ(longer, 63 + (h - 25));
}

} // namespace
} // namespace tov
