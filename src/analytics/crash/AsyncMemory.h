// Crash-time reads of the own process's memory: a safe copy of memory that
// may not be mapped, a bounded string comparison, and memory objects.
//
// A memory object is a checked window over the own address space: its pages
// were found readable when it was made, local and target addresses are the
// same (slide 0), and nothing is mapped or copied. Async-signal-safe.
// Hence no page-remap workaround (crashlog_async_mobject_remap_pages_workaround)
// and no VM read or deallocation calls: there is nothing to remap or free.
#pragma once

#include "analytics/crash/CrashErrors.h"

#include <cstddef>
#include <cstdint>

namespace tov {

// 0 on success, else an errno value (EFAULT for unmapped memory); never faults.
int crashlog_async_read_addr(std::uint64_t source, void* destination, std::size_t length);

// 0 when the first n bytes agree or both strings end together, else the
// difference of the first differing bytes.
int crashlog_async_strncmp(const char* a, const char* b, std::size_t n);

struct crashlog_async_mobject {
    // Local address of the first requested byte.
    std::uintptr_t address;
    // Target address of the first requested byte (the same here).
    std::uint64_t target_address;
    // The requested length, cut to what was found readable.
    std::size_t length;
    // Target minus local address: always 0 here.
    std::int64_t vm_slide;
    // Page-aligned start of the checked window, 0 when there is none.
    std::uintptr_t vm_address;
    // Whole pages checked.
    std::size_t vm_length;
};

// Checks the pages of the range. With `require_full` every page must be
// readable (else 3); without, the window ends before the first unreadable
// page, and a range whose first page is unreadable fails with 3 and the
// diagnostic "No mappable pages found at 0x%llx".
crashlog_error crashlog_async_mobject_init(crashlog_async_mobject* mobj, std::uint64_t address,
                                           std::uint64_t length, bool require_full);
// A local pointer for the target range; null when any byte lies outside the
// usable range or the sum overflows.
void* crashlog_async_mobject_remap_address(const crashlog_async_mobject* mobj, std::uint64_t address,
                                           std::size_t length);
// Whether the whole local range lies in the usable range, without overflow.
bool crashlog_async_mobject_contains_local(const crashlog_async_mobject* mobj, const void* pointer,
                                           std::size_t length);
void crashlog_async_mobject_free(crashlog_async_mobject* mobj);

} // namespace tov
