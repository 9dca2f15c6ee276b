// ELF section headers and symbols through pread.
#include "analytics/crash/ElfSymbols.h"

#include "analytics/crash/Diagnostics.h"

#include <elf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tov {

namespace {

// More sections than any real file has; keeps a forged count from spinning.
constexpr std::uint64_t kMaxSections = 1u << 20;
// Batch sizes trade pread calls against stack: 16 headers of 64 bytes take 1024 bytes, 64 symbols
// of 24 bytes take 1536. The buffers live on the stack so that no heap is needed.
constexpr std::size_t kHeadersPerRead = 16;
constexpr std::size_t kSymbolsPerRead = 64;

// True means the whole of `length` was filled: short reads are continued, interrupted ones
// retried, and end of file counts as failure. pread leaves the descriptor's own file position
// alone.
bool readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset)
{
    char* p = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool isCandidate(const Elf64_Sym& sym, std::uint64_t address)
{
    // Name offset 0 means the symbol has no name, an undefined symbol lives in another image, and
    // one that starts above the address can't cover it.
    if (sym.st_name == 0 || sym.st_shndx == SHN_UNDEF || sym.st_value > address)
        return false;
    // Reserved indexes such as SHN_ABS don't refer to a section of this file. SHN_XINDEX is the
    // exception: the symbol has a real section whose number was too large for the field.
    if (sym.st_shndx >= SHN_LORESERVE && sym.st_shndx != SHN_XINDEX)
        return false;
    // Leaves out section and file symbols, which name no code or data, and thread-local ones,
    // whose value is an offset in the TLS block and not an address.
    switch (ELF64_ST_TYPE(sym.st_info)) {
    case STT_NOTYPE:
    case STT_OBJECT:
    case STT_FUNC:
    case STT_GNU_IFUNC: return true;
    default: return false;
    }
}

// The closest symbol so far: the highest start at or below the address, with its name as an offset
// into the string table. `found` is separate because 0 is a possible value.
struct Best {
    bool found = false;
    std::uint64_t value = 0;
    std::uint32_t name = 0;
};

// Scans symbols [from, to) into `best`; false when a read fails.
bool scan(const crashlog_elf_symtab* table, std::uint64_t from, std::uint64_t to, std::uint64_t address, Best& best)
{
    Elf64_Sym symbols[kSymbolsPerRead];
    for (std::uint64_t i = from; i < to;) {
        // The last batch is shorter: 150 symbols are read as 64, 64 and 22.
        const std::uint64_t count = to - i < kSymbolsPerRead ? to - i : kSymbolsPerRead;
        if (!readAt(table->fd, symbols, count * sizeof(Elf64_Sym), table->symoff + i * sizeof(Elf64_Sym)))
            return false;
        for (std::uint64_t k = 0; k < count; ++k) {
            const Elf64_Sym& sym = symbols[k];
            // Of several symbols with the same value the first one seen stays, because a later one
            // must be strictly higher. The order of the scans therefore decides which alias is
            // reported.
            if (!isCandidate(sym, address) || (best.found && sym.st_value <= best.value))
                continue;
            best.found = true;
            best.value = sym.st_value;
            best.name = sym.st_name;
        }
        i += count;
    }
    return true;
}

} // namespace

// Finds the symbol table and its string table and records where they lie; the symbols themselves
// are read later, by the find call. The table keeps `fd` for those reads, so the descriptor must
// stay open as long as the table is used. Use the table only after CRASHLOG_ESUCCESS, since a
// failure can leave it partly filled.
crashlog_error crashlog_elf_symtab_open(crashlog_elf_symtab* table, int fd)
{
    *table = {};
    table->fd = fd;
    Elf64_Ehdr header;
    if (!readAt(fd, &header, sizeof header, 0)) {
        CRASHLOG_DIAG("Failed to read the ELF header");
        return CRASHLOG_EINTERNAL;
    }
    // The structures are read straight from the file without conversion, so just 64-bit
    // little-endian files fit.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB) {
        CRASHLOG_DIAG("Unsupported ELF header");
        return CRASHLOG_EINVAL;
    }
    if (header.e_shoff == 0)
        return CRASHLOG_ENOTFOUND;
    if (header.e_shentsize != sizeof(Elf64_Shdr)) {
        CRASHLOG_DIAG("Unexpected ELF section header size %u", static_cast<unsigned>(header.e_shentsize));
        return CRASHLOG_EINVAL;
    }
    std::uint64_t count = header.e_shnum;
    if (count == 0) {
        // Extended numbering: the real count is in the first header.
        Elf64_Shdr first;
        if (!readAt(fd, &first, sizeof first, header.e_shoff))
            return CRASHLOG_EINTERNAL;
        count = first.sh_size;
    }
    // The cap comes first: with at most 2^20 headers of 64 bytes the product stays at 2^26, so
    // only the addition can wrap, and the comparison catches that.
    if (count > kMaxSections || header.e_shoff + count * sizeof(Elf64_Shdr) < header.e_shoff) {
        CRASHLOG_DIAG("ELF section table out of range");
        return CRASHLOG_EINVAL;
    }
    Elf64_Shdr chosen{};
    bool haveFull = false;
    bool haveDynamic = false;
    Elf64_Shdr headers[kHeadersPerRead];
    // The first non-empty full table ends the search. The first dynamic one is a fallback, so the
    // search goes on after it: with SHT_DYNSYM at index 5 and SHT_SYMTAB at 30, the second batch
    // replaces the choice with 30.
    for (std::uint64_t i = 0; i < count && !haveFull;) {
        const std::uint64_t n = count - i < kHeadersPerRead ? count - i : kHeadersPerRead;
        if (!readAt(fd, headers, n * sizeof(Elf64_Shdr), header.e_shoff + i * sizeof(Elf64_Shdr))) {
            CRASHLOG_DIAG("Failed to read ELF section headers");
            return CRASHLOG_EINTERNAL;
        }
        for (std::uint64_t k = 0; k < n; ++k) {
            if (headers[k].sh_type == SHT_SYMTAB && headers[k].sh_size > 0) {
                chosen = headers[k];
                haveFull = true;
                break;
            }
            if (headers[k].sh_type == SHT_DYNSYM && headers[k].sh_size > 0 && !haveDynamic) {
                chosen = headers[k];
                haveDynamic = true;
            }
        }
        i += n;
    }
    if (!haveFull && !haveDynamic)
        return CRASHLOG_ENOTFOUND;
    // The entry size must match because symbols are read as an array of Elf64_Sym. `sh_link` is
    // the index of the string table's header and is used for a file offset next, so it must lie
    // within the section table.
    if (chosen.sh_entsize != sizeof(Elf64_Sym) || chosen.sh_link >= count) {
        CRASHLOG_DIAG("Malformed ELF symbol table");
        return CRASHLOG_EINVAL;
    }
    Elf64_Shdr strings;
    if (!readAt(fd, &strings, sizeof strings, header.e_shoff + chosen.sh_link * sizeof(Elf64_Shdr))) {
        CRASHLOG_DIAG("Failed to read ELF section headers");
        return CRASHLOG_EINTERNAL;
    }
    if (strings.sh_type != SHT_STRTAB) {
        CRASHLOG_DIAG("Malformed ELF string table");
        return CRASHLOG_EINVAL;
    }
    table->symoff = chosen.sh_offset;
    table->symcount = chosen.sh_size / sizeof(Elf64_Sym);
    // For a symbol table `sh_info` is the index of the first non-local symbol. It is clamped so
    // that both scan ranges stay inside the table: 500 with 300 symbols becomes 300, which leaves
    // the global range empty and puts every symbol in the local one.
    table->first_global = chosen.sh_info < table->symcount ? chosen.sh_info : table->symcount;
    table->stroff = strings.sh_offset;
    table->strsize = strings.sh_size;
    // Rejects ranges whose end wraps round. An end beyond the file isn't noticed here but makes
    // the later read fail.
    if (table->symoff + table->symcount * sizeof(Elf64_Sym) < table->symoff ||
        table->stroff + table->strsize < table->stroff) {
        CRASHLOG_DIAG("ELF symbol table out of range");
        return CRASHLOG_EINVAL;
    }
    return CRASHLOG_ESUCCESS;
}

// Reports the nearest named symbol at or below `address`, which must be in the same terms as the
// file's symbol values. Symbol sizes aren't consulted, so an address in a gap gets the symbol
// before it. The callback runs once on success and not at all otherwise; the name it gets is in a
// local buffer and is gone after the return.
crashlog_error crashlog_elf_symtab_find(const crashlog_elf_symtab* table, std::uint64_t address,
                                        crashlog_elf_symbol_cb callback, void* context)
{
    Best best;
    // Entry 0 is the reserved null symbol.
    const std::uint64_t firstLocal = table->symcount > 0 ? 1 : 0;
    // Keeps entry 0 out of the global range too. With 100 symbols and first_global 40 the scans
    // cover 40 to 99, then 1 to 39; with first_global 0 they cover 1 to 99, then nothing.
    const std::uint64_t firstGlobal = table->first_global > firstLocal ? table->first_global : firstLocal;
    // Globals go first so that a global name wins over a local one at the same address. Both scans
    // share `best`, so a local symbol still wins when it starts closer to the address.
    if (!scan(table, firstGlobal, table->symcount, address, best) || !scan(table, firstLocal, firstGlobal, address, best)) {
        CRASHLOG_DIAG("Failed to read ELF symbols");
        return CRASHLOG_EINTERNAL;
    }
    if (!best.found)
        return CRASHLOG_ENOTFOUND;
    if (best.name >= table->strsize) {
        CRASHLOG_DIAG("Symbol name index %u outside of the string table", best.name);
        return CRASHLOG_EINVAL;
    }
    char name[256];
    // The read stops at the end of the string table, so a name that starts 10 bytes before it is
    // read as 10 bytes and not 256.
    const std::uint64_t left = table->strsize - best.name;
    const std::size_t length = left < sizeof name ? static_cast<std::size_t>(left) : sizeof name;
    if (!readAt(table->fd, name, length, table->stroff + best.name)) {
        CRASHLOG_DIAG("Failed to read ELF symbol name");
        return CRASHLOG_EINTERNAL;
    }
    if (std::memchr(name, '\0', length) == nullptr) {
        // A short read reached the end of the string table without a terminator, so the name is
        // malformed. A full buffer just means a long name, which keeps its first 255 characters.
        if (length < sizeof name) {
            CRASHLOG_DIAG("End of mobject reached while walking string\n");
            return CRASHLOG_EINVAL;
        }
        // Longer than any report keeps: cut.
        name[sizeof name - 1] = '\0';
    }
    callback(best.value, name, context);
    return CRASHLOG_ESUCCESS;
}

} // namespace tov
