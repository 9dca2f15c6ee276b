// Fuzzes the JSON scanner and deserializer. Whatever it accepts must write
// through both writers; on UTF-8 input with strict escapes simdjson must
// agree on what is JSON and on the values.
#include "FuzzCompare.h"

#include "support/json/JXSerializing.h"
#include "support/json/SJSONDeserializer.h"
#include "support/json/SJSONSerializer.h"

#include <cstdlib>
#include <string>

using namespace tov;

namespace {

void check(bool ok, const char* what, const std::uint8_t* data, std::size_t size)
{
    if (!ok)
        fuzz::mismatch(what, data, size);
}

bool looksUtf8(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size && i < 4; ++i)
        if (data[i] == 0)
            return false;
    return true;
}

// What the scanner takes beyond JSON and simdjson refuses: a comma before a
// closing bracket, vertical tab and form feed as white space, control
// characters in strings.
bool usesScannerExtensions(const std::uint8_t* data, std::size_t size)
{
    auto blank = [](std::uint8_t c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = data[i];
        if (inString) {
            if (c < 0x20)
                return true;
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return true;
        if (c != ',')
            continue;
        std::size_t j = i + 1;
        while (j < size && blank(data[j]))
            ++j;
        if (j < size && (data[j] == ']' || data[j] == '}'))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> json(data, size);
    auto lax = SJSONDeserializer::deserializer();
    auto laxResult = lax->deserialize(json);
    auto strict = SJSONDeserializer::deserializer();
    strict->scanner()->setStrictEscapeCodes(true);
    strict->scanner()->setOptions(kSJSONScannerOptionMutableContainers);
    auto result = strict->deserialize(json);
    // A text where no value starts scans to nil without an error: nothing was accepted.
    const bool accepted = result.ok() && !result->isNil();
    if (result.ok())
        check(laxResult.ok() && *laxResult == *result, "strict and lax scans disagree", data, size);
    if (accepted) {
        check(SJSONSerializer::serializer()->serializeObject(*result).ok(), "scanned value does not write", data, size);
        if (result->isArray() || result->isDictionary()) {
            auto written = JSONString(*result);
            check(written.ok(), "scanned value does not encode", data, size);
            auto again = SJSONDeserializer::deserializer()->deserialize(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(written->data()), written->size()));
            check(again.ok() && *again == *result, "encoded text does not scan to the same value", data, size);
        }
    }
    if (!looksUtf8(data, size) || fuzz::nestingDepth(data, size) >= 1000)
        return 0;

    // Bytes after the value are left unread: simdjson sees what the scanner read.
    const std::size_t read = accepted ? strict->scanner()->scanLocation() : size;
    simdjson::dom::parser parser;
    simdjson::dom::element theirs;
    simdjson::padded_string padded(reinterpret_cast<const char*>(data), read);
    auto error = parser.parse(padded).get(theirs);
    if (accepted) {
        // Integers beyond 64 bits are numbers here and errors there.
        check(!error || error == simdjson::NUMBER_ERROR || usesScannerExtensions(data, read),
              "scanner accepts what simdjson refuses", data, size);
        if (!error)
            check(fuzz::sameTree(theirs, *result, fuzz::NumberKinds::Numeric), "values differ from simdjson", data,
                  size);
        return 0;
    }
    // Doubles too large to hold are refused here and by simdjson alike.
    check(error != simdjson::SUCCESS, "scanner refuses what simdjson accepts", data, size);
    return 0;
}
