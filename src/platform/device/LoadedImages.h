// The ELF images loaded into the process (executable, shared libraries, the
// kernel's vDSO) as the dynamic loader lists them. Not async-signal-safe: the
// crash reporter takes this list ahead of time.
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

// The description of the first GNU build-id note in a block of ELF notes
// whose entries are padded to `alignment` bytes (4 or 8); empty when there is
// none or the block is malformed.
std::span<const std::uint8_t> findGnuBuildId(std::span<const std::uint8_t> notes, std::size_t alignment);

} // namespace tov::device
