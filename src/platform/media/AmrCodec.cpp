// AMR-NB frames over opencore-amrnb.
#include "media/AmrCodec.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cmath>

namespace tov::media {

// Ties each opencore-amrnb state to an object's life, so successive frames pass through the same
// state, and works out stored frame sizes from the bit rates.
int amrFrameSize(int frameType)
{
    static constexpr int kBitRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    if (frameType < 0 || frameType > 7)
        return 0;
    // At 50 frames a second, 12200 bit/s gives 244 bits or 30.5 bytes, rounded to 31, and the
    // header byte makes 32.
    return 1 + static_cast<int>(std::lround(kBitRates[frameType] / 50.0 / 8.0));
}

AmrEncoder::AmrEncoder(Dtx dtx) : state_(Encoder_Interface_init(dtx == Dtx::On ? 1 : 0)) {}

AmrEncoder::~AmrEncoder()
{
    Encoder_Interface_exit(state_);
}

std::string AmrEncoder::encode(std::span<const std::int16_t, kSamplesPerFrame> frame, AmrMode mode)
{
    unsigned char out[64];
    int n = Encoder_Interface_Encode(state_, static_cast<Mode>(mode), frame.data(), out, 0);
    // A result of zero or less becomes an empty string, which callers can test for.
    if (n <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

AmrDecoder::AmrDecoder() : state_(Decoder_Interface_init()) {}

AmrDecoder::~AmrDecoder()
{
    Decoder_Interface_exit(state_);
}

std::array<std::int16_t, kSamplesPerFrame> AmrDecoder::decode(const std::uint8_t* frame)
{
    std::array<std::int16_t, kSamplesPerFrame> out{};
    Decoder_Interface_Decode(state_, frame, out.data(), 0);
    return out;
}

} // namespace tov::media
