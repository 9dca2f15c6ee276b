/*
 * Starts an nginx on one loopback port, gives it a callback that fills the served folder, and
 * passes its ownership to the caller.
 */
#include "FileServer.h"

#include "foundation/FileUtil.h"

#include <random>
#include <string>

namespace tov::bench {

std::unique_ptr<testing::NginxServer> startFileServer(std::size_t bigSize)
{
    return std::make_unique<testing::NginxServer>(
        "keepalive_requests 100000;\n server { listen 127.0.0.1:{{PORT0}}; root {{DIR}}/www; }\n", 1,
        [bigSize](const std::filesystem::path& dir) {
            // A fixed seed, so each run serves the same bytes.
            std::mt19937 random(1);
            std::string big(bigSize, '\0');
            // The generator yields 32 bits; the cast keeps the low 8.
            for (auto& c : big)
                c = static_cast<char>(random());
            (void)fd::createDirectories(dir / "www");
            (void)fd::writeFileAtomically(dir / "www" / "big.bin", big);
            (void)fd::writeFileAtomically(dir / "www" / "small.bin", big.substr(0, 1024));
        });
}

} // namespace tov::bench
