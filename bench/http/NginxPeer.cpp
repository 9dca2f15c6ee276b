/*
 * Starts nginx servers that live until the program exits and hands out references to them.
 * runNginx() keeps them in one list that the exit handler empties. fileServer() starts its server
 * through runNginx() on the first call and from then on returns the same base URL and folder.
 */
#include "NginxPeer.h"

#include "foundation/FileUtil.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace tov::bench {

testing::NginxServer& runNginx(std::string_view httpBlock, int portCount,
                               const std::function<void(const std::filesystem::path& directory)>& prepare)
{
    // Left to the exit handler: the benchmarks' own statics refer to them.
    static auto* running = new std::vector<std::unique_ptr<testing::NginxServer>>;
    // A static initialiser, so the handler is registered once however many servers start.
    static const bool stops = std::atexit([] { running->clear(); }) == 0;
    (void)stops;
    // The list holds pointers, so references handed out earlier stay valid when it grows.
    running->push_back(std::make_unique<testing::NginxServer>(httpBlock, portCount, prepare));
    return *running->back();
}

std::string nginxBase(const testing::NginxServer& nginx, int port)
{
    return "http://127.0.0.1:" + std::to_string(nginx.port(port));
}

const FileServer& fileServer(std::size_t bigSize)
{
    static const FileServer made = [bigSize] {
        testing::NginxServer& nginx =
            runNginx("keepalive_requests 100000;\n server { listen 127.0.0.1:{{PORT0}}; root {{DIR}}/www; }\n", 1,
                     [bigSize](const std::filesystem::path& dir) {
                         // A fixed seed, so each run serves the same bytes.
                         std::mt19937 random(1);
                         std::string big(bigSize, '\0');
                         for (auto& c : big)
                             c = static_cast<char>(random());
                         (void)fd::createDirectories(dir / "www");
                         (void)fd::writeFileAtomically(dir / "www" / "big.bin", big);
                         (void)fd::writeFileAtomically(dir / "www" / "small.bin", big.substr(0, 1024));
                     });
        return FileServer{nginxBase(nginx), nginx.directory()};
    }();
    return made;
}

} // namespace tov::bench
