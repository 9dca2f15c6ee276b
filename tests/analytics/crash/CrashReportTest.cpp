// Decoding stored reports: the failure texts in the order the checks run, and
// the model built from a good report. Reports that lack required fields are
// made by the protobuf compiler with a copy of the schema whose fields are
// all optional.
#include "ReportSupport.h"
#include "analytics/crash/CrashErrors.h"
#include "analytics/crash/CrashReport.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::testing;

namespace {

// The fragments from here on are protobuf text, one message field each, so a test can join them
// and leave one out to make a report that lacks it.
const std::string kSystem =
    "system_info { operating_system: IPHONE_OS os_version: \"8.0\" architecture: ARMV7 timestamp: 1400000000 "
    "os_build: \"12B440\" }\n";
const std::string kApplication = "application_info { identifier: \"org.tov.client\" version: \"1.0\" }\n";
const std::string kSignal = "signal { name: \"SIGSEGV\" code: \"SEGV_MAPERR\" address: 16 }\n";
// The doubled backslashes leave the octal escapes for the protobuf compiler to read. They stand
// for the bytes 1 to 16, the last being octal 020.
const std::string kImage =
    "binary_images { base_address: 4096 size: 8192 name: \"/usr/lib/libapp.so\" "
    "uuid: \"\\001\\002\\003\\004\\005\\006\\007\\010\\011\\012\\013\\014\\015\\016\\017\\020\" "
    "code_type { encoding: TYPE_ENCODING_MACH type: 12 subtype: 9 } }\n";
// Has neither uuid nor code_type, to show how the model presents optional parts that are absent.
const std::string kSecondImage = "binary_images { base_address: 65536 size: 4096 name: \"/lib/other.so\" }\n";

// Encodes with the relaxed schema, so a report without its required fields can still be made and
// the refusal has to come from the decoder.
std::string file(const std::string& text)
{
    return reportFile(protocEncodeRelaxed(text));
}

// Reduces a decode to one string: the error's text, or a marker if the data decoded, so both
// outcomes fit one table. Domain and code are checked here because they are the same for each
// failure.
std::string failure(std::string_view data)
{
    auto report = CrashReport::initWithData(data);
    if (report)
        return "<decoded>";
    EXPECT_EQ(report.error().domain(), kCrashReporterErrorDomain);
    EXPECT_EQ(report.error().code(), CrashReporterErrorCrashReportInvalid);
    return report.error().localizedDescription();
}

} // namespace

TEST(CrashReportTest, FailureTextsInTheOrderTheChecksRun)
{
    const std::string good = kSystem + kApplication + kSignal + kImage;
    const std::string unknown = "An unknown error occured decoding the crash report";
    // The data is a std::string because its length matters and it may contain zero bytes, which a
    // plain C string would end at.
    struct Case {
        const char* what;
        std::string data;
        std::string text;
    };
    // Rows with two faults fix the order of the checks. Eight bytes are seven characters and a
    // version byte with no message after them, and they count as truncated even if the header is
    // bad too. A bad header is reported before a bad version. A ninth byte passes the length check
    // and fails later, in decoding. Missing required fields share the unknown-error text, while a
    // short report UUID and a lack of images have texts of their own.
    const Case cases[] = {
        {"eight bytes", std::string("crashlo") + '\x01', "Could not decode truncated crash log"},
        {"eight bytes with a bad header", "xxxxxxx\x02", "Could not decode truncated crash log"},
        {"nine bytes, a good header", std::string("crashlo") + '\x01' + '\0', unknown},
        {"bad header", "crashlx" + std::string(1, '\x01') + protocEncodeRelaxed(good),
         "Could not decode invalid crash log header"},
        {"bad header and version", "crashlx" + std::string(1, '\x02') + protocEncodeRelaxed(good),
         "Could not decode invalid crash log header"},
        {"version 2", reportFile(protocEncodeRelaxed(good), 2), "Could not decode unsupported crash report version: 2"},
        {"not protobuf", reportFile("\xff\xff\xff\xff"), unknown},
        {"no system info", file(kApplication + kSignal + kImage), unknown},
        {"no os version", file("system_info { architecture: ARMV7 timestamp: 1 }\n" + kApplication + kSignal + kImage),
         unknown},
        {"no application info", file(kSystem + kSignal + kImage), unknown},
        {"no signal", file(kSystem + kApplication + kImage), unknown},
        {"no signal name", file(kSystem + kApplication + "signal { code: \"x\" address: 0 }\n" + kImage), unknown},
        {"no signal code", file(kSystem + kApplication + "signal { name: \"x\" address: 0 }\n" + kImage), unknown},
        {"image without name", file(kSystem + kApplication + kSignal + "binary_images { base_address: 1 size: 2 }\n"),
         unknown},
        {"exception without reason", file(good + "exception { name: \"e\" }\n"), unknown},
        {"frame without pc", file(good + "exception { name: \"e\" reason: \"r\" frames { } }\n"), unknown},
        {"symbol without start", file(good + "exception { name: \"e\" reason: \"r\" frames { pc: 1 symbol { name: "
                                             "\"s\" } } }\n"),
         unknown},
        {"uuid of 15 bytes",
         file(good + "report_info { user_requested: false uuid: \"123456789012345\" }\n"),
         "Report UUID value is not a standard 16 bytes"},
        {"no images", file(kSystem + kApplication + kSignal), "Crash report is missing binary image information"},
        {"good", file(good), "<decoded>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.data), c.text) << c.what;
}

TEST(CrashReportTest, AGoodReportBecomesItsModel)
{
    // The three frames differ on purpose: a symbol with no end address, a symbol with one, and no
    // symbol at all.
    const std::string text = kSystem + kApplication + kSignal + kImage + kSecondImage +
                             "exception { name: \"NSRangeException\" reason: \"index 3 beyond bounds\" "
                             "frames { pc: 5000 symbol { name: \"_main\" start_address: 4800 } } "
                             "frames { pc: 70000 symbol { name: \"f\" start_address: 69632 end_address: 70100 } } "
                             "frames { pc: 1 } }\n"
                             "report_info { user_requested: false uuid: \"0123456789abcdef\" }\n";
    auto decoded = CrashReport::initWithData(file(text));
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription();
    // The first star opens the result and the second the reference it holds. The report is only
    // borrowed from decoded, which must stay alive for the rest of the test.
    const CrashReport& report = **decoded;

    // The model hands out the schema's enum numbers as they are: IPHONE_OS reads as 1 here and
    // ARMV7 as 5 below.
    EXPECT_EQ(report.systemInfo()->operatingSystem(), 1);
    EXPECT_EQ(report.systemInfo()->operatingSystemVersion(), "8.0");
    EXPECT_EQ(report.systemInfo()->operatingSystemBuild(), "12B440");
    EXPECT_EQ(report.systemInfo()->architecture(), 5);
    ASSERT_TRUE(report.systemInfo()->timestamp().has_value());
    // Exact equality is fine for this double, as whole numbers of this size are represented
    // without rounding.
    EXPECT_EQ(report.systemInfo()->timestamp()->secondsSince1970, 1400000000.0);

    EXPECT_EQ(report.signalInfo()->name(), "SIGSEGV");
    EXPECT_EQ(report.signalInfo()->code(), "SEGV_MAPERR");
    EXPECT_EQ(report.signalInfo()->address(), 16u);

    ASSERT_EQ(report.images().size(), 2u);
    const auto& image = *report.images()[0];
    EXPECT_EQ(image.imageBaseAddress(), 4096u);
    EXPECT_EQ(image.imageSize(), 8192u);
    EXPECT_EQ(image.imageName(), "/usr/lib/libapp.so");
    EXPECT_TRUE(image.hasImageUUID());
    // Image UUIDs are given as lowercase hex, two digits a byte, so the last byte, octal 020 or
    // 16, ends the text as 10.
    EXPECT_EQ(image.imageUUID(), "0102030405060708090a0b0c0d0e0f10");
    ASSERT_NE(image.codeType(), nullptr);
    EXPECT_EQ(image.codeType()->typeEncoding(), 1);
    EXPECT_EQ(image.codeType()->type(), 12u);
    EXPECT_EQ(image.codeType()->subtype(), 9u);
    EXPECT_FALSE(report.images()[1]->hasImageUUID());
    // An absent code type is a null pointer, so callers have to test it before use.
    EXPECT_EQ(report.images()[1]->codeType(), nullptr);

    ASSERT_TRUE(report.hasExceptionInfo());
    EXPECT_EQ(report.exceptionInfo()->exceptionName(), "NSRangeException");
    EXPECT_EQ(report.exceptionInfo()->exceptionReason(), "index 3 beyond bounds");
    ASSERT_TRUE(report.exceptionInfo()->stackFrames().has_value());
    const auto& frames = *report.exceptionInfo()->stackFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0]->instructionPointer(), 5000u);
    EXPECT_EQ(frames[0]->symbolInfo()->symbolName(), "_main");
    EXPECT_EQ(frames[0]->symbolInfo()->startAddress(), 4800u);
    // No end address was stored for this symbol, and it reads as 0. Code that uses the end has to
    // take 0 as not known.
    EXPECT_EQ(frames[0]->symbolInfo()->endAddress(), 0u);
    EXPECT_EQ(frames[1]->symbolInfo()->endAddress(), 70100u);
    // A frame without a symbol gives null and not an empty symbol.
    EXPECT_EQ(frames[2]->symbolInfo(), nullptr);

    ASSERT_TRUE(report.uuidRef().has_value());
    // Unlike an image's UUID, the report's own is kept as raw bytes, so it is compared with the 16
    // characters that were put in.
    EXPECT_EQ(std::string(report.uuidRef()->begin(), report.uuidRef()->end()), "0123456789abcdef");

    EXPECT_EQ(report.imageForAddress(4096), report.images()[0]);
    // The first image covers 4096 up to but not including 4096 + 8192 = 12288, so 12287 is its
    // last address. 12288 falls in the gap before the second image.
    EXPECT_EQ(report.imageForAddress(12287), report.images()[0]);
    EXPECT_EQ(report.imageForAddress(12288), nullptr);
    EXPECT_EQ(report.imageForAddress(65536 + 4095), report.images()[1]);
}

TEST(CrashReportTest, ATimestampOfZeroHasNoDateAndAnExceptionWithoutFramesHasNoFrameList)
{
    // Leaves out operating_system, os_build, the exception's frames and report_info, and sets the
    // timestamp to 0, so that each absence can be checked below.
    auto decoded = CrashReport::initWithData(
        file("system_info { os_version: \"8.0\" architecture: X86_64 timestamp: 0 }\n" + kApplication + kSignal +
             kImage + "exception { name: \"n\" reason: \"r\" }\n"));
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription();
    // A stored 0 counts as no time given and doesn't turn into a date in 1970.
    EXPECT_FALSE((*decoded)->systemInfo()->timestamp().has_value());
    EXPECT_EQ((*decoded)->systemInfo()->operatingSystem(), 3) << "the schema's default";
    EXPECT_FALSE((*decoded)->systemInfo()->operatingSystemBuild().has_value());
    // No frames means no list at all, not an empty one, so has_value must be tested before the
    // list is opened.
    EXPECT_FALSE((*decoded)->exceptionInfo()->stackFrames().has_value());
    EXPECT_FALSE((*decoded)->uuidRef().has_value());
}

TEST(CrashReportTest, TheCrashedThreadsFramesAreKept)
{
    // The crashed thread is put second, so a decoder that simply took the first thread would
    // return the frame with pc 1 and fail.
    auto decoded = CrashReport::initWithData(
        file(kSystem + kApplication + kSignal + kImage +
             "threads { thread_number: 0 crashed: false frames { pc: 1 } }\n"
             "threads { thread_number: 1 crashed: true frames { pc: 4100 } frames { pc: 4200 symbol { name: \"g\" "
             "start_address: 4196 } } }\n"));
    ASSERT_TRUE(decoded.ok());
    const auto& frames = (*decoded)->crashedThreadFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->instructionPointer(), 4100u);
    EXPECT_EQ(frames[1]->symbolInfo()->symbolName(), "g");
}

TEST(CrashReportTest, InvalidUtf8InTextsIsRepaired)
{
    // Octal 377 is the byte 0xFF, which can't occur in valid UTF-8.
    auto decoded = CrashReport::initWithData(
        file(kSystem + kApplication + "signal { name: \"SIG\\377\" code: \"c\" address: 0 }\n" + kImage));
    ASSERT_TRUE(decoded.ok());
    // EF BF BD is U+FFFD, the replacement character, encoded in UTF-8. The bad byte is swapped for
    // it, the letters before it stay, and the report still decodes.
    EXPECT_EQ((*decoded)->signalInfo()->name(), "SIG\xEF\xBF\xBD");
}
