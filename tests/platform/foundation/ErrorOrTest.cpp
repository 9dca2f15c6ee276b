// Results that carry a value or an error, and TOV_TRY's propagation.
#include "foundation/Error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace tov::fd;

namespace {

// Digit strings are parsed, checked to be positive and summed, each helper returning either a
// value or an error. TOV_TRY unwraps a success or ends the enclosing function with the error, so
// the codes 1 and 2 tell which helper refused. A step counter passed by reference shows how far
// the loop got.
ErrorOr<int> parsedNumber(const std::string& text)
{
    // Anything but digits is refused here, because std::stoi throws on empty text and would accept
    // a sign or leading spaces.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return Error("test.number", 1);
    return std::stoi(text);
}

ErrorOr<void> checkedPositive(int n)
{
    if (n <= 0)
        return Error("test.number", 2);
    return {};
}

// Each step's failure ends the function with that failure.
ErrorOr<int> sumOfPositives(const std::vector<std::string>& texts, int& steps)
{
    int sum = 0;
    for (const auto& text : texts) {
        int n = TOV_TRY(parsedNumber(text));
        TOV_TRY(checkedPositive(n));
        // Counted only after both checks: "4", "0", "x" stops at the 0 with one step and code 2,
        // and "x" is never parsed.
        ++steps;
        sum += n;
    }
    return sum;
}

ErrorOr<std::unique_ptr<int>> boxed(int n)
{
    return std::make_unique<int>(n);
}

ErrorOr<int> unboxed(int n)
{
    std::unique_ptr<int> box = TOV_TRY(boxed(n)); // move-only values move through
    return *box;
}

} // namespace

TEST(ErrorOr, TryPropagatesTheFirstFailureAndGivesValuesOtherwise)
{
    struct Case {
        std::vector<std::string> texts;
        long code; // 0: success
        int result;
        int steps;
    };
    const std::vector<Case> cases{
        {{"1", "2", "3"}, 0, 6, 3},
        {{"1", "x", "3"}, 1, 0, 1},
        {{"4", "0", "x"}, 2, 0, 1},
        {{}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int steps = 0;
        ErrorOr<int> sum = sumOfPositives(c.texts, steps);
        EXPECT_EQ(steps, c.steps);
        if (c.code == 0) {
            ASSERT_TRUE(sum.ok());
            EXPECT_EQ(sum.value(), c.result);
        } else {
            ASSERT_FALSE(sum.ok());
            EXPECT_EQ(sum.error().code(), c.code);
        }
    }
    EXPECT_EQ(unboxed(7).value(), 7);
}

TEST(ErrorOr, ValueOfATemporaryIsReturnedByValue)
{
    static_assert(std::is_same_v<decltype(std::declval<ErrorOr<std::string>>().value()), std::string>);
    // On a named result value() gives a reference into it, with no copy.
    static_assert(std::is_same_v<decltype(std::declval<ErrorOr<std::string>&>().value()), std::string&>);
    // Kept past the end of the full expression, which a reference into the temporary was not.
    const std::string& kept = ErrorOr<std::string>(std::string(40, 'x')).value();
    EXPECT_EQ(kept, std::string(40, 'x'));
}
