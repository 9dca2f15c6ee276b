/*
 * Files a contact name under a single character, judged by the name's first UTF-16 unit alone.
 */
#include "screens/account/AddressBook.h"

#include "foundation/Text.h"

namespace tov {

std::string AddressBook::getFirstName() const
{
    if (!name_)
        return "#";
    const std::optional<char16_t> first = fd::text::utf16UnitAt(*name_, 0);
    if (!first)
        return "#";
    if (*first < 0x80)
        return std::string(1, static_cast<char>(*first));
    // The table is indexed by distance from the first covered character, so 0x4E02 reads entry 2.
    if (*first >= kFirstHan && *first <= kLastHan)
        return std::string(1, kInitials[*first - kFirstHan]);
    return "#";
}

std::string AddressBook::sectionLetter(std::string_view name)
{
    AddressBook book;
    book.setName(std::string(name));
    return fd::text::asciiUppercase(book.getFirstName());
}

} // namespace tov
