// The crash report, field by field.
#include "analytics/crash/CrashLogWriter.h"

#include "analytics/crash/AsyncFile.h"
#include "analytics/crash/Diagnostics.h"
#include "analytics/crash/FieldEncoder.h"
#include "analytics/crash/FrameCursor.h"
#include "analytics/crash/ImageList.h"
#include "analytics/crash/SymbolLookup.h"
#include "device/Device.h"
#include "device/ProcessFacts.h"
#include "device/SystemFacts.h"
#include "security/Random.h"

#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tov {

namespace {

// Threads listed at most; more get no entry.
constexpr int kMaxThreads = 1024;
// How long other threads get to hand over their registers.
constexpr int kCaptureTimeoutMs = 250;

// Field numbers of the report's top-level message, each written through embedTopLevel. kThreads
// and kBinaryImages repeat, one field per thread and per image; the others appear at most once.
// The numbers do not set the order in the file: the signal (6) goes out before the threads (3).
enum ReportField : std::uint32_t {
    kSystemInfo = 1,
    kApplicationInfo = 2,
    kThreads = 3,
    kBinaryImages = 4,
    kException = 5,
    kSignal = 6,
    kProcessInfo = 7,
    kMachineInfo = 8,
    kReportInfo = 9,
};

// Gives a heap copy that crashlog_log_writer_free releases. It may be null when memory runs out,
// which the write tolerates: optional fields are tested first and packString turns null into empty
// text. Set-up only, since it allocates.
char* copyText(const std::string& text)
{
    return ::strdup(text.c_str());
}

// Writes a message field whose body `body(file)` produces: the body is sized
// by a dry run first. Answers the field's encoded size.
template <class Body> std::size_t embed(crashlog_async_file* file, std::uint32_t field, Body&& body)
{
    // The length stands before the body, so it must be known before the first body byte goes out.
    // This works only if `body` gives the same size with and without a file. With a null file
    // nothing is written and just the size comes back, which lets embedded messages nest within an
    // outer dry run.
    const auto size = static_cast<std::uint32_t>(body(nullptr));
    const std::size_t key = crashlog_writer_pack(file, field, CRASHLOG_TYPE_MESSAGE, &size);
    if (file)
        body(file);
    return key + size;
}

// A top-level field, left out whole when it would pass the file's limit.
template <class Body> bool embedTopLevel(crashlog_async_file* file, std::uint32_t field, Body&& body)
{
    // Size and key are both worked out without the file, so the decision falls before the first
    // byte is written. With a key of 3 bytes and a body of 300, 303 bytes must be free; at 302 the
    // field is dropped and false returned, leaving no half-written message behind.
    const auto size = static_cast<std::uint32_t>(body(nullptr));
    const std::size_t key = crashlog_writer_pack(nullptr, field, CRASHLOG_TYPE_MESSAGE, &size);
    if (key + size > crashlog_async_file_space(file))
        return false;
    crashlog_writer_pack(file, field, CRASHLOG_TYPE_MESSAGE, &size);
    body(file);
    return true;
}

std::size_t packString(crashlog_async_file* file, std::uint32_t field, const char* text)
{
    return crashlog_writer_pack(file, field, CRASHLOG_TYPE_STRING, text ? text : "");
}

std::size_t packU64(crashlog_async_file* file, std::uint32_t field, std::uint64_t value)
{
    return crashlog_writer_pack(file, field, CRASHLOG_TYPE_UINT64, &value);
}

std::size_t packU32(crashlog_async_file* file, std::uint32_t field, std::uint32_t value)
{
    return crashlog_writer_pack(file, field, CRASHLOG_TYPE_UINT32, &value);
}

std::size_t packEnum(crashlog_async_file* file, std::uint32_t field, std::uint32_t value)
{
    return crashlog_writer_pack(file, field, CRASHLOG_TYPE_ENUM, &value);
}

std::size_t packBool(crashlog_async_file* file, std::uint32_t field, bool value)
{
    return crashlog_writer_pack(file, field, CRASHLOG_TYPE_BOOL, &value);
}

// Gives only the body; the callers wrap it in embed under their own field number, for the machine
// as well as for each image.
std::size_t packProcessor(crashlog_async_file* file, std::uint64_t type, std::uint64_t subtype)
{
    // Encoding 1: type and subtype in the numbering reports use.
    std::size_t n = packEnum(file, 1, 1);
    n += packU64(file, 2, type);
    n += packU64(file, 3, subtype);
    return n;
}

// What symbol lookups need, borrowed from crashlog_log_writer_write for the length of one report.
// One cache serves all threads, which matters because the dry runs repeat lookups: a frame of an
// uncrashed thread is looked up once while the thread is sized, once while the frame is sized and
// twice while it is written.
struct Walk {
    crashlog_nasync_image_list* images;
    crashlog_symbol_lookup_cache* cache;
};

// Carries the file into the lookup's callback and the byte count back out, as the callback returns
// nothing. A null file makes it a sizing run.
struct SymbolSink {
    crashlog_async_file* file;
    std::size_t size;
};

// Callback of crashlog_async_find_symbol: packs the body of the symbol message. The first line
// assigns the size instead of adding to it, so the sink holds the bytes of one symbol.
void writeSymbol(std::uint64_t address, const char* name, void* context)
{
    auto* sink = static_cast<SymbolSink*>(context);
    sink->size = packString(sink->file, 1, name);
    sink->size += packU64(sink->file, 2, address);
}

// A StackFrame body: the pc and, when an image and a symbol hold it, the
// symbol. Frames after the first stand on return addresses, which may lie
// past the end of the calling function: their symbol is that of the byte before.
std::size_t writeFrame(crashlog_async_file* file, std::uint64_t pc, bool returnAddress, const Walk& walk)
{
    std::size_t size = packU64(file, 3, pc);
    // Only the lookup address moves; the pc in the report stays as it was. If a function covers
    // 0x1000 to 0x10ff and ends in a call, the return address 0x1100 already belongs to its
    // neighbour, while 0x10ff still finds the caller. The test for 0 keeps the subtraction from
    // wrapping to the highest address.
    const std::uint64_t lookup = returnAddress && pc > 0 ? pc - 1 : pc;
    // The mark stays set until the last use of `image`, which points into the list. The function
    // has no return between setting and clearing it; a new early exit must clear it too.
    crashlog_nasync_image_list_mark_reading(walk.images, true);
    if (const crashlog_async_image* image = crashlog_nasync_image_list_find_address(walk.images, lookup)) {
        SymbolSink sizing{nullptr, 0};
        // Without a symbol the frame carries just its pc. With one, this first call only measures,
        // because the length must precede the symbol's bytes; the second call writes them.
        if (crashlog_async_find_symbol(image, walk.cache, lookup, writeSymbol, &sizing) == CRASHLOG_ESUCCESS) {
            const auto symbolSize = static_cast<std::uint32_t>(sizing.size);
            size += crashlog_writer_pack(file, 6, CRASHLOG_TYPE_MESSAGE, &symbolSize);
            if (file) {
                SymbolSink writing{file, 0};
                if (crashlog_async_find_symbol(image, walk.cache, lookup, writeSymbol, &writing) != CRASHLOG_ESUCCESS)
                    CRASHLOG_DIAG("Fetching the symbol unexpectedly failed during the second call");
            }
            size += symbolSize;
        }
    }
    crashlog_nasync_image_list_mark_reading(walk.images, false);
    return size;
}

std::size_t writeFrameField(crashlog_async_file* file, std::uint32_t field, std::uint64_t pc, bool returnAddress,
                            const Walk& walk)
{
    return embed(file, field, [&](crashlog_async_file* f) { return writeFrame(f, pc, returnAddress, walk); });
}

// A given context is walked directly; without one the cursor starts from the thread id. The
// calling thread therefore needs a context, while other threads go by their id.
plframe_error initCursor(plframe_cursor* cursor, int tid, const device::CpuContext* context)
{
    return context ? plframe_cursor_context_init(cursor, context) : plframe_cursor_thread_init(cursor, tid);
}

// Packs the registers of the thread's innermost frame, one message of name and value per register.
// If the cursor cannot start or take its first step, nothing is packed and the size is 0.
// Diagnostics appear only when a file is given, so the dry runs do not repeat them.
std::size_t writeRegisters(crashlog_async_file* file, int tid, const device::CpuContext* context)
{
    std::size_t size = 0;
    plframe_cursor cursor;
    plframe_error error = initCursor(&cursor, tid, context);
    if (error != PLFRAME_ESUCCESS) {
        if (file)
            CRASHLOG_DIAG("Failed to initialize frame cursor for crashed thread: %s", plframe_error_string(error));
        return size;
    }
    // A fresh cursor stands before the first frame, so one step is needed before registers can be
    // read; walkFrames steps first for the same reason.
    if ((error = plframe_cursor_step(&cursor)) != PLFRAME_ESUCCESS) {
        if (file)
            CRASHLOG_DIAG("Could not fetch crashed thread frame: %s", plframe_error_string(error));
        return size;
    }
    for (int reg = 0; reg < device::kCpuRegisterCount; ++reg) {
        std::uint64_t value = 0;
        error = plframe_cursor_get_reg(&cursor, reg, &value);
        if (error != PLFRAME_ESUCCESS) {
            if (file)
                CRASHLOG_DIAG("Could not fetch register %i value: %s", reg, plframe_error_string(error));
            // An unreadable register is still listed, with value 0, so the number of entries is
            // the same in every run that gets this far.
            value = 0;
        }
        const char* name = plframe_get_regname(reg);
        size += embed(file, 4, [&](crashlog_async_file* f) { return packString(f, 1, name) + packU64(f, 2, value); });
    }
    return size;
}

// What a thread's walk gives: its frames (at most kCrashlogMaxFrames) and
// the bytes of their fields.
struct WalkPlan {
    // Only the first `frames` entries of frameBytes are set; the rest stay uninitialized and must
    // not be read.
    std::uint32_t frames = 0;
    std::uint32_t frameBytes[kCrashlogMaxFrames];
};

// Walks a thread, handing each frame's pc to `visit(index, pc)`; false from
// it stops the walk. Answers whether the cursor could start.
template <class Visit> bool walkFrames(int tid, const device::CpuContext* context, bool report, Visit&& visit)
{
    plframe_cursor cursor;
    plframe_error error = initCursor(&cursor, tid, context);
    if (error != PLFRAME_ESUCCESS) {
        if (report)
            CRASHLOG_DIAG("An error occured initializing the frame cursor: %s", plframe_error_string(error));
        return false;
    }
    std::uint32_t frames = 0;
    // The limit is tested before the step, so `visit` gets indexes 0 to 511 at most.
    // writeCrashedThread relies on that when it uses the index for its frameBytes array.
    while (frames < kCrashlogMaxFrames && (error = plframe_cursor_step(&cursor)) == PLFRAME_ESUCCESS) {
        std::uint64_t pc = 0;
        error = plframe_cursor_get_reg(&cursor, kPlframeRegPc, &pc);
        if (error != PLFRAME_ESUCCESS) {
            if (report)
                CRASHLOG_DIAG("Could not retrieve frame PC register: %s", plframe_error_string(error));
            break;
        }
        // A stop asked for by `visit` is not an early end worth a diagnostic, so it returns past
        // the message below.
        if (!visit(frames, pc))
            return true;
        ++frames;
    }
    // Running out of frames is the normal end of a walk. Frames already visited stay valid after
    // other errors, so the answer is still true.
    if (error != PLFRAME_ENOFRAME && report)
        CRASHLOG_DIAG("Terminated stack walking early: %s", plframe_error_string(error));
    return true;
}

// A Thread body with the first `keep` frames of the walk and, when frames
// were left out, their count.
std::size_t writeThread(crashlog_async_file* file, std::uint32_t number, int tid, bool crashed,
                        const device::CpuContext* context, const Walk& walk, std::uint32_t keep = kCrashlogMaxFrames,
                        std::uint32_t omitted = 0)
{
    // The body must come out the same size in each run with the same arguments, since
    // embedTopLevel writes the length from the dry run. Thus the thread is walked anew each time,
    // from the same context or thread id.
    std::size_t size = packU32(file, 1, number);
    size += packBool(file, 3, crashed);
    const bool started = walkFrames(tid, context, file != nullptr, [&](std::uint32_t index, std::uint64_t pc) {
        // With `keep` at 0 the walk stops at the first frame, which gives the size of a thread
        // without frames; writeCrashedThread uses this to measure the fixed part.
        if (index >= keep)
            return false;
        size += writeFrameField(file, 2, pc, index > 0, walk);
        return true;
    });
    // If the cursor cannot start, the thread still appears with its number and crashed flag, but
    // without frames or registers.
    if (!started)
        return size;
    if (omitted > 0)
        size += packU32(file, 5, omitted);
    if (crashed)
        size += writeRegisters(file, tid, context);
    return size;
}

// Writes the crashed thread so that it always fits: when the whole walk
// would pass the limit (less `reserve`, kept for what must follow), the outer
// frames are cut and counted.
void writeCrashedThread(crashlog_async_file* file, std::uint32_t number, int tid,
                        const device::CpuContext* context, const Walk& walk, std::uint64_t reserve)
{
    // Nothing more goes out after a failed write.
    if (crashlog_async_file_space(file) == 0)
        return;
    // Two passes: the first walk only records what each frame field would cost, then the cut is
    // chosen, and embedTopLevel walks again to write. The costs include each frame's key and
    // symbol, so they can be summed directly.
    WalkPlan plan;
    walkFrames(tid, context, false, [&](std::uint32_t index, std::uint64_t pc) {
        plan.frameBytes[index] = static_cast<std::uint32_t>(
            embed(nullptr, 2, [&](crashlog_async_file* f) { return writeFrame(f, pc, index > 0, walk); }));
        plan.frames = index + 1;
        return true;
    });
    // The thread without frames, with room for the count and the field's key.
    const std::size_t bare = writeThread(nullptr, number, tid, true, context, walk, 0, plan.frames) + 16;
    // The space for the thread is what is left after the reserve, but at least half the room. With
    // 10000 bytes of room, a reserve of 3000 leaves 7000 and a reserve of 6000 leaves 5000. The
    // subtraction happens only when room exceeds twice the reserve, so it cannot wrap.
    const std::uint64_t room = crashlog_async_file_space(file);
    // The reserve gives way to the thread's first frames, never the other way round.
    const std::uint64_t space = room > reserve * 2 ? room - reserve : room / 2;
    // Frames are taken from the innermost outward until one no longer fits. With bare at 400,
    // frames of 100 bytes each and 650 bytes of space, the sum goes 500, 600, and the third frame
    // would make 700, so two are kept. Registers are already counted in bare and are never traded
    // for frames.
    std::uint32_t keep = 0;
    for (std::uint64_t used = bare; keep < plan.frames && used + plan.frameBytes[keep] <= space; ++keep)
        used += plan.frameBytes[keep];
    const std::uint32_t omitted = plan.frames - keep;
    if (omitted > 0)
        CRASHLOG_DIAG("The crashed thread's outer %u frames were cut to fit the report", omitted);
    embedTopLevel(file, kThreads, [&](crashlog_async_file* f) {
        return writeThread(f, number, tid, true, context, walk, keep, omitted);
    });
}

std::size_t writeImage(crashlog_async_file* file, const crashlog_async_image* image)
{
    std::size_t size = packU64(file, 2, image->size);
    size += packU64(file, 1, image->header_addr);
    size += packString(file, 3, image->name);
    // An image without a UUID gets no field 4 rather than an empty one.
    if (image->uuid_len > 0) {
        const crashlog_bytes uuid{image->uuid_len, image->uuid};
        size += crashlog_writer_pack(file, 4, CRASHLOG_TYPE_BYTES, &uuid);
    }
    size += embed(file, 5, [&](crashlog_async_file* f) { return packProcessor(f, image->cpu_type, image->cpu_subtype); });
    return size;
}

std::size_t writeSignal(crashlog_async_file* file, const crashlog_signal_info* signal)
{
    char nameBuffer[10];
    char codeBuffer[10];
    const char* name = signal_name_for_number(signal->signo);
    // A signal missing from the table is reported by its number, so 99 would become "#99"; the
    // code below falls back the same way. The buffers belong to this function and are used before
    // it returns.
    if (!name) {
        if (file)
            CRASHLOG_DIAG("Warning -- unhandled signal number (signo=%d). This is a bug.", signal->signo);
        crashlog_async_format(nameBuffer, sizeof nameBuffer, "#%d", signal->signo);
        name = nameBuffer;
    }
    const char* code = signal_code_name(signal->signo, signal->code);
    if (!code) {
        if (file)
            CRASHLOG_DIAG("Warning -- unhandled signal sicode (signo=%d, code=%d). This is a bug.", signal->signo,
                          signal->code);
        crashlog_async_format(codeBuffer, sizeof codeBuffer, "#%d", signal->code);
        code = codeBuffer;
    }
    std::size_t size = packString(file, 1, name);
    size += packString(file, 2, code);
    size += packU64(file, 3, signal->address);
    return size;
}

// Every address in the stored call stack is a return address, the first included, so all are
// looked up one byte back, unlike a walked thread, whose first frame is looked up at its exact pc.
std::size_t writeException(crashlog_async_file* file, const crashlog_log_writer* writer, const Walk& walk)
{
    const auto& exception = writer->uncaught_exception;
    std::size_t size = packString(file, 1, exception.name);
    size += packString(file, 2, exception.reason);
    // set_exception stores the call stack at full length; the limit applies here. When its
    // allocation failed the count is 0 and the null array is not touched.
    const std::uint32_t count =
        exception.callstack_count < kCrashlogMaxFrames ? exception.callstack_count : kCrashlogMaxFrames;
    for (std::uint32_t i = 0; i < count; ++i)
        size += writeFrameField(file, 3, exception.callstack[i], true, walk);
    return size;
}

std::size_t writeSystemInfo(crashlog_async_file* file, const crashlog_log_writer* writer, std::int64_t timestamp)
{
    std::size_t size = packEnum(file, 1, kCrashlogOperatingSystem);
    // The version is packed even when null, as empty text, while the build below is left out when
    // it is null.
    size += packString(file, 2, writer->os_version);
    if (writer->os_build)
        size += packString(file, 5, writer->os_build);
    size += packEnum(file, 3, kCrashlogArchitecture);
    size += crashlog_writer_pack(file, 4, CRASHLOG_TYPE_INT64, &timestamp);
    return size;
}

std::size_t writeMachineInfo(crashlog_async_file* file, const crashlog_log_writer* writer)
{
    std::size_t size = 0;
    if (writer->model)
        size += packString(file, 1, writer->model);
    size += embed(file, 2, [&](crashlog_async_file* f) {
        return packProcessor(f, static_cast<std::uint64_t>(writer->cpu_type),
                             static_cast<std::uint64_t>(writer->cpu_subtype));
    });
    size += packU32(file, 3, writer->processor_count);
    size += packU32(file, 4, writer->logical_processor_count);
    return size;
}

// Names and the path that set-up could not get are left out, while both process ids and the native
// flag are packed each time.
std::size_t writeProcessInfo(crashlog_async_file* file, const crashlog_log_writer* writer)
{
    std::size_t size = 0;
    if (writer->process_name)
        size += packString(file, 1, writer->process_name);
    size += packU32(file, 2, writer->process_id);
    if (writer->process_path)
        size += packString(file, 3, writer->process_path);
    if (writer->parent_process_name)
        size += packString(file, 4, writer->parent_process_name);
    size += packU32(file, 5, writer->parent_process_id);
    size += packBool(file, 6, writer->native);
    return size;
}

std::size_t writeReportInfo(crashlog_async_file* file, const crashlog_log_writer* writer)
{
    std::size_t size = packBool(file, 1, writer->user_requested);
    const crashlog_bytes uuid{sizeof writer->uuid, writer->uuid};
    size += crashlog_writer_pack(file, 2, CRASHLOG_TYPE_BYTES, &uuid);
    return size;
}

std::size_t writeApplicationInfo(crashlog_async_file* file, const crashlog_log_writer* writer)
{
    return packString(file, 1, writer->application_identifier) + packString(file, 2, writer->application_version);
}

// A full memory barrier (a sequentially consistent read-modify-write), so a
// signal handler on any thread sees what was stored before it.
void fullBarrier()
{
    static std::atomic<int> barrier{0};
    barrier.fetch_add(0, std::memory_order_seq_cst);
}

// The pointer holds until the next call on the same thread, so it suits a single diagnostic
// argument. It may allocate and is used only during set-up, not on the write path.
const char* describe(const fd::Error& error)
{
    static thread_local std::string text;
    text = error.localizedDescription();
    return text.c_str();
}

} // namespace

int crashlog_log_writer_init(crashlog_log_writer* writer, const std::string& identifier, const std::string& version,
                             bool user_requested)
{
    // Clearing first makes each fact that cannot be gathered below read as null or 0, which the
    // write then skips or packs as such; no failure ends the set-up. The clear also drops old
    // string pointers, so a filled writer must go through crashlog_log_writer_free before it is
    // set up again.
    std::memset(writer, 0, sizeof *writer);
    writer->user_requested = user_requested;
    if (!sec::randomBytes(std::span<std::uint8_t>(writer->uuid, sizeof writer->uuid)))
        CRASHLOG_DIAG("Could not create the report UUID");
    // A version 4 UUID.
    writer->uuid[6] = static_cast<std::uint8_t>((writer->uuid[6] & 0x0f) | 0x40);
    // Byte 6 gets 4 as its high half and byte 8 gets binary 10 as its top two bits; the other bits
    // stay. So 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
    writer->uuid[8] = static_cast<std::uint8_t>((writer->uuid[8] & 0x3f) | 0x80);
    writer->application_identifier = copyText(identifier);
    writer->application_version = copyText(version);

    writer->process_id = static_cast<std::uint32_t>(::getpid());
    if (auto name = device::processName(::getpid()))
        writer->process_name = copyText(*name);
    else
        CRASHLOG_DIAG("Could not retreive process name: %s", describe(name.error()));
    if (auto path = device::executablePath())
        writer->process_path = copyText(*path);
    writer->parent_process_id = static_cast<std::uint32_t>(::getppid());
    if (auto name = device::processName(::getppid()))
        writer->parent_process_name = copyText(*name);
    else
        CRASHLOG_DIAG("Could not retreive parent process name: %s", describe(name.error()));

    const device::KernelFacts kernel = device::kernelFacts();
    if (!kernel.machine.empty())
        writer->model = copyText(kernel.machine);
    else
        CRASHLOG_DIAG("Could not retrive hw.model: %s", "uname failed");
    writer->cpu_type = static_cast<std::int64_t>(kCrashlogCpuTypeX86_64);
    writer->cpu_subtype = static_cast<std::int64_t>(kCrashlogCpuSubtypeX86_64All);
    if (auto cores = device::physicalProcessorCount())
        writer->processor_count = *cores;
    else
        CRASHLOG_DIAG("Could not retrive hw.physicalcpu_max: %s", describe(cores.error()));
    if (auto cpus = device::logicalProcessorCount())
        writer->logical_processor_count = *cpus;
    else
        CRASHLOG_DIAG("Could not retrive hw.logicalcpu_max: %s", describe(cpus.error()));
    writer->native = true;
    if (!kernel.version.empty())
        writer->os_build = copyText(kernel.version);
    else
        CRASHLOG_DIAG("Could not retrive kern.osversion: %s", "uname failed");
    writer->os_version = copyText(device::Device::systemVersion());
    fullBarrier();
    return 0;
}

void crashlog_log_writer_set_exception(crashlog_log_writer* writer, const std::string& name,
                                       const std::string& reason, std::span<const std::uintptr_t> callstack)
{
    auto& exception = writer->uncaught_exception;
    // The first exception wins. Replacing it would also lose the strings and the call stack that
    // the record owns.
    if (exception.has_exception)
        return;
    exception.name = copyText(name);
    exception.reason = copyText(reason);
    if (!callstack.empty()) {
        exception.callstack = static_cast<std::uint64_t*>(std::calloc(callstack.size(), sizeof(std::uint64_t)));
        // Without memory for the call stack the exception is still kept with its name and reason,
        // and the count stays 0.
        if (exception.callstack) {
            for (std::size_t i = 0; i < callstack.size(); ++i)
                exception.callstack[i] = callstack[i];
            exception.callstack_count = static_cast<std::uint32_t>(callstack.size());
        }
    }
    // Set after the other fields, because the write and the free test this flag before they touch
    // them.
    exception.has_exception = true;
    fullBarrier();
}

int crashlog_log_writer_write(crashlog_log_writer* writer, int crashed_tid, crashlog_nasync_image_list* images,
                              crashlog_async_file* file, const crashlog_signal_info* signal,
                              const device::CpuContext* crash_context)
{
    const int me = device::currentThreadId();
    int tids[kMaxThreads];
    int count = device::listThreads(tids, kMaxThreads);
    // Without a thread list the report goes on: the crashed thread is written from its id or
    // context, not from the list, and gets number 0.
    if (count < 0) {
        CRASHLOG_DIAG("Fetching thread list failed");
        count = 0;
    }
    // Comes before the first walk, since threads without a context passed in are walked from their
    // id alone. The wait is bounded, so a thread that does not answer cannot hold up the report.
    device::captureThreadContexts(tids, count, kCaptureTimeoutMs);

    crashlog_symbol_lookup_cache cache;
    crashlog_symbol_lookup_cache_init(&cache);
    const Walk walk{images, &cache};

    // Seven bytes of magic and one of version make the 8-byte header. It goes out directly, not as
    // a message field, and must precede them all.
    crashlog_async_file_write(file, kCrashlogMagic, kCrashlogMagicLength);
    crashlog_async_file_write(file, &kCrashlogVersion, 1);

    timespec now{};
    std::int64_t timestamp = 0;
    // When the clock cannot be read the report carries time 0 instead of being given up.
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0)
        timestamp = now.tv_sec;
    else
        CRASHLOG_DIAG("Failed to fetch timestamp: %s", crashlog_async_strerror(errno));

    embedTopLevel(file, kSystemInfo, [&](crashlog_async_file* f) { return writeSystemInfo(f, writer, timestamp); });
    embedTopLevel(file, kApplicationInfo, [&](crashlog_async_file* f) { return writeApplicationInfo(f, writer); });
    embedTopLevel(file, kSignal, [&](crashlog_async_file* f) { return writeSignal(f, signal); });
    if (writer->uncaught_exception.has_exception)
        embedTopLevel(file, kException, [&](crashlog_async_file* f) { return writeException(f, writer, walk); });
    // Threads are numbered in list order; the calling thread counts only
    // when it has a context to walk.
    auto eligible = [&](int tid) { return tid != me || crash_context != nullptr; };
    // Finds the number the last loop would give the crashed thread, as that thread is written
    // first. For the list 10, 11, 12 with 11 crashed, the result is 1 and the others later get 0
    // and 2. If the crashed thread is not listed, the count of all eligible threads comes out, a
    // number no other thread gets.
    std::uint32_t crashedNumber = 0;
    bool listed = false;
    for (int i = 0; i < count && !listed; ++i) {
        if (tids[i] == crashed_tid)
            listed = true;
        else if (eligible(tids[i]))
            ++crashedNumber;
    }
    // The context describes the calling thread alone; when another thread crashed it must not be
    // used for that one.
    const device::CpuContext* crashedContext = crashed_tid == me ? crash_context : nullptr;
    // Room kept for the report, machine and process facts and the images,
    // which a report cannot do without.
    std::uint64_t reserve = writeReportInfo(nullptr, writer) + writeMachineInfo(nullptr, writer) +
                            writeProcessInfo(nullptr, writer) + 64;
    // Adds up each image as it would be written, with 16 bytes for its key. This happens before
    // the crashed thread is written, because the sum decides how many of its frames are kept.
    crashlog_nasync_image_list_mark_reading(images, true);
    for (crashlog_async_image* image = crashlog_nasync_image_list_next_image(images, nullptr); image;
         image = crashlog_nasync_image_list_next_image(images, image))
        reserve += writeImage(nullptr, image) + 16;
    crashlog_nasync_image_list_mark_reading(images, false);
    // The calling thread without a context cannot be walked and gets no entry, in line with the
    // rule in `eligible`.
    if (crashed_tid != me || crash_context)
        writeCrashedThread(file, crashedNumber, crashed_tid, crashedContext, walk, reserve);
    embedTopLevel(file, kReportInfo, [&](crashlog_async_file* f) { return writeReportInfo(f, writer); });
    embedTopLevel(file, kMachineInfo, [&](crashlog_async_file* f) { return writeMachineInfo(f, writer); });
    embedTopLevel(file, kProcessInfo, [&](crashlog_async_file* f) { return writeProcessInfo(f, writer); });

    crashlog_nasync_image_list_mark_reading(images, true);
    // Each image is judged on its own: one that does not fit is skipped and the loop goes on, so a
    // smaller one later in the list may still get in.
    for (crashlog_async_image* image = crashlog_nasync_image_list_next_image(images, nullptr); image;
         image = crashlog_nasync_image_list_next_image(images, image))
        embedTopLevel(file, kBinaryImages, [&](crashlog_async_file* f) { return writeImage(f, image); });
    crashlog_nasync_image_list_mark_reading(images, false);

    std::uint32_t number = 0;
    for (int i = 0; i < count; ++i) {
        if (!eligible(tids[i]))
            continue;
        // The number advances before the crashed thread is skipped, which leaves its number unused
        // here and keeps it in step with crashedNumber. A thread dropped for lack of space uses up
        // its number too.
        const std::uint32_t current = number++;
        if (tids[i] == crashed_tid)
            continue;
        const device::CpuContext* context = tids[i] == me ? crash_context : nullptr;
        embedTopLevel(file, kThreads, [&](crashlog_async_file* f) {
            return writeThread(f, current, tids[i], false, context, walk);
        });
    }

    // Both are let go only after the last thread, since every walk and symbol lookup above may
    // depend on them.
    crashlog_symbol_lookup_cache_free(&cache);
    device::releaseThreadContexts();
    return 0;
}

int crashlog_log_writer_write_captured_context(crashlog_log_writer* writer, crashlog_nasync_image_list* images,
                                               crashlog_async_file* file, const crashlog_signal_info* signal,
                                               const device::CpuContext* context)
{
    // Naming the calling thread as the crashed one makes the write use `context`. With a null
    // context that thread would be missing from the report.
    return crashlog_log_writer_write(writer, device::currentThreadId(), images, file, signal, context);
}

// Must stay out of line: inlined, it would have no frame record of its own, and the words read
// below would belong to another function.
__attribute__((noinline)) int crashlog_log_writer_write_current_thread(crashlog_log_writer* writer,
                                                                       crashlog_nasync_image_list* images,
                                                                       crashlog_async_file* file,
                                                                       const crashlog_signal_info* signal)
{
    ucontext_t uc;
    ::getcontext(&uc);
    device::CpuContext context;
    device::cpuContextFromUcontext(&uc, context);
    // The caller as it was at the call: our frame record holds its frame
    // pointer and the return address into it.
    const auto* frame = static_cast<const std::uint64_t*>(__builtin_frame_address(0));
    // Steps the context back by one call. With the frame record at 0x7000, the caller's rbp is at
    // 0x7000 and the return address at 0x7008, and once both are popped rsp is 0x7010, which is
    // frame + 2. The walk thus starts in the caller instead of in this function.
    context.registers[device::kRegRbp] = frame[0];
    context.registers[device::kRegRip] = frame[1];
    context.registers[device::kRegRsp] = reinterpret_cast<std::uint64_t>(frame + 2);
    return crashlog_log_writer_write_captured_context(writer, images, file, signal, &context);
}

// There is nothing to close, as the writer keeps no file; its memory is released by
// crashlog_log_writer_free.
int crashlog_log_writer_close(crashlog_log_writer*)
{
    return 0;
}

void crashlog_log_writer_free(crashlog_log_writer* writer)
{
    // Strings that were never set are null, which free accepts. A new string field in the writer
    // has to be added to this list, or it leaks.
    for (char* text : {writer->os_version, writer->os_build, writer->model, writer->application_identifier,
                       writer->application_version, writer->process_name, writer->process_path,
                       writer->parent_process_name})
        std::free(text);
    if (writer->uncaught_exception.has_exception) {
        std::free(writer->uncaught_exception.name);
        std::free(writer->uncaught_exception.reason);
        std::free(writer->uncaught_exception.callstack);
    }
    // Leaves null pointers and no exception, so a second call frees nothing twice.
    std::memset(writer, 0, sizeof *writer);
}

} // namespace tov
