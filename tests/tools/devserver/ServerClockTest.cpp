// A devserver whose clock is moved in test mode: it seeds, dates its answers
// and checks call timestamps by its own clock, not the wall clock.
#include "tools/devserver/DevServerClient.h"
#include "tools/devserver/DevServerProcess.h"

#include "devserver/Database.h"
#include "devserver/ServerTime.h"

#include <gtest/gtest.h>

#include <map>

namespace tov::testing {
namespace {

// Two days and an hour behind: far outside the default timestamp window.
constexpr std::int64_t kServerClockOffset = -2 * 86400 - 3600;

// The user's unread items stored after `since`, by type.
std::map<std::int64_t, std::int64_t> storedUnreadCounts(const std::filesystem::path& db, std::int64_t userId,
                                                        fd::Date since)
{
    std::map<std::int64_t, std::int64_t> counts;
    auto database = devserver::Database::open(db);
    if (!database)
        return counts;
    auto rows = (*database)->query(
        "SELECT type, COUNT(*) FROM unread_items WHERE user_id = ? AND created_on > ? GROUP BY type", userId,
        devserver::preciseServerTimeText(since));
    if (rows)
        (void)rows->forEachRow([&](const devserver::Query& r) { counts[r.integer(0)] = r.integer(1); });
    return counts;
}

std::string newestStored(const std::filesystem::path& db, devserver::Sql sql)
{
    auto database = devserver::Database::open(db);
    if (!database)
        return {};
    auto rows = (*database)->query(sql);
    std::string newest;
    if (rows)
        (void)rows->forEachRow([&](const devserver::Query& r) { newest = r.text(0); });
    return newest;
}

TEST(DevServerClock, AShiftedServerSeedsAnswersAndChecksByItsOwnClock)
{
    TempDir files;
    auto started = DevServerProcess::start({.filesDir = files.path(), .clockOffsetSeconds = kServerClockOffset});
    ASSERT_TRUE(started) << started.error().localizedDescription();
    DevServerProcess& server = **started;
    constexpr std::int64_t kParentId = 2001;

    // Signed by the wall clock: two days ahead of the server's, refused.
    const DevServerClient::Answer wallSigned =
        DevServerClient(server).get("UnreadMessageApi.List", {{"userId", std::to_string(kParentId)},
                                                               {"type", "all"},
                                                               {"time", "2000-01-01 00:00:00"}});
    EXPECT_EQ(wallSigned.status, 200);
    EXPECT_FALSE(wallSigned.succeeded()) << wallSigned.body;

    // Signed by the server's clock: the last hour by the server's clock holds
    // the unread items seeded just before its start, and the answer's time is its now.
    const fd::Date before = fd::Date::now().addingSeconds(static_cast<double>(kServerClockOffset));
    const fd::Date hourAgo = before.addingSeconds(-3600);
    const DevServerClient::Poll poll =
        DevServerClient(server, kServerClockOffset).poll(kParentId, devserver::serverTimeText(hourAgo));
    const fd::Date after = fd::Date::now().addingSeconds(static_cast<double>(kServerClockOffset));
    const std::map<std::int64_t, std::int64_t> stored = storedUnreadCounts(server.dbPath(), kParentId, hourAgo);
    ASSERT_FALSE(stored.empty()) << "the demo's newest unread items are dated by the server's clock";
    EXPECT_EQ(poll.counts, stored);
    EXPECT_LE(devserver::preciseServerTimeText(before), poll.datetime);
    EXPECT_GE(devserver::preciseServerTimeText(after), poll.datetime);

    // Nothing seeded lies after the server's now.
    const std::string seededUnread = newestStored(server.dbPath(), "SELECT MAX(created_on) FROM unread_items");
    const std::string seededSwipe = newestStored(server.dbPath(), "SELECT MAX(happened_on) FROM attendance_records");
    ASSERT_FALSE(seededUnread.empty());
    ASSERT_FALSE(seededSwipe.empty());
    EXPECT_LE(seededUnread, devserver::preciseServerTimeText(before));
    EXPECT_LE(seededSwipe, devserver::serverTimeText(before));
}

} // namespace
} // namespace tov::testing
