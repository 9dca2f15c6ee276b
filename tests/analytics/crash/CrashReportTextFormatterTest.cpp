// The text of stored reports: the uncaught-exception form exactly as the
// analytics record carries it, and the signal form of reports without one.
#include "ReportSupport.h"
#include "analytics/crash/CrashReport.h"
#include "analytics/crash/CrashReportTextFormatter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::testing;

namespace {

const std::string kApplicationInfo = "application_info { identifier: \"org.tov.client\" version: \"1.0\" }\n";
const std::string kAbortSignal = "signal { name: \"SIGABRT\" code: \"#0\" address: 0 }\n";

// Both arguments go in unquoted, so they have to be enum names of the schema.
std::string system(const char* os, const char* architecture)
{
    return std::string("system_info { operating_system: ") + os + " os_version: \"8.0\" architecture: " +
           architecture + " timestamp: 1 }\n";
}

// The type number is what the formatter looks at first when it picks the address width: in these
// tests 12 and 18 give 8 digits, 0x01000007 gives 16, and 99 decides nothing.
std::string image(std::uint64_t base, std::uint64_t size, const char* name, int type)
{
    return "binary_images { base_address: " + std::to_string(base) + " size: " + std::to_string(size) +
           " name: \"" + name + "\" code_type { encoding: TYPE_ENCODING_MACH type: " + std::to_string(type) +
           " subtype: 0 } }\n";
}

// Returns null if decoding fails, so callers assert on the result before they use it. The check
// here is an EXPECT because gtest's ASSERT macros only work in functions that return void.
fd::Ref<CrashReport> decode(const std::string& text)
{
    auto report = CrashReport::initWithData(reportFile(protocEncodeRelaxed(text)));
    EXPECT_TRUE(report.ok()) << report.error().localizedDescription();
    return report.ok() ? *report : nullptr;
}

const std::string kHeader = "Hi \n使用app时发生了崩溃, 详细错误信息如下:\n";

} // namespace

TEST(CrashReportTextFormatterTest, AnExceptionWithTwoFramesReadsAsTheRecordCarriesIt)
{
    // Includes a SIGABRT signal as well as the exception. The expected text names only the
    // exception, which takes precedence.
    auto report = decode(system("IPHONE_OS", "ARMV7") + kApplicationInfo + kAbortSignal +
                         image(0x1000, 0x4000, "/var/mobile/Applications/Tov.app/Tov", 12) +
                         "exception { name: \"NSRangeException\" reason: \"index 3 beyond bounds\" "
                         "frames { pc: 4400 symbol { name: \"_main\" start_address: 4352 } } "
                         "frames { pc: 8192 } }\n");
    ASSERT_TRUE(report);
    // Frame 0: 4400 is 0x1130, and 4400 - 4352 = 48 past the symbol. Frame 1 has no symbol, so it
    // shows the image's base and the distance from it, 8192 - 4096 = 4096. The image column holds
    // the last part of the path, padded to a fixed width.
    EXPECT_EQ(CrashReportTextFormatter::stringValueForCrashReport(*report, 0),
              kHeader +
                  "*** Terminating app due to uncaught exception 'NSRangeException', reason: 'index 3 beyond bounds'"
                  "\n\n"
                  "详细错误信息:\n ( \n"
                  "0   Tov                                 0x00001130 main + 48\n"
                  "1   Tov                                 0x00002000 0x1000 + 4096\n"
                  ") \n"
                  "\n");
}

TEST(CrashReportTextFormatterTest, AFrameInNoImageHasQuestionMarksAndZeroBase)
{
    // 48879 is 0xbeef, far above the only image, which ends at 0x1010.
    auto report = decode(system("IPHONE_OS", "X86_64") + kApplicationInfo + kAbortSignal + image(0x1000, 0x10, "a", 99) +
                         "exception { name: \"n\" reason: \"r\" frames { pc: 48879 } }\n");
    ASSERT_TRUE(report);
    const auto& frame = *(*report->exceptionInfo()->stackFrames())[0];
    // The last argument asks for 16 digits. With no image the offset is shown as 0, not as the
    // distance from address zero.
    EXPECT_EQ(CrashReportTextFormatter::formatStackFrame(frame, 0, *report, true),
              "0   ???                                 0x000000000000beef 0x0 + 0\n");
}

TEST(CrashReportTextFormatterTest, TheFirstImageThatDecidesSetsTheAddressWidth)
{
    struct Case {
        std::string images;
        const char* architecture;
        int digits;
    };
    // Images are asked in order and the first with a known type wins, even over the report's
    // architecture: 12 gives 8 digits on X86_64, and 18 isn't overruled by the 64-bit image after
    // it. Type 99 is passed over. If no image decides, the architecture does, and an unknown one
    // gets the wide form.
    const Case cases[] = {
        {image(0x1000, 0x10, "a", 12), "X86_64", 8},
        {image(0x1000, 0x10, "a", 99) + image(0x2000, 0x10, "b", 0x01000007), "ARMV7", 16},
        {image(0x1000, 0x10, "a", 18) + image(0x2000, 0x10, "b", 0x01000007), "X86_64", 8},
        {image(0x1000, 0x10, "a", 99), "ARMV7", 8},
        {image(0x1000, 0x10, "a", 99), "ARCHITECTURE_UNKNOWN", 16},
        {image(0x1000, 0x10, "a", 99), "PPC", 8},
    };
    for (const Case& c : cases) {
        auto report = decode(system("IPHONE_OS", c.architecture) + kApplicationInfo + kAbortSignal + c.images +
                             "exception { name: \"n\" reason: \"r\" frames { pc: 4096 } }\n");
        ASSERT_TRUE(report);
        const std::string text = CrashReportTextFormatter::stringValueForCrashReport(*report, 0);
        // The spaces on both sides pin the digit count, so neither width can match inside the
        // other.
        const std::string address = c.digits == 8 ? " 0x00001000 " : " 0x0000000000001000 ";
        EXPECT_NE(text.find(address), std::string::npos) << c.architecture << "\n" << text;
    }
}

TEST(CrashReportTextFormatterTest, OneLeadingUnderscoreGoesOnlyOnTheSystemsThatAddItAndThisSystemsRuleIsKnown)
{
    struct Case {
        const char* os;
        const char* name;
        const char* shown;
        bool logged;
    };
    // At most one underscore is removed, so __Z1fv keeps its second. A name that is just an
    // underscore stays, since removing it would leave nothing to show.
    const Case cases[] = {
        {"IPHONE_OS", "_main", "main + 4", false},
        {"MAC_OS_X", "__Z1fv", "_Z1fv + 4", false},
        {"IPHONE_SIMULATOR", "_", "_ + 4", false},
        // What reports made here say: ELF names have no prefix, and that is no news to log.
        {"OS_UNKNOWN", "_main", "_main + 4", false},
    };
    for (const Case& c : cases) {
        // The pc is 4100 and the symbol starts at 4096, which gives 0x1004 and the + 4 in each
        // row.
        auto report = decode(system(c.os, "X86_64") + kApplicationInfo + kAbortSignal + image(0x1000, 0x100, "/a/b", 99) +
                             "exception { name: \"n\" reason: \"r\" frames { pc: 4100 symbol { name: \"" + c.name +
                             "\" start_address: 4096 } } }\n");
        ASSERT_TRUE(report);
        // Created after decoding, so only messages logged while the frame is formatted count.
        LogCapture log;
        const std::string line =
            CrashReportTextFormatter::formatStackFrame(*(*report->exceptionInfo()->stackFrames())[0], 0, *report, true);
        EXPECT_EQ(line, std::string("0   b                                   0x0000000000001004 ") + c.shown + "\n");
        EXPECT_EQ(log.has("Symbol prefix rules are unknown for this OS!"), c.logged) << c.os;
    }
}

TEST(CrashReportTextFormatterTest, AnExceptionWithoutFramesEndsAfterItsHeader)
{
    auto report = decode(system("IPHONE_OS", "ARMV7") + kApplicationInfo + kAbortSignal + image(0x1000, 0x10, "a", 12) +
                         "exception { name: \"n\" reason: \"r\" }\n");
    // With no frame list the text stops after the opening bracket: no closing line follows it. The
    // 7 passed here doesn't show up in the text.
    ASSERT_TRUE(report);
    EXPECT_EQ(CrashReportTextFormatter::stringValueForCrashReport(*report, 7),
              kHeader + "*** Terminating app due to uncaught exception 'n', reason: 'r'\n\n详细错误信息:\n ( \n");
}

TEST(CrashReportTextFormatterTest, ACrashBySignalShowsTheSignalTheCrashedThreadTheCutAndOnlyTheImagesItNames)
{
    // Type 16777223 is 0x01000007, hence the 16-digit addresses. The octal escapes are the bytes
    // de ad be ef, which also shows that an image's UUID needn't be 16 bytes long.
    auto report =
        decode(system("OS_UNKNOWN", "X86_64") + kApplicationInfo +
               "signal { name: \"SIGSEGV\" code: \"SEGV_MAPERR\" address: 16 }\n" +
               "binary_images { base_address: 4096 size: 4096 name: \"/opt/tov/bin/tov\" uuid: \"\\336\\255\\276\\357\" "
               "code_type { encoding: TYPE_ENCODING_MACH type: 16777223 subtype: 3 } }\n"
               "binary_images { base_address: 65536 size: 256 name: \"linux-vdso.so.1\" }\n"
               "threads { thread_number: 0 crashed: false frames { pc: 4200 } }\n"
               "threads { thread_number: 1 crashed: true frames { pc: 4200 symbol { name: \"_ZN3tov4stepEv\" "
               "start_address: 4192 } } frames { pc: 4300 } omitted_frames: 37 }\n");
    ASSERT_TRUE(report);
    // Only thread 1 is printed, as it is the crashed one. 4200 is 0x1068, 8 past the symbol at
    // 4192; 4300 is 0x10cc, 204 past the image base. omitted_frames becomes the line about the
    // cut. The second image is left out of the list because no printed frame lies in it, and the
    // listed range ends at base plus size, 0x2000.
    EXPECT_EQ(CrashReportTextFormatter::stringValueForCrashReport(*report, 0),
              kHeader +
                  "*** Terminating app due to signal 'SIGSEGV', code: 'SEGV_MAPERR', address: 0x10\n\n"
                  "详细错误信息:\n ( \n"
                  "0   tov                                 0x0000000000001068 _ZN3tov4stepEv + 8\n"
                  "1   tov                                 0x00000000000010cc 0x1000 + 204\n"
                  "... 37 outer frames cut\n"
                  ") \n\n"
                  "Binary Images:\n"
                  "0x1000 - 0x2000 tov deadbeef\n");
}

TEST(CrashReportTextFormatterTest, TheFormatterEncodesItsText)
{
    auto report = decode(system("IPHONE_OS", "ARMV7") + kApplicationInfo + kAbortSignal + image(0x1000, 0x10, "a", 12) +
                         "exception { name: \"n\" reason: \"r\" }\n");
    ASSERT_TRUE(report);
    // Characters that ASCII lacks become one question mark each, not one per UTF-8 byte: the two
    // before "app" give two marks and the six after it give six.
    const CrashReportTextFormatter ascii(0, kCrashReportASCIIStringEncoding);
    auto text = ascii.formatReport(*report);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(text->starts_with("Hi \n??app??????, ????????:\n")) << *text;
    const CrashReportTextFormatter utf8(0, kCrashReportUTF8StringEncoding);
    // For UTF-8 the encoder must change nothing, so the result equals the text of the static
    // function.
    EXPECT_EQ(*utf8.formatReport(*report), CrashReportTextFormatter::stringValueForCrashReport(*report, 0));
}
