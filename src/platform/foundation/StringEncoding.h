// Text encodings by the phone's numbers, their IANA character-set names, and
// conversion of bytes in an encoding to and from UTF-8 text (over ICU).
//
// Not done here: encodings beyond the table in StringEncoding.cpp (the ones a
// web server may name: Unicode forms, Latin and Windows code pages, the
// Chinese, Japanese, Korean and Cyrillic sets) have no number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov::fd {

using StringEncoding = std::uint32_t;

inline constexpr StringEncoding kASCIIStringEncoding = 1;
inline constexpr StringEncoding kJapaneseEUCStringEncoding = 3;
inline constexpr StringEncoding kUTF8StringEncoding = 4;
inline constexpr StringEncoding kISOLatin1StringEncoding = 5;
inline constexpr StringEncoding kShiftJISStringEncoding = 8;
inline constexpr StringEncoding kISOLatin2StringEncoding = 9;
inline constexpr StringEncoding kUnicodeStringEncoding = 10; // UTF-16 with a byte-order mark
inline constexpr StringEncoding kWindowsCP1251StringEncoding = 11;
inline constexpr StringEncoding kWindowsCP1252StringEncoding = 12;
inline constexpr StringEncoding kWindowsCP1253StringEncoding = 13;
inline constexpr StringEncoding kWindowsCP1254StringEncoding = 14;
inline constexpr StringEncoding kWindowsCP1250StringEncoding = 15;
inline constexpr StringEncoding kISO2022JPStringEncoding = 21;
inline constexpr StringEncoding kMacOSRomanStringEncoding = 30;
inline constexpr StringEncoding kUTF16BigEndianStringEncoding = 0x90000100;
inline constexpr StringEncoding kUTF16LittleEndianStringEncoding = 0x94000100;
inline constexpr StringEncoding kUTF32StringEncoding = 0x8c000100;
inline constexpr StringEncoding kUTF32BigEndianStringEncoding = 0x98000100;
inline constexpr StringEncoding kUTF32LittleEndianStringEncoding = 0x9c000100;
// Encodings the phone numbers through its core text layer (0x80000000 plus that layer's number).
inline constexpr StringEncoding kGB2312StringEncoding = 0x80000930;
inline constexpr StringEncoding kGBKStringEncoding = 0x80000631;
inline constexpr StringEncoding kGB18030StringEncoding = 0x80000632;
inline constexpr StringEncoding kBig5StringEncoding = 0x80000a03;
inline constexpr StringEncoding kEUCKRStringEncoding = 0x80000940;
inline constexpr StringEncoding kKOI8RStringEncoding = 0x80000a02;
inline constexpr StringEncoding kISOLatin9StringEncoding = 0x8000020f;

// The encoding an IANA character-set name (or one of its aliases, any case) stands for.
std::optional<StringEncoding> encodingForIANACharSetName(std::string_view name);
// The IANA name of an encoding of the table; nullopt for other numbers.
std::optional<std::string> ianaCharSetNameForEncoding(StringEncoding encoding);

// The bytes as UTF-8 text; nullopt when they are not valid in the encoding
// or the encoding is unknown.
std::optional<std::string> stringFromBytes(std::string_view bytes, StringEncoding encoding);
enum class LossyConversion { Refuse, Allow };
// UTF-8 text in the encoding. With LossyConversion::Allow, characters the
// encoding lacks become "?"; otherwise they make the conversion fail.
std::optional<std::string> bytesFromString(std::string_view text, StringEncoding encoding,
                                           LossyConversion lossy = LossyConversion::Refuse);

} // namespace tov::fd
