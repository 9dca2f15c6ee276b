// Decoding of the report file into model objects.
#include "analytics/crash/CrashReport.h"

#include "analytics/crash/CrashErrors.h"
#include "analytics/crash/CrashLogWriter.h"
#include "foundation/Text.h"

#include "crashlog.pb-c.h"

#include <cstring>

namespace tov {

// Turns the bytes of a report file into a CrashReport. The eight header bytes are checked,
// protobuf-c unpacks the rest, and the extract helpers copy the message part by part into model
// objects. A helper that finds a required field absent returns an error, which TOV_TRY passes up
// to initWithData; only the crashed thread's frames may fail without failing the report.
// decodeCrashData has to succeed before extract runs, because extract reads the message it stores.
// This struct owns that message and frees it together with the report.
struct CrashReport::Decoded {
    Crashlog__CrashReport* message = nullptr;
    ~Decoded()
    {
        if (message)
            protobuf_c_message_free_unpacked(&message->base, nullptr);
    }
};

namespace {

using Report = Crashlog__CrashReport;
using Frame = Crashlog__CrashReport__Thread__StackFrame;

fd::Error invalid(std::string_view text)
{
    return crashReporterError(CrashReporterErrorCrashReportInvalid, text);
}

// Null becomes an empty string. The bytes go through repairUtf8 because protobuf-c does not check
// that a string field holds valid UTF-8.
std::string text(const char* utf8)
{
    return fd::text::repairUtf8(utf8 ? utf8 : "");
}

fd::ErrorOr<fd::Ref<CrashReportSymbolInfo>> extractSymbol(const Crashlog__CrashReport__Symbol* symbol)
{
    if (!symbol)
        return invalid("Crash report is missing symbol information");
    // The end address is optional in the message, and 0 stands for its absence in the model
    // object.
    return fd::make<CrashReportSymbolInfo>(text(symbol->name), symbol->start_address,
                                           symbol->has_end_address ? symbol->end_address : 0);
}

fd::ErrorOr<fd::Ref<CrashReportStackFrameInfo>> extractFrame(const Frame* frame)
{
    if (!frame)
        return invalid("Crash report is missing stack frame information");
    fd::Ref<CrashReportSymbolInfo> symbol;
    // A frame without a symbol is valid: the reference stays null, and the text formatter then
    // prints the image base and an offset instead of a name.
    if (frame->symbol) {
        auto extracted = TOV_TRY(extractSymbol(frame->symbol));
        symbol = std::move(extracted);
    }
    return fd::make<CrashReportStackFrameInfo>(frame->pc, std::move(symbol));
}

// One frame that cannot be extracted fails the whole list, so a caller never gets a stack with a
// gap in it.
fd::ErrorOr<CrashReportStackFrames> extractFrames(Frame* const* frames, std::size_t count)
{
    CrashReportStackFrames out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto frame = TOV_TRY(extractFrame(frames[i]));
        out.push_back(std::move(frame));
    }
    return out;
}

fd::ErrorOr<fd::Ref<CrashReportSystemInfo>> extractSystemInfo(const Crashlog__CrashReport__SystemInfo* info)
{
    if (!info)
        return invalid("Crash report is missing System Information section");
    // The OS version is required, while a missing build below just stays nullopt.
    if (!info->os_version)
        return invalid("Crash report is missing System Information OS version field");
    std::optional<std::string> build;
    if (info->os_build)
        build = text(info->os_build);
    std::optional<fd::Date> timestamp;
    // A timestamp of 0 counts as not set, so such a report has no date at all rather than one at
    // second 0.
    if (info->timestamp != 0)
        timestamp = fd::Date::fromSeconds(static_cast<double>(info->timestamp));
    return fd::make<CrashReportSystemInfo>(static_cast<int>(info->operating_system), text(info->os_version),
                                           std::move(build), static_cast<int>(info->architecture), timestamp);
}

fd::ErrorOr<fd::Ref<CrashReportProcessorInfo>> extractProcessor(const Crashlog__CrashReport__Processor* processor)
{
    if (!processor)
        return invalid("Crash report is missing processor info section");
    return fd::make<CrashReportProcessorInfo>(static_cast<int>(processor->encoding), processor->type,
                                              processor->subtype);
}

fd::ErrorOr<std::vector<fd::Ref<CrashReportBinaryImageInfo>>> extractImages(const Report* report)
{
    // At least one image is required, since addresses can only be matched to a module through this
    // list.
    if (report->n_binary_images == 0)
        return invalid("Crash report is missing binary image information");
    std::vector<fd::Ref<CrashReportBinaryImageInfo>> out;
    out.reserve(report->n_binary_images);
    for (std::size_t i = 0; i < report->n_binary_images; ++i) {
        const Crashlog__CrashReport__BinaryImage* image = report->binary_images[i];
        if (!image->name)
            return crashReporterError(CrashReporterErrorCrashReportInvalid, "Missing image name in image record");
        std::optional<std::vector<std::uint8_t>> uuid;
        // A uuid that is present but has no bytes is treated like a missing one, so hasImageUUID()
        // is false for that image.
        if (image->has_uuid && image->uuid.len != 0)
            uuid.emplace(image->uuid.data, image->uuid.data + image->uuid.len);
        fd::Ref<CrashReportProcessorInfo> codeType;
        // The code type may be missing. The reference is then null, and readers such as isLp64 in
        // the formatter have to test it.
        if (image->code_type) {
            auto processor = TOV_TRY(extractProcessor(image->code_type));
            codeType = std::move(processor);
        }
        out.push_back(fd::make<CrashReportBinaryImageInfo>(std::move(codeType), image->base_address, image->size,
                                                           text(image->name), std::move(uuid)));
    }
    return out;
}

fd::ErrorOr<fd::Ref<CrashReportExceptionInfo>> extractException(const Crashlog__CrashReport__Exception* exception)
{
    if (!exception)
        return invalid("Crash report is missing Exception Information section");
    if (!exception->name)
        return invalid("Crash report is missing exception name field");
    if (!exception->reason)
        return invalid("Crash report is missing exception reason field");
    // Without frames the constructor's default argument applies and stackFrames() is nullopt,
    // which keeps "no frames in the report" apart from an empty list.
    if (exception->n_frames == 0)
        return fd::make<CrashReportExceptionInfo>(text(exception->name), text(exception->reason));
    auto frames = TOV_TRY(extractFrames(exception->frames, exception->n_frames));
    return fd::make<CrashReportExceptionInfo>(text(exception->name), text(exception->reason), std::move(frames));
}

// Name and code are both required text. extract() calls this for every report, so a report with an
// exception needs its signal section too.
fd::ErrorOr<fd::Ref<CrashReportSignalInfo>> extractSignal(const Crashlog__CrashReport__Signal* signal)
{
    if (!signal)
        return invalid("Crash report is missing Signal Information section");
    if (!signal->name)
        return invalid("Crash report is missing signal name field");
    if (!signal->code)
        return invalid("Crash report is missing signal code field");
    return fd::make<CrashReportSignalInfo>(text(signal->name), text(signal->code), signal->address);
}

} // namespace

// Constructor and destructor are defined here, not in the header, because unique_ptr needs the
// complete Decoded type to destroy it and the header only declares that type.
CrashReport::CrashReport() = default;
CrashReport::~CrashReport() = default;

fd::ErrorOr<fd::Ref<CrashReport>> CrashReport::initWithData(std::string_view data)
{
    auto report = fd::make<CrashReport>();
    TOV_TRY(report->decodeCrashData(data));
    TOV_TRY(report->extract());
    return report;
}

fd::ErrorOr<void> CrashReport::decodeCrashData(std::string_view data)
{
    // Eight bytes or fewer hold a header at most and no message. The check also keeps the read of
    // data[7] and the size() - 8 below in range: a file of 9 bytes passes 1 byte on to the
    // unpacker.
    if (data.size() <= 8)
        return invalid("Could not decode truncated crash log");
    if (std::memcmp(data.data(), kCrashlogMagic, kCrashlogMagicLength) != 0)
        return invalid("Could not decode invalid crash log header");
    // The cast to an unsigned byte keeps values above 127 positive, so a version byte of 0xFF is
    // reported as 255 and not as -1.
    const auto version = static_cast<std::uint8_t>(data[7]);
    if (version != kCrashlogVersion)
        return invalid("Could not decode unsupported crash report version: " + std::to_string(version));
    decoded_ = std::make_unique<Decoded>();
    // The null allocator selects protobuf-c's default one, and ~Decoded passes null as well so
    // that both sides match. Malformed input gives a null message, which is tested next.
    decoded_->message = crashlog__crash_report__unpack(nullptr, data.size() - 8,
                                                       reinterpret_cast<const std::uint8_t*>(data.data() + 8));
    if (!decoded_->message)
        return invalid("An unknown error occured decoding the crash report");
    return {};
}

// System information, signal and images must be there or the report fails; uuid, exception and
// crashed thread are optional. Each member is set only after its part was extracted.
fd::ErrorOr<void> CrashReport::extract()
{
    const Report* report = decoded_->message;
    if (report->report_info && report->report_info->has_uuid) {
        // The length has to be checked before the memcpy, which always reads 16 bytes from the
        // message.
        if (report->report_info->uuid.len != 16)
            return invalid("Report UUID value is not a standard 16 bytes");
        std::array<std::uint8_t, 16> uuid;
        std::memcpy(uuid.data(), report->report_info->uuid.data, uuid.size());
        uuid_ = uuid;
    }
    auto system = TOV_TRY(extractSystemInfo(report->system_info));
    systemInfo_ = std::move(system);
    auto signal = TOV_TRY(extractSignal(report->signal));
    signalInfo_ = std::move(signal);
    auto images = TOV_TRY(extractImages(report));
    images_ = std::move(images);
    if (report->exception) {
        auto exception = TOV_TRY(extractException(report->exception));
        exceptionInfo_ = std::move(exception);
    }
    for (std::size_t i = 0; i < report->n_threads; ++i) {
        const Crashlog__CrashReport__Thread* thread = report->threads[i];
        // Only the first thread marked crashed is used; the break below ends the search there.
        if (!thread->crashed)
            continue;
        // An error here is dropped on purpose of the flow: the frame list stays empty, and the
        // report is still made with everything else.
        if (auto frames = extractFrames(thread->frames, thread->n_frames))
            crashedThreadFrames_ = std::move(*frames);
        crashedThreadOmittedFrames_ = thread->has_omitted_frames ? thread->omitted_frames : 0;
        break;
    }
    return {};
}

// The range is half-open, and subtracting the base instead of adding the size avoids overflow near
// the top of the address space. With base 0x1000 and size 0x200, 0x11ff is inside and 0x1200 is
// not. The order of the tests matters, as the subtraction would wrap for an address below the
// base.
fd::Ref<CrashReportBinaryImageInfo> CrashReport::imageForAddress(std::uint64_t address) const
{
    for (const auto& image : images_) {
        if (image->imageBaseAddress() <= address && address - image->imageBaseAddress() < image->imageSize())
            return image;
    }
    return nullptr;
}

} // namespace tov
