// Fuzzes the CAF reader and the CAF to AMR conversion: the AMR result is the
// header and whole 32-byte frames. Seeds: 60 ms of sound as the recorder
// writes it, and a file without samples.
#include "FuzzSeeds.h"
#include "chat/VoiceConversion.h"
#include "media/CafFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tov;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::writeSeed("sound.caf", media::writeCaf(std::vector<std::int16_t>(480, 3000)));
    fuzz::writeSeed("silent.caf", media::writeCaf({}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto caf = media::readCaf(input);
    if (caf.ok() && caf->data.size() > input.size())
        std::abort();
    auto amr = encodeCafToAmr(input, 1, 16);
    if (amr && (!amr->starts_with(kAmrFileHeader) || (amr->size() - kAmrFileHeader.size()) % 32 != 0))
        std::abort();
    return 0;
}
