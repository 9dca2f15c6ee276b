// AMR-NB speech frames over Debian's opencore-amrnb: one encoder or decoder
// state per object, 160 samples (20 ms at 8 kHz) per frame. Frames are in the
// storage format: a header byte with the frame type in bits 3 to 6, then the
// frame's bits.
#pragma once

#include "media/AudioFormat.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tov::media {

// Bytes of a storage-format frame of the type, header byte included (13 for
// 4.75 kbit/s up to 32 for 12.2 kbit/s); 0 for types above 7.
int amrFrameSize(int frameType);
// The frame type held by a frame's header byte.
inline int amrFrameType(std::uint8_t header) { return (header >> 3) & 0x0f; }

enum class AmrMode { MR475 = 0, MR515, MR59, MR67, MR74, MR795, MR102, MR122 };
enum class Dtx { Off, On };

class AmrEncoder {
public:
    explicit AmrEncoder(Dtx dtx = Dtx::Off);
    ~AmrEncoder();
    AmrEncoder(const AmrEncoder&) = delete;
    AmrEncoder& operator=(const AmrEncoder&) = delete;

    // One frame of 160 samples, speech not forced; the frame's bytes.
    std::string encode(std::span<const std::int16_t, kSamplesPerFrame> frame, AmrMode mode);

private:
    void* state_;
};

class AmrDecoder {
public:
    AmrDecoder();
    ~AmrDecoder();
    AmrDecoder(const AmrDecoder&) = delete;
    AmrDecoder& operator=(const AmrDecoder&) = delete;

    // Decodes one whole frame (the caller checked its size) as a good frame.
    std::array<std::int16_t, kSamplesPerFrame> decode(const std::uint8_t* frame);

private:
    void* state_;
};

} // namespace tov::media
