// Property lists: the XML form (the file format of user defaults and of the
// bundle's .plist resources) and the binary form ("bplist00", what keychain
// items hold), read into and written from Value.
//
// Elements: dict (key followed by a value), array, string, integer, real,
// true, false, date ("2024-01-02T03:04:05Z", UTC, whole seconds) and data
// (Base64). Integers stay integers (above the signed range they read as
// unsigned), reals stay doubles. Reading never touches the network or the
// disk for DTDs or entities: a document that declares entities is refused,
// and nesting is bounded. nil, the null marker and object references cannot
// be written. Dates are written truncated to the second, as the format holds
// no fractions.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tov::fd {

inline constexpr const char* kPropertyListErrorDomain = "PropertyListErrorDomain";

enum class PropertyListError : long {
    Malformed = 1,        // not a well-formed property list
    UnsupportedValue = 2, // a value the format cannot hold
    TooDeep = 3,          // nesting beyond kMaxDepth
};

class PropertyList {
public:
    PropertyList() = delete;

    // Containers nested deeper than this are refused on reading and writing.
    static constexpr int kMaxDepth = 200;

    static ErrorOr<Value> parse(std::string_view xml);
    static ErrorOr<std::string> serialize(const Value& value);

    // Binary form. Reading checks every offset, count and reference against
    // the bytes (a cycle, a reference past the object table or a count past
    // the end is Malformed); integers read as Int (the 16-byte form as UInt),
    // ASCII and UTF-16 strings as Text, UIDs are refused. Writing has the same
    // limits as the XML form; text is written as ASCII when it is ASCII, else
    // as UTF-16.
    static ErrorOr<Value> parseBinary(std::string_view bytes);
    static ErrorOr<std::string> serializeBinary(const Value& value);
    // Whether the bytes start like a binary property list ("bplist00"); only
    // parseBinary tells whether the rest holds.
    static bool isBinary(std::string_view bytes);

    static ErrorOr<Value> readFromFile(const std::filesystem::path& path);
    // Saved atomically through the file saver (FileSaver.h): from the main
    // thread it is queued, elsewhere written before the call returns.
    static ErrorOr<void> writeToFile(const std::filesystem::path& path, const Value& value, mode_t mode = 0644);
};

} // namespace tov::fd
