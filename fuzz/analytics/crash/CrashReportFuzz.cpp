// Fuzzes the stored-report decoder and both text forms. Inputs that do not
// start with the report header get one, so most runs reach the protobuf body.
// Whatever decodes must render, frame by frame, without failing. Seed: a
// live report of the fuzzing process itself.
#include "FuzzSeeds.h"
#include "analytics/crash/CrashReport.h"
#include "analytics/crash/CrashReportTextFormatter.h"
#include "analytics/crash/CrashReporter.h"
#include "foundation/Log.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tov;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The formatter logs a line per frame on this system; keep the runs quiet.
    fd::setLogSink([](const fd::LogRecord&) {});
    if (!fuzz::seedsWanted())
        return 0;
    if (auto report = CrashReporter::initWithApplicationIdentifier("fuzz", "1.0")->generateLiveReport())
        fuzz::writeSeed("live.report", *report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string file;
    if (input.starts_with("crashlo"))
        file = input;
    else
        file = std::string("crashlo") + '\x01' + std::string(input);
    auto report = CrashReport::initWithData(file);
    if (!report)
        return 0;
    const CrashReport& decoded = **report;
    const std::string text = CrashReportTextFormatter::stringValueForCrashReport(decoded, 0);
    if (!text.starts_with("Hi \n"))
        std::abort();
    const CrashReportTextFormatter ascii(0, kCrashReportASCIIStringEncoding);
    auto encoded = ascii.formatReport(decoded);
    if (!encoded)
        std::abort();
    for (unsigned char c : *encoded)
        if (c >= 0x80)
            std::abort();
    for (const auto& frame : decoded.crashedThreadFrames())
        CrashReportTextFormatter::formatStackFrame(*frame, 0, decoded, false);
    for (const auto& image : decoded.images())
        if (image->hasImageUUID() && image->imageUUID()->size() % 2 != 0)
            std::abort();
    return 0;
}
