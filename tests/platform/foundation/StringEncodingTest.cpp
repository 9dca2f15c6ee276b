// Encodings: IANA names to numbers and back, and conversions both ways.
#include "foundation/StringEncoding.h"

#include <gtest/gtest.h>

using namespace tov::fd;

TEST(StringEncoding, IANANamesAndTheirAliasesGiveTheNumbers)
{
    const std::pair<const char*, StringEncoding> cases[] = {
        {"utf-8", kUTF8StringEncoding},           {"UTF8", kUTF8StringEncoding},
        {"iso-8859-1", kISOLatin1StringEncoding}, {"latin1", kISOLatin1StringEncoding},
        {"US-ASCII", kASCIIStringEncoding},       {"ascii", kASCIIStringEncoding},
        {"gbk", kGBKStringEncoding},              {"CP936", kGBKStringEncoding},
        {"GB2312", kGB2312StringEncoding},        {"gb18030", kGB18030StringEncoding},
        {"big5", kBig5StringEncoding},            {"Shift_JIS", kShiftJISStringEncoding},
        {"windows-1252", kWindowsCP1252StringEncoding}, {"utf-16be", kUTF16BigEndianStringEncoding},
        {"EUC-KR", kEUCKRStringEncoding},         {"koi8-r", kKOI8RStringEncoding},
    };
    for (const auto& [name, encoding] : cases)
        EXPECT_EQ(encodingForIANACharSetName(name), encoding) << name;
    for (const char* unknown : {"", "x-unknown", "utf-9"})
        EXPECT_FALSE(encodingForIANACharSetName(unknown)) << unknown;
    EXPECT_EQ(ianaCharSetNameForEncoding(kGBKStringEncoding), "GBK");
    EXPECT_EQ(ianaCharSetNameForEncoding(kUTF8StringEncoding), "UTF-8");
    EXPECT_FALSE(ianaCharSetNameForEncoding(12345));
}

TEST(StringEncoding, BytesBecomeTextOrNothing)
{
    EXPECT_EQ(stringFromBytes("\xc4\xe3\xba\xc3", kGBKStringEncoding), "\xe4\xbd\xa0\xe5\xa5\xbd"); // 你好
    EXPECT_EQ(stringFromBytes("caf\xe9", kISOLatin1StringEncoding), "caf\xc3\xa9");
    EXPECT_EQ(stringFromBytes("plain", kASCIIStringEncoding), "plain");
    EXPECT_FALSE(stringFromBytes("caf\xe9", kASCIIStringEncoding));
    EXPECT_FALSE(stringFromBytes("\xc3\x28", kUTF8StringEncoding));
    EXPECT_FALSE(stringFromBytes("\xc4", kGBKStringEncoding)); // a character cut short
    EXPECT_EQ(stringFromBytes(std::string("\0a", 2), kUTF16BigEndianStringEncoding), "a");
}

TEST(StringEncoding, TextBecomesBytesStrictlyOrLossily)
{
    EXPECT_EQ(bytesFromString("\xe4\xbd\xa0\xe5\xa5\xbd", kGBKStringEncoding), "\xc4\xe3\xba\xc3");
    EXPECT_FALSE(bytesFromString("caf\xc3\xa9", kASCIIStringEncoding));
    EXPECT_EQ(bytesFromString("caf\xc3\xa9", kASCIIStringEncoding, LossyConversion::Allow), "caf?");
}
