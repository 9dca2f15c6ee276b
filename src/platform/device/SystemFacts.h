// Facts of the machine the program runs on: kernel (uname), processors and
// memory (sysconf), file-system sizes (statvfs) and network interfaces
// (getifaddrs).
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tov::device {

struct KernelFacts {
    std::string systemName; // "Linux"
    std::string nodeName;
    std::string release;
    std::string version;
    std::string machine; // hardware identifier, e.g. "x86_64"
};

KernelFacts kernelFacts();
std::string hostName();
long processorCount();
std::uint64_t physicalMemory();
long pageSize();

struct FileSystemSize {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0; // available to this user
};
fd::ErrorOr<FileSystemSize> fileSystemSize(const std::filesystem::path& path);

enum class AddressFamily { IPv4, IPv6, Link };

struct InterfaceAddress {
    std::string name;
    AddressFamily family = AddressFamily::IPv4;
    // Numeric text for IPv4 and IPv6; empty for link entries.
    std::string address;
    std::string netmask;
    // The hardware (MAC) address of link entries.
    std::vector<std::uint8_t> hardwareAddress;
    bool up = false;
    bool loopback = false;
};

// Every address of every interface, in the order the kernel lists them.
fd::ErrorOr<std::vector<InterfaceAddress>> networkInterfaces();

} // namespace tov::device
