// Stack walking for crash reports (x86-64): the first frame is the context
// itself; every later one comes from the frame-pointer chain (saved rbp,
// return address), read with safe reads. Async-signal-safe.
#pragma once

#include "device/ThreadContexts.h"

#include <cstdint>

namespace tov {

enum plframe_error : int {
    PLFRAME_ESUCCESS = 0,
    PLFRAME_EUNKNOWN = 1,
    // No more frames: the chain ended with a saved frame pointer of 0.
    PLFRAME_ENOFRAME = 2,
    PLFRAME_EBADFRAME = 3,
    PLFRAME_ENOTSUP = 4,
    PLFRAME_EINVAL = 5,
    PLFRAME_INTERNAL = 6,
    PLFRAME_EBADREG = 7,
};

// The register that holds the program counter.
inline constexpr int kPlframeRegPc = device::kRegRip;

struct plframe_cursor {
    bool init_frame;
    // The context walked: a signal's, or `thread_context` below.
    const device::CpuContext* context;
    // The current frame record: saved frame pointer and return address; zero
    // before the first step from the context.
    struct {
        std::uint64_t fp;
        std::uint64_t pc;
    } frame;
    device::CpuContext thread_context;
};

plframe_error plframe_cursor_context_init(plframe_cursor* cursor, const device::CpuContext* context);
// Copies the registers captured for another thread (device::captureThreadContexts);
// 6 with a diagnostic when that thread gave none.
plframe_error plframe_cursor_thread_init(plframe_cursor* cursor, int tid);
plframe_error plframe_cursor_step(plframe_cursor* cursor);
plframe_error plframe_cursor_get_reg(plframe_cursor* cursor, int reg, std::uint64_t* value);
// The register's name; an unknown number writes a diagnostic and aborts.
const char* plframe_get_regname(int reg);
const char* plframe_error_string(plframe_error error);

} // namespace tov
