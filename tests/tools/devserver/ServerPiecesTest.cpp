// The devserver's small readers on their own: picture headers, the client's
// JSON, send targets, file names and types, LIKE patterns and time texts.
#include "devserver/ApiMethods.h"
#include "devserver/DemoData.h"
#include "devserver/FileStore.h"
#include "devserver/Pictures.h"
#include "devserver/SendTargets.h"
#include "devserver/ServerTime.h"
#include "support/TestHome.h"
#include "tools/devserver/ReplyJson.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::devserver;

namespace {

// Tests the devserver's parsing and formatting helpers directly, without starting a server. Most
// tests walk a table of inputs and expected results, and print the failing input or its label.
// Picture headers are assembled byte by byte with the two helpers here, so each malformed variant
// differs from a valid header in one known way. Only the file store test touches the disk, in a
// temporary folder.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// A JPEG start: SOI, an APP0 segment of `app0` bytes, then a frame header.
std::string jpeg(int frameMarker, int height, int width, int app0 = 16)
{
    // Segment lengths are big-endian: the default 16 is written as 0, 16.
    std::string out = bytes({0xFF, 0xD8, 0xFF, 0xE0, app0 >> 8, app0 & 0xFF});
    // The length field counts its own two bytes, so a segment of 16 has 14 bytes of filling.
    out += std::string(static_cast<std::size_t>(app0 - 2), 'J');
    // Height comes before width in a frame header: 480 by 640 is written 1, 0xE0, 2, 0x80. The
    // segment claims 17 bytes but ends after the component count, which is enough for reading the
    // size.
    out += bytes({0xFF, frameMarker, 0x00, 0x11, 0x08, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 3});
    return out;
}

} // namespace

TEST(PictureHeaders, RecogniseTheFormatsAndTheirSizes)
{
    // The 8-byte signature, then the IHDR chunk with its length 13, width 0x0280 = 640 and height
    // 0x01E0 = 480. The width starts at byte 16 and the height at byte 20, which is where the
    // broken variants below cut it.
    std::string png = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 2,
                             0x80, 0, 0, 1, 0xE0});
    struct Case {
        std::string what;
        std::string bytes;
        // Empty when the bytes must not be recognised at all. A JPEG whose size can't be found is
        // still a "jpg" of 0 by 0, whereas a PNG with a zero or incomplete size is no picture.
        std::optional<std::string> extension;
        std::int64_t width;
        std::int64_t height;
    } cases[] = {
        {"baseline JPEG", jpeg(0xC0, 480, 640), "jpg", 640, 480},
        {"progressive JPEG", jpeg(0xC2, 100, 200), "jpg", 200, 100},
        {"JPEG with fill bytes", bytes({0xFF, 0xD8, 0xFF, 0xFF, 0xC0, 0, 17, 8, 0, 9, 0, 7}), "jpg", 7, 9},
        {"JPEG whose scan comes before a frame", bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 2}), "jpg", 0, 0},
        {"JPEG cut inside a segment", jpeg(0xC0, 480, 640).substr(0, 12), "jpg", 0, 0},
        {"JPEG whose segment length is 0", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 1, 2}), "jpg", 0, 0},
        {"a huffman table is no frame", bytes({0xFF, 0xD8, 0xFF, 0xC4, 0, 4, 1, 2, 0xFF, 0xC0, 0, 17, 8, 0, 3, 0, 5}),
         "jpg", 5, 3},
        {"PNG", png, "png", 640, 480},
        {"PNG without size", png.substr(0, 16) + std::string(8, '\0'), std::nullopt, 0, 0},
        {"PNG cut short", png.substr(0, 20), std::nullopt, 0, 0},
        {"GIF", std::string("GIF89a") + bytes({0x40, 0x01, 0xF0, 0x00}), "gif", 320, 240},
        {"GIF87a", std::string("GIF87a") + bytes({1, 0, 1, 0}), "gif", 1, 1},
        {"text", "hello, world", std::nullopt, 0, 0},
        {"empty", "", std::nullopt, 0, 0},
        {"AMR voice", "#!AMR\n<<<<", std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        std::optional<PictureInfo> info = inspectPicture(c.bytes);
        // Fatal on a mismatch, so past the check below both the result and the expected extension
        // exist.
        ASSERT_EQ(info.has_value(), c.extension.has_value()) << c.what;
        if (!info)
            continue;
        EXPECT_EQ(info->extension, *c.extension) << c.what;
        EXPECT_EQ(info->width, c.width) << c.what;
        EXPECT_EQ(info->height, c.height) << c.what;
    }
    // The demo's own pictures must pass the same inspection.
    for (const DemoPicture& picture : demoPictures())
        EXPECT_TRUE(inspectPicture(picture.bytes)) << picture.stem;
}

// Ids may be numbers or texts and absent lists count as empty, but one bad entry fails the whole
// text instead of being dropped.
TEST(SendTargetsText, ReadsWhatTheClientWrites)
{
    struct Case {
        std::string what;
        std::string json;
        // When false, the expected values after it are not looked at.
        bool ok;
        std::vector<std::int64_t> users;
        std::vector<std::int64_t> organizations;
        SpecialTarget special;
        std::vector<std::string> options;
    } cases[] = {
        {"users and organizations", R"({"SUser":[{"U_CName":"a","UserID":7}],"SOrgin":[{"O_Name":"b","OrganizationID":11}]})",
         true, {7}, {11}, SpecialTarget::None, {}},
        {"ids as texts", R"({"SUser":[{"UserID":"7"}],"SOrgin":[]})", true, {7}, {}, SpecialTarget::None, {}},
        {"a special target", R"({"SUser":[],"SOrgin":[],"SpecialOrginKey":"allteacher"})", true, {}, {},
         SpecialTarget::AllTeachers, {}},
        {"options", R"({"SUser":[],"SOrgin":[],"OptionItem":[{"ItemName":"是","SortNumber":1},{"ItemName":"否","SortNumber":1}]})",
         true, {}, {}, SpecialTarget::None, {"是", "否"}},
        {"absent lists", R"({})", true, {}, {}, SpecialTarget::None, {}},
        {"a raw tab and a lone backslash", "{\"OptionItem\":[{\"ItemName\":\"a\tb\\c\",\"SortNumber\":1}]}", true, {},
         {}, SpecialTarget::None, {"a\tb\\c"}},
        {"an escaped quote and newline", R"({"OptionItem":[{"ItemName":"\"x\"\ny","SortNumber":2}]})", true, {}, {},
         SpecialTarget::None, {"\"x\"\ny"}},
        {"not JSON", "SUser", false, {}, {}, SpecialTarget::None, {}},
        {"an array", "[]", false, {}, {}, SpecialTarget::None, {}},
        {"a user without an id", R"({"SUser":[{"U_CName":"a"}]})", false, {}, {}, SpecialTarget::None, {}},
        {"a zero id", R"({"SUser":[{"UserID":0}]})", false, {}, {}, SpecialTarget::None, {}},
        {"users not a list", R"({"SUser":{"UserID":1}})", false, {}, {}, SpecialTarget::None, {}},
        {"an unknown special target", R"({"SpecialOrginKey":"everyone"})", false, {}, {}, SpecialTarget::None, {}},
        {"a blank option", R"({"OptionItem":[{"ItemName":" ","SortNumber":1}]})", false, {}, {},
         SpecialTarget::None, {}},
        {"an option without a number", R"({"OptionItem":[{"ItemName":"a"}]})", false, {}, {}, SpecialTarget::None,
         {}},
    };
    for (const Case& c : cases) {
        fd::ErrorOr<SendTargets> targets = parseSendTargets(c.json, "strJson");
        ASSERT_EQ(targets.ok(), c.ok) << c.what;
        if (!targets) {
            // Every failure gives the same message, ending in the parameter name passed to
            // parseSendTargets.
            EXPECT_EQ(targets.error().localizedDescription(), "参数格式错误：strJson") << c.what;
            continue;
        }
        EXPECT_EQ(targets->userIds, c.users) << c.what;
        EXPECT_EQ(targets->organizationIds, c.organizations) << c.what;
        EXPECT_EQ(targets->special, c.special) << c.what;
        std::vector<std::string> options;
        // Only the names and their order are compared; the sort numbers are not.
        for (const OptionItem& option : targets->options)
            options.push_back(option.name);
        EXPECT_EQ(options, c.options) << c.what;
    }
}

TEST(FileNames, SafeNamesAndTheirTypes)
{
    for (std::string_view name : {"a.png", "3f9a_small.jpg", "demo-1_large.png", "A-Z_0.9"})
        EXPECT_TRUE(FileStore::isSafeName(name)) << name;
    // The explicit length keeps the NUL inside the last name; without it the view would end at "a"
    // and be a valid name.
    for (std::string_view name : std::initializer_list<std::string_view>{
             "", ".", "..", ".hidden", "a/b", "a\\b", "a b", "a%2e", "名字.png", std::string_view("a\0b", 3)})
        EXPECT_FALSE(FileStore::isSafeName(name)) << name;
    // Made of allowed characters only, so the length of 129 alone must make it fail.
    EXPECT_FALSE(FileStore::isSafeName(std::string(129, 'a')));

    struct Case {
        std::string_view name;
        std::string_view type;
    } types[] = {
        {"x.jpg", "image/jpeg"}, {"x.JPEG", "image/jpeg"}, {"x.png", "image/png"}, {"x.gif", "image/gif"},
        {"x.amr", "audio/amr"},  {"x.3gp", "audio/3gpp"},  {"x", "application/octet-stream"},
        {"x.exe", "application/octet-stream"}, {"x.png.", "application/octet-stream"},
    };
    for (const Case& c : types)
        EXPECT_EQ(FileStore::contentTypeFor(c.name), c.type) << c.name;
}

TEST(FileNames, StoredFilesAreFoundOnlyInsideTheFolder)
{
    tov::testing::TempDir root;
    FileStore store(root.path());
    fd::ErrorOr<std::string> saved = store.save("chat", "abc.png", "png bytes");
    ASSERT_TRUE(saved.ok());
    // save returns the path with "/files/" in front, while locate takes it without that prefix.
    EXPECT_EQ(*saved, "/files/chat/abc.png");
    EXPECT_TRUE(store.locate("chat/abc.png"));
    EXPECT_FALSE(store.save("..", "x.png", "x").ok());
    EXPECT_FALSE(store.save("chat", "../x.png", "x").ok());
    // Several of these would lead the file system to the saved file, such as "chat//abc.png" and
    // "chat/../chat/abc.png". locate must still refuse them and accept only the plain folder and
    // name form.
    for (std::string_view path : {"chat", "chat/", "/chat/abc.png", "chat//abc.png", "chat/../chat/abc.png",
                                  "chat/abc.png/", "missing.png"})
        EXPECT_FALSE(store.locate(path)) << path;
}

TEST(LikePatterns, MatchTheirTextLiterally)
{
    EXPECT_EQ(likeContaining("abc"), "%abc%");
    EXPECT_EQ(likeContaining("50%_off\\"), "%50\\%\\_off\\\\%");
    // An empty search text gives a pattern that matches any text.
    EXPECT_EQ(likeContaining(""), "%%");
}

TEST(ServerTimes, PlainAndPreciseTextsAndDays)
{
    std::optional<fd::Date> plain = parsePreciseServerTime("2015-03-02 10:00:30");
    std::optional<fd::Date> precise = parsePreciseServerTime("2015-03-02 10:00:30.250");
    ASSERT_TRUE(plain && precise);
    // Both texts differ only in ".250", so the fraction must be read as 250 milliseconds.
    EXPECT_DOUBLE_EQ(precise->secondsSince1970 - plain->secondsSince1970, 0.25);
    EXPECT_EQ(preciseServerTimeText(*precise), "2015-03-02 10:00:30.250");
    // The plain form drops the fraction.
    EXPECT_EQ(serverTimeText(*precise), "2015-03-02 10:00:30");
    // Precise texts sort like their times.
    EXPECT_LT(preciseServerTimeText(*plain), preciseServerTimeText(*precise));
    std::optional<fd::Date> day = parseServerDay("2015-03-02");
    ASSERT_TRUE(day);
    EXPECT_EQ(serverTimeText(*day), "2015-03-02 00:00:00");
    // A fraction needs exactly three digits, the seconds are required, and a day that the calendar
    // lacks is refused, not carried over into March.
    for (std::string_view bad : {"2015-03-02 10:00:30.5", "2015-03-02 10:00", "2015-02-30 00:00:00",
                                 "2015-03-02 10:00:30.2500", " 2015-03-02 10:00:30"})
        EXPECT_FALSE(parsePreciseServerTime(bad)) << bad;
    // A day needs its leading zeros and dashes, and no time after it.
    for (std::string_view bad : {"2015-3-2", "2015-02-30", "20150302", "2015-03-02 00:00:00"})
        EXPECT_FALSE(parseServerDay(bad)) << bad;
}
