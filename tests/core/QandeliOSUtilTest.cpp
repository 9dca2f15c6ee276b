// The client's helpers on their own: signature, query text, multipart body,
// verb names, the shared HUD and the error gate over literal envelopes.
#include "core/api/QandeliOSUtil.h"
#include "core/hud/HUDRecorder.h"
#include "devserver/FormDecoding.h"
#include "devserver/RequestSigning.h"
#include "dispatch/Clock.h"
#include "foundation/JsonSerialization.h"
#include "model/BaseListResponse.h"
#include "model/BaseObjResponse.h"
#include "network/URLRequest.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

using tov::HTTPVerb;
using tov::HUDMode;
using tov::HUDPresenter;
using tov::HUDRecorder;
using tov::QandelAttachment;
using tov::QandeliOSUtil;
using tov::QandelTextParams;
namespace fd = tov::fd;
namespace devserver = tov::devserver;

namespace {

// Installs a fresh recorder for one test.
class RecordedHUD {
public:
    // The presenter is shared by the whole process, so this replaces whatever was installed
    // before. The default member initializer of recorder_ runs ahead of this body, so there is a
    // recorder to hand over.
    RecordedHUD() { HUDPresenter::install(recorder_); }
    // Without this the presenter would keep this test's recorder, and HUD calls made by a later
    // test would land in it.
    ~RecordedHUD() { HUDPresenter::install(nullptr); }
    HUDRecorder& operator*() { return *recorder_; }
    HUDRecorder* operator->() { return recorder_.get(); }

private:
    // Shared with the presenter through install(); the test keeps its own reference so that it can
    // read what was recorded.
    std::shared_ptr<HUDRecorder> recorder_ = std::make_shared<HUDRecorder>();
};

// Copies the parameters, in the order the map yields them, into the field list that the server's
// signing function takes.
std::vector<devserver::FormField> fields(const QandelTextParams& params)
{
    std::vector<devserver::FormField> out;
    for (const auto& [name, value] : params)
        out.push_back({name, value});
    return out;
}

// Built from a pair of iterators, so the length comes from the body itself and a zero byte inside
// a file part does not cut the text short.
std::string bodyText(const tov::net::URLRequest& request)
{
    return std::string(request.httpBody().begin(), request.httpBody().end());
}

} // namespace

TEST(QandeliOSUtil, SignatureOverSortedRawValues)
{
    QandelTextParams params{{"method", "User.Login"}, {"loginName", "li"}, {"pwd", ""},
                            {"appkey", "KEY"},         {"signmethod", "md5"}, {"timestamp", "1425168000"},
                            {"deviceid", "DEV"}};
    // The signature is written into the same map under "sign", so the map is ready to be sent
    // after this call.
    QandeliOSUtil::sign(params, "SECRET");
    // The empty "pwd" adds nothing; names sort ignoring case.
    EXPECT_EQ(params["sign"], "6233E946DB78BAE77C983A54EE6CA4E4");
    EXPECT_EQ(params["pwd"], ""); // still sent

    // The mixed case makes the sort order count: ignoring case it is alpha, Beta, Zeta, while by
    // byte value "Beta" and "Zeta" would come before "alpha" and give another digest.
    QandelTextParams mixed{{"Zeta", "3"}, {"alpha", "1"}, {"Beta", "2"}, {"sign", "old"}};
    QandeliOSUtil::sign(mixed, "S");
    EXPECT_EQ(mixed["sign"], "86BC912E45B1213994016B4DD11FBEC0"); // an old "sign" is neither signed nor kept
}

TEST(QandeliOSUtil, SignatureAgreesWithTheServer)
{
    // The values hold query delimiters, blanks and Chinese text, which must be signed raw and not
    // escaped. "name" and "Name" tie when case is ignored, so client and server also have to break
    // that tie the same way.
    const QandelTextParams cases[] = {
        {{"method", "User.Login"}, {"loginName", "a&pwd=b"}, {"pwd", "p+q=r?s#t %"}},
        {{"method", "X"}, {"name", "中文 名字"}, {"Name", "upper"}, {"empty", ""}},
        {{"method", "Post.List"}, {"typeId", "1"}, {"userId", "42"}, {"pageNo", "2"}, {"pageSize", "10"}},
    };
    // Taken by value because sign() changes the map and the table is const.
    for (QandelTextParams params : cases) {
        QandeliOSUtil::sign(params, "EgfmzEmmHroslvUpjI");
        std::vector<devserver::FormField> sent = fields(params);
        // The signature cannot cover itself, so it is taken out before the server's function works
        // on the remaining fields.
        std::erase_if(sent, [](const auto& f) { return f.name == "sign"; });
        EXPECT_EQ(params["sign"], devserver::signatureFor(sent, "EgfmzEmmHroslvUpjI"));
    }
}

TEST(QandeliOSUtil, QueryValuesCannotSplitParameters)
{
    struct Case {
        const char* value;
        const char* escaped;
    };
    // The characters & = + ? # % and the blank turn into percent escapes, while - . _ ~ / : @ stay
    // as they are. "中" takes three bytes in UTF-8 and so becomes three escapes.
    const Case cases[] = {
        {"plain", "plain"},
        {"a&b=c", "a%26b%3Dc"},
        {"1+1", "1%2B1"},
        {"what?#frag", "what%3F%23frag"},
        {"with space", "with%20space"},
        {"100%", "100%25"},
        {"中", "%E4%B8%AD"},
        {"", ""},
        {"a-b.c_d~e/f:g@h", "a-b.c_d~e/f:g@h"},
    };
    for (const Case& c : cases) {
        // "k" sorts before "method", which puts the value under test first in the text. Were its
        // "&" left bare, decoding would find a third parameter.
        QandelTextParams params{{"k", c.value}, {"method", "M"}};
        EXPECT_EQ(QandeliOSUtil::queryText(params), std::string("k=") + c.escaped + "&method=M") << c.value;
        // Decoding with plus as a blank is the strict choice here: an unescaped "1+1" would come
        // back as "1 1" and fail the comparison below.
        auto decoded = devserver::parseUrlEncoded(QandeliOSUtil::queryText(params), devserver::PlusSign::Space);
        ASSERT_TRUE(decoded.ok());
        ASSERT_EQ(decoded->size(), 2u) << c.value;
        EXPECT_EQ((*decoded)[0].value, c.value);
    }
    // No parameters give an empty text, without a stray "&" or "=".
    EXPECT_EQ(QandeliOSUtil::queryText({}), "");
}

TEST(QandeliOSUtil, MultipartBodyCarriesTextThenFileParts)
{
    QandelTextParams texts{{"method", "Homework.Add"}, {"title", "作业"}, {"sign", "ABC"}};
    // The first file holds bytes that text handling tends to spoil: two above 0x7F, a zero and a
    // lone carriage return. The second is empty, and must still get a part of its own.
    tov::QandelFileParams files{
        {"image_0", std::make_shared<QandelAttachment>("20150301.jpg", std::vector<std::uint8_t>{0xFF, 0xD8, 0, '\r'})},
        {"image_1", std::make_shared<QandelAttachment>("b.jpg", std::vector<std::uint8_t>{})},
    };
    tov::net::URLRequest request("http://host/api.ashx");
    QandeliOSUtil::setMultipartPostBody(request, texts, files);
    auto contentType = request.valueForHTTPHeaderField("Content-Type");
    ASSERT_TRUE(contentType);
    auto boundary = devserver::multipartBoundary(*contentType);
    ASSERT_TRUE(boundary);
    EXPECT_EQ(devserver::mediaType(*contentType), "multipart/form-data");
    std::string body = bodyText(request);
    EXPECT_TRUE(body.starts_with("--" + *boundary + "\r\n"));
    // Every part ends with a delimiter line; the close follows the last one at once.
    EXPECT_TRUE(body.ends_with("\r\n--" + *boundary + "\r\n--" + *boundary + "--\r\n"));

    auto parts = devserver::parseMultipart(body, *boundary);
    // An ASSERT, because the lines below dereference the result and index into it.
    ASSERT_TRUE(parts.ok()) << parts.error().description();
    ASSERT_EQ(parts->size(), 5u);
    std::vector<std::string> names;
    for (const auto& part : *parts)
        names.push_back(part.name);
    // Text parts come first, in name order: "sign" was given last but precedes "title". The files
    // follow, which makes "title" index 2 and the images 3 and 4 in the checks below.
    EXPECT_EQ(names, (std::vector<std::string>{"method", "sign", "title", "image_0", "image_1"}));
    EXPECT_EQ((*parts)[2].data, "作业");
    // A text part has no filename at all, which is what sets it apart from a file part.
    EXPECT_FALSE((*parts)[2].filename);
    EXPECT_EQ((*parts)[3].filename, "20150301.jpg");
    EXPECT_EQ((*parts)[3].contentType, "application/octet-stream");
    // The length is spelled out because a string built from the bare literal would end at its zero
    // byte, after two characters.
    EXPECT_EQ((*parts)[3].data, std::string("\xFF\xD8\0\r", 4));
    EXPECT_EQ((*parts)[4].data, "");

    // A fresh boundary for each body.
    tov::net::URLRequest again("http://host/api.ashx");
    // Texts and files are the same as before, so the two Content-Type values can differ by nothing
    // but the boundary.
    QandeliOSUtil::setMultipartPostBody(again, texts, files);
    EXPECT_NE(again.valueForHTTPHeaderField("Content-Type"), contentType);
}

TEST(QandeliOSUtil, MultipartNamesCannotBreakTheirHeader)
{
    // The name tries to close its quoted string, add a second name and start a new header line;
    // the file name below tries the same with a quote and a line break.
    QandelTextParams texts{{"evil\"; name=\"x\r\nX-Header: 1", "v"}};
    tov::QandelFileParams files{{"f", std::make_shared<QandelAttachment>("a\".jpg\r\n", std::vector<std::uint8_t>{1})}};
    tov::net::URLRequest request("http://host/");
    QandeliOSUtil::setMultipartPostBody(request, texts, files);
    std::string body = bodyText(request);
    EXPECT_EQ(body.find("X-Header: 1\r\n"), std::string::npos);
    // Quotes become %22 and the line break %0D%0A, so the whole name stays inside one quoted
    // string on one header line. The semicolon, the blanks and the colon need no escape there.
    EXPECT_NE(body.find("name=\"evil%22; name=%22x%0D%0AX-Header: 1\""), std::string::npos);
    EXPECT_NE(body.find("filename=\"a%22.jpg%0D%0A\""), std::string::npos);
    auto boundary = devserver::multipartBoundary(*request.valueForHTTPHeaderField("Content-Type"));
    auto parts = devserver::parseMultipart(body, *boundary);
    ASSERT_TRUE(parts.ok());
    // One text part and one file part: neither name has split its part or swallowed the other.
    EXPECT_EQ(parts->size(), 2u);
}

TEST(QandeliOSUtil, BoundaryNeverOccursInAPart)
{
    // Data full of text that looks like boundaries still parses into its parts.
    std::string tricky;
    // Each round adds a line shaped like a delimiter, "--tov" and then one digit 32 times; i = 13,
    // for example, gives 32 times "3".
    for (int i = 0; i < 64; ++i)
        tricky += "\r\n--tov" + std::string(32, static_cast<char>('0' + i % 10));
    tov::QandelFileParams files{
        {"f", std::make_shared<QandelAttachment>("x", std::vector<std::uint8_t>(tricky.begin(), tricky.end()))}};
    // Each body draws a fresh boundary, so several rounds try the rule against several boundaries
    // instead of a single one.
    for (int i = 0; i < 20; ++i) {
        tov::net::URLRequest request("http://host/");
        // The same data goes in as a text value and as a file, so the boundary has to stay clear
        // of both kinds of part.
        QandeliOSUtil::setMultipartPostBody(request, {{"t", tricky}}, files);
        auto boundary = devserver::multipartBoundary(*request.valueForHTTPHeaderField("Content-Type"));
        ASSERT_TRUE(boundary);
        EXPECT_EQ(tricky.find(*boundary), std::string::npos);
        auto parts = devserver::parseMultipart(bodyText(request), *boundary);
        ASSERT_TRUE(parts.ok());
        ASSERT_EQ(parts->size(), 2u);
        // Index 1 is the file, after the text part. Its leading line break belongs to the data and
        // must not be taken for the end of the part's headers or for a delimiter.
        EXPECT_EQ((*parts)[1].data, tricky);
    }
}

TEST(QandeliOSUtil, VerbNames)
{
    EXPECT_EQ(QandeliOSUtil::GetHTTPMethodFromEnum(HTTPVerb::GET), "GET");
    EXPECT_EQ(QandeliOSUtil::GetHTTPMethodFromEnum(HTTPVerb::POST), "POST");
    // A number that names no verb gives an empty text and does not fall back to "GET".
    EXPECT_EQ(QandeliOSUtil::GetHTTPMethodFromEnum(static_cast<HTTPVerb>(7)), "");
}

TEST(QandeliOSUtil, SharedHUDShowsOneAtATime)
{
    // The HUD's times run on this clock, so the tests step through seconds without waiting.
    // Declared before the recorder, it is also destroyed after it.
    tov::dispatch::VirtualClock clock;
    RecordedHUD hud;
    auto view = std::make_shared<fd::Object>();
    struct Case {
        std::function<void()> show;
        // Whether the overlay is bound to the given view; if not, the recorded view must be null.
        bool onView;
        HUDMode mode;
        const char* label;
        // A loading indicator takes 3 seconds without a view and 10 on one, unless the call names
        // its own time, as with 60 and 7. A text takes 2 seconds either way.
        double seconds;
    };
    // Loading indicators first: one asked for during a message waits for it.
    const Case cases[] = {
        {[] { QandeliOSUtil::showLoadingHUD("载入"); }, false, HUDMode::Indeterminate, "载入", 3},
        {[view] { QandeliOSUtil::showLoadingHUD("载入", view); }, true, HUDMode::Indeterminate, "载入", 10},
        {[] { QandeliOSUtil::showLoadingHUD("提交中...", 60); }, false, HUDMode::Indeterminate, "提交中...", 60},
        {[view] { QandeliOSUtil::showLoadingHUD("x", view, 7); }, true, HUDMode::Indeterminate, "x", 7},
        {[] { QandeliOSUtil::showTextHUD("文字"); }, false, HUDMode::Text, "文字", 2},
        {[view] { QandeliOSUtil::showTextHUD("文字", view); }, true, HUDMode::Text, "文字", 2},
    };
    // overlays() also keeps the ones that are gone, so its size tells how many were ever made;
    // visibleOverlays() tells what shows now.
    std::size_t made = 0;
    for (const Case& c : cases) {
        c.show();
        auto visible = hud->visibleOverlays();
        ASSERT_EQ(visible.size(), 1u) << c.label; // the previous one is gone
        EXPECT_EQ(visible[0].view, c.onView ? view : nullptr);
        EXPECT_EQ(visible[0].mode, c.mode);
        EXPECT_EQ(visible[0].label, c.label);
        EXPECT_EQ(visible[0].hideDelay, c.seconds);
        // Each call makes a new overlay, and does not relabel the one on screen.
        EXPECT_EQ(hud->overlays().size(), ++made);
    }
    clock.advance(2); // the message's time is over
    QandeliOSUtil::showLoadingHUD("载入", view);
    QandeliOSUtil::hideHUD();
    EXPECT_TRUE(hud->visibleOverlays().empty());
    QandeliOSUtil::hideHUD(); // again: nothing happens
    // The one more is the loading indicator above; neither hide added an overlay.
    EXPECT_EQ(hud->overlays().size(), made + 1);
}

// "发表成功" and then the list's reload: its loading indicator and the hide
// when its page arrives leave the message for its two seconds.
TEST(QandeliOSUtil, AMessageStaysItsTimeThroughALoad)
{
    tov::dispatch::VirtualClock clock;
    RecordedHUD hud;
    auto list = std::make_shared<fd::Object>();
    // Answers "several" when more than one overlay shows, so each comparison with a label also
    // checks that nothing overlaps it.
    auto onlyShown = [&]() -> std::string {
        auto visible = hud->visibleOverlays();
        if (visible.size() > 1)
            return "several";
        return visible.empty() ? "" : visible[0].label;
    };
    struct Case {
        const char* name;
        bool pageArrives;      // while the message shows (hideHUD)
        const char* shownAt2s; // what shows once the message's time is up
        double leftOfTheLoad;  // the loading indicator's own time left then
    };
    // The indicator is asked for at 0.5 seconds with the 10 seconds a view gets. Its time runs
    // while it waits, so when the message ends at 2 seconds, 1.5 are used up and 8.5 are left.
    const Case cases[] = {
        {"the page arrives while the message shows", true, "", 0},
        {"the page is late: the indicator follows", false, "加载中...", 8.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QandeliOSUtil::showTextHUD("发表成功");
        clock.advance(0.5);
        // The message has 1.5 seconds to go, so the indicator is held back and the message stays
        // the one overlay.
        QandeliOSUtil::showLoadingHUD("加载中...", list);
        EXPECT_EQ(onlyShown(), "发表成功");
        if (c.pageArrives) {
            // The hide drops the waiting indicator, not the message on screen; that is why nothing
            // follows at 2 seconds in this case.
            QandeliOSUtil::hideHUD();
            EXPECT_EQ(onlyShown(), "发表成功");
        }
        // 0.5 + 1.4 = 1.9 seconds, just short of the message's two; the next step of 0.1 reaches
        // them.
        clock.advance(1.4);
        EXPECT_EQ(onlyShown(), "发表成功");
        clock.advance(0.1);
        EXPECT_EQ(onlyShown(), c.shownAt2s);
        // An empty text stands for nothing on screen, and then there is no overlay whose view and
        // time could be looked at.
        if (*c.shownAt2s) {
            const auto visible = hud->visibleOverlays();
            EXPECT_EQ(visible[0].view, list);
            EXPECT_EQ(visible[0].mode, HUDMode::Indeterminate);
            EXPECT_DOUBLE_EQ(visible[0].hideDelay, c.leftOfTheLoad);
        }
        // Longer than the 8.5 seconds an indicator may have left, so the next case starts with an
        // empty screen.
        clock.advance(10);
        EXPECT_EQ(onlyShown(), "");
    }

    // A message replaces a message, and a loading indicator at once.
    QandeliOSUtil::showLoadingHUD("加载中...", list);
    QandeliOSUtil::showTextHUD("网络出问题啦!", list);
    EXPECT_EQ(onlyShown(), "网络出问题啦!");
    QandeliOSUtil::showTextHUD("删除成功");
    EXPECT_EQ(onlyShown(), "删除成功");
    // An indicator whose view went meanwhile does not show.
    auto gone = std::make_shared<fd::Object>();
    // "删除成功" still shows, so this indicator has to wait. The reset drops the test's reference to
    // the view before its turn comes.
    QandeliOSUtil::showLoadingHUD("加载中...", gone);
    gone.reset();
    clock.advance(2);
    EXPECT_EQ(onlyShown(), "");
}

// The status HUD's success toast is a message like a text: the request
// client's dismissal after the list's page and the list's loading indicator
// leave it its time, and a notice ("已无更多数据") shows after it, for its own
// two seconds.
TEST(QandeliOSUtil, ASuccessToastKeepsItsTimeAndANoticeComesAfterIt)
{
    tov::dispatch::VirtualClock clock;
    RecordedHUD hud;
    auto list = std::make_shared<fd::Object>();
    // Labels of the overlays alone. The status toast is recorded apart, in statusSuccesses(), so
    // an empty list here is right while a toast shows.
    auto shown = [&]() -> std::vector<std::string> {
        std::vector<std::string> labels;
        for (const auto& overlay : hud->visibleOverlays())
            labels.push_back(overlay.label);
        return labels;
    };
    QandeliOSUtil::showLoadingHUD("Loading...");
    QandeliOSUtil::showSuccessHUD("删除成功");
    EXPECT_EQ(hud->statusSuccesses(), std::vector<std::string>{"删除成功"});
    EXPECT_TRUE(shown().empty()) << "the toast replaces the loading indicator";
    QandeliOSUtil::showLoadingHUD("加载中...", list);
    // Asked for while the toast has its time, the dismissal is put off and not carried out at
    // once, so the count is still 0 half a second later.
    QandeliOSUtil::dismissStatusHUD();
    clock.advance(0.5);
    EXPECT_EQ(hud->statusDismissals(), 0) << "the page's reply leaves the toast";
    // Removes the loading indicator that waits behind the toast, which leaves the notice as what
    // shows next.
    QandeliOSUtil::hideHUD();
    QandeliOSUtil::showNoticeHUD("已无更多数据", list);
    EXPECT_TRUE(shown().empty());
    clock.advance(1.4);
    EXPECT_TRUE(shown().empty());
    // A second dismissal, at 1.9 seconds, is still too early. Together the two lead to a single
    // one when the toast's time ends.
    QandeliOSUtil::dismissStatusHUD();
    clock.advance(0.1);
    EXPECT_EQ(hud->statusDismissals(), 1) << "once its time is over";
    EXPECT_EQ(shown(), std::vector<std::string>{"已无更多数据"});
    // A notice starts its full two seconds when it appears, unlike a loading indicator, whose time
    // already runs while it waits.
    EXPECT_DOUBLE_EQ(hud->visibleOverlays()[0].hideDelay, 2);
    // A notice gives way to a loading indicator, which gives way to a message.
    QandeliOSUtil::showLoadingHUD("加载中...", list);
    EXPECT_EQ(shown(), std::vector<std::string>{"加载中..."});
    QandeliOSUtil::showSuccessHUD("发表成功");
    EXPECT_TRUE(shown().empty());
    // The toast has its whole time left, yet a message need not wait for it: the toast is
    // dismissed, which makes the second dismissal counted below.
    QandeliOSUtil::showTextHUD("网络出问题啦!", list);
    clock.advance(0.1);
    EXPECT_EQ(shown(), std::vector<std::string>{"网络出问题啦!"});
    EXPECT_EQ(hud->statusDismissals(), 2) << "a message replaces the toast";
    // Takes the last message past its two seconds before the recorder and the clock are destroyed.
    clock.advance(10);
}

// A warning ("无法写入存储，部分内容未能保存") is read: it waits for the
// message that shows, and then keeps its two seconds against everything
// asked for meanwhile, the refused save's own message too, which follows it.
TEST(QandeliOSUtil, AWarningKeepsItsTimeAndWhatComesMeanwhileFollowsIt)
{
    tov::dispatch::VirtualClock clock;
    RecordedHUD hud;
    // Joins the label and the hide time, which std::to_string prints with six decimals, so a
    // comparison with "... 2.000000" checks both at once.
    auto shown = [&]() -> std::string {
        auto visible = hud->visibleOverlays();
        if (visible.size() > 1)
            return "several";
        return visible.empty() ? "" : visible[0].label + " " + std::to_string(visible[0].hideDelay);
    };
    struct Case {
        const char* name;
        const char* showing; // a message on screen when the warning comes
        double warnedAt;     // when the warning shows
    };
    const Case cases[] = {{"nothing shows", nullptr, 0}, {"after a message", "登录成功", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.showing)
            QandeliOSUtil::showTextHUD(c.showing);
        QandeliOSUtil::showWarningHUD("无法写入存储");
        // By 0 when nothing shows, as the warning is up at once; by 2 when the login message has
        // to finish first.
        clock.advance(c.warnedAt);
        EXPECT_EQ(shown(), "无法写入存储 2.000000");
        QandeliOSUtil::showLoadingHUD("Loading...");
        // Meant for the loading indicator that waits behind the warning; the warning itself stays.
        QandeliOSUtil::hideHUD();
        QandeliOSUtil::showTextHUD("未能保存到本机");
        // Takes the place of the text that waits, since one message is kept for later and the last
        // one wins. When its turn comes it shows as an overlay and not as a status toast, so
        // statusSuccesses() stays empty in the second case as well.
        QandeliOSUtil::showSuccessHUD("修改成功");
        EXPECT_TRUE(hud->statusSuccesses().empty());
        clock.advance(1.9);
        EXPECT_EQ(shown(), "无法写入存储 2.000000");
        clock.advance(0.1);
        EXPECT_EQ(shown(), "修改成功 2.000000") << "the last message asked for, its whole time";
        // The warning is over, so the usual rule holds again and the new message does not wait.
        QandeliOSUtil::showTextHUD("删除成功");
        EXPECT_EQ(shown(), "删除成功 2.000000") << "a message replaces it again";
        clock.advance(10);
        EXPECT_EQ(shown(), "");
    }

    // Two warnings during a message, and a message that replaces it: each
    // warning shows in turn after the last message, and a notice after them.
    QandeliOSUtil::showTextHUD("发表成功");
    // Warnings queue up in the order they were asked for, where a waiting message would be
    // replaced by a later one.
    QandeliOSUtil::showWarningHUD("存储空间不足");
    QandeliOSUtil::showWarningHUD("无法写入存储");
    // The new message comes at 1 second and runs to 3, with its own full time. The warnings then
    // show from 3 to 5 and from 5 to 7, and the notice from 7 on.
    clock.advance(1);
    QandeliOSUtil::showTextHUD("删除成功");
    // Asked for before either warning has shown, yet it comes last: a notice ranks behind waiting
    // warnings.
    QandeliOSUtil::showNoticeHUD("已无更多数据", nullptr);
    clock.advance(1.9);
    EXPECT_EQ(shown(), "删除成功 2.000000");
    clock.advance(0.1);
    EXPECT_EQ(shown(), "存储空间不足 2.000000");
    clock.advance(2);
    EXPECT_EQ(shown(), "无法写入存储 2.000000");
    clock.advance(2);
    EXPECT_EQ(shown(), "已无更多数据 2.000000");
    clock.advance(10);
}

TEST(QandeliOSUtil, HUDHidesAfterItsTime)
{
    tov::dispatch::VirtualClock clock;
    RecordedHUD hud;
    // No hide and no later message follow, so the passing of time alone has to remove it: still
    // there at 1.9 seconds, gone at 2.
    QandeliOSUtil::showTextHUD("两秒");
    clock.advance(1.9);
    EXPECT_EQ(hud->visibleOverlays().size(), 1u);
    clock.advance(0.1);
    EXPECT_TRUE(hud->visibleOverlays().empty());
}

TEST(QandeliOSUtil, MessageBoxShowsAnAlert)
{
    RecordedHUD hud;
    QandeliOSUtil::showMessageBox("网络不给力");
    ASSERT_EQ(hud->alerts().size(), 1u);
    // The caller gives the message alone; the title and the button text are fixed.
    EXPECT_EQ(hud->alerts()[0].title, "温馨提示");
    EXPECT_EQ(hud->alerts()[0].message, "网络不给力");
    EXPECT_EQ(hud->alerts()[0].button, "关闭");
    // An alert is kept apart from the overlays, so the rules about which HUD waits for which do
    // not touch it.
    EXPECT_TRUE(hud->overlays().empty());
}

TEST(QandeliOSUtil, GateOverLiteralEnvelopes)
{
    // With ErrCode 0 the SubCode decides: 0 passes silently, 1 passes and shows the message, 2
    // refuses silently, 3 refuses and shows it. Passing and showing are therefore separate
    // columns. ErrCode 1 and -1 refuse with a log line and no HUD, whatever the SubCode of 0 says.
    struct Case {
        const char* error; // the "Error" member's JSON, nullptr: no "Error" key
        bool pass;
        bool shows;
        const char* logs; // a log line that must appear, or nullptr
    };
    // Codes have to be numbers: 0.0 counts as 0, but the text "0", null or a missing code refuses
    // without a word. The same goes for numbers outside the known ones, such as SubCode 4 or
    // ErrCode 5.
    const Case cases[] = {
        {R"({"ErrCode":0,"SubCode":0,"ErrMsg":"m"})", true, false, nullptr},
        {R"({"ErrCode":0,"SubCode":1,"ErrMsg":"m"})", true, true, nullptr},
        {R"({"ErrCode":0,"SubCode":2,"ErrMsg":"m"})", false, false, nullptr},
        {R"({"ErrCode":0,"SubCode":3,"ErrMsg":"m"})", false, true, nullptr},
        {R"({"ErrCode":0,"SubCode":null,"ErrMsg":"m"})", false, false, nullptr},
        {R"({"ErrCode":0,"ErrMsg":"m"})", false, false, nullptr},
        {R"({"ErrCode":0,"SubCode":"0","ErrMsg":"m"})", false, false, nullptr},
        {R"({"ErrCode":0,"SubCode":4,"ErrMsg":"m"})", false, false, nullptr},
        {R"({"ErrCode":0.0,"SubCode":0})", true, false, nullptr},
        {R"({"ErrCode":1,"SubCode":0,"ErrMsg":"m"})", false, false, "接口错误：m"},
        {R"({"ErrCode":-1,"SubCode":0,"ErrMsg":"m"})", false, false, "Session失效：m"},
        {R"({"ErrCode":5,"SubCode":0,"ErrMsg":"m"})", false, false, nullptr},
        {R"({"ErrCode":null,"SubCode":0})", false, false, nullptr},
        {R"({"ErrCode":"0","SubCode":0})", false, false, nullptr},
        {R"({"SubCode":0})", false, false, nullptr},
        {R"({})", false, false, nullptr},
        {nullptr, false, false, nullptr},
    };
    auto view = std::make_shared<fd::Object>();
    for (const Case& c : cases) {
        // The nullptr row becomes an envelope without an "Error" key, {}, while the row "{}"
        // becomes {"Error":{}}, a block that is there but empty.
        std::string text = c.error ? std::string("{\"Error\":") + c.error + "}" : std::string("{}");
        auto json = fd::JsonSerialization::parse(text);
        ASSERT_TRUE(json.ok());
        // Both response classes pass through the same gate and must give the same verdict for the
        // same block.
        for (const fd::Class* cls : {&tov::BaseObjResponse::staticClass(), &tov::BaseListResponse::staticClass()}) {
            auto reply = tov::QandelEntityProtocol::build(*cls, json.value());
            ASSERT_TRUE(reply.ok()) << text;
            for (bool onView : {true, false}) {
                // Recorder and log capture are made anew for each call, so the counts below belong
                // to that one call.
                RecordedHUD hud;
                tov::testing::LogCapture log;
                bool passed = onView ? QandeliOSUtil::handleMessage(reply.value(), view)
                                     : QandeliOSUtil::handleMessage(reply.value());
                EXPECT_EQ(passed, c.pass) << text;
                auto shown = hud->visibleOverlays();
                ASSERT_EQ(shown.size(), c.shows ? 1u : 0u) << text;
                if (c.shows) {
                    EXPECT_EQ(shown[0].label, "m");
                    EXPECT_EQ(shown[0].mode, HUDMode::Text);
                    EXPECT_EQ(shown[0].hideDelay, 2);
                    // Without a view the message still shows, but bound to none.
                    EXPECT_EQ(shown[0].view, onView ? view : nullptr);
                }
                auto lines = log.messages();
                if (c.logs) {
                    // Exactly once, so a reply that is logged twice fails too.
                    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.logs), 1) << text;
                } else {
                    EXPECT_TRUE(lines.empty()) << text;
                }
            }
        }
    }
}

TEST(QandeliOSUtil, GateRefusesWhatIsNoEnvelope)
{
    RecordedHUD hud;
    EXPECT_FALSE(QandeliOSUtil::handleMessage(fd::Ref<fd::Object>()));
    EXPECT_FALSE(QandeliOSUtil::handleMessage(std::make_shared<fd::Object>()));
    // The error brings a text of its own, but the gate shows nothing for it, as the last check
    // confirms.
    EXPECT_FALSE(QandeliOSUtil::handleMessage(tov::QandelResult(fd::Error("请求超时！", -1))));
    EXPECT_FALSE(QandeliOSUtil::handleMessage(tov::QandelResult(fd::Ref<tov::QandelEntityProtocol>())));
    auto bare = std::make_shared<tov::BaseObjResponse>(); // no Error block at all
    EXPECT_FALSE(QandeliOSUtil::handleMessage(bare));
    EXPECT_TRUE(hud->overlays().empty());
}

TEST(QandeliOSUtilEncoding, DigestAndBase64Helpers)
{
    // RFC 2202, test case 2.
    auto mac = QandeliOSUtil::HMACSHA1EncodedDataWithKey("what do ya want for nothing?", "Jefe");
    // The digest comes back as raw bytes, 20 of them for SHA-1, and not as hex text.
    const std::vector<std::uint8_t> expected = {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
                                                0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79};
    EXPECT_EQ(mac, expected);
    // One, two and three bytes cover the three paddings: two "=", one and none. Six bytes make two
    // full groups.
    const std::pair<std::string_view, std::string_view> base64[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}}; // RFC 4648
    for (auto [plain, encoded] : base64) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(QandeliOSUtil::base64EncodedString(
                      std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())),
                  encoded);
    }
}

TEST(QandeliOSUtilEncoding, QueryFromADictionaryAndGetUrls)
{
    namespace fd = tov::fd;
    // "count" holds a number and is therefore left out of the query; the other two keep their
    // order in the dictionary.
    const fd::Value params =
        fd::Value::dictionary({{"userId", fd::Value("1004")}, {"count", fd::Value(5)}, {"q", fd::Value("a&b=c")}});
    // Only text entries; a value cannot split or add a parameter.
    EXPECT_EQ(QandeliOSUtil::stringFromDictionary(params), "userId=1004&q=a%26b%3Dc");
    // A nil value counts as no parameters.
    EXPECT_EQ(QandeliOSUtil::stringFromDictionary(fd::Value()), "");
    // The query is joined with "?", or with "&" if the URL already has a query. The verb is
    // compared with its case, so "get" leaves the URL as it was, just like "POST".
    const struct {
        const char* url;
        const char* verb;
        const char* serialized;
    } cases[] = {
        {"http://h/api.ashx", "GET", "http://h/api.ashx?userId=1004&q=a%26b%3Dc"},
        {"http://h/api.ashx?method=X", "GET", "http://h/api.ashx?method=X&userId=1004&q=a%26b%3Dc"},
        {"http://h/api.ashx", "POST", "http://h/api.ashx"},
        {"http://h/api.ashx", "get", "http://h/api.ashx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.verb);
        EXPECT_EQ(QandeliOSUtil::serializeURL(c.url, params, c.verb), c.serialized);
    }
}
