// The symbol table of an ELF file, read at crash time with pread into stack
// buffers: the full table (.symtab) when the file has one, else the dynamic
// one (.dynsym). Async-signal-safe. Only 64-bit little-endian files are read.
#pragma once

#include "analytics/crash/CrashErrors.h"

#include <cstdint>

namespace tov {

struct crashlog_elf_symtab {
    // Not owned.
    int fd;
    std::uint64_t symoff;
    std::uint64_t symcount;
    // Index of the first non-local symbol.
    std::uint64_t first_global;
    std::uint64_t stroff;
    std::uint64_t strsize;
};

// Finds the table: 0, 8 when the file has no symbol table, 5 for a file that
// is not a well-formed 64-bit little-endian ELF file, 6 when a read fails.
crashlog_error crashlog_elf_symtab_open(crashlog_elf_symtab* table, int fd);

// Called with the symbol's value as linked (no load bias) and its name, cut
// to 255 characters; both valid only during the call.
using crashlog_elf_symbol_cb = void (*)(std::uint64_t value, const char* name, void* context);

// The best symbol for an address as linked: among the symbols defined in a
// section (functions, objects, plain labels and indirect functions; no
// section, file or thread-local symbols), the one with the highest value not
// above the address, globals searched before locals and the first met kept
// on equal values. 0 after the callback, 8 when no symbol qualifies, 5 for a
// bad name, 6 when a read fails.
crashlog_error crashlog_elf_symtab_find(const crashlog_elf_symtab* table, std::uint64_t address,
                                        crashlog_elf_symbol_cb callback, void* context);

} // namespace tov
