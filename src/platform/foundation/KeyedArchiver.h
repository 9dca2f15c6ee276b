// Keyed archives: an object graph and plain values saved by key, in our own
// versioned binary format, read back by KeyedUnarchiver.
//
// Format, version 1. Integers are unsigned LEB128 varints unless noted.
//
//     magic          4 bytes "TOVK"
//     version        1 byte, 1
//     strings        count N, then N x (byte length, UTF-8 bytes); no two alike.
//                    Keys, class names and texts all refer into this table.
//     objects        count M, then M x (class name: string index, container)
//     root           container
//     (end of input; trailing bytes are an error)
//
//     container      field count F, then F x (key: string index, value)
//     value          one tag byte, then
//                      0 nil, 1 null marker, 2 false, 3 true  (nothing more)
//                      4 signed integer        zigzag varint
//                      5 unsigned integer      varint
//                      6 double                8 bytes, little-endian IEEE 754
//                      7 text                  string index
//                      8 data                  byte length, bytes
//                      9 date                  seconds since 1970, as tag 6
//                     10 array                 count, count x value
//                     11 dictionary            count, count x (key: string index, value)
//                     12 object                object index
//
// Objects sit in one flat table and are referred to by index: an object
// reached twice is written once and read back as one object. Cycles are
// rejected on both sides (a strong cycle would leak). Containers and objects
// nest at most kMaxArchiveDepth deep on both sides. A key written twice into
// one container keeps its last value. Encoding nil under a key writes nothing.
//
// The reader checks the whole input before it builds anything: any truncated,
// corrupt or foreign input is an Error in kArchiveErrorDomain, counts are
// bounded by the bytes that remain, and recursion by the depth limit.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tov::fd {

class Class;

inline constexpr const char* kArchiveErrorDomain = "tov.archive";
// The key of the root value of archivedData() and KeyedUnarchiver::unarchive().
inline constexpr std::string_view kArchiveRootKey = "root";
inline constexpr unsigned kMaxArchiveDepth = 200;

enum class ArchiveError : long {
    NotAnArchive = 1,       // wrong magic: some other kind of file
    UnsupportedVersion = 2, // an archive version this build does not read
    Corrupt = 3,            // truncated, malformed or inconsistent
    UnknownClass = 4,       // a class name that is not registered or cannot be created
    TooDeep = 5,            // nesting beyond kMaxArchiveDepth
    Cycle = 6,              // an object that contains itself
    NotArchivable = 7,      // an object without a creatable runtime class
};

Error archiveError(ArchiveError code, std::string_view description);

namespace archive {

inline constexpr char kMagic[4] = {'T', 'O', 'V', 'K'};
inline constexpr std::uint8_t kVersion = 1;

enum Tag : std::uint8_t {
    kNil = 0,
    kNull = 1,
    kFalse = 2,
    kTrue = 3,
    kInt = 4,
    kUInt = 5,
    kDouble = 6,
    kText = 7,
    kData = 8,
    kDate = 9,
    kArray = 10,
    kDictionary = 11,
    kObject = 12,
};

} // namespace archive

// Writes one archive. Encode calls go to the current container: the root, or
// the object whose encodeWithCoder is running. After the first failure every
// later call does nothing and finishEncoding() answers that failure.
class KeyedArchiver {
public:
    KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // Any value: scalars, text, data, dates, containers, objects (by their
    // Coding or, without one, by their declared properties). nil writes nothing.
    void encodeObject(const Value& value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    void encodeDouble(double value, std::string_view key);

    // The archive bytes, or the first failure. Call once, last.
    ErrorOr<std::vector<std::uint8_t>> finishEncoding();

    // An archive holding the value under the key.
    static ErrorOr<std::vector<std::uint8_t>> archivedData(const Value& root,
                                                           std::string_view key = kArchiveRootKey);

private:
    struct Container {
        std::uint32_t className = 0;
        std::uint64_t fieldCount = 0;
        std::string body;
    };

    bool beginField(std::string_view key);
    void writeValue(const Value& value);
    void writeObject(const Ref<Object>& object);
    void encodeProperties(const Object& object, const Class& cls);
    bool enter();
    void fail(ArchiveError code, std::string_view description);
    std::uint32_t intern(std::string_view text);
    std::string& out() { return current_->body; }

    std::deque<std::string> stringStore_;
    std::unordered_map<std::string_view, std::uint32_t> stringIndex_;
    std::deque<Container> objects_; // stable addresses while nested objects are added
    std::unordered_map<const Object*, std::uint32_t> objectIndex_;
    std::vector<Ref<Object>> keepAlive_; // an address stays unique while it is a key
    std::vector<bool> open_;             // per object: still being written
    Container root_;
    Container* current_ = &root_;
    unsigned depth_ = 0;
    std::optional<Error> error_;
};

} // namespace tov::fd
