// The nginx both HTTP benchmarks download from: "big.bin" (`bigSize` random
// bytes) and "small.bin" (its first KiB) on one loopback port, kept
// connections allowed for as long as a run lasts.
#pragma once

#include "support/NginxServer.h"

#include <cstddef>
#include <memory>

namespace tov::bench {

std::unique_ptr<testing::NginxServer> startFileServer(std::size_t bigSize);

} // namespace tov::bench
