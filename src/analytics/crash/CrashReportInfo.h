// The immutable parts of a decoded crash report: system, processor, image,
// signal, exception, stack frame and symbol information.
#pragma once

#include "foundation/Date.h"
#include "foundation/Object.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tov {

// Holds the parts of a decoded report as values that are set once by a constructor and then only
// read through const accessors, so one object can be shared by several references without changing
// under any of them. The parts nest: an image refers to its processor, a frame to its symbol, and
// an exception holds a list of frames. What a report leaves out shows as nullopt, a null reference
// or, for a symbol's end address, 0. Readers have to test for these before use.
class CrashReportSystemInfo : public fd::Object {
public:
    CrashReportSystemInfo(int operatingSystem, std::string operatingSystemVersion,
                          std::optional<std::string> operatingSystemBuild, int architecture,
                          std::optional<fd::Date> timestamp);
    // Without a build.
    CrashReportSystemInfo(int operatingSystem, std::string operatingSystemVersion, int architecture,
                          std::optional<fd::Date> timestamp);

    // Values of crashlog.CrashReport.SystemInfo.OperatingSystem.
    int operatingSystem() const { return operatingSystem_; }
    const std::string& operatingSystemVersion() const { return operatingSystemVersion_; }
    // Nullopt when the report names no build, which differs from a build with empty text.
    const std::optional<std::string>& operatingSystemBuild() const { return operatingSystemBuild_; }
    // Values of crashlog.Architecture.
    int architecture() const { return architecture_; }
    // Nullopt when the report's timestamp field is 0.
    const std::optional<fd::Date>& timestamp() const { return timestamp_; }

private:
    int operatingSystem_;
    std::string operatingSystemVersion_;
    std::optional<std::string> operatingSystemBuild_;
    int architecture_;
    std::optional<fd::Date> timestamp_;
};

// Type and subtype are bare numbers whose meaning depends on typeEncoding. Test the encoding
// first, as the formatter does: it looks at the type only when the encoding is 1.
class CrashReportProcessorInfo : public fd::Object {
public:
    CrashReportProcessorInfo(int typeEncoding, std::uint64_t type, std::uint64_t subtype);

    // 0 unknown, 1 the numbering of reports' code types.
    int typeEncoding() const { return typeEncoding_; }
    std::uint64_t type() const { return type_; }
    std::uint64_t subtype() const { return subtype_; }

private:
    int typeEncoding_;
    std::uint64_t type_;
    std::uint64_t subtype_;
};

// One image of the crashed process. It covers the addresses from its base up to, but not
// including, base plus size, and CrashReport::imageForAddress searches by that range.
class CrashReportBinaryImageInfo : public fd::Object {
public:
    // A non-empty uuid sets hasImageUUID and its lowercase hexadecimal text.
    CrashReportBinaryImageInfo(fd::Ref<CrashReportProcessorInfo> codeType, std::uint64_t baseAddress,
                               std::uint64_t size, std::string name,
                               std::optional<std::vector<std::uint8_t>> uuid);

    // Null when the report gives no code type for the image.
    const fd::Ref<CrashReportProcessorInfo>& codeType() const { return codeType_; }
    std::uint64_t imageBaseAddress() const { return imageBaseAddress_; }
    std::uint64_t imageSize() const { return imageSize_; }
    // The name as the report has it, which may be a full path; the formatter cuts it to the last
    // component for display.
    const std::string& imageName() const { return imageName_; }
    bool hasImageUUID() const { return imageUUID_.has_value(); }
    // Two digits for each byte with no separators, so a uuid of 16 bytes reads as 32 characters.
    const std::optional<std::string>& imageUUID() const { return imageUUID_; }

private:
    fd::Ref<CrashReportProcessorInfo> codeType_;
    std::uint64_t imageBaseAddress_;
    std::uint64_t imageSize_;
    std::string imageName_;
    std::optional<std::string> imageUUID_;
};

// The signal that ended the process. Name and code are text taken from the report, not signal
// numbers, so they can be printed without a lookup table.
class CrashReportSignalInfo : public fd::Object {
public:
    CrashReportSignalInfo(std::string name, std::string code, std::uint64_t address);

    const std::string& name() const { return name_; }
    const std::string& code() const { return code_; }
    // The crash callback stores 0 here for a signal that carries no fault address, so 0 does not
    // have to mean an access to address 0.
    std::uint64_t address() const { return address_; }

private:
    std::string name_;
    std::string code_;
    std::uint64_t address_;
};

// A symbol found for a frame. The start address is the base for the offset in a frame line: an
// instruction pointer of 0x1050 and a start of 0x1000 print as "+ 80".
class CrashReportSymbolInfo : public fd::Object {
public:
    CrashReportSymbolInfo(std::string symbolName, std::uint64_t startAddress, std::uint64_t endAddress);

    const std::string& symbolName() const { return symbolName_; }
    std::uint64_t startAddress() const { return startAddress_; }
    // 0 when the report has none.
    std::uint64_t endAddress() const { return endAddress_; }

private:
    std::string symbolName_;
    std::uint64_t startAddress_;
    std::uint64_t endAddress_;
};

// One stack frame. Its image is not stored; readers look it up from the instruction pointer
// through CrashReport::imageForAddress.
class CrashReportStackFrameInfo : public fd::Object {
public:
    CrashReportStackFrameInfo(std::uint64_t instructionPointer, fd::Ref<CrashReportSymbolInfo> symbolInfo);

    std::uint64_t instructionPointer() const { return instructionPointer_; }
    // Null when the report has no symbol for the frame, so test it before use.
    const fd::Ref<CrashReportSymbolInfo>& symbolInfo() const { return symbolInfo_; }

private:
    std::uint64_t instructionPointer_;
    fd::Ref<CrashReportSymbolInfo> symbolInfo_;
};

using CrashReportStackFrames = std::vector<fd::Ref<CrashReportStackFrameInfo>>;

// The uncaught exception behind a crash. When a report has one, the formatter prints it in place
// of the signal.
class CrashReportExceptionInfo : public fd::Object {
public:
    // Leaving out stackFrames means the report had none for this exception.
    CrashReportExceptionInfo(std::string exceptionName, std::string exceptionReason,
                             std::optional<CrashReportStackFrames> stackFrames = std::nullopt);

    const std::string& exceptionName() const { return exceptionName_; }
    // May be empty: the decoder demands that the field is present, not that it has text.
    const std::string& exceptionReason() const { return exceptionReason_; }
    // Absent when the report has no frames for the exception.
    const std::optional<CrashReportStackFrames>& stackFrames() const { return stackFrames_; }

private:
    std::string exceptionName_;
    std::string exceptionReason_;
    std::optional<CrashReportStackFrames> stackFrames_;
};

} // namespace tov
