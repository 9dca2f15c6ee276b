// Fuzzes the crash-time ELF reader: the input is the file. Opening must
// answer an error or a table, and lookups in a table must stay inside it and
// hand over terminated names of at most 255 characters. Seed: the kernel's
// small image every process has mapped (the vDSO), a whole ELF file.
#include "FuzzSeeds.h"
#include "analytics/crash/AsyncMemory.h"
#include "analytics/crash/ElfSymbols.h"

#include <elf.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tov;

namespace {

void check(std::uint64_t, const char* name, void*)
{
    if (std::strlen(name) > 255)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::uint64_t at = ::getauxval(AT_SYSINFO_EHDR);
    Elf64_Ehdr header;
    if (at == 0 || crashlog_async_read_addr(at, &header, sizeof header) != 0)
        return 0;
    // Its section headers come last: they end the file.
    const std::size_t size = header.e_shoff + std::size_t{header.e_shnum} * header.e_shentsize;
    std::vector<std::uint8_t> image(size);
    if (size <= 64 * 1024 && crashlog_async_read_addr(at, image.data(), size) == 0)
        fuzz::writeSeed("vdso.so", image);
    return 0;
}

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
