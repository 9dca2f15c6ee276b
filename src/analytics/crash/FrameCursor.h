// Stack walking for crash reports (x86-64): the first frame is the context
// itself; every later one comes from the call-frame information the images
// carry (the unwinder's local walk), and where a frame has none, from the
// frame-pointer chain (saved rbp, return address) read with safe reads.
// A walk ends at the first return address outside every loaded image's code
// ("Corrupted frame"), never listing what else lies on the stack.
// Async-signal-safe once plframe_prepare() has run.
#pragma once

#include "device/ThreadContexts.h"

#include <cstdint>

namespace tov {

enum plframe_error : int {
    PLFRAME_ESUCCESS = 0,
    PLFRAME_EUNKNOWN = 1,
    // No more frames: the outermost frame was reached, or the chain ended
    // with a saved frame pointer of 0.
    PLFRAME_ENOFRAME = 2,
    PLFRAME_EBADFRAME = 3,
    PLFRAME_ENOTSUP = 4,
    PLFRAME_EINVAL = 5,
    PLFRAME_INTERNAL = 6,
    PLFRAME_EBADREG = 7,
};

// The register that holds the program counter.
inline constexpr int kPlframeRegPc = device::kRegRip;

// Room for the unwinder's context and cursor, kept opaque here.
inline constexpr std::size_t kPlframeUnwinderStorage = 4096;

struct plframe_cursor {
    bool init_frame;
    // The context walked: a signal's, or `thread_context` below.
    const device::CpuContext* context;
    // The current frame after the first: its pc, stack pointer and frame
    // pointer; zero before the first step from the context.
    struct {
        std::uint64_t fp;
        std::uint64_t pc;
        std::uint64_t sp;
    } frame;
    // Whether the unwinder's cursor below stands on the current frame.
    bool unwinding;
    device::CpuContext thread_context;
    alignas(16) unsigned char unwinder[kPlframeUnwinderStorage];
};

// Loads what the unwinder needs ahead of time, so that nothing is loaded or
// allocated at crash time. Not async-signal-safe; later calls do nothing.
void plframe_prepare();
plframe_error plframe_cursor_context_init(plframe_cursor* cursor, const device::CpuContext* context);
// Copies the registers captured for another thread (device::captureThreadContexts);
// 6 with a diagnostic when that thread gave none.
plframe_error plframe_cursor_thread_init(plframe_cursor* cursor, int tid);
plframe_error plframe_cursor_step(plframe_cursor* cursor);
// A thread seen only in its system call comes without its frame pointer.
// Code built with frame pointers needs it to find its caller: the nearest
// frame record at or above `sp` (a saved frame pointer a little higher up,
// then a return address into a loaded image's code) stands in for it; 0
// when none lies within 16 KiB.
std::uint64_t nearestFrameRecord(std::uint64_t sp);
plframe_error plframe_cursor_get_reg(plframe_cursor* cursor, int reg, std::uint64_t* value);
// The register's name; an unknown number writes a diagnostic and aborts.
const char* plframe_get_regname(int reg);
const char* plframe_error_string(plframe_error error);

} // namespace tov
