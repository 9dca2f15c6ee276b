// Crash report model values.
#include "analytics/crash/CrashReportInfo.h"

namespace tov {

// Stores the values the decoder hands over. The constructors take strings, lists and references by
// value and move them into the members, so a caller that moves its arguments in pays for no copy.
// Only the image constructor does real work: it turns the uuid bytes into text once, and the
// accessor just returns the result. Nothing is validated here, so required fields have to be
// checked before construction, as the extract helpers do.
CrashReportSystemInfo::CrashReportSystemInfo(int operatingSystem, std::string operatingSystemVersion,
                                             std::optional<std::string> operatingSystemBuild, int architecture,
                                             std::optional<fd::Date> timestamp)
    : operatingSystem_(operatingSystem), operatingSystemVersion_(std::move(operatingSystemVersion)),
      operatingSystemBuild_(std::move(operatingSystemBuild)), architecture_(architecture), timestamp_(timestamp)
{
}

// Delegates with nullopt for the build, so both forms share one initialisation and
// operatingSystemBuild() is absent rather than empty.
CrashReportSystemInfo::CrashReportSystemInfo(int operatingSystem, std::string operatingSystemVersion, int architecture,
                                             std::optional<fd::Date> timestamp)
    : CrashReportSystemInfo(operatingSystem, std::move(operatingSystemVersion), std::nullopt, architecture, timestamp)
{
}

CrashReportProcessorInfo::CrashReportProcessorInfo(int typeEncoding, std::uint64_t type, std::uint64_t subtype)
    : typeEncoding_(typeEncoding), type_(type), subtype_(subtype)
{
}

CrashReportBinaryImageInfo::CrashReportBinaryImageInfo(fd::Ref<CrashReportProcessorInfo> codeType,
                                                       std::uint64_t baseAddress, std::uint64_t size,
                                                       std::string name,
                                                       std::optional<std::vector<std::uint8_t>> uuid)
    : codeType_(std::move(codeType)), imageBaseAddress_(baseAddress), imageSize_(size), imageName_(std::move(name))
{
    // Without a uuid imageUUID_ stays nullopt, and hasImageUUID() is derived from exactly that.
    if (!uuid)
        return;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits, so 16 bytes need 32 characters and the string does not grow
    // inside the loop.
    text.reserve(uuid->size() * 2);
    for (std::uint8_t byte : *uuid) {
        // High half first, then low half: 0xA7 gives index 10, which is 'a', then index 7, which
        // is '7', together "a7".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    imageUUID_ = std::move(text);
}

CrashReportSignalInfo::CrashReportSignalInfo(std::string name, std::string code, std::uint64_t address)
    : name_(std::move(name)), code_(std::move(code)), address_(address)
{
}

CrashReportSymbolInfo::CrashReportSymbolInfo(std::string symbolName, std::uint64_t startAddress,
                                             std::uint64_t endAddress)
    : symbolName_(std::move(symbolName)), startAddress_(startAddress), endAddress_(endAddress)
{
}

// symbolInfo may be null, for a frame whose symbol the report does not name.
CrashReportStackFrameInfo::CrashReportStackFrameInfo(std::uint64_t instructionPointer,
                                                     fd::Ref<CrashReportSymbolInfo> symbolInfo)
    : instructionPointer_(instructionPointer), symbolInfo_(std::move(symbolInfo))
{
}

// stackFrames is kept as given, so nullopt and an empty list remain different values to a reader.
CrashReportExceptionInfo::CrashReportExceptionInfo(std::string exceptionName, std::string exceptionReason,
                                                   std::optional<CrashReportStackFrames> stackFrames)
    : exceptionName_(std::move(exceptionName)), exceptionReason_(std::move(exceptionReason)),
      stackFrames_(std::move(stackFrames))
{
}

} // namespace tov
