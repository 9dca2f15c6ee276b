// Internal: the alternate signal stack that every thread of the layer
// carries, so that a handler for a fault can still run when the thread's own
// stack has overflowed. A thread that already has one (a sanitizer's, say)
// keeps it.
#pragma once

#include <cstddef>

namespace tov::dispatch::detail {

class SignalStack {
public:
    static constexpr std::size_t kSize = 64 * 1024;

    // Installs a stack on the calling thread when it has none.
    SignalStack();
    // Takes it off again (before the thread ends) and frees it.
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* memory_ = nullptr;
};

// For threads other code starts and ours only runs on (a library's audio
// thread): a stack for the rest of the calling thread's life, made once.
void ensureThreadSignalStack();

} // namespace tov::dispatch::detail
