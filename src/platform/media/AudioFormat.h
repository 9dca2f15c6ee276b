// The one sound format of the program: 8 kHz mono 16-bit signed linear PCM,
// in memory as host-order samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tov::media {

inline constexpr double kSampleRate = 8000.0;
inline constexpr int kChannels = 1;
inline constexpr int kBitsPerSample = 16;
// 20 ms: one AMR frame, and the step in which the devices move samples.
inline constexpr std::size_t kSamplesPerFrame = 160;

using Samples = std::vector<std::int16_t>;

// Seconds that `count` samples last.
inline double durationOf(std::size_t count) { return static_cast<double>(count) / kSampleRate; }

} // namespace tov::media
