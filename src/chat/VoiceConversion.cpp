// CAF to AMR and AMR to WAVE over the media layer's codec.
#include "chat/VoiceConversion.h"

#include "foundation/Log.h"
#include "media/AmrCodec.h"
#include "media/ByteOrder.h"
#include "media/CafFile.h"

#include <array>

namespace tov {

namespace {

using media::kSamplesPerFrame;

// One frame of 160 samples from `frames` bytes of the given layout.
std::array<std::int16_t, kSamplesPerFrame> voiceFrameSamples(const unsigned char* in, int channels, int bits)
{
    std::array<std::int16_t, kSamplesPerFrame> out{};
    for (std::size_t i = 0; i < kSamplesPerFrame; ++i) {
        if (bits == 16) {
            const unsigned char* p = in + i * 2 * channels;
            auto first = static_cast<std::int16_t>(p[0] | (p[1] << 8));
            if (channels == 1) {
                out[i] = first;
                continue;
            }
            auto second = static_cast<std::int16_t>(p[2] | (p[3] << 8));
            out[i] = static_cast<std::int16_t>(static_cast<std::int16_t>(first + second) / 2);
            continue;
        }
        out[i] = static_cast<std::int16_t>(in[i * channels] << 7);
    }
    return out;
}

// A storage-format header byte: padding bits clear and a speech frame type.
bool isVoiceFrameHeader(unsigned char header)
{
    return (header & 0x83) == 0 && media::amrFrameSize(media::amrFrameType(header)) > 0;
}

std::string voiceWaveHeader(std::uint32_t frames)
{
    using media::bytes::appendLE;
    std::string out = "RIFF";
    appendLE(out, 320u * frames + 40, 4);
    out += "WAVEfmt ";
    appendLE(out, 20, 4);
    appendLE(out, 1, 2);
    appendLE(out, 1, 2);
    appendLE(out, 8000, 4);
    appendLE(out, 16000, 4);
    appendLE(out, 2, 2);
    appendLE(out, 16, 2);
    appendLE(out, 0, 4);
    out += "data";
    appendLE(out, 320u * frames, 4);
    return out;
}

// The AMR file inside a 3GP file: the box after "ftyp", behind the AMR
// header. Nothing when the box sizes do not fit the data.
std::optional<std::string> unwrapVoice3gp(std::string_view data)
{
    using media::bytes::readBE;
    auto typeSize = readBE(data, 0, 4);
    if (!typeSize || *typeSize < 8 || *typeSize > data.size())
        return std::nullopt;
    std::size_t next = std::max<std::size_t>(16, static_cast<std::size_t>(*typeSize) & ~std::size_t(3));
    auto boxSize = readBE(data, next, 4);
    if (!boxSize || *boxSize < 8 || *boxSize > data.size() - next)
        return std::nullopt;
    std::string out(kAmrFileHeader);
    out += data.substr(next + 8, static_cast<std::size_t>(*boxSize) - 8);
    return out;
}

} // namespace

std::optional<std::string> encodeCafToAmr(std::string_view data, int channels, int bitsPerSample)
{
    if (data.empty())
        return std::nullopt;
    if ((channels != 1 && channels != 2) || (bitsPerSample != 8 && bitsPerSample != 16))
        return std::nullopt;
    std::string samples;
    std::string_view body = data;
    if (auto caf = media::readCaf(data)) {
        samples = std::move(caf->data);
        body = samples;
    }
    if (body.empty())
        return std::nullopt;
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bitsPerSample / 8) * kSamplesPerFrame;
    std::string out(kAmrFileHeader);
    media::AmrEncoder encoder(media::Dtx::Off);
    for (std::size_t at = 0; body.size() - at >= frameBytes; at += frameBytes) {
        auto frame = voiceFrameSamples(reinterpret_cast<const unsigned char*>(body.data() + at), channels,
                                       bitsPerSample);
        out += encoder.encode(frame, media::AmrMode::MR122);
    }
    return out;
}

std::optional<std::string> decodeAmrToWave(std::string_view data)
{
    if (data.empty())
        return std::nullopt;
    std::string unwrapped;
    if (!data.starts_with(kAmrFileHeader)) {
        if (data.size() >= 50 && data.substr(4, 4) == "ftyp") {
            auto inner = unwrapVoice3gp(data);
            if (!inner)
                return std::nullopt;
            unwrapped = std::move(*inner);
            data = unwrapped;
        } else {
            fd::logDebug("not android 3gp");
        }
    }
    if (!data.starts_with(kAmrFileHeader))
        return std::nullopt;

    // Every frame is taken to be of the first frame's type: the next one
    // starts at the next byte equal to the first header byte, and the bytes
    // before it are stray (a 0x00 or 0x04 there is no frame of its own).
    std::size_t at = kAmrFileHeader.size();
    if (at >= data.size())
        return std::string(data);
    const char first = data[at];
    const auto header = static_cast<unsigned char>(first);
    const std::size_t size =
        isVoiceFrameHeader(header) ? static_cast<std::size_t>(media::amrFrameSize(media::amrFrameType(header))) : 0;
    if (size == 0 || size > data.size() - at)
        return std::string(data);

    media::AmrDecoder decoder;
    std::string samples;
    std::uint32_t frames = 0;
    while (at != std::string_view::npos && size <= data.size() - at) {
        auto pcm = decoder.decode(reinterpret_cast<const std::uint8_t*>(data.data() + at));
        samples += media::le16FromSamples(pcm);
        ++frames;
        at = data.find(first, at + size);
    }
    return voiceWaveHeader(frames) + samples;
}

} // namespace tov
