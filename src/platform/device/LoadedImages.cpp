// The loader's image list through dl_iterate_phdr.
#include "device/LoadedImages.h"

#include "device/ProcessFacts.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tov::device {

namespace {

// Walks the dynamic loader's image list and turns each entry's program headers into an address
// range, a load bias and a build id. describe() builds a view that points into mapped memory and
// hands it to a visitor without allocating; collect() is the visitor that copies such views into
// owned records for loadedImages(). The build id comes from parsing the image's ELF notes with
// bounds checks, and a separate walk answers whether an address lies in executable code.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    std::uint32_t v;
    // memcpy, because the offset need not be aligned for a 32-bit load. The caller must have
    // checked that four bytes remain.
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// Rounds up to a multiple of the alignment, which must be a power of two for the mask to work:
// with 4, 13 becomes 16 and 16 stays 16.
std::size_t padded(std::size_t n, std::size_t alignment)
{
    return (n + alignment - 1) & ~(alignment - 1);
}

struct Visit {
    void (*visit)(const LoadedImageView&, void*);
    void* context;
};

int describe(dl_phdr_info* info, std::size_t, void* data)
{
    // Starts at the maximum so that the first loadable segment lowers it. Segments at 0x0 of
    // 0x1000 bytes and at 0x2000 of 0x500 bytes give a size of 0x2500, the gap included.
    std::uintptr_t low = std::numeric_limits<std::uintptr_t>::max();
    std::uintptr_t high = 0;
    std::uintptr_t first = 0;
    bool seen = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        if (!seen)
            first = ph.p_vaddr;
        seen = true;
        low = std::min<std::uintptr_t>(low, ph.p_vaddr);
        high = std::max<std::uintptr_t>(high, ph.p_vaddr + ph.p_memsz);
    }
    // Returning 0 skips this image only; a non-zero value would end the whole walk.
    if (!seen)
        return 0;
    LoadedImageView image;
    image.base = info->dlpi_addr + first;
    image.slide = static_cast<std::int64_t>(info->dlpi_addr);
    image.size = high - low;
    image.name = info->dlpi_name ? info->dlpi_name : "";
    for (int i = 0; i < info->dlpi_phnum && image.buildId.empty(); ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        // The loader keeps notes mapped with the segment that holds them.
        std::span<const std::uint8_t> notes(reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr),
                                            ph.p_memsz);
        // An empty result lets the loop go on to the next note segment, so the first build id
        // found is kept.
        image.buildId = findGnuBuildId(notes, ph.p_align == 8 ? 8 : 4);
        // Some linkers put 4-aligned notes into one 8-aligned segment.
        if (image.buildId.empty() && ph.p_align == 8)
            image.buildId = findGnuBuildId(notes, 4);
    }
    const auto* visit = static_cast<const Visit*>(data);
    visit->visit(image, visit->context);
    return 0;
}

void collect(const LoadedImageView& view, void* context)
{
    auto& out = *static_cast<std::vector<LoadedImage>*>(context);
    LoadedImage image;
    image.base = view.base;
    image.slide = view.slide;
    image.size = view.size;
    // The loader lists the main program first and without a name, so only an empty name at the
    // start of the list is resolved through /proc. If that fails, the path stays empty.
    if (view.name[0])
        image.path = view.name;
    else if (out.empty()) {
        if (auto path = executablePath())
            image.path = std::move(*path);
    }
    // The view points into the image's own memory, so the bytes are copied to outlive it.
    image.buildId.assign(view.buildId.begin(), view.buildId.end());
    out.push_back(std::move(image));
}

} // namespace

std::span<const std::uint8_t> findGnuBuildId(std::span<const std::uint8_t> notes, std::size_t alignment)
{
    if (alignment != 4 && alignment != 8)
        return {};
    std::size_t at = 0;
    // A note header is three 32-bit words, 12 bytes. The subtraction cannot wrap, because at never
    // passes the end of the block.
    while (notes.size() - at >= 12) {
        const std::size_t nameSize = word(notes, at);
        const std::size_t descSize = word(notes, at + 4);
        const std::uint32_t type = word(notes, at + 8);
        const std::size_t nameAt = at + 12;
        // Compared with the bytes left rather than by adding, so a huge size from a damaged note
        // cannot overflow the check.
        if (nameSize > notes.size() - nameAt)
            return {};
        // Name and description each start aligned from the note's start.
        const std::size_t descAt = at + padded(12 + nameSize, alignment);
        if (descAt > notes.size() || descSize > notes.size() - descAt)
            return {};
        static constexpr char kGnu[] = "GNU";
        // The size counts the terminating zero, so both the length and the comparison cover four
        // bytes.
        if (type == NT_GNU_BUILD_ID && nameSize == sizeof kGnu &&
            std::memcmp(notes.data() + nameAt, kGnu, sizeof kGnu) == 0)
            return notes.subspan(descAt, descSize);
        // With a 4-byte name and a 20-byte description, alignment 4 puts the description at 16 and
        // the next note at 36; alignment 8 also gives 16, but the next note is at 40.
        const std::size_t next = descAt + padded(descSize, alignment);
        // A step that does not move forward would loop for ever, and one past the end would break
        // the subtraction above. A matching last note without its padding has already been
        // returned by then.
        if (next <= at || next > notes.size())
            return {};
        at = next;
    }
    return {};
}

void visitLoadedImages(void (*visit)(const LoadedImageView&, void*), void* context)
{
    Visit state{visit, context};
    ::dl_iterate_phdr(describe, &state);
}

bool isLoadedCode(std::uintptr_t address)
{
    struct Probe {
        std::uintptr_t address;
        bool found;
    } probe{address, false};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* probe = static_cast<Probe*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                // The start is inside the segment and the end outside. The start is tested first,
                // so the subtraction cannot wrap.
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && probe->address >= start &&
                    probe->address - start < ph.p_memsz)
                    probe->found = true;
            }
            // Non-zero ends the walk.
            return probe->found ? 1 : 0;
        },
        &probe);
    return probe.found;
}

std::vector<LoadedImage> loadedImages()
{
    std::vector<LoadedImage> out;
    visitLoadedImages(collect, &out);
    return out;
}

} // namespace tov::device
