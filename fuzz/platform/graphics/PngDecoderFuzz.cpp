// Fuzzes the PNG decoder on whole data and on its first half (the partial
// decode path): it must never crash, and what it decodes must be well formed.
#include "DecoderFuzzSupport.h"
#include "graphics/PngCodec.h"

using namespace tov::gfx;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::prepareFuzzing(ImageFormat::PNG);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::span<const std::uint8_t> data(bytes, size);
    (void)readPngHeader(data);
    fuzz::checkDecoded(decodePng(data));
    fuzz::checkDecoded(decodePng(data.first(data.size() / 2)));
    return 0;
}
