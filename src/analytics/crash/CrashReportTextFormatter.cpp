// Crash report text.
#include "analytics/crash/CrashReportTextFormatter.h"

#include "foundation/Log.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace tov {

namespace {

// Writes a decoded report as readable text. stringValueForCrashReport chooses between two bodies,
// the exception with its frames or the signal with the crashed thread's frames and images, and
// both print frames through formatStackFrame. The pointer width is worked out once per report by
// isLp64 and handed down, so all lines of a report agree. The helpers work in UTF-8 throughout;
// formatReport reduces the finished text to ASCII as a last step when that encoding was asked for.
constexpr int kOperatingSystemHere = 3;

// These numbers are compared with the report's architecture field, so they have to keep the values
// of crashlog.Architecture.
enum Architecture { kX86_32 = 0, kX86_64 = 1, kARMV6 = 2, kPPC = 3, kPPC64 = 4, kARMV7 = 5 };

// Decides whether addresses print with 16 digits or 8. The first image with a code type recognised
// below settles it, and the system's architecture field is asked only when no image does.
bool isLp64(const CrashReport& report)
{
    for (const auto& image : report.images()) {
        const auto& code = image->codeType();
        if (!code || code->typeEncoding() != 1)
            continue;
        if (code->type() == 0x01000007)
            return true;
        // Any type not listed here settles nothing, and the loop goes on to the next image.
        if (code->type() == 7 || code->type() == 12 || code->type() == 18)
            return false;
    }
    switch (report.systemInfo()->architecture()) {
    case kX86_32:
    case kARMV6:
    case kPPC:
    case kARMV7: return false;
    // Covers kX86_64, kPPC64 and values not in the enum, so an unknown architecture prints wide
    // and no address digits are lost.
    default: return true;
    }
}

// "/usr/lib/libc.so" gives "libc.so", a name without a slash comes back whole, and one that ends
// in a slash gives an empty string.
std::string lastPathComponent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first snprintf only measures and the second writes. The size passed is one more than the
// string's length because snprintf ends with a null, which falls on the string's own terminator.
// Arguments pass through C varargs, so each must have exactly the type its pattern names; that is
// why callers cast to long long types.
std::string format(const char* pattern, auto... args)
{
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, args...);
    return out;
}

// "%-35S": left-aligned in 35 UTF-16 units.
std::string padded(const std::string& text, std::uint32_t columns)
{
    // A name of 12 units gets 23 spaces to fill 35 columns. A longer name is kept whole and pushes
    // the rest of the line right.
    const std::uint32_t length = fd::text::utf16Length(text);
    return length >= columns ? text : text + std::string(columns - length, ' ');
}

// The index printed is the position in this list, so numbering starts at 0 for each stack.
void appendFrames(std::string& out, const CrashReportStackFrames& frames, const CrashReport& report, bool lp64)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
        out += CrashReportTextFormatter::formatStackFrame(*frames[i], static_cast<long>(i), report, lp64);
}

void appendExceptionText(std::string& out, const CrashReport& report, bool lp64)
{
    const auto& exception = *report.exceptionInfo();
    out += "*** Terminating app due to uncaught exception '" + exception.exceptionName() + "', reason: '" +
           exception.exceptionReason() + "'";
    out += "\n\n";
    out += "详细错误信息:\n ( \n";
    const auto& frames = exception.stackFrames();
    if (!frames || frames->empty())
        return;
    appendFrames(out, *frames, report, lp64);
    out += ") \n";
    out += "\n";
}

void appendSignalText(std::string& out, const CrashReport& report, bool lp64)
{
    const auto& signal = *report.signalInfo();
    out += "*** Terminating app due to signal '" + signal.name() + "', code: '" + signal.code() + "', address: " +
           format("0x%llx", static_cast<unsigned long long>(signal.address())) + "\n\n";
    out += "详细错误信息:\n ( \n";
    appendFrames(out, report.crashedThreadFrames(), report, lp64);
    if (const std::uint32_t omitted = report.crashedThreadOmittedFrames())
        out += format("... %u outer frames cut\n", omitted);
    out += ") \n\n";
    // Only the images the frames name: the record must stay small enough for
    // several to wait for an upload.
    out += "Binary Images:\n";
    // Plain pointers are enough here, because the report's own image list keeps the objects alive.
    std::vector<const CrashReportBinaryImageInfo*> named;
    for (const auto& frame : report.crashedThreadFrames()) {
        const auto image = report.imageForAddress(frame->instructionPointer());
        if (image && std::find(named.begin(), named.end(), image.get()) == named.end())
            named.push_back(image.get());
    }
    // Going over the report's images, not over the frames, lists them in file order and prints an
    // image once even if many frames lie in it.
    for (const auto& image : report.images()) {
        if (std::find(named.begin(), named.end(), image.get()) == named.end())
            continue;
        // The second address is the first one past the image: base 0x1000 and size 0x200 print as
        // 0x1000 - 0x1200.
        out += format("0x%llx - 0x%llx ", static_cast<unsigned long long>(image->imageBaseAddress()),
                      static_cast<unsigned long long>(image->imageBaseAddress() + image->imageSize()));
        out += lastPathComponent(image->imageName()) + " " + image->imageUUID().value_or("") + "\n";
    }
}

} // namespace

CrashReportTextFormatter::CrashReportTextFormatter(int textFormat, unsigned stringEncoding)
    : textFormat_(textFormat), stringEncoding_(stringEncoding)
{
}

std::string CrashReportTextFormatter::stringValueForCrashReport(const CrashReport& report, int)
{
    const bool lp64 = isLp64(report);
    std::string out = "Hi \n";
    out += "使用app时发生了崩溃, 详细错误信息如下:\n";
    // The exception wins when the report has both; the signal and the image list are then not
    // printed.
    if (report.hasExceptionInfo())
        appendExceptionText(out, report, lp64);
    else
        appendSignalText(out, report, lp64);
    return out;
}

std::string CrashReportTextFormatter::formatStackFrame(const CrashReportStackFrameInfo& frame, long frameIndex,
                                                       const CrashReport& report, bool lp64)
{
    const std::uint64_t pc = frame.instructionPointer();
    const auto image = report.imageForAddress(pc);
    const std::string imageName = image ? lastPathComponent(image->imageName()) : "???";
    std::string symbol;
    if (const auto& info = frame.symbolInfo()) {
        std::string name = info->symbolName();
        // Reports made here (operating system 3) carry ELF names, which have no prefix.
        const int os = report.systemInfo()->operatingSystem();
        if (os == 0 || os == 1 || os == 2) {
            // Removes one underscore only: "_main" becomes "main" and "__Z3foov" becomes
            // "_Z3foov". A name that is just "_" is kept, so the result is never empty through
            // this step.
            if (name.size() > 1 && name[0] == '_')
                name.erase(0, 1);
        } else if (os != kOperatingSystemHere) {
            fd::logWarning("Symbol prefix rules are unknown for this OS!");
        }
        symbol = name + format(" + %lld", static_cast<long long>(pc - info->startAddress()));
    } else {
        // With base 0x4000 and address 0x4010 the text is "0x4000 + 16". Without an image both
        // parts are 0, giving "0x0 + 0".
        const std::uint64_t base = image ? image->imageBaseAddress() : 0;
        symbol = format("0x%llx + %lld", static_cast<unsigned long long>(base), static_cast<long long>(image ? pc - base : 0));
    }
    // The star takes the digit count from the argument list, so address 0x4010 prints as
    // 0x00004010 in a 32-bit report and with 16 digits otherwise.
    return format("%-4ld", frameIndex) + padded(imageName, 35) +
           format(" 0x%0*llx ", lp64 ? 16 : 8, static_cast<unsigned long long>(pc)) + symbol + "\n";
}

fd::ErrorOr<std::string> CrashReportTextFormatter::formatReport(const CrashReport& report) const
{
    std::string text = stringValueForCrashReport(report, textFormat_);
    if (stringEncoding_ != kCrashReportASCIIStringEncoding)
        return text;
    std::string ascii;
    // The index advances by whole characters, not bytes. The two bytes C3 A9 of one accented
    // letter give a single "?", and a three-byte Chinese character gives one as well.
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ascii.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        // One "?" per character: skip the continuation bytes.
        ascii.push_back('?');
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return ascii;
}

} // namespace tov
