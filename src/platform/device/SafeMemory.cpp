// Own-memory reads through the kernel, which checks the addresses for us.
#include "device/SafeMemory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace tov::device {

int safeRead(std::uintptr_t address, void* destination, std::size_t length)
{
    if (length == 0)
        return 0;
    if (address + length < address)
        return EFAULT;
    const int saved = errno;
    iovec local{destination, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    // getpid() is a system call here, so a forked child reads its own memory.
    const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    int result = 0;
    if (n < 0)
        result = errno;
    else if (static_cast<std::size_t>(n) != length)
        result = EFAULT;
    errno = saved;
    return result;
}

bool isReadable(std::uintptr_t address, std::size_t length)
{
    // One byte per page is enough: access is granted page by page.
    constexpr std::uintptr_t kPage = 4096;
    if (length == 0)
        return true;
    if (address + length < address)
        return false;
    unsigned char byte;
    const std::uintptr_t last = address + length - 1;
    for (std::uintptr_t p = address; p <= last; p = (p & ~(kPage - 1)) + kPage) {
        if (safeRead(p, &byte, 1) != 0)
            return false;
        if ((p & ~(kPage - 1)) + kPage < p)
            break;
    }
    return safeRead(last, &byte, 1) == 0;
}

} // namespace tov::device
