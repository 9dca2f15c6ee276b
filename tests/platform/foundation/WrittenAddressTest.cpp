// Where a web address written in running text ends.
#include "foundation/WrittenAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using tov::fd::writtenAddressLength;

// A host label keeps to one script: one begun in Latin letters or digits ends
// at the first letter of another script, the prose written straight after
// it; one begun in another script stays whole, Latin letters in it too.
TEST(WrittenAddress, AHostLabelKeepsToOneScript)
{
    struct Case {
        std::string_view text;
        std::size_t hostStart;
        std::string_view address;
    };
    const Case cases[] = {
        {"http://example.com今天下午", 7, "http://example.com"},
        {"http://sina.com.cn新闻", 7, "http://sina.com.cn"},
        {"www.example.com有惊喜", 4, "www.example.com"},
        {"www.a.com再http://b.com/c然后", 4, "www.a.com"},
        {"http://163.com网易", 7, "http://163.com"},
        {"http://bücher.de今天", 7, "http://bücher.de"},
        {"http://пример.рф今天", 7, "http://пример.рф"},
        {"http://example.com:8080今天", 7, "http://example.com:8080"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text.substr(0, writtenAddressLength(c.text, c.hostStart)), c.address) << c.text;
}

// International names keep working: labels wholly in another script, Latin
// with diacritics, Japanese labels mixing their scripts, Latin in a label
// begun in another script.
TEST(WrittenAddress, InternationalHostsStayWhole)
{
    for (std::string_view text : {"http://例子.中国/", "http://bücher.de/", "http://例子.测试",
                                  "http://日本語のドメイン.jp", "http://例子abc.中国", "http://пример.рф"})
        EXPECT_EQ(writtenAddressLength(text, 7), text.size()) << text;
    EXPECT_EQ(std::string_view("http://例子.中国/路径在这里")
                  .substr(0, writtenAddressLength("http://例子.中国/路径在这里", 7)),
              "http://例子.中国/");
}
