// Linked into every fuzz target: seeds written where TOV_FUZZ_SEEDS says.
#include "FuzzSeeds.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tov::fuzz {

bool seedsWanted()
{
    return std::getenv("TOV_FUZZ_SEEDS") != nullptr;
}

void writeSeed(std::string_view name, std::string_view bytes)
{
    const char* dir = std::getenv("TOV_FUZZ_SEEDS");
    if (!dir)
        return;
    std::ofstream(std::string(dir) + "/" + std::string(name), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeSeed(std::string_view name, std::span<const std::uint8_t> bytes)
{
    writeSeed(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace tov::fuzz
