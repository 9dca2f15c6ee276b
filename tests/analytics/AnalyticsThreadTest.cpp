// The log store's queue against a real tov-devserver: records made on the
// main thread while uploads run land in call order, every upload's index
// follows the one before, and the sessions' counts change on the main
// thread only (run under the thread sanitizer too).
#include "AnalyticsFixture.h"

#include "analytics/MobileAnalytics.h"
#include "analytics/MobileAnalyticsController.h"
#include "analytics/MobileAnalyticsLogManager.h"
#include "analytics/MobileAnalyticsSession.h"

#include <set>

using namespace tov;
using namespace tov::testing;
using fd::Value;

namespace {

class AnalyticsThreadTest : public AnalyticsUploadTest {};

} // namespace

TEST_F(AnalyticsThreadTest, RecordsAndUploadsRunInCallOrder)
{
    auto stat = MobileAnalytics::defaultStat();
    stat->startWithAppId("3e7a0c95bd");
    constexpr int kEvents = 40;
    int sends = 1;
    for (int i = 0; i < kEvents; ++i) {
        stat->logEvent("TabClick3", "Tab" + std::to_string(i));
        stat->pageviewStartWithName("Page");
        stat->pageviewEndWithName("Page");
        if (i % 8 == 7) {
            MobileAnalyticsLogManager::sharedManager()->sendLog(false);
            ++sends;
        }
    }
    settle();

    const auto sent = uploads();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(sends));
    std::set<std::string> labels;
    for (std::size_t n = 0; n < sent.size(); ++n) {
        EXPECT_EQ(sent[n]["he"]["sq"], Value(static_cast<int>(n)));
        for (const Value& event : sent[n]["ev"])
            EXPECT_TRUE(labels.insert(std::string(event["l"].text())).second) << "sent once: " << event["l"].text();
    }
    // Everything after the last send waits in the log.
    for (const Value& event : storedLog()["ev"])
        labels.insert(std::string(event["l"].text()));
    EXPECT_EQ(labels.size(), static_cast<std::size_t>(kEvents));
    // The last send was asked for after the last page view: the session's
    // record it carries holds every page view of the session.
    const Value lastSessions = sent.back()["pr"];
    ASSERT_EQ(lastSessions.size(), 1u);
    EXPECT_EQ(lastSessions[0ul]["p"].size(), static_cast<std::size_t>(kEvents));
    EXPECT_EQ(MobileAnalyticsController::sharedController()->session()->logSentCount(), sends);
}
