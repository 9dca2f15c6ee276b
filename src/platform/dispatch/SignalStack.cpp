// Internal: per-thread alternate signal stacks.
#include "dispatch/SignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tov::dispatch::detail {

namespace {

// A page below the stack stays inaccessible, so a handler that overruns it faults.
constexpr std::size_t kGuard = 4096;

} // namespace

SignalStack::SignalStack()
{
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;
    void* memory = ::mmap(nullptr, kSize + kGuard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    ::mprotect(memory, kGuard, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + kGuard;
    stack.ss_size = kSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kSize + kGuard);
        return;
    }
    memory_ = memory;
}

SignalStack::~SignalStack()
{
    if (!memory_)
        return;
    stack_t current{};
    // Someone else may have put another stack in place meanwhile: leave theirs.
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(memory_) + kGuard) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    ::munmap(memory_, kSize + kGuard);
}

void ensureThreadSignalStack()
{
    thread_local SignalStack stack;
}

} // namespace tov::dispatch::detail
