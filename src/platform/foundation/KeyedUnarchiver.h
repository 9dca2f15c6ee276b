// Reading keyed archives written by KeyedArchiver (format in KeyedArchiver.h).
#pragma once

#include "foundation/Error.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tov::fd {

class Class;

// Decode calls read the current container: the root, or the object whose
// initWithCoder is running. A missing key gives nil, false, 0. Objects are
// rebuilt on first use through the class registry and shared after that.
class KeyedUnarchiver {
public:
    // Checks the whole archive (structure, strings, class names) up front.
    static ErrorOr<KeyedUnarchiver> open(std::span<const std::uint8_t> bytes);
    // The value stored under the key of an archive's root (nil when absent).
    static ErrorOr<Value> unarchive(std::span<const std::uint8_t> bytes, std::string_view key = kArchiveRootKey);

    KeyedUnarchiver(KeyedUnarchiver&&) = default;
    KeyedUnarchiver& operator=(KeyedUnarchiver&&) = default;

    bool containsValue(std::string_view key) const { return findField(key) != nullptr; }
    Value decodeObject(std::string_view key);
    // The object under the key when it is a T, else nullptr.
    template <class T> Ref<T> decodeObjectOf(std::string_view key) { return decodeObject(key).objectAs<T>(); }
    // Numbers convert; anything else gives false / 0.
    bool decodeBool(std::string_view key);
    std::int64_t decodeInt64(std::string_view key);
    double decodeDouble(std::string_view key);

    // The first failure met while rebuilding objects (a cycle, nesting too
    // deep); decode calls answer nil from then on.
    const Error* error() const { return error_ ? &*error_ : nullptr; }

private:
    struct Field {
        std::uint32_t key;
        std::size_t offset;
    };
    struct Span {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    enum class State : std::uint8_t { Untouched, Open, Done };
    struct Entry {
        const Class* cls = nullptr;
        Span fields;
        State state = State::Untouched;
        Ref<Object> object;
    };
    class Reader;

    KeyedUnarchiver() = default;
    std::optional<Error> load();
    std::optional<Error> readContainer(Reader& r, Span& span);
    std::optional<Error> skipValue(Reader& r, unsigned depth);
    const Field* findField(std::string_view key) const;
    Value readValue(Reader& r);
    Value text(std::uint64_t index);
    Ref<Object> materialize(std::size_t index);
    void decodeProperties(Object& object, const Class& cls);
    void fail(ArchiveError code, std::string_view description);

    std::vector<std::uint8_t> bytes_;
    std::vector<std::string_view> strings_; // view into bytes_
    std::vector<Value> stringValues_;       // built on first use, shared after
    std::unordered_map<std::string_view, std::uint32_t> stringIndex_;
    std::vector<Field> fields_;
    std::vector<Entry> objects_;
    Span root_;
    Span current_;
    unsigned depth_ = 0;
    std::optional<Error> error_;
};

} // namespace tov::fd
