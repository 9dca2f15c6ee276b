// The list of loaded images that crash-time code reads: appended to and
// removed from outside crash time (serialised by a spin lock), walked at
// crash time without any lock under a reader count. Links change only by
// single atomic pointer swaps, so a reader sees either the old or the new
// list, and a removal waits for the readers before it frees an entry.
//
// There is no Mach-O reader beside the list (crashlog_async_macho,
// crashlog_nasync_macho_init/_release, crashlog_async_macho_next_command,
// _find_command, _find_segment, _map_segment, _map_section, _find_symbol and
// the crashlog_async_macho_string operations): images here are ELF files
// without load commands. Their facts come from dl_iterate_phdr
// (device/LoadedImages.h) and their symbols from ElfSymbols.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tov {

namespace device {
struct LoadedImage;
}

inline constexpr std::size_t kCrashlogImageUuidMax = 64;

// What a report says about one image.
struct crashlog_async_image {
    // Address of the first loadable segment.
    std::uint64_t header_addr;
    // Load bias.
    std::int64_t vmaddr_slide;
    // Span of the loadable segments.
    std::uint64_t size;
    // The image's file (owned).
    char* name;
    // GNU build id; `uuid_len` 0 when the image has none.
    std::uint8_t uuid[kCrashlogImageUuidMax];
    std::uint32_t uuid_len;
    // Code type: encoding, type and subtype as reports carry them.
    std::uint64_t cpu_type;
    std::uint64_t cpu_subtype;
};

// The code type of x86-64 images.
inline constexpr std::uint64_t kCrashlogCpuTypeX86_64 = 0x01000007;
inline constexpr std::uint64_t kCrashlogCpuSubtypeX86_64All = 3;

struct crashlog_async_image_entry {
    crashlog_async_image image;
    std::atomic<crashlog_async_image_entry*> prev;
    std::atomic<crashlog_async_image_entry*> next;
};

struct crashlog_nasync_image_list {
    std::atomic<std::int32_t> lock;
    std::atomic<crashlog_async_image_entry*> head;
    std::atomic<crashlog_async_image_entry*> tail;
    std::atomic<std::int32_t> refcount;
    // Entries unlinked at crash time, when nothing may be freed: chained by
    // `prev`, freed with the list.
    std::atomic<crashlog_async_image_entry*> dropped;
};

// Fills an image record (copies the name and the build id, cut to 64 bytes).
void crashlog_nasync_image_init(crashlog_async_image* image, const char* name, std::uint64_t header_addr,
                                std::int64_t slide, std::uint64_t size, std::span<const std::uint8_t> uuid);
void crashlog_nasync_image_release(crashlog_async_image* image);

void crashlog_nasync_image_list_init(crashlog_nasync_image_list* list);
// Frees every entry, the dropped ones too; no reader may be walking the list.
void crashlog_nasync_image_list_free(crashlog_nasync_image_list* list);
void crashlog_nasync_image_list_append(crashlog_nasync_image_list* list, std::uint64_t header_addr,
                                       std::int64_t slide, std::uint64_t size, const char* name,
                                       std::span<const std::uint8_t> uuid);
// An address not in the list writes a diagnostic and changes nothing.
void crashlog_nasync_image_list_remove(crashlog_nasync_image_list* list, std::uint64_t header_addr);
// Brings the list in line with the loader's list `loaded` (taken outside
// crash time, device::loadedImages()): removes the entries of images it does
// not hold at their address under their name (closed since, maybe with
// another image loaded there since), appends the images the list lacks.
// Only one caller at a time.
void crashlog_nasync_image_list_sync(crashlog_nasync_image_list* list, std::span<const device::LoadedImage> loaded);

// Crash time, async-signal-safe:
void crashlog_nasync_image_list_mark_reading(crashlog_nasync_image_list* list, bool enable);
// Brings the list in line with the loader's: unlinks the entries of images
// it no longer lists at their address under their name (closed since the
// list was last taken, maybe with another image loaded there since) onto
// `dropped`, then appends the images it lists and the list lacks from a fixed
// pool: no allocation, names kept in the loader's memory. Entries added so
// stay for the life of the process: only for a process that is about to end.
// Skipped while a change holds the list. Answers the number added.
int crashlog_async_image_list_sync_loaded(crashlog_nasync_image_list* list);
// The first image, from the head, with header_addr <= address < header_addr + size.
crashlog_async_image* crashlog_nasync_image_list_find_address(crashlog_nasync_image_list* list,
                                                              std::uint64_t address);
// The head for null, else the image after `current`.
crashlog_async_image* crashlog_nasync_image_list_next_image(crashlog_nasync_image_list* list,
                                                            crashlog_async_image* current);

} // namespace tov
