// The rich-text label: link hit tests (strictly inside a rectangle, first
// link wins), the tap reported by kind on lift and on a cancelled touch,
// the pressed link outlined alone, plain text passing through, the copy menu.
#include "support/uikit/UIKitTestSupport.h"

#include "chat/VORTalkData.h"
#include "screens/chat/QMCoreLabel.h"
#include "uikit/UIPasteboard.h"

namespace tov {
namespace {

// Links and emoticons are laid out by a MatchParser, and these tests check how QMCoreLabel turns
// touches on that layout into reports. The fixture shows one label in a window; bind() gives it a
// parser built from message text, and linkPoint() turns a link's rectangle into a touch point.
// Touches then end in LabelTaps, which records each report as one string made of a kind and the
// link's text, so order and count can be compared at once. The last fixture leaves the label out
// and checks only the emoticon rectangles that the parser lays out.
class LabelTaps : public QMCoreLabelDelegate {
public:
    std::vector<std::string> seen;
    void coreLabelLinkClick(QMCoreLabel&, const std::string& link) override { seen.push_back("url " + link); }
    void coreLabelPhoneClick(QMCoreLabel&, const std::string& phone) override { seen.push_back("phone " + phone); }
    void coreLabelMobieClick(QMCoreLabel&, const std::string& mobile) override { seen.push_back("mobile " + mobile); }
};

class QMCoreLabels : public ui::UIKitTest {
protected:
    QMCoreLabels()
    {
        window = showWindow();
        label = fd::make<QMCoreLabel>(ui::Rect{{20, 100}, {200, 200}});
        label->setUserInteractionEnabled(true);
        label->setDelegate(taps);
        window->addSubview(label);
    }
    fd::Ref<MatchParser> bind(const std::string& text)
    {
        talk = std::make_shared<VORTalkData>();
        talk->setContent(text);
        // Equal to the label's own width of 200, so the links are laid out for the space the label
        // really has.
        talk->setWidth(200);
        auto parser = talk->getMatch();
        label->setMatch(parser);
        // Pending main-loop work runs here, before a test reads rectangles or sends a touch.
        drain();
        return parser;
    }
    // The middle of a link's first rectangle, on the screen.
    ui::Point linkPoint(const MatchParser& parser, std::size_t link)
    {
        // Both lookups use at(), so a link that was not found or has no rectangle throws instead
        // of giving a meaningless point.
        const ui::Rect r = parser.links().at(link).rects.at(0);
        return label->convertPointToView({r.midX(), r.midY()}, nullptr);
    }

    fd::Ref<ui::UIWindow> window;
    fd::Ref<QMCoreLabel> label;
    // Made by its initializer before the constructor body runs, so setDelegate() there already
    // receives a live object.
    std::shared_ptr<LabelTaps> taps = std::make_shared<LabelTaps>();
    fd::Ref<VORTalkData> talk;
};

TEST_F(QMCoreLabels, HitTestIsStrictlyInsideAndFirstLinkWins)
{
    // linkAtPoint() is static and takes the parser as an argument, so this case works on plain
    // geometry and leaves the fixture's label unbound.
    MatchParser parser;
    parser.width = 200;
    parser.match("网址 http://a.cn 电话 13800138000");
    ASSERT_EQ(parser.links().size(), 2u);
    const ui::Rect url = parser.links()[0].rects.at(0);
    struct Case {
        ui::Point point;
        const char* expected;
    };
    // An edge counts as outside: a point at exactly minX, maxX or minY finds nothing, while one
    // only 0.01 inside the left and bottom edges still finds the link. The last point lies far
    // below the text.
    const Case cases[] = {
        {{url.midX(), url.midY()}, "http://a.cn"},
        {{url.minX(), url.midY()}, nullptr},             // on the left edge
        {{url.maxX(), url.midY()}, nullptr},             // on the right edge
        {{url.midX(), url.minY()}, nullptr},             // on the top edge
        {{url.minX() + 0.01, url.maxY() - 0.01}, "http://a.cn"},
        {{url.minX() - 5, url.midY()}, nullptr},         // plain text before it
        {{1, 9000}, nullptr},
    };
    for (const Case& c : cases) {
        const MatchLink* hit = QMCoreLabel::linkAtPoint(parser, c.point);
        // A null expectation means that no link may be found, so the loop goes on before the
        // string of a hit is read.
        if (!c.expected) {
            EXPECT_EQ(hit, nullptr) << c.point.x << "," << c.point.y;
            continue;
        }
        ASSERT_NE(hit, nullptr) << c.point.x << "," << c.point.y;
        EXPECT_EQ(hit->string, c.expected);
    }
}

TEST_F(QMCoreLabels, TapsReportTheLinkByKind)
{
    auto parser = bind("看 http://example.cn/a 或打 13800138000 或 010-12345678");
    ASSERT_GE(parser->links().size(), 3u);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < parser->links().size(); ++i) {
        const auto& link = parser->links()[i];
        // The point comes from the match the label holds now, so each tap aims at the current
        // layout even after earlier presses.
        ASSERT_TRUE(driver.tapAt(linkPoint(*label->match(), i)));
        // These prefixes must stay the same as the ones LabelTaps writes. A kind that is neither
        // url nor phone is expected to arrive as mobile.
        const char* kind = link.lineType == kMatchParserLinkTypeUrl     ? "url "
                           : link.lineType == kMatchParserLinkTypePhone ? "phone "
                                                                        : "mobile ";
        expected.push_back(kind + link.string);
    }
    // Comparing the whole list also catches a tap reported twice, not at all or out of order.
    EXPECT_EQ(taps->seen, expected);
    EXPECT_FALSE(label->touch());
}

TEST_F(QMCoreLabels, PressOutlinesOnlyThatLinkAndCancelStillReports)
{
    auto parser = bind("http://a.cn 和 http://b.cn");
    ASSERT_EQ(parser->links().size(), 2u);
    auto& app = ui::UIApplication::sharedApplication();
    // The finger goes down on the second link and stays there, so the pressed state can be looked
    // at before anything is reported.
    app.touchDown(linkPoint(*parser, 1));
    drain();
    EXPECT_TRUE(label->touch());
    // Asks the label for its match on every call, so the same lambda sees the text before and
    // after the cancel. The first character stands for the whole link, and nullopt means no
    // outline.
    auto strokeAt = [&](std::uint32_t index) { return label->match()->attrString().attributesAt(index).strokeWidth; };
    EXPECT_EQ(strokeAt(label->match()->links()[1].range.location), 1.0);
    EXPECT_EQ(strokeAt(label->match()->links()[0].range.location), std::nullopt);
    app.touchCancel();
    drain();
    EXPECT_FALSE(label->touch());
    // A cancelled touch reports the pressed link just as a lift does, and exactly once.
    EXPECT_EQ(taps->seen, std::vector<std::string>{"url http://b.cn"});
    EXPECT_EQ(strokeAt(label->match()->links()[1].range.location), std::nullopt);
}

TEST_F(QMCoreLabels, PlainTextAndEmoticonsPassThrough)
{
    auto parser = bind("[微笑]你好 http://a.cn");
    // The text also holds a url, so the label does have links; the tap below must miss them
    // because it lands on the emoticon.
    ASSERT_FALSE(parser->images().empty());
    const auto& image = parser->images()[0];
    ASSERT_TRUE(image.rects);
    // Image rectangles are stored in the parser's terms and must go through imageRectInView()
    // before they can be used as label coordinates.
    const ui::Rect r = QMCoreLabel::imageRectInView(*image.rects);
    // The touch itself must be delivered, or the empty list of reports below would prove nothing.
    ASSERT_TRUE(driver.tapAt(label->convertPointToView({r.midX(), r.midY()}, nullptr)));
    EXPECT_TRUE(taps->seen.empty());
    EXPECT_FALSE(label->touch());
}

TEST_F(QMCoreLabels, EmoticonsAreDrawnInTheirRectangles)
{
    auto parser = bind("[微笑]");
    ASSERT_EQ(parser->images().size(), 1u);
    const ui::Rect r = QMCoreLabel::imageRectInView(*parser->images()[0].rects);
    // The icon sits on the first line: inside the label, not at the frame's far end.
    EXPECT_GE(r.minY(), 0);
    // The bottom may pass the parser's height by up to 5 points here; the layout test at the end
    // of these cases allows no such slack.
    EXPECT_LE(r.maxY(), parser->height() + 5);
}

TEST_F(QMCoreLabels, PlainTextClearsTheFrame)
{
    bind("http://a.cn");
    EXPECT_TRUE(label->attributed());
    // Setting plain text drops the attributed content that bind() installed, so the old link text
    // is no longer shown.
    label->setText("plain");
    EXPECT_FALSE(label->attributed());
    EXPECT_EQ(label->text(), "plain");
}

TEST_F(QMCoreLabels, CopyMenuPutsTheSourceOnThePasteboard)
{
    bind("  复制我 ");
    label->registerCopyAction();
    // The second registration is deliberate: the gesture count below must still be one, or a
    // single press could open the menu twice.
    label->registerCopyAction();
    EXPECT_EQ(label->gestureRecognizers().size(), 1u);
    ASSERT_TRUE(driver.longPress(ui::testing::Finder::className("QMCoreLabel"), 1.0));
    auto alerts = driver.alerts();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.front().buttons, (std::vector<std::string>{"复制", "取消"}));
    ASSERT_TRUE(driver.pressAlertButton("复制"));
    // The spaces around the text survive, so what is copied is the message source as it was set,
    // not a trimmed form.
    EXPECT_EQ(ui::UIPasteboard::generalPasteboard().string(), "  复制我 ");
}

// The program's own layout (Pango): each emoticon of a run of them has its
// own place, one after the other, and all stay inside the label's height,
// a message of one emoticon too.
class QMCoreLabelLayout : public ui::UIKitPictureTest {};

TEST_F(QMCoreLabelLayout, AdjacentAndLoneEmoticonsEachHaveTheirPlaceInsideTheLabel)
{
    struct Case {
        const char* text;
        std::size_t faces;
    };
    const Case cases[] = {
        {"家长您好[赞][爱心]", 2},
        {"[微笑][眨眼][赞]", 3},
        {"[微笑]", 1},
        {"[赞]好[赞]", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto talk = std::make_shared<VORTalkData>();
        talk->setContent(c.text);
        // The match is built explicitly and no width is set, unlike in bind(), so the parser works
        // with the width the data object has by itself.
        talk->setMatch();
        auto parser = talk->getMatch();
        ASSERT_TRUE(parser);
        ASSERT_EQ(parser->images().size(), c.faces);
        // Starting at 0 also checks that the first emoticon does not begin left of the label.
        double right = 0;
        for (const MatchImage& image : parser->images()) {
            ASSERT_TRUE(image.rects);
            const ui::Rect r = QMCoreLabel::imageRectInView(*image.rects);
            // Each emoticon must start at or after the right edge of the one before. This holds
            // only within a single line, so the texts in the table must be short enough not to
            // wrap.
            EXPECT_GE(r.minX(), right) << "beside the one before";
            right = r.maxX();
            EXPECT_GE(r.minY(), 0);
            EXPECT_LE(r.maxY(), parser->height());
        }
    }
}

} // namespace
} // namespace tov
