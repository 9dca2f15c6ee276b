// A fontconfig file with only the Noto CJK folder and links to the emoji and
// icon faces, its cache in the build tree.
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
        // The folders of these two faces may hold others: links name only them.
        const std::filesystem::path faces = dir / "faces";
        std::filesystem::create_directories(faces);
        for (const char* face : {"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
                                 "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"}) {
            const std::filesystem::path link = faces / std::filesystem::path(face).filename();
            std::error_code ignored;
            if (!std::filesystem::is_symlink(link, ignored))
                std::filesystem::create_symlink(face, link, ignored);
        }
        const std::filesystem::path conf = dir / "fonts.conf";
        const std::filesystem::path temp = dir / ("fonts.conf." + std::to_string(::getpid()));
        {
            std::ofstream out(temp);
            out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                << "  <dir>/usr/share/fonts/opentype/noto</dir>\n"
                << "  <dir>" << faces.string() << "</dir>\n"
                // The colour emoji are bitmaps: scaled to the size asked for, as the system's configuration does.
                << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d/10-scale-bitmap-fonts.conf</include>\n"
                << "  <cachedir>" << (dir / "cache").string() << "</cachedir>\n"
                << "</fontconfig>\n";
        }
        std::filesystem::rename(temp, conf);
        ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    });
    return true;
}

} // namespace tov::testing
