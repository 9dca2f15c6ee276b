// A fontconfig file with only the Noto CJK folder, its cache in the build tree.
#include "support/graphics/PinnedFonts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <unistd.h>

namespace tov::testing {

bool pinFonts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const std::filesystem::path dir = std::filesystem::path(TOV_BINARY_DIR) / "pinned-fonts";
        std::filesystem::create_directories(dir / "cache");
        const std::filesystem::path conf = dir / "fonts.conf";
        const std::filesystem::path temp = dir / ("fonts.conf." + std::to_string(::getpid()));
        {
            std::ofstream out(temp);
            out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                << "  <dir>/usr/share/fonts/opentype/noto</dir>\n"
                << "  <cachedir>" << (dir / "cache").string() << "</cachedir>\n"
                << "</fontconfig>\n";
        }
        std::filesystem::rename(temp, conf);
        ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    });
    return true;
}

} // namespace tov::testing
