// Core Audio Format files of linear PCM: the recorder writes them, the voice
// conversion reads them. The reader walks the chunks in any order, skips the
// ones it does not need and the data chunk's edit count, and accepts the
// "size unknown" data chunk (-1) that runs to the end of the file.
#pragma once

#include "foundation/Error.h"
#include "media/AudioFormat.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tov::media {

inline constexpr const char* kMediaErrorDomain = "TovMediaErrorDomain";

struct CafDescription {
    double sampleRate = 0;
    std::uint32_t formatID = 0;    // "lpcm" for linear PCM
    std::uint32_t formatFlags = 0; // 1: float, 2: little-endian
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    bool isLinearPCM() const { return formatID == 0x6c70636d; }
    bool isFloat() const { return formatFlags & 1; }
    bool isLittleEndian() const { return formatFlags & 2; }
};

struct CafAudio {
    CafDescription description;
    // The audio bytes as stored, without the edit count.
    std::string data;
};

// The description and audio bytes of a CAF file; an error when the bytes are
// not a CAF file, lack a description or data chunk, or a chunk runs past the end.
fd::ErrorOr<CafAudio> readCaf(std::string_view bytes);

// A whole CAF file of 8 kHz mono 16-bit little-endian samples: chunks "desc",
// "free" and "data", in that order.
std::string writeCaf(std::span<const std::int16_t> samples);

// Writes a recording to disk as it comes in. The data chunk's size reads
// "unknown" until finish() fills it in, so a file cut short by a crash still
// reads back up to its last whole write.
class CafWriter {
public:
    CafWriter() = default;
    ~CafWriter();
    CafWriter(const CafWriter&) = delete;
    CafWriter& operator=(const CafWriter&) = delete;

    fd::ErrorOr<void> open(const std::filesystem::path& path);
    fd::ErrorOr<void> append(std::span<const std::int16_t> samples);
    // Fills in the data size and closes the file.
    fd::ErrorOr<void> finish();
    bool isOpen() const { return file_ != nullptr; }
    std::uint64_t sampleCount() const { return samples_; }

private:
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::uint64_t samples_ = 0;
};

// Little-endian 16-bit samples to host samples and back.
Samples samplesFromLE16(std::string_view bytes);
std::string le16FromSamples(std::span<const std::int16_t> samples);

} // namespace tov::media
