// Seeds a fuzz target makes with our own writers, for inputs whose form only
// our code writes: scripts/fuzz.sh names a folder for them in TOV_FUZZ_SEEDS
// and starts the target from what it finds there.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tov::fuzz {

// Whether a folder for seeds is named (making them may cost).
bool seedsWanted();
// Writes the bytes as the seed `name` when a folder is named.
void writeSeed(std::string_view name, std::span<const std::uint8_t> bytes);
void writeSeed(std::string_view name, std::string_view bytes);

} // namespace tov::fuzz
