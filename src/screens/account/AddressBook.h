// The initial-letter rule of contact names: an ASCII first character stands
// for itself, a common Han character for the Latin initial of its pinyin
// reading (a table generated at build time from the Unihan readings), and
// anything else, an empty name included, for "#".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class AddressBook {
public:
    // The Han characters the table covers.
    static constexpr char16_t kFirstHan = 0x4E00;
    static constexpr char16_t kLastHan = 0x9FA6;
    static constexpr int kTableSize = kLastHan - kFirstHan + 1;
    // One lower-case initial a code point; '#' for the few with no Mandarin reading.
    static const char kInitials[kTableSize + 1];

    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

    // One character: the first character's initial (callers upper-case it).
    // Only the first character counts, so "Amy王" files under A.
    std::string getFirstName() const;
    // The upper-cased initial of the name, as the contacts tab files it.
    static std::string sectionLetter(std::string_view name);

private:
    std::optional<std::string> name_;
};

} // namespace tov
