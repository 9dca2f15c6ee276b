// WAVE reading and writing for linear PCM.
#include "media/WaveFile.h"

#include "media/ByteOrder.h"
#include "media/CafFile.h"

namespace tov::media {

namespace {

fd::Error waveError(std::string_view what)
{
    return fd::Error::withDescription(kMediaErrorDomain, 2, what);
}

} // namespace

fd::ErrorOr<WaveAudio> readWave(std::string_view in)
{
    if (in.size() < 12 || in.substr(0, 4) != "RIFF" || in.substr(8, 4) != "WAVE")
        return waveError("not a WAVE file");
    WaveAudio audio;
    bool haveFormat = false;
    bool haveData = false;
    std::size_t at = 12;
    // A chunk header takes 8 bytes; fewer left over at the end are ignored.
    while (at + 8 <= in.size()) {
        std::string_view type = in.substr(at, 4);
        std::uint64_t length = *bytes::readLE(in, at + 4, 4);
        std::size_t body = at + 8;
        // Compared by subtraction, which cannot wrap: the loop condition keeps body within the
        // input.
        if (length > in.size() - body) {
            if (type != "data")
                return waveError("WAVE chunk runs past the end");
            // The cut chunk reaches the end of the input, so the loop stops after it and a "fmt "
            // chunk must have come before.
            length = in.size() - body;
        }
        if (type == "fmt ") {
            // The fields read below end at body + 16, so 16 bytes let each readLE result be used
            // unchecked.
            if (length < 16)
                return waveError("WAVE format chunk too short");
            audio.formatTag = static_cast<std::uint16_t>(*bytes::readLE(in, body, 2));
            audio.channels = static_cast<std::uint16_t>(*bytes::readLE(in, body + 2, 2));
            audio.sampleRate = static_cast<std::uint32_t>(*bytes::readLE(in, body + 4, 4));
            audio.bitsPerSample = static_cast<std::uint16_t>(*bytes::readLE(in, body + 14, 2));
            haveFormat = true;
        } else if (type == "data") {
            audio.data.assign(in.substr(body, static_cast<std::size_t>(length)));
            haveData = true;
        }
        // Chunks are padded to an even length.
        at = body + static_cast<std::size_t>(length) + (length & 1);
    }
    if (!haveFormat || !haveData)
        return waveError("WAVE file without format or data");
    return audio;
}

std::string writeWave(std::span<const std::int16_t> samples)
{
    const std::uint64_t dataBytes = samples.size() * 2;
    std::string out = "RIFF";
    // Counts what follows this field: 36 more header bytes and the data. For 400 samples that is
    // 36 + 800 = 836.
    bytes::appendLE(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    bytes::appendLE(out, 16, 4);
    bytes::appendLE(out, 1, 2);
    bytes::appendLE(out, kChannels, 2);
    bytes::appendLE(out, static_cast<std::uint32_t>(kSampleRate), 4);
    // Bytes per second: 8000 mono samples of 2 bytes make 16000.
    bytes::appendLE(out, static_cast<std::uint32_t>(kSampleRate) * 2, 4);
    bytes::appendLE(out, 2, 2);
    bytes::appendLE(out, kBitsPerSample, 2);
    out += "data";
    // Two bytes a sample keep this even, so no padding byte follows the data.
    bytes::appendLE(out, dataBytes, 4);
    out += le16FromSamples(samples);
    return out;
}

} // namespace tov::media
