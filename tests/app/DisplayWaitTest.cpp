// The wait for a named display, on a clock of the test's: how often it
// tries, that the first second is quiet and one line follows, how it gives
// up naming the display and its reason, that an unset display is said to be
// unset at once, and that a request to end ends it at once.
#include "uikit/sdl/DisplayWait.h"

#include <gtest/gtest.h>

namespace tov::ui {
namespace {

// Time that passes only by the wait's sleeps and its tries; a termination
// signal at `signalAt` cuts the pause it falls in short.
struct WaitTime {
    double now = 0;
    double signalAt = 1e9;
    std::vector<double> pauses;

    DisplayWaitClock clock()
    {
        return {[this] { return now; },
                [this](double seconds) {
                    pauses.push_back(seconds);
                    if (now + seconds < signalAt) {
                        now += seconds;
                        return true;
                    }
                    now = std::max(now, signalAt);
                    return false;
                }};
    }
};

TEST(DisplayWait, TheNamedDisplayIsDisplayThenWayland)
{
    struct Case {
        const char* x11;
        const char* wayland;
        std::optional<std::string> named;
    };
    const Case cases[] = {
        {":5", nullptr, ":5"},
        {":5", "wayland-0", ":5"},
        {"", "wayland-0", "wayland-0"},
        {nullptr, "wayland-0", "wayland-0"},
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namedDisplay(c.x11, c.wayland), c.named)
            << (c.x11 ? c.x11 : "(unset)") << " " << (c.wayland ? c.wayland : "(unset)");
}

TEST(DisplayWait, ANamedDisplayIsTriedForTenSecondsQuietlyForTheFirst)
{
    constexpr double kNever = 1e9;
    struct Case {
        std::optional<std::string> display;
        // When the server answers, and how long a try takes.
        double answersAt;
        double tryTakes;
        // What comes of it: nothing when connected, else the error's text.
        std::optional<std::string> failure;
        bool saysItWaits;
    };
    const Case cases[] = {
        {":5", 0, 0, std::nullopt, false},
        {":5", 0.5, 0, std::nullopt, false},
        {":5", 0.9, 0.05, std::nullopt, false},
        {":5", 2, 0, std::nullopt, true},
        {":5", 9.5, 0.05, std::nullopt, true},
        {":5", kNever, 0, "cannot open display :5: Connection refused", true},
        {"wayland-1", kNever, 0.3, "cannot open display wayland-1: Connection refused", true},
        {std::nullopt, 0, 0, std::nullopt, false},
        {std::nullopt, kNever, 0, "no display to show a window on (DISPLAY is not set)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.value_or("(none)") + " answering at " + std::to_string(c.answersAt));
        WaitTime time;
        std::vector<double> tries;
        std::vector<std::pair<double, std::string>> said;
        const auto result = connectToDisplay(
            c.display,
            [&]() -> std::optional<std::string> {
                tries.push_back(time.now);
                time.now += c.tryTakes;
                if (time.now >= c.answersAt)
                    return std::nullopt;
                return "Connection refused";
            },
            time.clock(), [&](const std::string& line) { said.emplace_back(time.now, line); });

        EXPECT_EQ(result.ok(), !c.failure);
        if (c.failure && !result.ok()) {
            EXPECT_EQ(result.error().localizedDescription(), *c.failure);
            EXPECT_EQ(result.error().code(), kNoDisplayErrorCode);
        }
        // It never spins: each pause is a real one and a short one.
        for (const double pause : time.pauses) {
            EXPECT_GT(pause, 0);
            EXPECT_LE(pause, kDisplayRetryPause);
        }
        const double step = kDisplayRetryPause + c.tryTakes;
        for (std::size_t i = 1; i < tries.size(); ++i)
            EXPECT_LE(tries[i] - tries[i - 1], step + 1e-9) << "the try at " << tries[i];
        if (!c.display) {
            EXPECT_EQ(tries.size(), 1u) << "without a display, no wait";
        } else if (c.failure) {
            // The last try is the one at ten seconds; none after.
            EXPECT_GE(time.now, kDisplayWait);
            EXPECT_LE(time.now, kDisplayWait + step + 1e-9);
            EXPECT_LT(tries[tries.size() - 2], kDisplayWait);
        } else {
            EXPECT_GE(time.now, c.answersAt) << "connected on the first try after the server answered";
            EXPECT_LT(tries.back(), c.answersAt + step);
        }
        if (!c.saysItWaits) {
            EXPECT_TRUE(said.empty()) << said.front().second;
            continue;
        }
        ASSERT_EQ(said.size(), 1u) << "one line however long the wait";
        EXPECT_EQ(said[0].second, "waiting for the display " + *c.display + " ...");
        EXPECT_GE(said[0].first, kDisplayQuietWait) << "the first second is quiet";
        EXPECT_LE(said[0].first, kDisplayQuietWait + step + 1e-9) << "and then it says so at once";
    }
}

TEST(DisplayWait, ATerminationSignalEndsTheWaitAtOnce)
{
    struct Case {
        double signalAt;
        bool saidItWaits;
    };
    // In the quiet first second, after the line, and before the wait began.
    const Case cases[] = {{0.35, false}, {3.05, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("a signal at " + std::to_string(c.signalAt));
        WaitTime time;
        time.signalAt = c.signalAt;
        std::vector<double> tries;
        std::vector<std::string> said;
        const auto result = connectToDisplay(
            ":5",
            [&]() -> std::optional<std::string> {
                tries.push_back(time.now);
                return "Connection refused";
            },
            time.clock(), [&](const std::string& line) { said.push_back(line); });

        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code(), kDisplayWaitEndedErrorCode);
        EXPECT_EQ(result.error().domain(), kWindowErrorDomain);
        EXPECT_EQ(result.error().localizedDescription(), "asked to end while waiting for the display :5");
        // Each try is followed by a pause: the one the signal cut short was the last thing done.
        ASSERT_FALSE(tries.empty());
        EXPECT_EQ(time.pauses.size(), tries.size());
        EXPECT_LE(tries.back(), c.signalAt);
        EXPECT_EQ(said.size(), c.saidItWaits ? 1u : 0u);
    }
}

} // namespace
} // namespace tov::ui
