// Symbol lookup over the image list's files.
#include "analytics/crash/SymbolLookup.h"

#include "analytics/crash/Diagnostics.h"
#include "analytics/crash/ImageList.h"

#include <fcntl.h>
#include <unistd.h>

namespace tov {

namespace {

// Context for offerSymbol: the record to fill and the slide still to be added. lookUp sets the
// slide to 0, because forwardSymbol has already added the image's slide by the time a symbol is
// offered.
struct Offer {
    crashlog_symbol_lookup* result;
    std::int64_t slide;
};

// The higher address wins; on equal addresses the later answer does.
void offerSymbol(std::uint64_t value, const char* name, void* context)
{
    auto* offer = static_cast<Offer*>(context);
    crashlog_symbol_lookup* result = offer->result;
    // The unsigned addition wraps modulo 2^64, so a negative slide subtracts as intended.
    const std::uint64_t address = value + static_cast<std::uint64_t>(offer->slide);
    if (result->found && result->start_address > address)
        return;
    // The name is valid only during the call, so it is copied, cut to 255 bytes to leave room for
    // the terminator.
    std::size_t i = 0;
    for (; i < sizeof result->name - 1 && name[i]; ++i)
        result->name[i] = name[i];
    result->name[i] = '\0';
    result->start_address = address;
    result->found = true;
}

crashlog_error openTable(const crashlog_async_image* image, crashlog_symbol_lookup_cache* cache)
{
    // The header address is compared as well as the pointer, so a record that now describes an
    // image at another address is opened afresh. A failed open is cached too, and a missing file
    // is not tried again for each frame.
    if (cache->last_image == image && cache->last_header_addr == image->header_addr)
        return cache->last_result;
    // This closes the previous file and zeroes the whole cache, the memo included, so the new
    // image's fields must be set after it.
    crashlog_symbol_lookup_cache_free(cache);
    cache->last_image = image;
    cache->last_header_addr = image->header_addr;
    cache->fd = ::open(image->name, O_RDONLY | O_CLOEXEC);
    if (cache->fd < 0) {
        // The vDSO, or a file deleted since it was loaded.
        cache->last_result = CRASHLOG_ENOTFOUND;
        return cache->last_result;
    }
    cache->last_result = crashlog_elf_symtab_open(&cache->symtab, cache->fd);
    return cache->last_result;
}

// Carries the caller's callback and context through the table search, with the slide needed to
// turn file addresses into loaded ones.
struct Forward {
    crashlog_symbol_found_cb callback;
    void* context;
    std::int64_t slide;
};

void forwardSymbol(std::uint64_t value, const char* name, void* context)
{
    auto* forward = static_cast<Forward*>(context);
    forward->callback(value + static_cast<std::uint64_t>(forward->slide), name, forward->context);
}

crashlog_error lookUp(const crashlog_async_image* image, crashlog_symbol_lookup_cache* cache, std::uint64_t pc);

} // namespace

crashlog_error crashlog_symbol_lookup_cache_init(crashlog_symbol_lookup_cache* cache)
{
    *cache = {};
    // Zeroing leaves descriptor 0, which is a valid one; without -1 here the free function would
    // close it. For the same reason a cache must be initialised before its first use.
    cache->fd = -1;
    return CRASHLOG_ESUCCESS;
}

void crashlog_symbol_lookup_cache_free(crashlog_symbol_lookup_cache* cache)
{
    // The reset below puts -1 back, so a second call closes nothing.
    if (cache->fd >= 0)
        ::close(cache->fd);
    crashlog_symbol_lookup_cache_init(cache);
}

crashlog_error crashlog_async_elf_find_symbol(const crashlog_async_image* image, crashlog_symbol_lookup_cache* cache,
                                              std::uint64_t pc, crashlog_symbol_found_cb callback, void* context)
{
    const crashlog_error opened = openTable(image, cache);
    if (opened != CRASHLOG_ESUCCESS)
        return opened;
    // The table holds addresses without the load bias, so the slide is taken off the pc going in
    // and put back on the answer. With slide 0x5000, pc 0x5120 is searched as 0x120, and a symbol
    // at 0x100 is reported at 0x5100.
    Forward forward{callback, context, image->vmaddr_slide};
    return crashlog_elf_symtab_find(&cache->symtab, pc - static_cast<std::uint64_t>(image->vmaddr_slide),
                                    forwardSymbol, &forward);
}

crashlog_error crashlog_async_objc_find_method(const crashlog_async_image*, crashlog_symbol_lookup_cache*,
                                               std::uint64_t, crashlog_symbol_found_cb, void*)
{
    return CRASHLOG_ENOTFOUND;
}

crashlog_error crashlog_async_find_symbol(const crashlog_async_image* image, crashlog_symbol_lookup_cache* cache,
                                          std::uint64_t pc, crashlog_symbol_found_cb callback, void* context)
{
    // Failures are remembered as well: a repeated miss returns its error at once, without a
    // callback or a new diagnostic.
    if (cache->memo_valid && cache->memo_image == image && cache->memo_pc == pc) {
        if (cache->memo_error == CRASHLOG_ESUCCESS)
            callback(cache->memo_start, cache->memo_name, context);
        return cache->memo_error;
    }
    const crashlog_error error = lookUp(image, cache, pc);
    // lookUp has already stored its answer in the memo, and the callback reads the name from
    // there. A callback must not start another lookup on the same cache, which could overwrite
    // that name.
    if (error == CRASHLOG_ESUCCESS)
        callback(cache->memo_start, cache->memo_name, context);
    return error;
}

namespace {

crashlog_error remember(crashlog_symbol_lookup_cache* cache, const crashlog_async_image* image, std::uint64_t pc,
                        crashlog_error error, const crashlog_symbol_lookup* result)
{
    cache->memo_valid = true;
    cache->memo_image = image;
    cache->memo_pc = pc;
    cache->memo_error = error;
    // An error passes no result and leaves the name and start as they were; they are read only
    // when the stored error is success.
    if (result) {
        static_assert(sizeof cache->memo_name == sizeof result->name);
        for (std::size_t i = 0; i < sizeof result->name; ++i)
            cache->memo_name[i] = result->name[i];
        cache->memo_start = result->start_address;
    }
    return error;
}

crashlog_error lookUp(const crashlog_async_image* image, crashlog_symbol_lookup_cache* cache, std::uint64_t pc)
{
    crashlog_symbol_lookup result{};
    Offer offer{&result, 0};
    // This may switch images and clear the memo, so remember is called only after both lookups are
    // done.
    const crashlog_error tableError = crashlog_async_elf_find_symbol(image, cache, pc, offerSymbol, &offer);
    const crashlog_error methodError = crashlog_async_objc_find_method(image, cache, pc, offerSymbol, &offer);
    // One success is enough to go on. When both fail, the symbol table's error is the one returned
    // and kept.
    if (tableError != CRASHLOG_ESUCCESS && methodError != CRASHLOG_ESUCCESS) {
        CRASHLOG_DIAG("Could not find symbol for PC %llximage %p", static_cast<unsigned long long>(pc),
                      static_cast<const void*>(image));
        CRASHLOG_DIAG("crashlog_async_elf_find_symbol error %d, crashlog_async_objc_find_method error %d",
                      tableError, methodError);
        return remember(cache, image, pc, tableError, nullptr);
    }
    if (result.found)
        return remember(cache, image, pc, CRASHLOG_ESUCCESS, &result);
    // Reached when a lookup reported success but offered no symbol, which is turned into an
    // internal error.
    CRASHLOG_DIAG("Unexpected error occured in symbol lookup callbacks for PC %llximage %p; returning error",
                  static_cast<unsigned long long>(pc), static_cast<const void*>(image));
    return remember(cache, image, pc, CRASHLOG_EINTERNAL, nullptr);
}

} // namespace

} // namespace tov
