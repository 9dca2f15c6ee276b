// Fuzzes the crash-time ELF reader: the input is the file. Opening must
// answer an error or a table, and lookups in a table must stay inside it and
// hand over terminated names of at most 255 characters.
#include "analytics/crash/ElfSymbols.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace tov;

namespace {

void check(std::uint64_t, const char* name, void*)
{
    if (std::strlen(name) > 255)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const int fd = ::memfd_create("elf", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    crashlog_elf_symtab table;
    if (crashlog_elf_symtab_open(&table, fd) != CRASHLOG_ESUCCESS)
        return 0;
    if (table.fd != fd || table.first_global > table.symcount)
        std::abort();
    std::uint64_t tail = 0;
    if (size >= 8)
        std::memcpy(&tail, data + size - 8, 8);
    for (std::uint64_t address : {std::uint64_t{0}, tail, ~std::uint64_t{0}})
        crashlog_elf_symtab_find(&table, address, check, nullptr);
    return 0;
}
