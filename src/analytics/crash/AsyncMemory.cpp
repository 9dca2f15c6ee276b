// Safe reads and checked memory windows.
#include "analytics/crash/AsyncMemory.h"

#include "analytics/crash/Diagnostics.h"
#include "device/SafeMemory.h"

#include <cerrno>

namespace tov {

namespace {

// Finds out which parts of the process's own memory can be read at crash time. Init probes a range
// page by page through safeRead and records the readable part; the remap and contains checks then
// only do bounds arithmetic against that record, so a window has to be initialised before either
// is asked.
constexpr std::uint64_t kPageSize = 4096;

} // namespace

int crashlog_async_read_addr(std::uint64_t source, void* destination, std::size_t length)
{
    return device::safeRead(static_cast<std::uintptr_t>(source), destination, length);
}

int crashlog_async_strncmp(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
    return 0;
}

crashlog_error crashlog_async_mobject_init(crashlog_async_mobject* mobj, std::uint64_t address,
                                           std::uint64_t length, bool require_full)
{
    *mobj = {};
    // Rounds down to the page: address 0x12345 gives start 0x12000 and offset 0x345.
    const std::uint64_t start = address & ~(kPageSize - 1);
    const std::uint64_t offset = address - start;
    // Keeps the rounding sum below from wrapping round to a small value.
    if (length > UINT64_MAX - offset - kPageSize)
        return CRASHLOG_EINVAL;
    const std::uint64_t wanted = (offset + length + kPageSize - 1) & ~(kPageSize - 1);
    std::uint64_t covered = 0;
    unsigned char byte;
    // One byte per page is enough, since readability is set for whole pages; the probe stops at
    // the first unreadable one.
    while (covered < wanted && device::safeRead(static_cast<std::uintptr_t>(start + covered), &byte, 1) == 0)
        covered += kPageSize;
    if (covered == 0) {
        CRASHLOG_DIAG("No mappable pages found at 0x%llx", static_cast<unsigned long long>(address));
        return CRASHLOG_ENOTMAPPED;
    }
    if (covered < wanted && require_full)
        return CRASHLOG_ENOTMAPPED;
    mobj->vm_address = static_cast<std::uintptr_t>(start);
    mobj->vm_length = static_cast<std::size_t>(covered);
    mobj->address = static_cast<std::uintptr_t>(address);
    mobj->target_address = address;
    // The offset is under one page and covered is at least one, so the difference cannot wrap.
    // With offset 0x345, length 0x1000 and one readable page, 0xCBB bytes remain.
    mobj->length = static_cast<std::size_t>(length < covered - offset ? length : covered - offset);
    mobj->vm_slide = 0;
    return CRASHLOG_ESUCCESS;
}

void* crashlog_async_mobject_remap_address(const crashlog_async_mobject* mobj, std::uint64_t address,
                                           std::size_t length)
{
    if (address < mobj->target_address || address + length < address)
        return nullptr;
    const std::uint64_t offset = address - mobj->target_address;
    // Subtracting from the usable length avoids a sum that could overflow: with 0xCBB usable,
    // offset 0xCB0 admits 0xB bytes and refuses 0xC.
    if (offset > mobj->length || length > mobj->length - offset)
        return nullptr;
    return reinterpret_cast<void*>(mobj->address + offset);
}

bool crashlog_async_mobject_contains_local(const crashlog_async_mobject* mobj, const void* pointer,
                                           std::size_t length)
{
    const auto p = reinterpret_cast<std::uintptr_t>(pointer);
    if (p < mobj->address || p + length < p)
        return false;
    const std::uintptr_t offset = p - mobj->address;
    return offset <= mobj->length && length <= mobj->length - offset;
}

void crashlog_async_mobject_free(crashlog_async_mobject* mobj)
{
    // Nothing was mapped: the window only forgets its range.
    *mobj = {};
}

} // namespace tov
