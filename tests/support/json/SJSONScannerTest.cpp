// The JSON scanner, its byte scanner and the deserializer: values, error codes
// and locations, encodings, options, and the front's class methods.
#include "FirstIndex.h"
#include "support/json/JSONDataScanner.h"
#include "support/json/JXArray.h"
#include "support/json/JXDictionary.h"
#include "support/json/NSDictionaryJSONExtensions.h"
#include "support/json/SJSONDeserializer.h"
#include "support/json/SJSONScanner.h"
#include "support/json/SJSONSerialization.h"
#include "support/MainLoopPump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace tov;

namespace {

using tov::testing::kFirst;

// Feeds JSON bytes to the deserializer, the scanner beneath it and the byte scanner, and checks
// values, error codes and locations. Most tests go through deserialize or deserializeOk, which
// take a fresh deserializer unless the test passes one it has set up, so settings do not carry
// over between cases. Tests that need the position after a scan, or a chosen position, drive a
// scanner directly. The last test uses the callback forms, whose answers arrive while the main
// loop is run.
std::span<const std::uint8_t> bytesOf(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The bytes are passed as a view of the caller's text, which has to live until the call returns; a
// temporary string in the same expression does.
fd::ErrorOr<fd::Value> deserialize(std::string_view json, const fd::Ref<SJSONDeserializer>& d = nullptr)
{
    return (d ? d : SJSONDeserializer::deserializer())->deserialize(bytesOf(json));
}

// Reports the JSON text and the error on failure without ending the test, and then returns a nil
// value.
fd::Value deserializeOk(std::string_view json, const fd::Ref<SJSONDeserializer>& d = nullptr)
{
    auto r = deserialize(json, d);
    EXPECT_TRUE(r.ok()) << json << ": " << (r.ok() ? "" : r.error().description());
    return r.ok() ? *r : fd::Value();
}

TEST(SJSONScannerTest, ScansValuesOfEveryKind)
{
    // A plain number is read as unsigned, one with a minus sign as signed. 18446744073709551616 is
    // 2^64, one more than the largest unsigned 64-bit integer, so it becomes a double, which holds
    // it exactly. The escaped pair d83d de00 joins into one character of four UTF-8 bytes.
    fd::Value v = deserializeOk(R"( {"a":1,"n":-12,"d":1.5e3,"e":1e5,"s":"x\u00e9\ud83d\ude00","t":true,"f":false,)"
                                R"("z":null,"l":[1,[2],{}],"big":18446744073709551616} )");
    ASSERT_TRUE(v.isDictionary());
    EXPECT_STREQ(v.containerClassName(), "NSDictionary");
    EXPECT_TRUE(v["a"].isUInt());
    EXPECT_EQ(v["a"].asUInt(), 1u);
    EXPECT_TRUE(v["n"].isInt());
    EXPECT_EQ(v["n"].asInt(), -12);
    EXPECT_EQ(v["d"].asDouble(), 1500);
    EXPECT_EQ(v["e"].asDouble(), 100000);
    EXPECT_EQ(v["s"].text(), "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE(v["t"].asBool());
    EXPECT_TRUE(v["f"].isBool());
    EXPECT_TRUE(v["z"].isNull());
    EXPECT_EQ(v["l"][1][kFirst].asUInt(), 2u);
    EXPECT_EQ(v["big"].asDouble(), 18446744073709551616.0);
    EXPECT_EQ(deserializeOk("\"top\"").text(), "top");
    EXPECT_EQ(deserializeOk("7").asUInt(), 7u);
}

TEST(SJSONScannerTest, MutableContainersOnRequest)
{
    auto d = SJSONDeserializer::deserializer();
    // Options are set on the deserializer's own scanner, and must be in place before the scan.
    d->scanner()->setOptions(kSJSONScannerOptionMutableContainers);
    // With a repeated key the later value wins: one entry remains and holds [3].
    fd::Value v = deserializeOk(R"({"a":[1,2],"a":[3]})", d);
    ASSERT_NE(JXDictionary::cast(v), nullptr);
    EXPECT_TRUE(JXDictionary::cast(v)->isMutable());
    EXPECT_EQ(v.size(), 1u);
    EXPECT_TRUE(JXArray::cast(v["a"])->isMutable());
    EXPECT_EQ(v["a"][kFirst].asUInt(), 3u);
}

TEST(SJSONScannerTest, NullObjectDecidesWhatNullGives)
{
    EXPECT_TRUE(deserializeOk(R"({"a":null})")["a"].isNull());
    auto d = SJSONDeserializer::deserializer();
    // A nil null object drops the entry altogether, from dictionaries and arrays alike, while
    // another value is put in place of null.
    d->setNullObject(fd::Value());
    EXPECT_EQ(deserializeOk(R"({"a":null})", d).size(), 0u);
    EXPECT_EQ(deserializeOk("[null]", d).size(), 0u);
    d->setNullObject(fd::Value("NULL"));
    EXPECT_EQ(deserializeOk("[null]", d)[kFirst].text(), "NULL");
}

// The location is the one the error reports. For a failed container that is where the container
// starts, not the character that was wrong.
struct CodeCase {
    const char* json;
    long code;
    std::size_t location;
};

TEST(SJSONScannerTest, EachConstructFailsWithItsOwnCode)
{
    // A container reports its own code for a bad element: a bare 1.5.1 gives -401, but [010] gives
    // -202 from the array. In "  [1,,2]" the location is 2, the opening bracket after two spaces.
    // For a single space it is 1, as the blank is skipped before the scanner finds nothing to
    // read. Half of a surrogate pair fails like a bad hex digit, and 1e999 fails because it
    // exceeds the range of a double.
    const CodeCase cases[] = {
        {"[1,2", -204, 0},
        {"{\"a\" 1}", -103, 0},
        {"{1:2}", -102, 0},
        {"[1 2]", -204, 0},
        {"{\"a\":1 \"b\":2}", -105, 0},
        {" ", -15, 1},
        {"[tru]", -203, 0},
        {"['a']", -202, 0},
        {"[-]", -202, 0},
        {"[010]", -202, 0},
        {"  [1,,2]", -202, 2},
        {"[,]", -202, 0},
        {"{,}", -102, 0},
        {"\"\\u00g9\"", -302, 0},
        {"\"\\ud83d\"", -302, 0},
        {"\"\\ude00\"", -302, 0},
        {"\"abc", -304, 0},
        {"'a'", -301, 0},
        {"x", -15, 0},
        {"1.5.1", -401, 0},
        {"1e999", -401, 0},
    };
    for (const CodeCase& c : cases) {
        auto r = deserialize(c.json);
        ASSERT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error().domain(), "kJSONScannerErrorDomain") << c.json;
        EXPECT_EQ(r.error().code(), c.code) << c.json;
        EXPECT_EQ(r.error().userInfo()["location"].unsignedLongLongValue(), c.location) << c.json;
    }
}

// Two texts that must give equal values.
struct LenientCase {
    const char* json;
    const char* same; // the strict form that reads alike
};

TEST(SJSONScannerTest, AcceptsWhatPeersSend)
{
    // One comma before the closing bracket is accepted, while [,] and [1,,2] fail in the table
    // above. Tabs and line ends may stand raw inside strings, form feed and vertical tab count as
    // blanks between tokens, and what follows a closed top-level container is ignored.
    const LenientCase cases[] = {
        {"  [1,]", "[1]"},
        {"{\"a\":1,}", "{\"a\":1}"},
        {"{\"a\":[1,2,],\"b\":{},}", "{\"a\":[1,2],\"b\":{}}"},
        {"[\"a\tb\"]", "[\"a\\tb\"]"},
        {"[\"line\none\rtwo\"]", "[\"line\\none\\rtwo\"]"},
        {"[\f]", "[]"},
        {"\v{\f\"a\"\v:\f1\v}\f", "{\"a\":1}"},
        {"[1] x", "[1]"},
        {"{\"a\":1}}garbage", "{\"a\":1}"},
        {"[true]false", "[true]"},
    };
    for (const LenientCase& c : cases)
        EXPECT_EQ(deserializeOk(c.json), deserializeOk(c.same)) << c.json;
    // A raw NUL inside a string is kept as it came.
    EXPECT_EQ(deserializeOk(std::string("[\"a\0b\"]", 7))[kFirst].text(), std::string("a\0b", 3));
    // The scanner stops after the value, where the caller may read on.
    auto scanner = fd::make<SJSONScanner>();
    ASSERT_TRUE(scanner->setDataError(fd::Value::data(std::string("[1] [2]"))).ok());
    ASSERT_TRUE(scanner->scanJSONObject().ok());
    // Three bytes for "[1]"; the next scan starts there and skips the blank before [2].
    EXPECT_EQ(scanner->scanLocation(), 3u);
    EXPECT_EQ(scanner->scanJSONObject()->at(0).asUInt(), 2u);
}

TEST(SJSONScannerTest, EscapesFollowStrictness)
{
    // By default an unknown escape loses its backslash and keeps its character.
    EXPECT_EQ(deserializeOk(R"("\q")").text(), "q");
    EXPECT_EQ(deserializeOk(R"("\u00e9\/\b\f\n\r\t\"\\")").text(), "\xC3\xA9/\b\f\n\r\t\"\\");
    auto d = SJSONDeserializer::deserializer();
    // With strict escapes the same text is an error with its own code.
    d->scanner()->setStrictEscapeCodes(true);
    auto r = deserialize(R"("\q")", d);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), -303);
    EXPECT_EQ(r.error().localizedDescription(), "Could not scan string constant. Unknown escape code.");
}

TEST(SJSONScannerTest, NumbersFollowTheJsonGrammar)
{
    auto d = SJSONDeserializer::deserializer();
    // Inside an array, as a bare value stops before what follows the number.
    for (const char* bad : {"010", "01", "1.", ".5", "+1", "1e", "1-2", "--1", "[0x10]"})
        EXPECT_FALSE(deserialize(bad, d).ok()) << bad;
    // The minus sign makes it a signed integer even though the value is zero.
    EXPECT_TRUE(deserializeOk("-0").isInt());
    EXPECT_EQ(deserializeOk("-9223372036854775808").asInt(), INT64_MIN);
    // One below the lowest signed 64-bit integer, so it falls back to a double.
    EXPECT_TRUE(deserializeOk("-9223372036854775809").isDouble());
    // Four hundred nines exceed the largest double, about 1.8e308, and the array reports the
    // failure as a bad element.
    EXPECT_EQ(deserialize("[" + std::string(400, '9') + "]").error().code(), -202);
    // Too small a number becomes zero, whereas too large a one is an error.
    EXPECT_EQ(deserializeOk("1e-999").asDouble(), 0.0);
    EXPECT_EQ(deserializeOk("0.1").asDouble(), 0.1);
}

TEST(SJSONScannerTest, EncodingIsDetectedFromTheFirstBytes)
{
    std::string utf8 = R"({"a":"é"})";
    // Writes the text with a fixed number of bytes for a character, in either byte order. With
    // width 2, U+00E9 comes out as 00 E9 when big is set (shifts 8, 0) and as E9 00 otherwise
    // (shifts 0, 8). The text stays below U+10000, so UTF-16 needs no surrogate pairs.
    auto encode = [&](int width, bool big) {
        std::string out;
        std::u32string text = U"{\"a\":\"\u00e9\"}";
        for (char32_t c : text) {
            for (int i = 0; i < width; ++i) {
                int shift = big ? 8 * (width - 1 - i) : 8 * i;
                out += static_cast<char>((c >> shift) & 0xFF);
            }
        }
        return out;
    };
    fd::Value expected = deserializeOk(utf8);
    // No byte order mark is written, so the encoding has to show in the zero bytes around the
    // first characters: the opening brace is 7B 00 or 00 7B in UTF-16, and has three zero bytes
    // beside it in UTF-32.
    for (auto [width, big] : {std::pair{2, false}, std::pair{2, true}, std::pair{4, false}, std::pair{4, true}})
        EXPECT_EQ(deserializeOk(encode(width, big)), expected) << width << big;

    // FF FE stands inside the string here, not at the start of the data, so it is no byte order
    // mark but ill-formed UTF-8.
    auto bad = deserialize("[\"\xFF\xFE\"]");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), -12);
    EXPECT_EQ(bad.error().localizedDescription(), "Could not scan data. Data wasn't encoded properly?");
    auto d = SJSONDeserializer::deserializer();
    // Under Latin-1 the single byte E9 is U+00E9, and it comes out as UTF-8.
    d->setAllowedEncoding(SJSONStringEncoding::ISOLatin1);
    EXPECT_EQ(deserializeOk("[\"caf\xE9\"]", d)[kFirst].text(), "caf\xC3\xA9");
    // A lone surrogate in UTF-16 data is no text.
    EXPECT_EQ(deserialize(std::string("[\0\"\0\0\xD8\"\0]\0", 10)).error().code(), -12);
}

TEST(SJSONScannerTest, EmptyDataHasItsOwnError)
{
    // Empty data fails under the deserializer's own domain and without location details. A single
    // blank, by contrast, gives -15 from the scanner.
    auto r = SJSONDeserializer::deserializer()->deserialize({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain(), "SJSONDeserializerErrorDomain");
    EXPECT_EQ(r.error().code(), -11);
    EXPECT_TRUE(r.error().userInfo().isNil());
}

TEST(SJSONScannerTest, ErrorsCarryTheirLocation)
{
    std::string text = "[\"a long first line of text\",\n \"second\",\r\n 12, 34, 56, 78, 90, Q, 1, 2, 3]";
    auto r = deserialize(text);
    ASSERT_FALSE(r.ok());
    // The array fails as a whole and sets the location back to its start.
    EXPECT_EQ(r.error().code(), -202);
    auto scanner = fd::make<SJSONScanner>();
    ASSERT_TRUE(scanner->setDataError(fd::Value::data(text)).ok());
    // Set by hand, as a failed scan would have moved the location back to the array's start.
    scanner->setScanLocation(text.find('Q'));
    fd::Value info = scanner->userInfoForScanLocation();
    // The line is 3 because the \r\n pair counts as one line end.
    EXPECT_EQ(info["line"].unsignedLongLongValue(), 3u);
    EXPECT_EQ(info["location"].unsignedLongLongValue(), text.find('Q'));
    // Counts from zero after the last newline, which makes Q character 21 of its line.
    EXPECT_EQ(info["character"].unsignedLongLongValue(), text.find('Q') - text.rfind('\n') - 1);
    // The snippet begins 20 bytes before the location, and the marker stands right in front of the
    // byte at the location.
    EXPECT_EQ(info["snippet"].text(), "12, 34, 56, 78, 90, !HERE>!Q, 1, 2, 3]");
    // An error made by hand carries the same location details as one from a scan.
    fd::Error e = scanner->error(-1, "why");
    EXPECT_EQ(e.localizedDescription(), "why");
    EXPECT_EQ(e.userInfo()["line"].unsignedLongLongValue(), 3u);
    // A cut through a character shows as U+FFFD, never as missing text.
    ASSERT_TRUE(scanner->setDataError(fd::Value::data(std::string_view("\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\""))).ok());
    // The snippet then starts at byte 2, the second half of the first two-byte character, which
    // fills bytes 1 and 2.
    scanner->setScanLocation(22);
    EXPECT_EQ(scanner->userInfoForScanLocation()["snippet"].text().substr(0, 3), "\xEF\xBF\xBD");
}

TEST(SJSONScannerTest, DeepNestingFails)
{
    std::string deep(5000, '[');
    EXPECT_FALSE(deserialize(deep).ok());
    // Nesting of 500 levels has to stay accepted, whatever the limit is.
    std::string fine = std::string(500, '[') + std::string(500, ']');
    EXPECT_TRUE(deserialize(fine).ok());
}

TEST(SJSONScannerTest, TypedEntryPoints)
{
    auto d = SJSONDeserializer::deserializer();
    EXPECT_TRUE(d->deserializeAsDictionary(bytesOf(R"({"a":1})"))->isDictionary());
    // A document of the wrong kind is an error with a code for the kind that was asked for, even
    // though the JSON itself is well formed.
    EXPECT_EQ(d->deserializeAsDictionary(bytesOf("[1]")).error().code(), -101);
    EXPECT_TRUE(d->deserializeAsArray(bytesOf("[1]"))->isArray());
    EXPECT_EQ(d->deserializeAsArray(bytesOf("{}")).error().code(), -201);
    EXPECT_EQ((*dictionaryWithJSONString(R"({"k":"v"})"))["k"].text(), "v");
    // The array passes through here: this function does not check the kind as
    // deserializeAsDictionary does.
    EXPECT_EQ(dictionaryWithJSONData(bytesOf("[2]"))->size(), 1u);
}

TEST(JSONDataScannerTest, BytePrimitives)
{
    // One scanner walks this text from front to back, so the steps depend on their order: each
    // successful one starts where the last stopped.
    JSONDataScanner s(fd::Value::data(std::string_view("abc  123.5e2xyz /* c */ // line\r\nrest")));
    EXPECT_EQ(s.currentCharacter(), 'a');
    // A failed match must leave the position alone; the next line still finds the a.
    EXPECT_FALSE(s.scanCharacter('b'));
    EXPECT_TRUE(s.scanCharacter('a'));
    EXPECT_EQ(s.scanCharacter(), 'b');
    std::string out;
    EXPECT_TRUE(s.scanString("c", &out));
    s.skipWhitespace();
    fd::Value n;
    // Takes 123.5e2, that is 12350, and stops at the x.
    EXPECT_TRUE(s.scanNumber(&n));
    EXPECT_EQ(n.asDouble(), 12350);
    EXPECT_TRUE(s.scanUpToCharactersFromSet(fd::text::ByteSet(" "), &out));
    EXPECT_EQ(out, "xyz");
    // Output may be null when the text is just to be skipped.
    EXPECT_TRUE(s.scanCharactersFromSet(fd::text::ByteSet(" "), nullptr));
    auto comment = s.scanCStyleComment(&out);
    ASSERT_TRUE(comment.ok());
    EXPECT_TRUE(*comment);
    EXPECT_EQ(out, " c ");
    s.skipWhitespace();
    // The comment's text leaves out the line end, but the scan moves past both \r and \n, so
    // "rest" comes next.
    EXPECT_TRUE(s.scanCPlusPlusStyleComment(&out));
    EXPECT_EQ(out, " line");
    EXPECT_EQ(s.remainingString(), "rest");
    EXPECT_EQ(s.lineOfScanLocation(), 2u);
    const std::uint8_t* p = nullptr;
    // Nine bytes are more than the four that remain. Nothing is consumed, and the request for four
    // still succeeds.
    EXPECT_FALSE(s.scanDataOfLength(9, &p));
    EXPECT_TRUE(s.scanDataOfLength(4, &p));
    EXPECT_TRUE(s.isAtEnd());
    // Zero at the end looks like a NUL byte in the data; isAtEnd tells the two apart.
    EXPECT_EQ(s.currentCharacter(), 0);
    EXPECT_EQ(s.scanCharacter(), 0);
    EXPECT_FALSE(s.scanUpToString("zz", &out));
}

TEST(JSONDataScannerTest, BadCommentsAreErrors)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // The second text is closed properly, yet a second opening inside the comment is refused.
    const Case cases[] = {
        {"/* open", "Started to scan a C style comment but it wasn't terminated."},
        {"/* a /* b */", "C style comments should not be nested."},
    };
    for (const Case& c : cases) {
        JSONDataScanner s(fd::Value::data(std::string_view(c.text)));
        auto r = s.scanCStyleComment(nullptr);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().domain(), "NSGenericException");
        EXPECT_EQ(r.error().localizedDescription(), c.message);
    }
    JSONDataScanner none(fd::Value::data(std::string_view("x")));
    // Text that does not start a comment gives false, not an error. Callers therefore have three
    // outcomes to tell apart: a comment, none, and a broken one.
    EXPECT_FALSE(*none.scanCStyleComment(nullptr));
}

TEST(SJSONSerializationTest, ClassMethods)
{
    EXPECT_TRUE(SJSONSerialization::isValidJSONObject(fd::Value::array({})));
    EXPECT_FALSE(SJSONSerialization::isValidJSONObject(fd::Value(fd::Date{0})));
    auto data = SJSONSerialization::dataWithJSONObject(fd::Value::dictionary({{"a", fd::Value(1)}}), 0);
    EXPECT_EQ(std::string(data->begin(), data->end()), R"({"a":1})");
    auto back = SJSONSerialization::JSONObjectWithData(*data, 0);
    EXPECT_EQ((*back)["a"].asUInt(), 1u);
    std::ostringstream out;
    // Returns the number of bytes written, 3 for [1], and -1 when the object cannot be written.
    EXPECT_EQ(SJSONSerialization::writeJSONObject(fd::Value::array({fd::Value(1)}), out, 0), 3);
    EXPECT_EQ(out.str(), "[1]");
    EXPECT_EQ(SJSONSerialization::writeJSONObject(fd::Value(fd::Date{0}), out, 0), -1);
    std::istringstream in("[1]");
    EXPECT_TRUE(SJSONSerialization::JSONObjectWithStream(in, 0).isNil());
}

} // namespace

TEST(SJSONDeserializerBlocks, ScanOnTheMainOperationQueueAndAnswerOnTheMainQueue)
{
    using tov::SJSONDeserializer;
    namespace fd = tov::fd;
    // The called flag separates an answer with a nil result from no answer yet.
    struct Answer {
        bool called = false;
        fd::Value result;
        std::optional<fd::Error> error;
    };
    // Makes a callback that writes into the caller's Answer by reference, so that object must live
    // until the answer has arrived.
    auto answer = [](Answer& into) {
        return [&into](const fd::Value& result, const std::optional<fd::Error>& error) {
            into.called = true;
            into.result = result;
            into.error = error;
        };
    };
    auto deserializer = SJSONDeserializer::deserializer();
    // Gives the deserializer a vector that owns its bytes, because the scan happens after the call
    // has returned; a view as made by bytesOf would be tied to the caller's text.
    auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };

    // Empty data answers at once.
    Answer empty;
    deserializer->deserializeAsArray({}, answer(empty));
    EXPECT_TRUE(empty.called);
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->code(), tov::kSJSONDeserializerErrorCodeNothingToScan);

    Answer dictionary, array, wrongKind;
    deserializer->deserializeAsDictionary(bytes(R"({"a":1})"), answer(dictionary));
    // The call has to return before the callback runs, even for a document this short.
    EXPECT_FALSE(dictionary.called) << "later, on the main queue";
    // The answer is delivered on the main queue, so the loop must be run here for it to arrive.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return dictionary.called; }));
    EXPECT_FALSE(dictionary.error);
    EXPECT_EQ(dictionary.result["a"].intValue(), 1);

    // Two requests are handed to the same deserializer before either is answered, and the wait
    // below does not rely on which one finishes first.
    deserializer->deserializeAsArray(bytes("[1,2]"), answer(array));
    deserializer->deserializeAsDictionary(bytes("[1,2]"), answer(wrongKind));
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return array.called && wrongKind.called; }));
    EXPECT_EQ(array.result.items().size(), 2u);
    // A document of the wrong kind answers with an error and no result.
    EXPECT_TRUE(wrongKind.result.isNil());
    EXPECT_TRUE(wrongKind.error);
}
