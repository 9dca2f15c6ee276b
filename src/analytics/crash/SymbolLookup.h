// Crash-time symbol lookup: the name and start of the function that holds a
// program counter, from the symbol table of the image that holds it. One
// cache per report keeps the last image's file open between frames.
//
// The object-runtime method lookup finds nothing here (no such metadata in
// ELF images): it answers 8 without a diagnostic, and the symbol table alone
// names frames. For the same reason the class-metadata parser
// (crashlog_async_objc_parse) and its per-report cache (crashlog_objc_cache)
// have no counterpart. Async-signal-safe.
#pragma once

#include "analytics/crash/CrashErrors.h"
#include "analytics/crash/ElfSymbols.h"

#include <cstdint>

namespace tov {

struct crashlog_async_image;

struct crashlog_symbol_lookup_cache {
    // The image whose file is open, or null.
    const crashlog_async_image* last_image;
    std::uint64_t last_header_addr;
    // Result of opening the last image's table.
    crashlog_error last_result;
    // -1 when no file is open.
    int fd;
    crashlog_elf_symtab symtab;
    // The last combined answer: each frame is looked up several times (sizing
    // and writing), and the frames of a deep recursion share one address.
    bool memo_valid;
    const crashlog_async_image* memo_image;
    std::uint64_t memo_pc;
    crashlog_error memo_error;
    char memo_name[256];
    std::uint64_t memo_start;
};

// Called once with the symbol's address (load bias included) and its name,
// which is valid only during the call.
using crashlog_symbol_found_cb = void (*)(std::uint64_t address, const char* name, void* context);

// A held answer of the combined lookup.
struct crashlog_symbol_lookup {
    char name[256];
    bool found;
    std::uint64_t start_address;
};

crashlog_error crashlog_symbol_lookup_cache_init(crashlog_symbol_lookup_cache* cache);
// Closes the last image's file.
void crashlog_symbol_lookup_cache_free(crashlog_symbol_lookup_cache* cache);

// The symbol-table lookup of one image: 0 after the callback, else an error code.
crashlog_error crashlog_async_elf_find_symbol(const crashlog_async_image* image, crashlog_symbol_lookup_cache* cache,
                                              std::uint64_t pc, crashlog_symbol_found_cb callback, void* context);
// Always 8: ELF images carry no method metadata.
crashlog_error crashlog_async_objc_find_method(const crashlog_async_image* image, crashlog_symbol_lookup_cache* cache,
                                               std::uint64_t pc, crashlog_symbol_found_cb callback, void* context);
// Both lookups, the better answer handed to the callback: 0 after the
// callback, else the symbol table's error.
crashlog_error crashlog_async_find_symbol(const crashlog_async_image* image, crashlog_symbol_lookup_cache* cache,
                                          std::uint64_t pc, crashlog_symbol_found_cb callback, void* context);

} // namespace tov
