// Call-frame-information walking with a frame-pointer fallback.
#include "analytics/crash/FrameCursor.h"

#include "analytics/crash/AsyncMemory.h"
#include "analytics/crash/Diagnostics.h"
#include "device/LoadedImages.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <ucontext.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace tov {

namespace {

struct Unwinder {
    unw_context_t context;
    unw_cursor_t cursor;
};
static_assert(sizeof(Unwinder) <= kPlframeUnwinderStorage);
static_assert(alignof(Unwinder) <= 16);

Unwinder& unwinderOf(plframe_cursor* cursor)
{
    return *std::launder(reinterpret_cast<Unwinder*>(cursor->unwinder));
}

// Starts the unwinder at the given registers. A signal's context stands on
// the faulting instruction; later frames on return addresses.
bool startUnwinder(plframe_cursor* cursor, const device::CpuContext& registers, bool signalFrame)
{
    static constexpr int kOrder[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI, REG_RBP, REG_RSP,
                                     REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
                                     REG_RIP, REG_EFL};
    Unwinder& unwinder = unwinderOf(cursor);
    std::memset(&unwinder.context, 0, sizeof unwinder.context);
    for (int i = 0; i <= device::kRegRflags; ++i)
        unwinder.context.uc_mcontext.gregs[kOrder[i]] = static_cast<greg_t>(registers.registers[i]);
    cursor->unwinding = unw_init_local2(&unwinder.cursor, &unwinder.context, signalFrame ? UNW_INIT_SIGNAL_FRAME : 0) == 0;
    return cursor->unwinding;
}

// Whether the unwinder has call-frame information for its current frame.
bool unwinderKnowsFrame(plframe_cursor* cursor)
{
    unw_proc_info_t info;
    return cursor->unwinding && unw_get_proc_info(&unwinderOf(cursor).cursor, &info) == 0 && info.format != -1 &&
           info.unwind_info_size > 0;
}

plframe_error stepByFramePointer(plframe_cursor* cursor, std::uint64_t fp)
{
    std::uint64_t record[2];
    if (crashlog_async_read_addr(fp, record, sizeof record) != 0)
        return PLFRAME_EBADFRAME;
    if (record[0] == 0)
        return PLFRAME_ENOFRAME;
    // Stacks grow down: each caller's record lies higher. An equal one would loop.
    if (record[0] <= fp)
        return PLFRAME_EBADFRAME;
    // Not a frame record but what lies on a stack: an offset, a canary.
    if (!device::isLoadedCode(record[1]))
        return PLFRAME_EBADFRAME;
    cursor->frame.fp = record[0];
    cursor->frame.pc = record[1];
    cursor->frame.sp = fp + sizeof record;
    // The caller may have call-frame information again: go on with it there.
    device::CpuContext caller{};
    caller.registers[device::kRegRip] = cursor->frame.pc;
    caller.registers[device::kRegRsp] = cursor->frame.sp;
    caller.registers[device::kRegRbp] = cursor->frame.fp;
    startUnwinder(cursor, caller, false);
    return PLFRAME_ESUCCESS;
}

plframe_error stepByUnwinder(plframe_cursor* cursor)
{
    Unwinder& unwinder = unwinderOf(cursor);
    const int stepped = unw_step(&unwinder.cursor);
    if (stepped == 0)
        return PLFRAME_ENOFRAME;
    if (stepped < 0)
        return PLFRAME_EBADFRAME;
    unw_word_t pc = 0;
    unw_word_t sp = 0;
    unw_word_t fp = 0;
    if (unw_get_reg(&unwinder.cursor, UNW_REG_IP, &pc) != 0 || unw_get_reg(&unwinder.cursor, UNW_REG_SP, &sp) != 0)
        return PLFRAME_EBADFRAME;
    unw_get_reg(&unwinder.cursor, UNW_X86_64_RBP, &fp);
    if (pc == 0)
        return PLFRAME_ENOFRAME;
    // The same frame again would loop.
    if (pc == cursor->frame.pc && sp == cursor->frame.sp)
        return PLFRAME_EBADFRAME;
    // Registers restored from a partial context (a thread seen only in its
    // system call) can lead the unwinder to data; the frame pointer may still know.
    if (!device::isLoadedCode(pc))
        return PLFRAME_EBADFRAME;
    cursor->frame.pc = pc;
    cursor->frame.sp = sp;
    cursor->frame.fp = fp;
    return PLFRAME_ESUCCESS;
}

bool atContext(const plframe_cursor* cursor)
{
    return cursor->frame.fp == 0 && cursor->frame.pc == 0 && cursor->frame.sp == 0;
}

} // namespace

std::uint64_t nearestFrameRecord(std::uint64_t sp)
{
    constexpr std::uint64_t kScan = 16 * 1024;
    constexpr std::uint64_t kFrameSpan = 1024 * 1024;
    for (std::uint64_t at = sp; at < sp + kScan; at += sizeof(std::uint64_t)) {
        std::uint64_t record[2];
        if (crashlog_async_read_addr(at, record, sizeof record) != 0)
            return 0;
        const bool savedAbove = record[0] > at && record[0] - at < kFrameSpan;
        // A stack canary or a pointer into data can follow a stack address too.
        if (savedAbove && device::isLoadedCode(record[1]))
            return at;
    }
    return 0;
}

void plframe_prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // No cache: a global one takes a lock, a per-thread one allocates.
        unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
        // The first walk sets the unwinder up; do it here, not at crash time.
        unw_context_t context;
        unw_cursor_t cursor;
        unw_getcontext(&context);
        if (unw_init_local(&cursor, &context) == 0)
            while (unw_step(&cursor) > 0) {
            }
    });
}

plframe_error plframe_cursor_context_init(plframe_cursor* cursor, const device::CpuContext* context)
{
    cursor->init_frame = true;
    cursor->context = context;
    cursor->frame.fp = 0;
    cursor->frame.pc = 0;
    cursor->frame.sp = 0;
    startUnwinder(cursor, *context, true);
    return PLFRAME_ESUCCESS;
}

plframe_error plframe_cursor_thread_init(plframe_cursor* cursor, int tid)
{
    if (!device::capturedThreadContext(tid, cursor->thread_context)) {
        CRASHLOG_DIAG("Fetch of thread state failed for thread %d", tid);
        return PLFRAME_INTERNAL;
    }
    auto& registers = cursor->thread_context.registers;
    if (registers[device::kRegRbp] == 0 && registers[device::kRegRsp] != 0)
        registers[device::kRegRbp] = nearestFrameRecord(registers[device::kRegRsp]);
    return plframe_cursor_context_init(cursor, &cursor->thread_context);
}

plframe_error plframe_cursor_step(plframe_cursor* cursor)
{
    if (cursor->init_frame) {
        cursor->init_frame = false;
        return PLFRAME_ESUCCESS;
    }
    const std::uint64_t fp = atContext(cursor) ? cursor->context->registers[device::kRegRbp] : cursor->frame.fp;
    if (unwinderKnowsFrame(cursor)) {
        const plframe_error error = stepByUnwinder(cursor);
        if (error != PLFRAME_EBADFRAME)
            return error;
    }
    return stepByFramePointer(cursor, fp);
}

plframe_error plframe_cursor_get_reg(plframe_cursor* cursor, int reg, std::uint64_t* value)
{
    if (atContext(cursor)) {
        if (reg < 0 || reg >= device::kCpuRegisterCount)
            return PLFRAME_ENOTSUP;
        *value = cursor->context->registers[reg];
        return PLFRAME_ESUCCESS;
    }
    if (reg != kPlframeRegPc)
        return PLFRAME_ENOTSUP;
    *value = cursor->frame.pc;
    return PLFRAME_ESUCCESS;
}

const char* plframe_get_regname(int reg)
{
    const char* name = device::cpuRegisterName(reg);
    if (!name) {
        CRASHLOG_DIAG("Missing register name for register id: %d", reg);
        std::abort();
    }
    return name;
}

const char* plframe_error_string(plframe_error error)
{
    switch (error) {
    case PLFRAME_ESUCCESS: return "No error";
    case PLFRAME_EUNKNOWN: return "Unknown error";
    case PLFRAME_ENOFRAME: return "No frames are available";
    case PLFRAME_EBADFRAME: return "Corrupted frame";
    case PLFRAME_ENOTSUP: return "Operation not supported";
    case PLFRAME_EINVAL: return "Invalid argument";
    case PLFRAME_INTERNAL: return "Internal error";
    case PLFRAME_EBADREG: return "Invalid register";
    }
    return "Unhandled error code";
}

} // namespace tov
