// Fuzzes the GIF decoder on whole data and on its first half (the partial
// decode path): it must never crash, and what it decodes must be well formed.
#include "DecoderFuzzSupport.h"
#include "graphics/GifCodec.h"

using namespace tov::gfx;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::prepareFuzzing(ImageFormat::GIF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::span<const std::uint8_t> data(bytes, size);
    (void)readGifHeader(data);
    fuzz::checkDecoded(decodeGif(data, FrameSelection::All));
    fuzz::checkDecoded(decodeGif(data.first(data.size() / 2), FrameSelection::First));
    return 0;
}
