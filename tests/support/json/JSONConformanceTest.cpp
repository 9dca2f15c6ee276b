// The public JSON parsing suite, read from disk at run time: y_ files must
// decode (but for the decoder's documented refusals), n_ files must fail (but
// for what the scanner's rules accept), i_ files may do either; none may crash
// or hang.
#include "support/json/JXDeserializing.h"
#include "support/json/SJSONDeserializer.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace tov;

namespace {

struct SuiteFile {
    std::string name;
    std::string bytes;
};

std::vector<SuiteFile> suiteFiles(char prefix)
{
    std::vector<SuiteFile> out;
    auto dir = tov::testing::sharedDir() / "testdata" / "JSONTestSuite" / "test_parsing";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.size() < 2 || name[0] != prefix || name[1] != '_')
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        out.push_back({name, s.str()});
    }
    std::sort(out.begin(), out.end(), [](const SuiteFile& a, const SuiteFile& b) { return a.name < b.name; });
    return out;
}

using Reader = std::function<bool(const std::string&)>;

bool decoderAccepts(const std::string& bytes)
{
    return objectFromJSONString(bytes).ok();
}

// The scanner with its strict escapes: any top-level value.
bool scannerAccepts(const std::string& bytes)
{
    auto deserializer = SJSONDeserializer::deserializer();
    deserializer->scanner()->setStrictEscapeCodes(true);
    auto r = deserializer->deserialize(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return r.ok();
}

void checkSuite(char prefix, const Reader& accepts, const std::vector<std::string>& expectedOtherwise = {})
{
    auto files = suiteFiles(prefix);
    ASSERT_GT(files.size(), 10u);
    for (const SuiteFile& f : files) {
        bool accepted = accepts(f.bytes);
        if (prefix == 'i')
            continue;
        bool wanted = prefix == 'y';
        bool exception = std::find(expectedOtherwise.begin(), expectedOtherwise.end(), f.name) != expectedOtherwise.end();
        EXPECT_EQ(accepted, exception ? !wanted : wanted) << f.name;
    }
}

// y_ files whose top level is a scalar: the decoder wants an array or an
// object there, so these are refused whole and accepted inside an array.
const std::vector<std::string> kScalarTopLevel = {
    "y_string_space.json",           "y_structure_lonely_false.json",  "y_structure_lonely_int.json",
    "y_structure_lonely_negative_real.json", "y_structure_lonely_null.json", "y_structure_lonely_string.json",
    "y_structure_lonely_true.json",  "y_structure_string_empty.json",
};

// y_ files the decoder refuses by design: U+0000 escapes and noncharacters,
// escaped or raw.
const std::vector<std::string> kDecoderRefusals = {
    "y_object_escaped_null_in_key.json",        "y_string_escaped_noncharacter.json",
    "y_string_last_surrogates_1_and_2.json",    "y_string_nonCharacterInUTF-8_U+10FFFF.json",
    "y_string_nonCharacterInUTF-8_U+FFFF.json", "y_string_null_escape.json",
    "y_string_unicode_U+10FFFE_nonchar.json",   "y_string_unicode_U+1FFFE_nonchar.json",
    "y_string_unicode_U+FDD0_nonchar.json",     "y_string_unicode_U+FFFE_nonchar.json",
};

// n_ files the scanner reads by its own rules: a comma before the close, raw
// control characters in strings, form feed as white space, and bytes after
// the value left unread.
const std::vector<std::string> kScannerAcceptances = {
    "n_array_extra_comma.json",
    "n_array_number_and_comma.json",
    "n_object_trailing_comma.json",
    "n_string_unescaped_ctrl_char.json",
    "n_string_unescaped_newline.json",
    "n_string_unescaped_tab.json",
    "n_structure_whitespace_formfeed.json",
    "n_array_comma_after_close.json",
    "n_array_extra_close.json",
    "n_multidigit_number_then_00.json",
    "n_object_trailing_comment.json",
    "n_object_trailing_comment_open.json",
    "n_object_trailing_comment_slash_open.json",
    "n_object_trailing_comment_slash_open_incomplete.json",
    "n_object_with_trailing_garbage.json",
    "n_string_with_trailing_garbage.json",
    "n_structure_array_trailing_garbage.json",
    "n_structure_array_with_extra_array_close.json",
    "n_structure_close_unopened_array.json",
    "n_structure_double_array.json",
    "n_structure_number_with_trailing_garbage.json",
    "n_structure_object_followed_by_closing_object.json",
    "n_structure_object_with_trailing_garbage.json",
    "n_structure_trailing_#.json",
};

TEST(JSONConformance, DecoderAcceptsEveryValidFile)
{
    std::vector<std::string> otherwise = kScalarTopLevel;
    otherwise.insert(otherwise.end(), kDecoderRefusals.begin(), kDecoderRefusals.end());
    checkSuite('y', decoderAccepts, otherwise);
}

TEST(JSONConformance, DecoderAcceptsScalarFilesInsideAnArray)
{
    for (const std::string& name : kScalarTopLevel) {
        auto files = suiteFiles('y');
        auto it = std::find_if(files.begin(), files.end(), [&](const SuiteFile& f) { return f.name == name; });
        ASSERT_NE(it, files.end()) << name;
        EXPECT_TRUE(decoderAccepts("[" + it->bytes + "]")) << name;
    }
}

TEST(JSONConformance, DecoderRefusesEveryInvalidFile)
{
    checkSuite('n', decoderAccepts);
}

TEST(JSONConformance, DecoderSurvivesEveryImplementationDefinedFile)
{
    checkSuite('i', decoderAccepts);
}

TEST(JSONConformance, ScannerAcceptsEveryValidFile)
{
    checkSuite('y', scannerAccepts);
}

TEST(JSONConformance, ScannerRefusesEveryInvalidFile)
{
    checkSuite('n', scannerAccepts, kScannerAcceptances);
}

TEST(JSONConformance, ScannerSurvivesEveryImplementationDefinedFile)
{
    checkSuite('i', scannerAccepts);
}

} // namespace
