// Property lists: round trips of every kind, exact output, literal input, and refused input.
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/PropertyList.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

using namespace tov::fd;

namespace {

// Value equality treats 3 and 3.0 alike; a property list must keep them apart.
::testing::AssertionResult sameValue(const Value& a, const Value& b)
{
    // Once this check has passed, the code below can rely on both values being of one kind and
    // look only at the first.
    if (a.kind() != b.kind())
        return ::testing::AssertionFailure() << kindName(a.kind()) << " vs " << kindName(b.kind()) << ": "
                                             << a.description() << " / " << b.description();
    // By IEEE rules NaN is unequal to itself, so a NaN that survived the round trip needs its own
    // case ahead of the general comparison.
    if (a.isDouble() && std::isnan(a.asDouble()) && std::isnan(b.asDouble()))
        return ::testing::AssertionSuccess();
    // Containers are compared element by element through this function, since a plain comparison
    // would let an array holding 3 pass for one holding 3.0.
    if (a.isArray() || a.isDictionary()) {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << "sizes " << a.size() << " vs " << b.size();
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Entries are matched by position, so a dictionary whose keys come back in another
            // order counts as different.
            if (a.isDictionary() && a.entryAt(i).key != b.entryAt(i).key)
                return ::testing::AssertionFailure() << "key " << a.entryAt(i).key.text();
            auto r = a.isArray() ? sameValue(a[i], b[i]) : sameValue(a.entryAt(i).value, b.entryAt(i).value);
            if (!r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (!(a == b))
        return ::testing::AssertionFailure() << a.description() << " != " << b.description();
    return ::testing::AssertionSuccess();
}

// Writes the value and reads it back. The ASSERT macros cannot be used in a function that returns
// a value, so a failure is recorded with EXPECT and an empty Value is returned, and the caller's
// loop goes on to its next case.
Value plistRoundTrip(const Value& v)
{
    auto xml = PropertyList::serialize(v);
    EXPECT_TRUE(xml.ok()) << (xml.ok() ? "" : xml.error().description());
    if (!xml.ok())
        return Value();
    auto back = PropertyList::parse(xml.value());
    EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().description()) << "\n" << xml.value();
    return back.ok() ? back.value() : Value();
}

// Holds each byte value once, NUL included, to show that data survives as raw bytes and is not cut
// at a terminator.
std::string allBytes()
{
    std::string s;
    // The counter is an int because an unsigned char could never reach 256, and the loop would not
    // end.
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s;
}

// Wraps an empty array depth times, which makes depth + 1 arrays in all: nested(2) is three
// arrays, one inside the other. The round trip therefore passes kMaxDepth - 1 to get kMaxDepth
// levels.
Value nested(int depth)
{
    Value v = Value::array({});
    for (int i = 0; i < depth; ++i)
        v = Value::array({v});
    return v;
}

// Unlike nested, this writes exactly depth arrays, the innermost one empty. It builds text
// directly, so it can go deeper than the writer allows.
std::string nestedXml(int depth)
{
    std::string xml = "<plist>";
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

} // namespace

TEST(PropertyList, RoundTripKeepsEveryKind)
{
    // The largest unsigned value does not fit a signed 64-bit integer, so both integer forms are
    // covered. Data of 0 to 3 bytes covers each Base64 ending: one byte needs two padding
    // characters, two bytes need one, three need none. An XML parser turns a raw carriage return
    // into a line feed, so the string with line breaks survives only if the writer escapes it. The
    // dates are whole seconds because the format keeps no fractions.
    const Value cases[] = {
        Value(true),
        Value(false),
        Value(0),
        Value(-1),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(std::numeric_limits<std::uint64_t>::max()),
        Value(1.5),
        Value(3.0), // stays a real
        Value(0.1),
        Value(-2.5e-300),
        Value(1e300),
        Value(std::numeric_limits<double>::infinity()),
        Value(-std::numeric_limits<double>::infinity()),
        Value(std::numeric_limits<double>::quiet_NaN()),
        Value(""),
        Value("hello"),
        Value("汉字 text 😀 ünïcödé"),
        Value("a&b<c>d]]>e\"f'g"),
        Value("line\r\nbreak\rand\ttab"),
        Value("  leading and trailing  "),
        Value("\n"),
        Value::data(std::string_view()),
        Value::data(std::string_view("x")),
        Value::data(std::string_view("xy")),
        Value::data(std::string_view("xyz")),
        Value::data(allBytes()),
        Value(Date{0}),
        Value(Date{1704164645}),
        Value(Date{-86400 * 365.0}),
        Value::array({}),
        Value::dictionary({}),
        Value::array({Value(1), Value("two"), Value(3.0), Value::array({}), Value::dictionary({})}),
        Value::dictionary({{"名前", Value("值")}, {"a&b", Value(1)}, {"", Value(false)}, {" k ", Value(2.5)}}),
        Value::dictionary({{"outer", Value::dictionary({{"list", Value::array({Value::dictionary({{"d", Value(Date{60})}}),
                                                                                Value::data(std::string_view("\x00\x01", 2))})}})}}),
        nested(PropertyList::kMaxDepth - 1),
    };
    for (const Value& v : cases)
        EXPECT_TRUE(sameValue(plistRoundTrip(v), v)) << v.description();
}

TEST(PropertyList, WritesTheDocumentedForm)
{
    // The values are chosen to show one rule each: an ampersand that needs escaping, a date whose
    // .75 is dropped, four bytes whose Base64 needs two padding characters, and empty containers,
    // which shrink to a single element.
    Value v = Value::dictionary({{"name", Value("Tov & co")},
                                 {"count", Value(3)},
                                 {"ratio", Value(0.25)},
                                 {"ok", Value(true)},
                                 {"no", Value(false)},
                                 {"when", Value(Date{1704164645.75})},
                                 {"bytes", Value::data(std::string_view("hi!?"))},
                                 {"list", Value::array({Value("a")})},
                                 {"empty", Value::array({})},
                                 {"none", Value::dictionary({})}});
    auto xml = PropertyList::serialize(v);
    ASSERT_TRUE(xml.ok());
    // The exact match also pins the layout: entries keep the order in which they were given, the
    // top-level value is not indented, and each level inside it adds one tab.
    EXPECT_EQ(xml.value(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<plist version=\"1.0\">\n"
                           "<dict>\n"
                           "\t<key>name</key>\n"
                           "\t<string>Tov &amp; co</string>\n"
                           "\t<key>count</key>\n"
                           "\t<integer>3</integer>\n"
                           "\t<key>ratio</key>\n"
                           "\t<real>0.25</real>\n"
                           "\t<key>ok</key>\n"
                           "\t<true/>\n"
                           "\t<key>no</key>\n"
                           "\t<false/>\n"
                           "\t<key>when</key>\n"
                           "\t<date>2024-01-02T03:04:05Z</date>\n"
                           "\t<key>bytes</key>\n"
                           "\t<data>aGkhPw==</data>\n"
                           "\t<key>list</key>\n"
                           "\t<array>\n"
                           "\t\t<string>a</string>\n"
                           "\t</array>\n"
                           "\t<key>empty</key>\n"
                           "\t<array/>\n"
                           "\t<key>none</key>\n"
                           "\t<dict/>\n"
                           "</dict>\n"
                           "</plist>\n");
}

TEST(PropertyList, ReadsALiteralDocument)
{
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://example.invalid/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- a comment -->
<dict>
	<key>text</key>   <string> padded <![CDATA[<raw> & ]]>&lt;&#x6C49;</string>
	<key>int</key><integer> +42 </integer>
	<key>neg</key><integer>-9223372036854775808</integer>
	<key>big</key><integer>18446744073709551615</integer>
	<key>real</key><real>-1.25e2</real>
	<key>whole</key><real>7</real>
	<key>yes</key><true/>
	<key>no</key><false></false>
	<key>when</key><date>2000-02-29T12:00:00Z</date>
	<key>blob</key><data>
		aGVs
		bG8=
	</data>
	<key>nopad</key><data>aGk</data>
	<key>empty</key><string/>
	<key>list</key><array><integer>1</integer><!-- c --><string>2</string></array>
	<key>dup</key><integer>1</integer>
	<key>dup</key><integer>2</integer>
</dict>
</plist>)";
    auto v = PropertyList::parse(xml);
    ASSERT_TRUE(v.ok()) << v.error().description();
    const Value& d = v.value();
    // Plain text, the CDATA section and the two character references must join into one string.
    // The blank at the start stays, as strings are not trimmed.
    EXPECT_EQ(d["text"].text(), " padded <raw> & <汉");
    // Numbers, unlike strings, may have blanks around them, and a leading plus is accepted.
    EXPECT_TRUE(sameValue(d["int"], Value(42)));
    EXPECT_TRUE(sameValue(d["neg"], Value(std::numeric_limits<std::int64_t>::min())));
    // This is 2 to the power of 64 minus 1, beyond the signed range, so the reader has to switch
    // to an unsigned integer.
    EXPECT_TRUE(sameValue(d["big"], Value(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_TRUE(sameValue(d["real"], Value(-125.0)));
    // The element decides the kind and not the digits: an integer 7 would fail sameValue here.
    EXPECT_TRUE(sameValue(d["whole"], Value(7.0)));
    EXPECT_TRUE(sameValue(d["yes"], Value(true)));
    EXPECT_TRUE(sameValue(d["no"], Value(false)));
    // This is noon on 29 February 2000, a century year that has a leap day because 400 divides it.
    EXPECT_TRUE(sameValue(d["when"], Value(Date{951825600})));
    // Line breaks and tabs inside the data are skipped, so aGVs and bG8= are decoded as one run.
    EXPECT_TRUE(sameValue(d["blob"], Value::data(std::string_view("hello"))));
    // Padding may be missing: three characters carry 18 bits, of which 16 make the two bytes of
    // the result.
    EXPECT_TRUE(sameValue(d["nopad"], Value::data(std::string_view("hi"))));
    EXPECT_TRUE(sameValue(d["empty"], Value("")));
    EXPECT_TRUE(sameValue(d["list"], Value::array({Value(1), Value("2")})));
    EXPECT_TRUE(sameValue(d["dup"], Value(2))); // the later key wins
}

TEST(PropertyList, DatesAtTheEdgesOfTheFormat)
{
    // Each row is checked both ways, from text to seconds and from seconds back to the same text.
    // The last two rows are the ends of a four-digit year; the seconds just outside them appear
    // among the values that cannot be written.
    struct Case {
        const char* text;
        double seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"2024-01-02T03:04:05Z", 1704164645},
        {"2000-02-29T12:00:00Z", 951825600},
        {"0000-01-01T00:00:00Z", -62167219200.0},
        {"9999-12-31T23:59:59Z", 253402300799.0},
    };
    for (const Case& c : cases) {
        std::string xml = std::string("<plist><date>") + c.text + "</date></plist>";
        auto v = PropertyList::parse(xml);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().description();
        EXPECT_EQ(v.value().asDate().secondsSince1970, c.seconds) << c.text;
        auto out = PropertyList::serialize(Value(Date{c.seconds}));
        ASSERT_TRUE(out.ok());
        EXPECT_NE(out.value().find(std::string("<date>") + c.text + "</date>"), std::string::npos) << out.value();
    }
    // Fractions of a second are dropped toward the past.
    auto truncated = plistRoundTrip(Value(Date{-0.5}));
    // Cutting toward zero would give 0 here; rounding down gives -1, which is 23:59:59 on the last
    // day of 1969.
    EXPECT_EQ(truncated.asDate().secondsSince1970, -1);
    EXPECT_EQ(plistRoundTrip(Value(Date{10.999})).asDate().secondsSince1970, 10);
}

TEST(PropertyList, RefusesMalformedInput)
{
    // Several rows lie just past a limit. The integer that is too large is 2 to the power of 64,
    // one more than the largest accepted, and the one that is too small is one below the signed
    // minimum. In aGVsb the fifth Base64 character brings only 6 bits, less than a byte. The text
    // is a std::string because the deeply nested rows are built at run time.
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"empty input", ""},
        {"not XML", "hello"},
        {"crossed tags", "<plist><string>a</plist></string>"},
        {"truncated", "<plist><dict><key>a</key><string>x</string>"},
        {"root not plist", "<dict/>"},
        {"empty plist", "<plist/>"},
        {"two values", "<plist><true/><false/></plist>"},
        {"unknown element", "<plist><foo/></plist>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>x</string></dict></plist>"},
        {"key after key", "<plist><dict><key>a</key><key>b</key><true/></dict></plist>"},
        {"element in key", "<plist><dict><key><b/></key><true/></dict></plist>"},
        {"text in array", "<plist><array>x</array></plist>"},
        {"text in plist", "<plist>x<true/></plist>"},
        {"element in string", "<plist><string>a<b/></string></plist>"},
        {"content in true", "<plist><true>x</true></plist>"},
        {"element in false", "<plist><false><true/></false></plist>"},
        {"namespaced element", "<plist xmlns:p=\"urn:x\"><p:string>a</p:string></plist>"},
        {"integer with letters", "<plist><integer>12a</integer></plist>"},
        {"empty integer", "<plist><integer></integer></plist>"},
        {"integer with fraction", "<plist><integer>1.5</integer></plist>"},
        {"integer double sign", "<plist><integer>+-1</integer></plist>"},
        {"integer too large", "<plist><integer>18446744073709551616</integer></plist>"},
        {"integer too small", "<plist><integer>-9223372036854775809</integer></plist>"},
        {"real with letters", "<plist><real>1.5x</real></plist>"},
        {"empty real", "<plist><real/></plist>"},
        {"real out of range", "<plist><real>1e999</real></plist>"},
        {"month 13", "<plist><date>2024-13-01T00:00:00Z</date></plist>"},
        {"February 30", "<plist><date>2024-02-30T00:00:00Z</date></plist>"},
        {"February 29 of a common year", "<plist><date>2023-02-29T00:00:00Z</date></plist>"},
        {"hour 24", "<plist><date>2024-01-01T24:00:00Z</date></plist>"},
        {"date without zone", "<plist><date>2024-01-02T03:04:05</date></plist>"},
        {"date with blank", "<plist><date>2024-01-02 03:04:05Z</date></plist>"},
        {"Base64 bad character", "<plist><data>aGk*</data></plist>"},
        {"Base64 lone character", "<plist><data>aGVsb</data></plist>"},
        {"Base64 padding inside", "<plist><data>aG=k</data></plist>"},
        {"Base64 too much padding", "<plist><data>aGk===</data></plist>"},
        {"too deep for the reader", nestedXml(PropertyList::kMaxDepth + 5)},
        {"too deep for XML", nestedXml(5000)},
        {"bad encoding", "<plist><string>\xff\xfe</string></plist>"},
        {"bytes the declared encoding refuses",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><plist><string>\x81</string></plist>"},
    };
    // Faults come back as errors only; nothing is printed.
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        auto v = PropertyList::parse(c.xml);
        // A successful parse has no error to look at, so the row is recorded as a failure and left
        // before error() is called.
        if (v.ok()) {
            ADD_FAILURE() << c.name << " gave " << v.value().description();
            continue;
        }
        EXPECT_EQ(v.error().domain(), kPropertyListErrorDomain) << c.name;
        EXPECT_FALSE(v.error().localizedDescription().empty()) << c.name;
    }
    // This call also ends the capture begun before the loop. The loop uses only checks that do not
    // leave the test, so it is reached even when rows fail.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The table checks only the domain; this pins the code as well, so a caller can tell excessive
    // nesting from other faults.
    EXPECT_EQ(PropertyList::parse(nestedXml(PropertyList::kMaxDepth + 5)).error().code(),
              static_cast<long>(PropertyListError::TooDeep));
}

TEST(PropertyList, NeverExpandsOrFetchesEntities)
{
    tov::testing::TempDir dir;
    // A DTD and an entity target on disk: neither may be read.
    std::string dtdPath = (dir.path() / "leak.dtd").string();
    std::ofstream(dtdPath) << "<!ENTITY leak \"LEAKED\">";
    std::string secretPath = (dir.path() / "secret.txt").string();
    std::ofstream(secretPath) << "LEAKED";

    std::string laughs = "<!DOCTYPE plist [<!ENTITY l0 \"ha\">";
    // Each entity refers three times to the one before it, so l30 would expand to 3 to the power
    // of 30 copies of the first, about 200 million million.
    for (int i = 1; i <= 30; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) +
                  ";&l" + std::to_string(i - 1) + ";\">";
    laughs += "]><plist><string>&l30;</string></plist>";

    // The second row declares an entity without using it and is refused all the same, so the
    // declaration alone is enough. The last row declares nothing itself, and its reference could
    // be resolved only by reading the DTD from disk. A DOCTYPE as such is not the reason: the
    // literal document above has one and is accepted.
    const std::string cases[] = {
        "<!DOCTYPE plist [<!ENTITY x \"boom\">]><plist><string>&x;</string></plist>",
        "<!DOCTYPE plist [<!ENTITY x \"boom\">]><plist><string>no reference</string></plist>",
        laughs,
        "<!DOCTYPE plist [<!ENTITY xxe SYSTEM \"file://" + secretPath + "\">]><plist><string>&xxe;</string></plist>",
        "<!DOCTYPE plist [<!ENTITY xxe SYSTEM \"http://127.0.0.1:9/x\">]><plist><string>&xxe;</string></plist>",
        "<!DOCTYPE plist [<!ENTITY % pe SYSTEM \"file://" + dtdPath + "\"> %pe;]><plist><string>&leak;</string></plist>",
        "<!DOCTYPE plist [<!ENTITY u SYSTEM \"file://" + secretPath + "\" NDATA x>]><plist><string>u</string></plist>",
        "<!DOCTYPE plist SYSTEM \"file://" + dtdPath + "\"><plist><string>&leak;</string></plist>",
    };
    for (const std::string& xml : cases) {
        auto v = PropertyList::parse(xml);
        // The message is built only when the check fails, which is when v holds a value, so
        // value() is not called on an error result.
        EXPECT_FALSE(v.ok()) << xml << " gave " << v.value().description();
    }
}

TEST(PropertyList, RefusesValuesItCannotWrite)
{
    // A null at any of the depths shown refuses the whole value. The truncated row holds the first
    // two of the three bytes of 汉, and the surrogate row has the shape of a three-byte sequence
    // but encodes no character. The NUL row states its length because a view made from a bare
    // pointer would stop after the a. The two years are missed by one second each. The last row
    // holds kMaxDepth + 2 arrays, since nested adds one of its own.
    struct Case {
        const char* name;
        Value value;
        PropertyListError code;
    } cases[] = {
        {"nil", Value(), PropertyListError::UnsupportedValue},
        {"null marker", Value::null(), PropertyListError::UnsupportedValue},
        {"object", Value(tov::fd::make<Object>()), PropertyListError::UnsupportedValue},
        {"null in array", Value::array({Value(1), Value::null()}), PropertyListError::UnsupportedValue},
        {"null deep in dict", Value::dictionary({{"a", Value::dictionary({{"b", Value::null()}})}}),
         PropertyListError::UnsupportedValue},
        {"invalid UTF-8", Value(std::string_view("a\xff")), PropertyListError::UnsupportedValue},
        {"truncated UTF-8", Value(std::string_view("\xe6\xb1")), PropertyListError::UnsupportedValue},
        {"encoded surrogate", Value(std::string_view("\xed\xa0\x80")), PropertyListError::UnsupportedValue},
        {"control character", Value(std::string_view("a\x01")), PropertyListError::UnsupportedValue},
        {"noncharacter U+FFFF", Value(std::string_view("a\xef\xbf\xbf")), PropertyListError::UnsupportedValue},
        {"NUL", Value(std::string_view("a\0b", 3)), PropertyListError::UnsupportedValue},
        {"bad key", Value::dictionary({{"\x02", Value(1)}}), PropertyListError::UnsupportedValue},
        {"year 10000", Value(Date{253402300800.0}), PropertyListError::UnsupportedValue},
        {"year -1", Value(Date{-62167219201.0}), PropertyListError::UnsupportedValue},
        {"NaN date", Value(Date{std::nan("")}), PropertyListError::UnsupportedValue},
        {"too deep", nested(PropertyList::kMaxDepth + 1), PropertyListError::TooDeep},
    };
    for (const Case& c : cases) {
        auto xml = PropertyList::serialize(c.value);
        // Stops the test at the first value that is written after all, because the lines below
        // need an error to read.
        ASSERT_FALSE(xml.ok()) << c.name;
        EXPECT_EQ(xml.error().domain(), kPropertyListErrorDomain) << c.name;
        EXPECT_EQ(xml.error().code(), static_cast<long>(c.code)) << c.name;
    }
}

TEST(PropertyList, FilesRoundTripAndReportMissingOnes)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "config.plist";
    Value v = Value::dictionary({{"a", Value::array({Value(1), Value("b")})}});
    ASSERT_TRUE(PropertyList::writeToFile(file, v, 0600).ok());
    // Read before the saves are flushed, so the new content must be returned even while the write
    // may still be waiting.
    auto back = PropertyList::readFromFile(file);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(sameValue(back.value(), v));
    // Saved from the main thread, the file is written in the background.
    flushFileSaves();
    // Looks at the file on disk, so it has to follow the flush: before that the file may not
    // exist, and there would be no attributes to dereference.
    EXPECT_EQ(fileAttributes(file)->permissions, 0600u);

    auto missing = PropertyList::readFromFile(dir.path() / "none.plist");
    ASSERT_FALSE(missing.ok());
    // A missing file is reported in the POSIX domain with errno as its code, which lets a caller
    // tell it from a file that exists but is malformed.
    EXPECT_EQ(missing.error().domain(), kPOSIXErrorDomain);
    EXPECT_EQ(missing.error().code(), ENOENT);

    // A value that cannot be written leaves the file as it was.
    EXPECT_FALSE(PropertyList::writeToFile(file, Value::null()).ok());
    // The refusal must come before the file is touched, so the content saved at the start of the
    // test is still read back.
    EXPECT_TRUE(sameValue(PropertyList::readFromFile(file).value(), v));
}
