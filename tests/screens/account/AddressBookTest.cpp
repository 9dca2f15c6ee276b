// The initial letter of contact names, and the generated initials table.
#include "screens/account/AddressBook.h"

#include <gtest/gtest.h>

namespace tov {
namespace {

TEST(AddressBook, NamesFileUnderTheirFirstCharactersInitial)
{
    struct Case {
        const char* name;
        const char* letter;
    };
    // ASCII letters are upper-cased, while digits and "+" stay as they are. The full-width Ａ, the
    // emoji and the empty name fall under "#", as does U+9FA6, the character right after 龥
    // (U+9FA5).
    const Case cases[] = {
        {"张伟", "Z"},   {"bob", "B"},      {"Bob Li", "B"}, {"9lives", "9"},    {"李静", "L"},
        {"王丽华", "W"}, {"安心", "A"},     {"欧阳", "O"},   {"鹅", "E"},        {"Ａlice", "#"},
        {"😀smile", "#"}, {"", "#"},        {"Amy王", "A"},  {"兙", "#"},       {"\xe9\xbe\xa6", "#"},
        {"龥", "Y"},     {"一", "Y"},      {"+86", "+"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressBook::sectionLetter(c.name), c.letter) << c.name;
}

// getFirstName gives the letter in lower case, "z" for 张, where sectionLetter gives "Z".
TEST(AddressBook, ANilNameIsHashAndTheLetterIsNotUpperCasedByItself)
{
    AddressBook book;
    EXPECT_EQ(book.getFirstName(), "#");
    book.setName(std::string("张"));
    EXPECT_EQ(book.getFirstName(), "z");
    book.setName(std::string("bob"));
    EXPECT_EQ(book.getFirstName(), "b");
}

TEST(AddressBook, TheTableHoldsOneInitialForEachCommonHanCharacter)
{
    const std::string table(AddressBook::kInitials);
    // The table is indexed by character, so one entry too few or too many would shift the initials
    // after it.
    ASSERT_EQ(table.size(), 20903u);
    std::size_t unread = 0;
    for (char c : table) {
        if (c == '#') {
            ++unread;
            continue;
        }
        EXPECT_TRUE(c >= 'a' && c <= 'z') << int(c);
        // No pinyin syllable begins with i, u or v.
        EXPECT_TRUE(c != 'i' && c != 'u' && c != 'v') << c;
    }
    EXPECT_LT(unread, 20u) << "only a few characters have no Mandarin reading";
}

} // namespace
} // namespace tov
