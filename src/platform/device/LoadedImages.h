// The ELF images loaded into the process (executable, shared libraries, the
// kernel's vDSO) as the dynamic loader lists them. loadedImages() is not
// async-signal-safe: the crash reporter takes this list ahead of time and
// adds images loaded later through visitLoadedImages() at crash time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tov::device {

struct LoadedImage {
    // Address of the first loadable segment as mapped.
    std::uintptr_t base = 0;
    // Load bias: mapped address minus the address the file was linked for.
    std::int64_t slide = 0;
    // From the lowest to the highest address of the loadable segments.
    std::uint64_t size = 0;
    // The image's file; the executable's real path for the main program.
    std::string path;
    // The GNU build id, empty when the image has none.
    std::vector<std::uint8_t> buildId;
};

// Every loaded image with at least one loadable segment, in the loader's order.
std::vector<LoadedImage> loadedImages();

// One image as the loader describes it; the name and the build id point into
// the loader's and the image's own memory (empty name: the main program).
struct LoadedImageView {
    std::uintptr_t base = 0;
    std::int64_t slide = 0;
    std::uint64_t size = 0;
    const char* name = "";
    std::span<const std::uint8_t> buildId;
};

// Hands each loaded image to `visit`, in the loader's order, under the
// loader's lock and without allocating: usable at crash time, except when the
// crash came while the loader held its lock on another thread.
void visitLoadedImages(void (*visit)(const LoadedImageView&, void*), void* context);

// Whether the address lies in an executable segment of a loaded image: where
// a return address can point. Walks the loader's list as visitLoadedImages()
// does, with the same safety at crash time.
bool isLoadedCode(std::uintptr_t address);

// The description of the first GNU build-id note in a block of ELF notes
// whose entries are padded to `alignment` bytes (4 or 8); empty when there is
// none or the block is malformed.
std::span<const std::uint8_t> findGnuBuildId(std::span<const std::uint8_t> notes, std::size_t alignment);

} // namespace tov::device
