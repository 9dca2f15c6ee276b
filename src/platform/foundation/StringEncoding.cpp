// The encoding table and conversions through ICU converters.
#include "foundation/StringEncoding.h"

#include "foundation/Text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tov::fd {

namespace {

// Converts between UTF-8 text and bytes in a numbered encoding, and maps the numbers to IANA names
// and back. One table ties each number to a name, and both the name lookups and the opening of ICU
// converters go through it. UTF-8, ASCII and Latin-1 input is decoded without ICU; other input
// passes through UTF-16 and a converter opened for that one call. Encoding takes the same road in
// reverse, with UTF-8 alone bypassing the converter.
struct EncodingEntry {
    StringEncoding encoding;
    const char* ianaName;
};

// Order matters if two entries resolve to the same ICU converter: encodingForIANACharSetName
// returns the earlier one.
constexpr EncodingEntry kEncodings[] = {
    {kUTF8StringEncoding, "UTF-8"},
    {kASCIIStringEncoding, "US-ASCII"},
    {kISOLatin1StringEncoding, "ISO-8859-1"},
    {kISOLatin2StringEncoding, "ISO-8859-2"},
    {kISOLatin9StringEncoding, "ISO-8859-15"},
    {kUnicodeStringEncoding, "UTF-16"},
    {kUTF16BigEndianStringEncoding, "UTF-16BE"},
    {kUTF16LittleEndianStringEncoding, "UTF-16LE"},
    {kUTF32StringEncoding, "UTF-32"},
    {kUTF32BigEndianStringEncoding, "UTF-32BE"},
    {kUTF32LittleEndianStringEncoding, "UTF-32LE"},
    {kWindowsCP1250StringEncoding, "windows-1250"},
    {kWindowsCP1251StringEncoding, "windows-1251"},
    {kWindowsCP1252StringEncoding, "windows-1252"},
    {kWindowsCP1253StringEncoding, "windows-1253"},
    {kWindowsCP1254StringEncoding, "windows-1254"},
    {kMacOSRomanStringEncoding, "macintosh"},
    {kShiftJISStringEncoding, "Shift_JIS"},
    {kJapaneseEUCStringEncoding, "EUC-JP"},
    {kISO2022JPStringEncoding, "ISO-2022-JP"},
    {kGB2312StringEncoding, "GB2312"},
    {kGBKStringEncoding, "GBK"},
    {kGB18030StringEncoding, "GB18030"},
    {kBig5StringEncoding, "Big5"},
    {kEUCKRStringEncoding, "EUC-KR"},
    {kKOI8RStringEncoding, "KOI8-R"},
};

// ICU's own name of the converter behind a name or alias; empty when ICU knows none.
std::string converterName(std::string_view name)
{
    UErrorCode status = U_ZERO_ERROR;
    // Alias 0 is the converter's canonical name, so different aliases of one converter give equal
    // strings. The std::string copy supplies the closing NUL that a string_view may lack.
    const char* resolved = ucnv_getAlias(std::string(name).c_str(), 0, &status);
    return U_SUCCESS(status) && resolved ? std::string(resolved) : std::string();
}

// Resolved once, on the first call. names[i] belongs to kEncodings[i]; a name ICU does not know
// leaves an empty string, which keeps the indexes aligned.
const std::vector<std::string>& tableConverterNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const EncodingEntry& entry : kEncodings)
            out.push_back(converterName(entry.ianaName));
        return out;
    }();
    return names;
}

const EncodingEntry* entryFor(StringEncoding encoding)
{
    for (const EncodingEntry& entry : kEncodings)
        if (entry.encoding == encoding)
            return &entry;
    return nullptr;
}

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// The converter of a table encoding; null for other numbers.
Converter openConverter(StringEncoding encoding)
{
    const EncodingEntry* entry = entryFor(encoding);
    if (!entry)
        return Converter();
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(entry->ianaName, &status));
    // U_SUCCESS also accepts ICU's warnings, so only a real error gives null.
    return U_SUCCESS(status) ? std::move(converter) : Converter();
}

} // namespace

std::optional<StringEncoding> encodingForIANACharSetName(std::string_view name)
{
    // ICU takes a C string, so a name with text after a NUL would be matched on its front part
    // alone.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string wanted = converterName(name);
    // Must come before the loop: an unresolved table entry is empty too and would compare equal.
    if (wanted.empty())
        return std::nullopt;
    const auto& names = tableConverterNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted)
            return kEncodings[i].encoding;
    return std::nullopt;
}

std::optional<std::string> ianaCharSetNameForEncoding(StringEncoding encoding)
{
    const EncodingEntry* entry = entryFor(encoding);
    return entry ? std::optional<std::string>(entry->ianaName) : std::nullopt;
}

std::optional<std::string> stringFromBytes(std::string_view bytes, StringEncoding encoding)
{
    switch (encoding) {
    case kUTF8StringEncoding:
        return text::isValidUtf8(bytes) ? std::optional<std::string>(std::string(bytes)) : std::nullopt;
    case kASCIIStringEncoding:
        for (char c : bytes)
            if (static_cast<unsigned char>(c) > 0x7f)
                return std::nullopt;
        return std::string(bytes);
    case kISOLatin1StringEncoding: {
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes) {
            auto b = static_cast<unsigned char>(c);
            if (b < 0x80) {
                out += c;
            } else {
                // The byte is the code point itself, U+0080 to U+00FF, and takes two UTF-8 bytes:
                // 0xE9 becomes 0xC3 0xA9.
                out += static_cast<char>(0xc0 | (b >> 6));
                out += static_cast<char>(0x80 | (b & 0x3f));
            }
        }
        return out;
    }
    default: break;
    }
    Converter converter = openConverter(encoding);
    if (!converter)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // By default ICU puts a substitute for malformed input and carries on; the stop callback makes
    // it an error, which becomes nullopt below.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // Two units per input byte, plus two. A result that did not fit would set a failing status and
    // give nullopt, not a cut text.
    std::u16string units(bytes.size() * 2 + 2, u'\0');
    status = U_ZERO_ERROR;
    int32_t length = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    units.resize(static_cast<std::size_t>(length));
    return text::toUtf8(units);
}

std::optional<std::string> bytesFromString(std::string_view text, StringEncoding encoding, LossyConversion lossy)
{
    if (encoding == kUTF8StringEncoding)
        return std::string(text);
    Converter converter = openConverter(encoding);
    if (!converter)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (lossy == LossyConversion::Allow) {
        ucnv_setSubstChars(converter.get(), "?", 1, &status);
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    } else {
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    // toUtf16 turns ill-formed UTF-8 into U+FFFD, so from here bad input is treated like that
    // character and refused or substituted where the encoding lacks it.
    std::u16string units = text::toUtf16(text);
    // The extra eight bytes leave room for a byte-order mark: "A" in UTF-32 takes 8 bytes with its
    // mark, and 1 * 4 + 8 = 12 are set aside.
    std::string out(units.size() * 4 + 8, '\0');
    status = U_ZERO_ERROR;
    int32_t length = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), units.data(),
                                     static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

} // namespace tov::fd
