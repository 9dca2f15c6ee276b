// The voice message conversions: a CAF recording to an AMR-NB file at
// 12.2 kbit/s ("#!AMR\n" and 32-byte frames) for sending, and a received AMR
// file (or one wrapped in 3GP boxes) to a WAVE file with a 48-byte header
// for playing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

inline constexpr std::string_view kAmrFileHeader = "#!AMR\n";

// The AMR file of the recording's samples, or nothing for no data or no samples.
// A CAF file gives the samples of its data chunk; any other data is taken as
// raw samples from its first byte. Accepts 16-bit mono and stereo and 8-bit
// mono and stereo input.
std::optional<std::string> encodeCafToAmr(std::string_view data, int channels, int bitsPerSample);

// The WAVE file of the decoded frames; the data unchanged when it holds no
// whole first frame; nothing when it is empty, not AMR, or 3GP whose boxes do
// not fit the data.
std::optional<std::string> decodeAmrToWave(std::string_view data);

} // namespace tov
