// Fuzzes the AMR (and 3GP) to WAVE conversion: a WAVE result must hold
// exactly the header and 320 bytes per frame its header counts.
#include "chat/VoiceConversion.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tov;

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
