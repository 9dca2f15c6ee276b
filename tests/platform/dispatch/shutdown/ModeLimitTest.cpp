// Mode names are interned for the life of the process: running out of them
// is tested here, apart from the suites that use modes.
#include "dispatch/Diagnostics.h"
#include "dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tov::dispatch {
namespace {

TEST(RunLoopModes, NamesBeyondTheLimitAreReportedAndServedAsDefault)
{
    std::vector<std::string> errors;
    auto previous = setProgrammingErrorHandler([&](std::string_view m) { errors.emplace_back(m); });
    for (int i = 0; i < kMaxModes + 2; ++i)
        internMode("limit-" + std::to_string(i));
    const ModeId beyond = internMode("limit-" + std::to_string(kMaxModes + 1));
    setProgrammingErrorHandler(std::move(previous));
    // Three names come interned: default, common and tracking.
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_NE(errors[0].find("more than 64 mode names; \"limit-61\""), std::string::npos) << errors[0];
    EXPECT_EQ(beyond, internMode(kDefaultMode));
    EXPECT_EQ(internMode("limit-60"), kMaxModes - 1);
}

} // namespace
} // namespace tov::dispatch
