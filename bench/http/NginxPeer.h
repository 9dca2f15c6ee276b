// The nginx the HTTP benchmarks run against: started once and kept for the
// whole run (kept connections allowed as long as it lasts), stopped and its
// folder removed when the program ends.
#pragma once

#include "support/NginxServer.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tov::bench {

// Starts nginx with the inside of its http block (as NginxServer takes it)
// for the rest of the run.
testing::NginxServer& runNginx(std::string_view httpBlock, int portCount,
                               const std::function<void(const std::filesystem::path& directory)>& prepare = {});
// "http://127.0.0.1:<port>" for one of its ports.
std::string nginxBase(const testing::NginxServer& nginx, int port = 0);

// The file server of the download benchmarks: "big.bin" (`bigSize` random
// bytes, the first call's) and "small.bin" (its first KiB) on one port.
struct FileServer {
    std::string base;
    // Its folder, where a benchmark may write.
    std::filesystem::path directory;
};
const FileServer& fileServer(std::size_t bigSize);

} // namespace tov::bench
