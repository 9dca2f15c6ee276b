// JSON output of the server's replies.
#include "devserver/JsonWriter.h"

#include <gtest/gtest.h>

using namespace tov::devserver;

// Builds small documents with chained JsonWriter calls and compares the exact output text, so
// separators, escapes and number formatting are all fixed to the character.
TEST(JsonWriter, SeparatesMembersAndElements)
{
    JsonWriter json;
    json.beginObject();
    json.key("a").number(-1);
    json.key("b").beginArray().boolean(true).null().string("x").beginObject().endObject().endArray();
    json.key("c").beginObject().key("d").boolean(false).endObject();
    json.key("e").beginArray().endArray();
    json.endObject();
    EXPECT_EQ(json.text(), R"({"a":-1,"b":[true,null,"x",{}],"c":{"d":false},"e":[]})");
}

TEST(JsonWriter, EscapesTexts)
{
    // The texts with control characters pass an explicit length, because a plain literal would end
    // at its first zero byte: "a\0b" needs the 3. The lone byte FF is not valid UTF-8 and comes
    // out as U+FFFD, the bytes EF BF BD.
    struct Case {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"中文 😀", "\"中文 😀\""},
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
    };
    for (const Case& c : cases) {
        JsonWriter json;
        json.string(c.text);
        EXPECT_EQ(json.text(), c.json);
    }
}

TEST(JsonWriter, NumbersKeepTheirFullRange)
{
    JsonWriter json;
    json.beginArray().number(INT64_MIN).number(INT64_MAX).number(0).endArray();
    EXPECT_EQ(json.take(), "[-9223372036854775808,9223372036854775807,0]");
}
