// WAVE files of linear PCM: the player reads them (any "fmt " chunk of 16 or
// more bytes, chunks in any order), the file-backed device writes what it plays.
#pragma once

#include "foundation/Error.h"
#include "media/AudioFormat.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tov::media {

struct WaveAudio {
    std::uint16_t formatTag = 0; // 1: PCM
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::string data; // the "data" chunk as stored

    bool isProgramFormat() const
    {
        return formatTag == 1 && channels == kChannels && sampleRate == kSampleRate && bitsPerSample == kBitsPerSample;
    }
};

// An error when the bytes are not RIFF/WAVE, lack "fmt " or "data", or a chunk
// runs past the end (a data chunk that does is cut to what is there, as a
// writer killed mid-file leaves it).
fd::ErrorOr<WaveAudio> readWave(std::string_view bytes);

// A plain 44-byte-header WAVE file of 8 kHz mono 16-bit samples.
std::string writeWave(std::span<const std::int16_t> samples);

} // namespace tov::media
