// Phone numbers written in running text.
#include "foundation/WrittenPhoneNumber.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using tov::fd::writtenNumberAt;

namespace {

using Found = std::vector<std::pair<std::string, std::string>>;

// The phone numbers of the text as written and as dialled, by a scan that
// passes over every number it reads, as the detectors and the chat scan.
Found phoneNumbersIn(std::string_view text)
{
    Found found;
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
        // An international number in groups parted by spaces; a group more
        // than a number holds is the text's.
        {"电话+86 138 0013 8000", {{"+86 138 0013 8000", "+8613800138000"}}},
        {"+1 555 123 4567.", {{"+1 555 123 4567", "+15551234567"}}},
        {"+86 138 0013 8000 2021年", {{"+86 138 0013 8000", "+8613800138000"}}},
        {"+86  138 0013 8000", {}},
        {"+86 12345678901234567", {}},
        // Groups that end exactly at a number's length are all the number's.
        {"+86 138 0013 8000 12", {{"+86 138 0013 8000 12", "+861380013800012"}}},
        {"+44 20 7946 0958 12 3.", {{"+44 20 7946 0958 12 3", "+442079460958123"}}},
        // A year, a date or a range after the number is the text's.
        {"+86 138 0013 8000 2021-2022年", {{"+86 138 0013 8000", "+8613800138000"}}},
        {"+44 20 7946 0958 2026-12-15", {{"+44 20 7946 0958", "+442079460958"}}},
        {"+86 138 0013 8000 2026/9/1开学", {{"+86 138 0013 8000", "+8613800138000"}}},
        // Groups that run on past that are no number, nor any part of them.
        {"+1 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2或010-12345678", {{"010-12345678", "01012345678"}}},
        {"+86 138 0013 8000 2021 2022年", {}},
        {"+86 138 0013 8000 12 34", {}},
        {"+44 20 7946 0958 12 34", {}},
        {"+86 138 0013 8000 12 3", {}},
        {"+86 138 0013 8000 12-34", {}},
        {"+44 20 7946 0958 12 2021 2022", {}},
        {"第 12 34 5678 号", {}},
        // A date is no phone number.
        {"时间 2026-12-15 14:30", {}},
        {"日期2026/12/15，截止2026.1.5", {}},
        {"2026-12-15请拨打010-12345678", {{"010-12345678", "01012345678"}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(phoneNumbersIn(text), expected) << text;
}

// School texts: hyphens join the shapes numbers are written in, and nothing
// else; an extension is not dialled.
TEST(WrittenPhoneNumber, HyphensJoinOnlyTheShapesOfNumbers)
{
    const std::pair<std::string_view, Found> cases[] = {
        // Years and their ranges.
        {"2023-2024学年第一学期", {}},
        {"2019-2020-2021年度", {}},
        {"2023年9月1日开学", {}},
        // Sums of money and their ranges.
        {"报名费3000-5000元", {}},
        {"奖金1000000-2000000元", {}},
        {"学费12800元，书本费300-500元", {}},
        // Class periods and times.
        {"第1-2节语文，第3-4节数学", {}},
        {"上课时间10:30-11:30", {}},
        {"8:00-17:00", {}},
        // Dates and their ranges.
        {"2023-09-01至2024-01-15", {}},
        {"2023.9.1-2023.9.30放假", {}},
        {"20230901-20230930", {}},
        {"9-1报到", {}},
        // The shapes of numbers: area code, 400 and 800, mobile.
        {"电话010-12345678", {{"010-12345678", "01012345678"}}},
        {"电话0755-8765432，传真0755-87654321", {{"0755-8765432", "07558765432"}, {"0755-87654321", "075587654321"}}},
        {"热线400-123-4567或800-810-8888", {{"400-123-4567", "4001234567"}, {"800-810-8888", "8008108888"}}},
        {"客服400-6123456，免费800-8101234", {{"400-6123456", "4006123456"}, {"800-8101234", "8008101234"}}},
        {"手机138-1234-5678", {{"138-1234-5678", "13812345678"}}},
        // Other shapes join nothing.
        {"123-4567-8901", {}},
        {"8765-4321", {}},
        {"010-1234-5678", {}},
        {"容纳400-500人，门票800-1000元", {}},
        {"400-12345678", {}},
        // An extension follows the number but is not dialled; a longer tail is no extension.
        {"0755-8765432-123", {{"0755-8765432", "07558765432"}}},
        {"13812345678-123转", {{"13812345678", "13812345678"}}},
        {"010-12345678-123", {{"010-12345678", "01012345678"}}},
        {"400-123-4567-8", {{"400-123-4567", "4001234567"}}},
        {"400-6123456-123", {{"400-6123456", "4006123456"}}},
        {"0755-8765432-1234567", {}},
        {"0755-8765432-12-34", {}},
        {"0755-8765432-123abc", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(phoneNumbersIn(text), expected) << text;
}
