// A crash report file decoded: the header checked, the message unpacked by
// protobuf-c, and the parts the analytics client reads turned into immutable
// model objects. A report is complete or not made at all.
#pragma once

#include "analytics/crash/CrashReportInfo.h"
#include "foundation/Error.h"
#include "foundation/Object.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tov {

class CrashReport : public fd::Object {
public:
    // Errors are of the crash reporter's domain, code 2, with the decoding
    // failure's text as description.
    static fd::ErrorOr<fd::Ref<CrashReport>> initWithData(std::string_view data);

    CrashReport();
    ~CrashReport() override;

    const fd::Ref<CrashReportSystemInfo>& systemInfo() const { return systemInfo_; }
    const fd::Ref<CrashReportSignalInfo>& signalInfo() const { return signalInfo_; }
    const std::vector<fd::Ref<CrashReportBinaryImageInfo>>& images() const { return images_; }
    bool hasExceptionInfo() const { return exceptionInfo_ != nullptr; }
    const fd::Ref<CrashReportExceptionInfo>& exceptionInfo() const { return exceptionInfo_; }
    const std::optional<std::array<std::uint8_t, 16>>& uuidRef() const { return uuid_; }
    // The frames of the thread marked crashed, in file order (empty when no
    // thread is marked or its frames do not decode into model objects).
    const CrashReportStackFrames& crashedThreadFrames() const { return crashedThreadFrames_; }
    // Outer frames of that thread the writer cut to keep within the size limit.
    std::uint32_t crashedThreadOmittedFrames() const { return crashedThreadOmittedFrames_; }

    // The first image whose range holds the address, or nullptr.
    fd::Ref<CrashReportBinaryImageInfo> imageForAddress(std::uint64_t address) const;

private:
    struct Decoded;

    fd::ErrorOr<void> decodeCrashData(std::string_view data);
    fd::ErrorOr<void> extract();

    std::unique_ptr<Decoded> decoded_;
    fd::Ref<CrashReportSystemInfo> systemInfo_;
    fd::Ref<CrashReportSignalInfo> signalInfo_;
    std::vector<fd::Ref<CrashReportBinaryImageInfo>> images_;
    fd::Ref<CrashReportExceptionInfo> exceptionInfo_;
    std::optional<std::array<std::uint8_t, 16>> uuid_;
    CrashReportStackFrames crashedThreadFrames_;
    std::uint32_t crashedThreadOmittedFrames_ = 0;
};

} // namespace tov
