// Random bytes and UUID text.
#include "security/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

using namespace tov::sec;

TEST(Random, BytesDifferBetweenCalls)
{
    std::array<std::uint8_t, 32> a{}, b{};
    ASSERT_TRUE(randomBytes(a));
    ASSERT_TRUE(randomBytes(b));
    EXPECT_NE(a, b);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 100; ++i)
        seen.insert(*randomUInt32());
    EXPECT_GT(seen.size(), 95u);
}

TEST(Random, UuidTextFormAndVersion)
{
    auto a = newUuidString();
    auto b = newUuidString();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->size(), 36u);
    for (std::size_t i = 0; i < a->size(); ++i) {
        const char c = (*a)[i];
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(c, '-') << *a;
        else
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << *a;
    }
    EXPECT_EQ((*a)[14], '4');                                        // version 4
    EXPECT_NE(std::string_view("89AB").find((*a)[19]), std::string_view::npos); // RFC 4122 variant
    EXPECT_NE(*a, *b);
}
