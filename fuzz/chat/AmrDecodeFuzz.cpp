// Fuzzes the AMR (and 3GP) to WAVE conversion: a WAVE result must hold
// exactly the header and 320 bytes per frame its header counts. Seeds: 60 ms
// of sound encoded as the chat sends it, and a file of no frames.
#include "FuzzSeeds.h"
#include "chat/VoiceConversion.h"
#include "media/CafFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tov;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!fuzz::seedsWanted())
        return 0;
    if (auto amr = encodeCafToAmr(media::writeCaf(std::vector<std::int16_t>(480, 3000)), 1, 16))
        fuzz::writeSeed("sound.amr", *amr);
    fuzz::writeSeed("empty.amr", std::string_view(kAmrFileHeader));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto wave = decodeAmrToWave(input);
    if (!wave || !wave->starts_with("RIFF"))
        return 0;
    if (wave->size() < 48)
        std::abort();
    std::uint32_t dataSize = 0;
    std::memcpy(&dataSize, wave->data() + 44, 4);
    if (dataSize % 320 != 0 || wave->size() != 48 + dataSize)
        std::abort();
    return 0;
}
