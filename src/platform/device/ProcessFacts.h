// Facts of a running process that a crash report records, read from /proc
// and sysconf. Not async-signal-safe: read them ahead of time.
#pragma once

#include "foundation/Error.h"

#include <sys/types.h>

#include <string>

namespace tov::device {

// The kernel's command name of a process (/proc/PID/comm, at most 15 bytes).
fd::ErrorOr<std::string> processName(pid_t pid);
// The path of the running executable (/proc/self/exe).
fd::ErrorOr<std::string> executablePath();
// Physical processor cores known to the system (distinct core ids of
// /proc/cpuinfo), or the configured logical processors when the kernel does
// not tell cores apart.
fd::ErrorOr<unsigned> physicalProcessorCount();
// Logical processors the system is configured with, online or not.
fd::ErrorOr<unsigned> logicalProcessorCount();

} // namespace tov::device
