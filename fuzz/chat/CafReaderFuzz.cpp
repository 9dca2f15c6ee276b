// Fuzzes the CAF reader and the CAF to AMR conversion: the AMR result is the
// header and whole 32-byte frames.
#include "chat/VoiceConversion.h"
#include "media/CafFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tov;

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
