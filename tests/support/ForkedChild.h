// For tests whose forked child (no exec) saves files: the saver starts a
// thread in the child, which ThreadSanitizer cannot follow and ends the child
// for. The address-sanitizer build runs them.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define TOV_SKIP_IF_FORKED_CHILD_CANNOT_START_THREADS()                                                                \
    GTEST_SKIP() << "a forked child that starts threads is not supported under ThreadSanitizer"
#else
#define TOV_SKIP_IF_FORKED_CHILD_CANNOT_START_THREADS() static_cast<void>(0)
#endif
