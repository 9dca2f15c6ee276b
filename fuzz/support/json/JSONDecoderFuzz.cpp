// Fuzzes the JSON decoder. The first byte picks the parse options, the rest
// is the text. What decodes must encode, and decode again to the same tree;
// in strict mode simdjson must agree on what is JSON and on its values.
#include "FuzzCompare.h"

#include "support/json/JXDeserializing.h"
#include "support/json/JXSerializing.h"

#include <cstdlib>
#include <string>

using namespace tov;

namespace {

void check(bool ok, const char* what, const std::uint8_t* data, std::size_t size)
{
    if (!ok)
        fuzz::mismatch(what, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    JXParseOptionFlags options = data[0] & kJXParseOptionValidFlags;
    const std::uint8_t* text = data + 1;
    std::size_t length = size - 1;
    std::span<const std::uint8_t> json(text, length);

    auto decoded = objectFromJSONDataWithParseOptions(json, options);
    auto mutableDecoded = mutableObjectFromJSONDataWithParseOptions(json, options);
    check(decoded.ok() == mutableDecoded.ok(), "mutable and immutable parses disagree", text, length);
    if (decoded.ok()) {
        check(*decoded == *mutableDecoded, "mutable result differs", text, length);
        auto written = JSONString(*decoded);
        check(written.ok(), "decoded value does not encode", text, length);
        auto again = objectFromJSONString(*written);
        check(again.ok() && *again == *decoded, "encoded text does not decode to the same value", text, length);
        auto pretty = JSONStringWithOptions(*decoded, kJXSerializeOptionPretty | kJXSerializeOptionEscapeUnicode);
        check(pretty.ok() && objectFromJSONString(*pretty).ok(), "pretty text does not decode", text, length);
    }
    if (options != 0 || fuzz::nestingDepth(text, length) >= 1000)
        return 0;

    simdjson::dom::parser parser;
    simdjson::dom::element theirs;
    simdjson::padded_string padded(reinterpret_cast<const char*>(text), length);
    bool theyAccept = !parser.parse(padded).get(theirs);
    bool container = theyAccept && (theirs.is_array() || theirs.is_object());
    if (decoded.ok()) {
        check(container, "decoder accepts what simdjson refuses", text, length);
        check(fuzz::sameTree(theirs, *decoded, fuzz::NumberKinds::Exact), "values differ from simdjson", text, length);
        check(!fuzz::holdsRefusedCodePoint(theirs), "decoder accepts a code point its rules refuse", text, length);
        return 0;
    }
    // The refusals of valid JSON by design: doubles that round to zero, and
    // strings holding U+0000 or a noncharacter (escaped or not).
    std::string why = decoded.error().localizedDescription();
    check(!container || why.find("underflow") != std::string::npos || fuzz::holdsRefusedCodePoint(theirs),
          "decoder refuses what simdjson accepts", text, length);
    return 0;
}
