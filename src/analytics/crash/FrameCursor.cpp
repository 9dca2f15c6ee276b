// Frame-pointer walking.
#include "analytics/crash/FrameCursor.h"

#include "analytics/crash/AsyncMemory.h"
#include "analytics/crash/Diagnostics.h"

#include <cstdlib>

namespace tov {

plframe_error plframe_cursor_context_init(plframe_cursor* cursor, const device::CpuContext* context)
{
    cursor->init_frame = true;
    cursor->context = context;
    cursor->frame.fp = 0;
    cursor->frame.pc = 0;
    return PLFRAME_ESUCCESS;
}

plframe_error plframe_cursor_thread_init(plframe_cursor* cursor, int tid)
{
    if (!device::capturedThreadContext(tid, cursor->thread_context)) {
        CRASHLOG_DIAG("Fetch of thread state failed for thread %d", tid);
        return PLFRAME_INTERNAL;
    }
    return plframe_cursor_context_init(cursor, &cursor->thread_context);
}

plframe_error plframe_cursor_step(plframe_cursor* cursor)
{
    if (cursor->init_frame) {
        cursor->init_frame = false;
        return PLFRAME_ESUCCESS;
    }
    const std::uint64_t fp =
        cursor->frame.fp == 0 && cursor->frame.pc == 0 ? cursor->context->registers[device::kRegRbp] : cursor->frame.fp;
    std::uint64_t record[2];
    if (crashlog_async_read_addr(fp, record, sizeof record) != 0)
        return PLFRAME_EBADFRAME;
    if (record[0] == 0)
        return PLFRAME_ENOFRAME;
    // Stacks grow down: each caller's record lies higher. An equal one would loop.
    if (record[0] <= fp)
        return PLFRAME_EBADFRAME;
    cursor->frame.fp = record[0];
    cursor->frame.pc = record[1];
    return PLFRAME_ESUCCESS;
}

plframe_error plframe_cursor_get_reg(plframe_cursor* cursor, int reg, std::uint64_t* value)
{
    if (cursor->frame.fp == 0 && cursor->frame.pc == 0) {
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
