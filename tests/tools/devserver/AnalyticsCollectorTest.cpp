// The analytics endpoint "/app.gif": what an upload must be (one gzip stream
// of a JSON log with its header), and the endpoint over HTTP with its
// test-mode record and queued faults.
#include "devserver/AnalyticsCollector.h"
#include "foundation/JsonSerialization.h"
#include "tools/devserver/SharedDevServer.h"

#include <httplib.h>
#include <zlib.h>

#include <gtest/gtest.h>

using namespace tov;
using devserver::Fault;
using devserver::FaultAction;
using fd::Value;

namespace {

std::string gzip(std::string_view text)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

const char* const kHeader = R"("he":{"t":1428940800000,"op":"","d":"","wl":"","c":"AppStore","a":0,"n":"1.0","o":"iOS",)"
                            R"("l":"wifi","m":"x86_64","k":"3e7a0c95bd","i":"ab","h":1136,"w":640,"v":"3.22","gl":"",)"
                            R"("s":"8.0","cl":"","ad":"","vd":"","sq":0,"ss":1428940800000})";

std::string upload(std::string_view logs = R"("pr":[],"ev":[{"i":"TabClick3","l":"Tab1","c":1}],"ex":[])")
{
    return "{" + std::string(logs) + "," + kHeader + "}";
}

class AnalyticsEndpoint : public tov::testing::SharedDevServer {
protected:
    void SetUp() override
    {
        SharedDevServer::SetUp();
        ASSERT_TRUE(server().reset().ok());
    }
    static httplib::Result post(const std::string& body)
    {
        return httplib::Client(server().host(), server().port()).Post("/app.gif", body, "application/octet-stream");
    }
    static Value kept()
    {
        auto fetched = client().fetch("/__test/app.gif");
        EXPECT_EQ(fetched.status, 200);
        auto parsed = fd::JsonSerialization::parse(fetched.body);
        return parsed ? *parsed : Value();
    }
};

} // namespace

TEST(AnalyticsUploadReader, AcceptsACompleteUploadAndNamesWhatIsWrongElse)
{
    auto good = devserver::readAnalyticsUpload(gzip(upload()));
    ASSERT_TRUE(good.ok()) << good.error().description();
    EXPECT_EQ((*good)["he"]["k"], Value("3e7a0c95bd"));
    EXPECT_EQ((*good)["ev"][0ul]["l"], Value("Tab1"));

    std::string headerWithoutSq = upload();
    headerWithoutSq.replace(headerWithoutSq.find(R"("sq":0,)"), 7, "");
    const std::string compressed = gzip(upload());
    struct Case {
        const char* name;
        std::string body;
        const char* reason;
    };
    const Case cases[] = {
        {"plain JSON", upload(), "not a complete gzip stream"},
        {"empty", "", "not a complete gzip stream"},
        {"truncated", compressed.substr(0, compressed.size() - 4), "not a complete gzip stream"},
        {"trailing bytes", compressed + "x", "bytes after the gzip stream"},
        {"not JSON", gzip("{\"pr\":"), "not a JSON object"},
        {"an array", gzip("[]"), "not a JSON object"},
        {"no header", gzip(R"({"pr":[],"ev":[],"ex":[]})"), "no header"},
        {"header without sq", gzip(headerWithoutSq), "header without \"sq\""},
        {"no exceptions", gzip(upload(R"("pr":[],"ev":[])")), "no \"ex\" array"},
        {"events not an array", gzip(upload(R"("pr":[],"ev":{},"ex":[])")), "no \"ev\" array"},
        {"too large", gzip(std::string(devserver::kMaxAnalyticsUploadBytes + 1, ' ')), "upload too large"},
    };
    for (const Case& c : cases) {
        auto read = devserver::readAnalyticsUpload(c.body);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().localizedDescription(), c.reason) << c.name;
    }
}

TEST_F(AnalyticsEndpoint, KeepsAcceptedUploadsForTheTests)
{
    auto answer = post(gzip(upload()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    auto refused = post("not gzip");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    const Value uploads = kept();
    ASSERT_EQ(uploads.size(), 1ul);
    EXPECT_EQ(uploads[0ul]["he"]["sq"], Value(0));
    auto requests = server().requests();
    ASSERT_TRUE(requests.ok());
    ASSERT_EQ(requests->size(), 2ul);
    EXPECT_EQ((*requests)[0].target, "/app.gif");
    EXPECT_EQ((*requests)[0].verb, "POST");
    ASSERT_TRUE(server().reset().ok());
    EXPECT_TRUE(kept().empty());
}

TEST_F(AnalyticsEndpoint, QueuedFaultsAnswerInOrder)
{
    Fault noContent;
    noContent.action = FaultAction::Body;
    noContent.status = 204;
    Fault failure;
    failure.action = FaultAction::HtmlError;
    ASSERT_TRUE(server().queue(devserver::kAnalyticsFaultName, noContent).ok());
    ASSERT_TRUE(server().queue(devserver::kAnalyticsFaultName, failure).ok());
    for (int status : {204, 500, 200}) {
        auto answer = post(gzip(upload()));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status);
    }
    EXPECT_EQ(kept().size(), 1ul) << "a faulted upload is not kept";
}
