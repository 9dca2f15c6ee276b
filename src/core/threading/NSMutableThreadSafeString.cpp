// The thread-safe string wrapper.
#include "core/threading/NSMutableThreadSafeString.h"

#include "dispatch/Diagnostics.h"

#include <algorithm>

namespace tov {

namespace {

// The text of a format used with no arguments.
std::string formatWithoutArguments(std::string_view format)
{
    // Only the doubled percent sign changes, as there are no arguments to fill the other
    // directives: "50%% of %d" becomes "50% of %d".
    return fd::text::replaceOccurrences(format, "%%", "%");
}

// Whether [location, location + length) lies within a text of `size` units.
bool rangeFits(fd::text::Range range, std::size_t size)
{
    // Subtracts rather than adding location and length, because the sum could wrap around; the
    // first test keeps the subtraction from going below zero. With size 5, {3, 2} and {5, 0} fit
    // and {3, 3} does not.
    return range.location <= size && range.length <= size - range.location;
}

// Called from inside the write blocks, so the length reported is the one the write met when it
// ran, not the one at the time of the call.
void reportRange(const char* operation, fd::text::Range range, std::size_t size)
{
    dispatch::reportProgrammingError(std::string("NSMutableThreadSafeString ") + operation + ": range {" +
                                     std::to_string(range.location) + ", " + std::to_string(range.length) +
                                     "} out of bounds (length " + std::to_string(size) + ")");
}

// The start is limited first, because std::clamp needs its lower bound not to exceed the upper one
// and substr throws on a start past the end. With 5 units, 3 to 9 gives the last two units and 7
// to 9 gives an empty text.
std::string clampedSubstring(const std::u16string& units, std::size_t from, std::size_t to)
{
    from = std::min(from, units.size());
    to = std::clamp(to, from, units.size());
    return fd::text::toUtf8(std::u16string_view(units).substr(from, to - from));
}

} // namespace

const fd::Ref<dispatch::Queue>& NSMutableThreadSafeString::queue()
{
    // All strings share this queue, so a write to one also holds back reads of the others. It must
    // stay a single queue, since a barrier orders only the blocks of its own queue.
    static const auto q = dispatch::Queue::concurrent("com.VORMutiArray.operation");
    return q;
}

fd::Ref<NSMutableThreadSafeString> NSMutableThreadSafeString::make()
{
    // Ownership by a shared pointer is needed here: write() locks weak_from_this(), which yields
    // null for an object on the stack.
    return std::make_shared<NSMutableThreadSafeString>();
}

fd::Ref<NSMutableThreadSafeString> NSMutableThreadSafeString::stringWithString(std::string_view text)
{
    auto wrapper = make();
    // The write is only queued when the wrapper is returned; a read through the wrapper lines up
    // behind it and so finds the text.
    wrapper->initWithString(text);
    return wrapper;
}

fd::Ref<NSMutableThreadSafeString> NSMutableThreadSafeString::stringWithCharacters(const char16_t* characters,
                                                                                   std::size_t length)
{
    auto wrapper = make();
    wrapper->initWithCharacters(characters, length);
    return wrapper;
}

fd::Ref<NSMutableThreadSafeString> NSMutableThreadSafeString::stringWithUTF8String(const char* text)
{
    auto wrapper = make();
    wrapper->initWithUTF8String(text);
    return wrapper;
}

fd::Ref<NSMutableThreadSafeString> NSMutableThreadSafeString::stringWithFormat(std::string_view format)
{
    auto wrapper = make();
    wrapper->initWithWithFormat(format);
    return wrapper;
}

void NSMutableThreadSafeString::initWithString(std::string_view text)
{
    setString(text);
}

void NSMutableThreadSafeString::initWithCharacters(const char16_t* characters, std::size_t length)
{
    // Copied before the write is queued, since the caller's buffer may be gone when the block
    // runs. A null pointer gives an empty text whatever the length says.
    std::u16string units = characters ? std::u16string(characters, length) : std::u16string();
    // The lambda is not mutable, so its captured text is const and the assignment copies it.
    write([units = std::move(units)](std::u16string& s) { s = units; });
}

void NSMutableThreadSafeString::initWithUTF8String(const char* text)
{
    // Building a string_view from a null pointer is undefined, hence the test.
    setString(text ? std::string_view(text) : std::string_view());
}

void NSMutableThreadSafeString::initWithWithFormat(std::string_view format)
{
    setString(formatWithoutArguments(format));
}

std::string NSMutableThreadSafeString::string() const
{
    return read([](const std::u16string& s) { return fd::text::toUtf8(s); });
}

std::uint32_t NSMutableThreadSafeString::length() const
{
    // A character outside the basic plane, such as most emoji, counts as two.
    return read([](const std::u16string& s) { return static_cast<std::uint32_t>(s.size()); });
}

std::string NSMutableThreadSafeString::substringWithRange(fd::text::Range range) const
{
    return read([range](const std::u16string& s) {
        std::size_t from = range.location;
        return clampedSubstring(s, from, from + range.length);
    });
}

std::string NSMutableThreadSafeString::substringFromIndex(std::uint32_t from) const
{
    return read([from](const std::u16string& s) { return clampedSubstring(s, from, s.size()); });
}

std::string NSMutableThreadSafeString::substringToIndex(std::uint32_t to) const
{
    return read([to](const std::u16string& s) { return clampedSubstring(s, 0, to); });
}

void NSMutableThreadSafeString::setString(std::string_view text)
{
    // The conversion runs on the calling thread, so the view need not outlive the call and the
    // barrier holds the queue only for the assignment.
    write([units = fd::text::toUtf16(text)](std::u16string& s) { s = units; });
}

void NSMutableThreadSafeString::appendString(std::string_view text)
{
    write([units = fd::text::toUtf16(text)](std::u16string& s) { s += units; });
}

void NSMutableThreadSafeString::insertString(std::string_view text, std::uint32_t index)
{
    write([units = fd::text::toUtf16(text), index](std::u16string& s) {
        // Tested inside the block, because earlier queued writes may still change the length after
        // the call. An index equal to the length is valid and appends.
        if (index > s.size())
            return reportRange("insertString", {index, 0}, s.size());
        s.insert(index, units);
    });
}

void NSMutableThreadSafeString::deleteCharactersInRange(fd::text::Range range)
{
    write([range](std::u16string& s) {
        // The test is needed for the length too: erase throws only on a location past the end and
        // would silently shorten a length that is too long.
        if (!rangeFits(range, s.size()))
            return reportRange("deleteCharactersInRange", range, s.size());
        s.erase(range.location, range.length);
    });
}

void NSMutableThreadSafeString::replaceCharactersInRange(fd::text::Range range, std::string_view text)
{
    write([range, units = fd::text::toUtf16(text)](std::u16string& s) {
        if (!rangeFits(range, s.size()))
            return reportRange("replaceCharactersInRange", range, s.size());
        // The new text may be longer or shorter than the range; a range of length zero makes this
        // an insertion.
        s.replace(range.location, range.length, units);
    });
}

} // namespace tov
