// The operation client against tov-devserver: query strings, form bodies
// and multipart uploads as the server decodes them.
#include "dispatch/Main.h"
#include "http/operation/OpHTTPClient.h"
#include "http/operation/OpMultipartFormData.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>

using namespace tov;

TEST(OpHTTPClient, QueriesBodiesAndUploadsAsTheDevserverReadsThem)
{
    tov::testing::TestHome home;
    auto server = tov::testing::DevServerProcess::start();
    ASSERT_TRUE(server) << server.error().localizedDescription();
    auto subject = OpHTTPClient::clientWithBaseURL(*fd::URL::parse((*server)->baseUrl() + "/"));
    const fd::Value params = fd::Value::dictionary({{"method", fd::Value("Probe.Echo")},
                                                    {"q", fd::Value("x y&z=1+2")},
                                                    {"a", fd::Value::dictionary({{"b", fd::Value("中")}})}});
    int answered = 0;
    auto count = [&answered](OpHTTPRequestOperation&, const fd::Value&) { ++answered; };
    auto countFailure = [&answered](OpHTTPRequestOperation&, const fd::Error&) { ++answered; };
    subject->getPath("api.ashx", params, count, countFailure);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return answered == 1; }));
    subject->postPath("api.ashx", params, count, countFailure);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return answered == 2; }));
    net::URLRequest upload =
        subject->multipartFormRequestWithMethod("POST", "api.ashx", params, [](OpMultipartFormData& form) {
            std::string photo = "\x89PNG\r\n--Boundary+0xAbCdEfGbOuNdArY\r\n";
            form.appendPartWithFileData({reinterpret_cast<const std::uint8_t*>(photo.data()), photo.size()}, "photo",
                                        "me \"1\".png", "image/png");
        });
    subject->enqueueHTTPRequestOperation(subject->HTTPRequestOperationWithRequest(upload, count, countFailure));
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return answered == 3; }));

    auto records = (*server)->requests();
    ASSERT_TRUE(records) << records.error().localizedDescription();
    ASSERT_EQ(records->size(), 3u);
    using Field = devserver::FormField;
    const std::vector<Field> expected{{"method", "Probe.Echo"}, {"q", "x y&z=1+2"}, {"a[b]", "中"}};
    for (const auto& record : *records) {
        EXPECT_EQ(record.decodeError, "") << record.verb;
        EXPECT_EQ(record.params, expected) << record.verb << " " << record.contentType;
    }
    EXPECT_EQ((*records)[0].verb, "GET");
    EXPECT_EQ((*records)[1].contentType, "application/x-www-form-urlencoded; charset=UTF-8");
    const auto& parts = (*records)[2].parts;
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[3].name, "photo");
    EXPECT_EQ(parts[3].filename, "me %221%22.png");
    EXPECT_EQ(parts[3].contentType, "image/png");
    EXPECT_EQ(parts[3].size, 36u);
    EXPECT_NE((*records)[2].contentType.find("multipart/form-data; boundary=Boundary+"), std::string::npos);
    EXPECT_EQ((*records)[2].contentType.find("0xAbCdEfGbOuNdArY"), std::string::npos);
}
