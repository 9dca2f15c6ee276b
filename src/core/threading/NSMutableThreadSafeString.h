// A mutable string that any thread may use, on the same scheme as
// NSMutableThreadSafeArray: one concurrent queue of the class
// ("com.VORMutiArray.operation", a queue of its own), sync reads, async
// barrier writes. Lengths, indexes and ranges count UTF-16 code units.
//
// A range or index past the end, which would raise on the phone: reads clamp
// to the text, writes change nothing and report a programming error. Text is
// UTF-8 at the interface (ill-formed input reads as U+FFFD; a null C string
// as empty). The format forms take no arguments: "%%" becomes "%", any other
// directive stays as written.
#pragma once

#include "dispatch/Queue.h"
#include "dispatch/QueueGuarded.h"
#include "foundation/Object.h"
#include "foundation/Text.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tov {

class NSMutableThreadSafeString : public fd::Object {
public:
    // The phone's +string and -init.
    static fd::Ref<NSMutableThreadSafeString> make();
    static fd::Ref<NSMutableThreadSafeString> stringWithString(std::string_view text);
    static fd::Ref<NSMutableThreadSafeString> stringWithCharacters(const char16_t* characters, std::size_t length);
    static fd::Ref<NSMutableThreadSafeString> stringWithUTF8String(const char* text);
    static fd::Ref<NSMutableThreadSafeString> stringWithFormat(std::string_view format);
    // The class's queue, made once.
    static const fd::Ref<dispatch::Queue>& queue();

    NSMutableThreadSafeString() = default;
    // Replace the contents (construction in two steps, as on the phone).
    void initWithString(std::string_view text);
    void initWithCharacters(const char16_t* characters, std::size_t length);
    void initWithUTF8String(const char* text);
    void initWithWithFormat(std::string_view format);

    // Reads.
    std::string string() const; // a copy of the contents
    std::uint32_t length() const;
    std::string substringWithRange(fd::text::Range range) const;
    std::string substringFromIndex(std::uint32_t from) const;
    std::string substringToIndex(std::uint32_t to) const;

    // Writes.
    void setString(std::string_view text);
    void appendString(std::string_view text);
    void insertString(std::string_view text, std::uint32_t index);
    void deleteCharactersInRange(fd::text::Range range);
    void replaceCharactersInRange(fd::text::Range range, std::string_view text);

    std::string className() const override { return "NSMutableThreadSafeString"; }

private:
    template <class F> auto read(F&& f) const { return units_.read(*queue(), std::forward<F>(f)); }
    void write(std::function<void(std::u16string&)> change)
    {
        units_.write(*queue(), weak_from_this().lock(), std::move(change));
    }

    dispatch::QueueGuarded<std::u16string> units_;
};

} // namespace tov
