// Preferred languages read from the locale variables.
#include "foundation/PreferredLanguages.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using tov::testing::ScopedEnvironment;

TEST(PreferredLanguages, FromTheLocaleVariables)
{
    // A missing value unsets the variable, while an empty string sets it to nothing. The row with
    // an empty LANGUAGE shows that LANG still decides then.
    struct Case {
        std::optional<std::string> language;
        std::optional<std::string> all;
        std::optional<std::string> messages;
        std::optional<std::string> lang;
        std::vector<std::string> expected;
    };
    // In the fifth row the repeated zh_TW and POSIX drop out, underscores become hyphens, and LANG
    // is not consulted. A codeset or modifier is cut off, so sr_RS@latin gives sr-RS.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"en"}},
        {std::nullopt, std::nullopt, std::nullopt, "zh_CN.UTF-8", {"zh-CN"}},
        {std::nullopt, "C", "de_DE", "fr_FR", {"en"}}, // the first set variable decides
        {std::nullopt, std::nullopt, "sr_RS@latin", "fr_FR", {"sr-RS"}},
        {"zh_TW:en_US:zh_TW:POSIX", std::nullopt, std::nullopt, "fr_FR.UTF-8", {"zh-TW", "en-US"}},
        {"", std::nullopt, std::nullopt, "ja_JP.eucJP", {"ja-JP"}},
        {"C:POSIX", std::nullopt, std::nullopt, "POSIX", {"en"}},
    };
    for (const Case& c : cases) {
        ScopedEnvironment env;
        // All four variables are set or cleared in each row, which keeps the machine's own locale
        // out of the result.
        env.set("LANGUAGE", c.language);
        env.set("LC_ALL", c.all);
        env.set("LC_MESSAGES", c.messages);
        env.set("LANG", c.lang);
        EXPECT_EQ(tov::fd::preferredLanguages(), c.expected) << c.language.value_or("-") << " " << c.lang.value_or("-");
    }
}
