// Fuzzes the JPEG decoder on whole data and on its first half (the partial
// decode path): it must never crash, and what it decodes must be well formed.
#include "DecoderFuzzSupport.h"
#include "graphics/JpegCodec.h"

using namespace tov::gfx;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::prepareFuzzing(ImageFormat::JPEG);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::span<const std::uint8_t> data(bytes, size);
    (void)readJpegHeader(data);
    fuzz::checkDecoded(decodeJpeg(data));
    fuzz::checkDecoded(decodeJpeg(data.first(data.size() / 2)));
    return 0;
}
