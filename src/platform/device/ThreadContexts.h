// Threads of the own process at crash time (x86-64 Linux): their ids, and the
// registers of threads other than the caller.
//
// Nothing is suspended. At crash time the caller sends each other thread a
// reserved real-time signal (kThreadContextSignal); that thread's handler
// copies its interrupted registers into a slot made at prepare time and goes
// on running. A thread that does not answer within the wait (it blocks the
// signal, say) but waits in a system call gets the stack pointer and program
// counter the kernel shows for it, its other registers 0; any other has none.
//
// Everything but prepareThreadContexts() is async-signal-safe: raw system
// calls, atomics and memory made ahead of time.
#pragma once

#include <cstdint>

namespace tov::device {

// Registers in the order reports carry them.
enum CpuRegister : int {
    kRegRax, kRegRbx, kRegRcx, kRegRdx, kRegRdi, kRegRsi, kRegRbp, kRegRsp,
    kRegR8, kRegR9, kRegR10, kRegR11, kRegR12, kRegR13, kRegR14, kRegR15,
    kRegRip, kRegRflags, kRegCs, kRegFs, kRegGs,
    kCpuRegisterCount
};

struct CpuContext {
    std::uint64_t registers[kCpuRegisterCount] = {};
};

// "rax", "rbx", ... "gs"; nullptr for a number outside the set.
const char* cpuRegisterName(int reg);
// The registers saved in a signal handler's ucontext_t.
void cpuContextFromUcontext(const void* ucontext, CpuContext& out);

// The kernel's id of the calling thread.
int currentThreadId();
// Reads /proc/self/task into `tids` (at most `capacity` ids, in the kernel's
// order); the number stored, or -1 with errno set when the folder cannot be read.
int listThreads(int* tids, int capacity);

// Makes room for the contexts of up to `slots` threads and installs the
// handler of kThreadContextSignal. Later calls do nothing. Not async-signal-safe.
bool prepareThreadContexts(int slots);
// Asks each listed thread (the caller is skipped) for its registers and waits
// up to `timeoutMs` for the answers. One capture at a time: a second caller
// waits for the first within the same bound and otherwise captures nothing.
// Answers the number of threads that answered.
int captureThreadContexts(const int* tids, int count, int timeoutMs);
// The registers captured for `tid` by the capture in progress.
bool capturedThreadContext(int tid, CpuContext& out);
// Ends the capture; late answers are dropped.
void releaseThreadContexts();

// The real-time signal reserved for the capture.
int threadContextSignal();

} // namespace tov::device
