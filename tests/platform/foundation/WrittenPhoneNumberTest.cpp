// Phone numbers written in running text.
#include "foundation/WrittenPhoneNumber.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using tov::fd::writtenNumberAt;

namespace {

// The phone numbers of the text as written and as dialled, by a scan that
// passes over every number it reads, as the detectors and the chat scan.
std::vector<std::pair<std::string, std::string>> phoneNumbersIn(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> found;
    for (std::size_t at = 0; at < text.size();) {
        const tov::fd::WrittenNumber number = writtenNumberAt(text, at);
        if (number.phone)
            found.emplace_back(text.substr(at, number.end - at), number.digits);
        at = number.end > at ? number.end : at + 1;
    }
    return found;
}

} // namespace

TEST(WrittenPhoneNumber, SevenToFifteenDigitsStandingApart)
{
    using Found = std::vector<std::pair<std::string, std::string>>;
    const std::pair<std::string_view, Found> cases[] = {
        // A local number of 7 or 8 digits is one; 6 are none.
        {"拨1234567或12345678", {{"1234567", "1234567"}, {"12345678", "12345678"}}},
        {"six 123456 only", {}},
        {"最长123456789012345", {{"123456789012345", "123456789012345"}}},
        // A run longer than any phone number is none, nor any part of it.
        {"12345678901234567是十七位数字", {}},
        {"sixteen 1234567890123456", {}},
        {"in a word abc13800000002 or 13800000002abc", {}},
        {"请拨打13800000002联系我", {{"13800000002", "13800000002"}}},
        {"call +86-10-12345678 now", {{"+86-10-12345678", "+861012345678"}}},
        {"010-12345678-123", {{"010-12345678-123", "01012345678123"}}},
        // An international number in groups parted by spaces; a group more
        // than a number holds is the text's.
        {"电话+86 138 0013 8000", {{"+86 138 0013 8000", "+8613800138000"}}},
        {"+1 555 123 4567.", {{"+1 555 123 4567", "+15551234567"}}},
        {"+86 138 0013 8000 2021年", {{"+86 138 0013 8000", "+8613800138000"}}},
        {"+86  138 0013 8000", {}},
        {"第 12 34 5678 号", {}},
        // A date is no phone number.
        {"时间 2026-12-15 14:30", {}},
        {"日期2026/12/15，截止2026.1.5", {}},
        {"2026-12-15请拨打010-12345678", {{"010-12345678", "01012345678"}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(phoneNumbersIn(text), expected) << text;
}
