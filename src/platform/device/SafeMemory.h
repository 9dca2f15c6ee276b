// Reads of the process's own memory that may not be mapped: a bad address
// comes back as an error number, never as a fault. Async-signal-safe (one
// process_vm_readv system call on the own process, no allocation).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::device {

// Copies `length` bytes at `address` into `destination`. 0 on success, else
// an errno value (EFAULT when any byte of the range is unreadable; nothing
// useful is in `destination` then).
int safeRead(std::uintptr_t address, void* destination, std::size_t length);

// Whether every byte of the range can be read now.
bool isReadable(std::uintptr_t address, std::size_t length);

} // namespace tov::device
