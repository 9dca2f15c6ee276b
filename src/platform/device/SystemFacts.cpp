// uname, sysconf, statvfs and getifaddrs, turned into plain records.
#include "device/SystemFacts.h"

#include "foundation/FileUtil.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace tov::device {

namespace {

// Queries the kernel and the C library for facts about the machine and copies the answers into
// values that own their text. The functions share no state and can be called in any order. A
// failed kernel, host name or memory query gives an empty or zero result, and a failed processor
// count gives 1, while the file-system and interface queries return an error built from errno.
std::string numericAddress(const sockaddr* sa)
{
    if (!sa)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return text;
}

// Lets unique_ptr release the whole getifaddrs chain with one call on its head, however
// networkInterfaces() is left.
struct IfaddrsFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

} // namespace

KernelFacts kernelFacts()
{
    utsname u{};
    if (::uname(&u) != 0)
        return {};
    return {u.sysname, u.nodename, u.release, u.version, u.machine};
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // One byte of the zeroed buffer is held back, so the name stays terminated even if it is cut.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

long processorCount()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 1;
}

long pageSize()
{
    return ::sysconf(_SC_PAGESIZE);
}

std::uint64_t physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    // sysconf gives -1 on failure, which the casts below would turn into a huge size.
    if (pages <= 0 || pageSize() <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize());
}

fd::ErrorOr<FileSystemSize> fileSystemSize(const std::filesystem::path& path)
{
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0)
        return fd::posixError(errno, "Cannot read the file system of", path);
    // Block counts are in units of f_frsize: 1000 blocks of 4096 bytes make 4096000 bytes.
    return FileSystemSize{static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                          static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize};
}

fd::ErrorOr<std::vector<InterfaceAddress>> networkInterfaces()
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return fd::posixError(errno, "Cannot list the network interfaces", "getifaddrs");
    std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
    std::vector<InterfaceAddress> out;
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        // An interface can be listed without an address, and the switch below reads the family
        // through this pointer.
        if (!entry->ifa_addr)
            continue;
        InterfaceAddress address;
        address.name = entry->ifa_name ? entry->ifa_name : "";
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        switch (entry->ifa_addr->sa_family) {
        case AF_INET:
        case AF_INET6:
            address.family = entry->ifa_addr->sa_family == AF_INET ? AddressFamily::IPv4 : AddressFamily::IPv6;
            address.address = numericAddress(entry->ifa_addr);
            address.netmask = numericAddress(entry->ifa_netmask);
            break;
        case AF_PACKET: {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            address.family = AddressFamily::Link;
            // Bounds the copy by the array, whatever length the entry states; an Ethernet address
            // has length 6.
            const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
            address.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
            break;
        }
        // Continues the for loop, so entries of other families never reach push_back.
        default: continue;
        }
        out.push_back(std::move(address));
    }
    return out;
}

} // namespace tov::device
