// The image list: spin-locked changes, lock-free crash-time walks.
#include "analytics/crash/ImageList.h"

#include "analytics/crash/Diagnostics.h"
#include "device/LoadedImages.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tov {

namespace {

// Keeps a doubly linked list of the loaded images, which walkers follow through `next` without a
// lock while changes are made under a spin lock. In normal running, a sync against the loader's
// images removes stale entries and appends heap-allocated ones. The crash-time sync allocates and
// frees nothing: it takes new entries from a fixed pool and parks unloaded ones on the `dropped`
// chain. Walkers raise `refcount` around their walk, and a normal removal waits for it to reach
// zero before it frees an entry.
void lock(crashlog_nasync_image_list* list)
{
    while (list->lock.exchange(1, std::memory_order_acquire) != 0)
        sched_yield();
}

// The release store pairs with the acquire exchange in lock(), so the next holder sees the links
// this one changed.
void unlock(crashlog_nasync_image_list* list)
{
    list->lock.store(0, std::memory_order_release);
}

// Entries for images found at crash time.
constexpr int kLatePoolSize = 64;
// Shared by all lists. A slot is handed out once and not given back, even after its image is
// dropped, so a walker's pointer into the pool stays valid.
crashlog_async_image_entry gLatePool[kLatePoolSize];
// Counts requests, not filled slots, so it can go past kLatePoolSize; users of the value must
// clamp it.
std::atomic<int> gLateUsed{0};

// Links an entry at the tail; the caller holds the lock.
void linkAtTail(crashlog_nasync_image_list* list, crashlog_async_image_entry* entry)
{
    crashlog_async_image_entry* tail = list->tail.load(std::memory_order_acquire);
    if (tail) {
        crashlog_async_image_entry* expected = nullptr;
        // The entry must be complete, with a null `next`, before this swap, because forward
        // walkers can reach it from here on. The swap expects the tail's `next` to be null and
        // replaces nothing else.
        if (!tail->next.compare_exchange_strong(expected, entry, std::memory_order_seq_cst))
            CRASHLOG_DIAG("Failed to append to image list despite holding lock");
        entry->prev.store(tail, std::memory_order_release);
        list->tail.store(entry, std::memory_order_release);
    } else {
        // On an empty list the tail is set first. Walkers start at the head, so they see nothing
        // until the swap below.
        list->tail.store(entry, std::memory_order_release);
        crashlog_async_image_entry* expected = nullptr;
        if (!list->head.compare_exchange_strong(expected, entry, std::memory_order_seq_cst))
            CRASHLOG_DIAG("An async image head was set with tail == NULL despite holding lock.");
    }
}

// Whether the list's image is the one the loader describes: the same span
// under the same name (the loader names the main program "", the list by its path).
bool sameImage(const crashlog_async_image& image, std::uint64_t base, std::uint64_t size, const char* name)
{
    return image.header_addr == base && image.size == size && (name[0] == '\0' || std::strcmp(image.name, name) == 0);
}

bool sameImage(const crashlog_async_image& image, const device::LoadedImageView& view)
{
    return sameImage(image, view.base, view.size, view.name);
}

// Visitor for the crash-time sync, which holds the lock. An image already listed uses up no slot.
void addIfMissing(const device::LoadedImageView& view, void* context)
{
    auto* list = static_cast<crashlog_nasync_image_list*>(context);
    for (auto* entry = list->head.load(std::memory_order_acquire); entry;
         entry = entry->next.load(std::memory_order_acquire))
        if (sameImage(entry->image, view))
            return;
    // With all 64 slots taken the image is left out, but the counter still goes up.
    const int slot = gLateUsed.fetch_add(1, std::memory_order_acq_rel);
    if (slot >= kLatePoolSize)
        return;
    crashlog_async_image_entry* entry = &gLatePool[slot];
    crashlog_async_image& image = entry->image;
    image.header_addr = view.base;
    image.vmaddr_slide = view.slide;
    image.size = view.size;
    // Borrowed from the loader's view, not copied, since copying would allocate. freeEntry()
    // therefore must not release the name of a pool entry.
    image.name = const_cast<char*>(view.name);
    image.uuid_len = static_cast<std::uint32_t>(std::min(view.buildId.size(), kCrashlogImageUuidMax));
    for (std::uint32_t i = 0; i < image.uuid_len; ++i)
        image.uuid[i] = view.buildId[i];
    image.cpu_type = kCrashlogCpuTypeX86_64;
    image.cpu_subtype = kCrashlogCpuSubtypeX86_64All;
    entry->prev.store(nullptr, std::memory_order_relaxed);
    entry->next.store(nullptr, std::memory_order_relaxed);
    linkAtTail(list, entry);
}

// Carries the listed image into the loader visit and the answer back out.
struct Presence {
    const crashlog_async_image* image;
    bool loaded;
};

void notePresence(const device::LoadedImageView& view, void* context)
{
    auto* presence = static_cast<Presence*>(context);
    if (sameImage(*presence->image, view))
        presence->loaded = true;
}

// The address alone tells pool entries from heap ones, so no flag is kept in the entry.
bool inLatePool(const crashlog_async_image_entry* entry)
{
    return entry >= gLatePool && entry < gLatePool + kLatePoolSize;
}

// Frees an entry made by an append; one from the pool owns nothing.
void freeEntry(crashlog_async_image_entry* entry)
{
    if (inLatePool(entry))
        return;
    crashlog_nasync_image_release(&entry->image);
    delete entry;
}

// Unlinks an entry; the caller holds the lock.
void unlink(crashlog_nasync_image_list* list, crashlog_async_image_entry* entry)
{
    // Only the neighbours change; the entry keeps its own links. In A, B, C, removing B makes A's
    // `next` C and C's `prev` A, while B still points to C, so a walker on B goes on. Without a
    // `prev` the head moves, without a `next` the tail does.
    crashlog_async_image_entry* prev = entry->prev.load(std::memory_order_acquire);
    crashlog_async_image_entry* next = entry->next.load(std::memory_order_acquire);
    crashlog_async_image_entry* expected = entry;
    if (!prev) {
        if (!list->head.compare_exchange_strong(expected, next, std::memory_order_seq_cst))
            CRASHLOG_DIAG("Failed to remove image list head despite holding lock");
    } else if (!prev->next.compare_exchange_strong(expected, next, std::memory_order_seq_cst)) {
        CRASHLOG_DIAG("Failed to remove image list item despite holding lock");
    }
    if (next)
        next->prev.store(prev, std::memory_order_release);
    else
        list->tail.store(prev, std::memory_order_release);
}

crashlog_async_image_entry* entryOf(crashlog_async_image* image)
{
    // The image is the entry's first member.
    return reinterpret_cast<crashlog_async_image_entry*>(image);
}

} // namespace

// Copies the name, which the image then owns until it is released; a null name becomes an empty
// string. The identifier is cut to kCrashlogImageUuidMax bytes. Whatever the struct held before is
// overwritten without being freed, so do not call this on an image that still owns a name.
void crashlog_nasync_image_init(crashlog_async_image* image, const char* name, std::uint64_t header_addr,
                                std::int64_t slide, std::uint64_t size, std::span<const std::uint8_t> uuid)
{
    std::memset(image, 0, sizeof *image);
    image->header_addr = header_addr;
    image->vmaddr_slide = slide;
    image->size = size;
    image->name = ::strdup(name ? name : "");
    image->uuid_len = static_cast<std::uint32_t>(std::min(uuid.size(), kCrashlogImageUuidMax));
    if (image->uuid_len > 0)
        std::memcpy(image->uuid, uuid.data(), image->uuid_len);
    image->cpu_type = kCrashlogCpuTypeX86_64;
    image->cpu_subtype = kCrashlogCpuSubtypeX86_64All;
}

// Clearing the pointer makes a second release harmless.
void crashlog_nasync_image_release(crashlog_async_image* image)
{
    ::free(image->name);
    image->name = nullptr;
}

// Forgets any entries without freeing them, so a list in use must be freed first.
void crashlog_nasync_image_list_init(crashlog_nasync_image_list* list)
{
    list->lock.store(0);
    list->head.store(nullptr);
    list->tail.store(nullptr);
    list->refcount.store(0);
    list->dropped.store(nullptr);
}

// Takes neither the lock nor notice of `refcount`, so all walks and changes must have ended. The
// live chain is followed by `next`, the dropped one by `prev`; each link is read before its entry
// is freed.
void crashlog_nasync_image_list_free(crashlog_nasync_image_list* list)
{
    list->tail.store(nullptr);
    for (crashlog_async_image_entry* entry = list->head.exchange(nullptr); entry;) {
        crashlog_async_image_entry* next = entry->next.load();
        freeEntry(entry);
        entry = next;
    }
    for (crashlog_async_image_entry* entry = list->dropped.exchange(nullptr); entry;) {
        crashlog_async_image_entry* earlier = entry->prev.load();
        freeEntry(entry);
        entry = earlier;
    }
}

// Allocates, so it is not for crash time. The entry is built before the lock is taken, to keep the
// lock short. Duplicates are not checked here.
void crashlog_nasync_image_list_append(crashlog_nasync_image_list* list, std::uint64_t header_addr,
                                       std::int64_t slide, std::uint64_t size, const char* name,
                                       std::span<const std::uint8_t> uuid)
{
    auto* entry = new crashlog_async_image_entry;
    crashlog_nasync_image_init(&entry->image, name, header_addr, slide, size, uuid);
    entry->prev.store(nullptr, std::memory_order_relaxed);
    entry->next.store(nullptr, std::memory_order_relaxed);
    // The entry is published by the sequentially consistent swaps below.
    lock(list);
    linkAtTail(list, entry);
    unlock(list);
}

// Removes the first entry with this base address. The caller must not hold a reading mark itself,
// or the wait for `refcount` would not end.
void crashlog_nasync_image_list_remove(crashlog_nasync_image_list* list, std::uint64_t header_addr)
{
    lock(list);
    crashlog_async_image_entry* entry = list->head.load(std::memory_order_acquire);
    while (entry && entry->image.header_addr != header_addr)
        entry = entry->next.load(std::memory_order_acquire);
    if (!entry) {
        unlock(list);
        CRASHLOG_DIAG("Can't find header addr=%llu in image list.", static_cast<unsigned long long>(header_addr));
        return;
    }
    unlink(list, entry);
    // A crash-time reader may still stand on the entry: wait until none walks.
    while (list->refcount.load(std::memory_order_seq_cst) > 0)
        sched_yield();
    freeEntry(entry);
    unlock(list);
}

// An image counts as the same only when base, size and name agree, so one reloaded at the same
// base with another size is removed and appended anew. The walks here take no reading mark, so no
// other thread may remove entries meanwhile.
void crashlog_nasync_image_list_sync(crashlog_nasync_image_list* list, std::span<const device::LoadedImage> loaded)
{
    auto isLoaded = [&](const crashlog_async_image& image) {
        return std::ranges::any_of(
            loaded, [&](const device::LoadedImage& l) { return sameImage(image, l.base, l.size, l.path.c_str()); });
    };
    // Addresses are collected first because removal frees the entry the walk would be standing on.
    std::vector<std::uint64_t> gone;
    for (crashlog_async_image* image = crashlog_nasync_image_list_next_image(list, nullptr); image;
         image = crashlog_nasync_image_list_next_image(list, image))
        if (!isLoaded(*image))
            gone.push_back(image->header_addr);
    for (std::uint64_t address : gone)
        crashlog_nasync_image_list_remove(list, address);
    // Each search also covers entries appended earlier in this loop, so an image given twice is
    // added once.
    for (const device::LoadedImage& image : loaded) {
        bool listed = false;
        for (crashlog_async_image* at = crashlog_nasync_image_list_next_image(list, nullptr); at && !listed;
             at = crashlog_nasync_image_list_next_image(list, at))
            listed = sameImage(*at, image.base, image.size, image.path.c_str());
        if (!listed)
            crashlog_nasync_image_list_append(list, image.base, image.slide, image.size, image.path.c_str(),
                                              image.buildId);
    }
}

// Brings the list up to date with the loader at crash time and answers how many pool entries were
// added. It tries the lock just once and answers 0 if it is taken: the holder may be the
// interrupted thread, and spinning would then last forever.
int crashlog_async_image_list_sync_loaded(crashlog_nasync_image_list* list)
{
    if (list->lock.exchange(1, std::memory_order_acquire) != 0)
        return 0;
    for (crashlog_async_image_entry* entry = list->head.load(std::memory_order_acquire); entry;) {
        crashlog_async_image_entry* next = entry->next.load(std::memory_order_acquire);
        Presence presence{&entry->image, false};
        device::visitLoadedImages(notePresence, &presence);
        if (!presence.loaded) {
            // Its `next` stays: a reader standing on it walks on into the list.
            unlink(list, entry);
            // Dropped entries are chained through `prev`, because `next` still serves walkers.
            // crashlog_nasync_image_list_free() frees them later.
            entry->prev.store(list->dropped.load(std::memory_order_relaxed), std::memory_order_relaxed);
            list->dropped.store(entry, std::memory_order_release);
        }
        entry = next;
    }
    const int before = gLateUsed.load(std::memory_order_acquire);
    device::visitLoadedImages(addIfMissing, list);
    unlock(list);
    const int after = gLateUsed.load(std::memory_order_acquire);
    // Both counts are clamped to the pool size. With 60 slots used and six images missing, the
    // counter reaches 66 and the answer is 64 - 60 = 4.
    return (after < kLatePoolSize ? after : kLatePoolSize) - (before < kLatePoolSize ? before : kLatePoolSize);
}

// Calls must come in pairs, true before the first image is fetched and false after the last one is
// used. Being a count, it allows several walkers at once.
void crashlog_nasync_image_list_mark_reading(crashlog_nasync_image_list* list, bool enable)
{
    list->refcount.fetch_add(enable ? 1 : -1, std::memory_order_seq_cst);
}

// Null starts at the head, and null comes back at the end. `current` must be an image this list
// handed out, since it is cast back to its entry.
crashlog_async_image* crashlog_nasync_image_list_next_image(crashlog_nasync_image_list* list,
                                                            crashlog_async_image* current)
{
    crashlog_async_image_entry* entry =
        current ? entryOf(current)->next.load(std::memory_order_acquire) : list->head.load(std::memory_order_acquire);
    return entry ? &entry->image : nullptr;
}

crashlog_async_image* crashlog_nasync_image_list_find_address(crashlog_nasync_image_list* list,
                                                              std::uint64_t address)
{
    for (crashlog_async_image* image = crashlog_nasync_image_list_next_image(list, nullptr); image;
         image = crashlog_nasync_image_list_next_image(list, image)) {
        // The end is exclusive: with base 0x1000 and size 0x200, 0x11FF matches and 0x1200 does
        // not. Subtracting after the first test avoids the overflow that base plus size could
        // have.
        if (image->header_addr <= address && address - image->header_addr < image->size)
            return image;
    }
    return nullptr;
}

} // namespace tov
