// The peers of the request suites, started once per test process: nginx
// (plain, TLS with an optional client certificate, TLS with a certificate
// for another name, TLS from an unknown authority) serving files from its
// folder, and a loopback peer behind nginx's proxy that echoes uploads.
#pragma once

#include "support/LoopbackServer.h"
#include "support/NginxServer.h"

#include "dispatch/Operation.h"
#include "foundation/Error.h"
#include "http/stream/StreamHTTPRequest.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tov::testing {

struct StreamPeers {
    std::unique_ptr<LoopbackServer> echo; // behind /echo
    std::unique_ptr<TestAuthority> authority;
    TestAuthority::Issued client;         // a client certificate of the trusted authority
    std::unique_ptr<NginxServer> nginx;
    std::string plain;      // "http://127.0.0.1:PORT"
    std::string secure;     // "https://localhost:PORT" (client certificate optional)
    std::string wrongName;  // "https://localhost:PORT" with a certificate for another name
    std::string unknownCA;  // "https://localhost:PORT" signed by an authority nobody trusts
    std::filesystem::path www;

    // The contents of the served files.
    std::string bigFile;  // /static/big.bin, 1 MiB
    std::string textFile; // /gzip/text.txt, compressible
};

// Started on first use; nginx stops when the process ends.
StreamPeers& streamPeers();

// What became of one request run on the main loop.
struct RequestOutcome {
    int completions = 0;
    int failures = 0;
    bool blocksOnMain = true;
    bool finished = false;
    std::optional<fd::Error> error;
};

// Starts the request (on the shared queue, or on `queue`) and runs the main
// loop until a block has run and the operation has finished.
RequestOutcome runRequest(const fd::Ref<StreamHTTPRequest>& request,
                          const fd::Ref<dispatch::OperationQueue>& queue = nullptr);

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes);
std::string text(const std::vector<std::uint8_t>& bytes);

} // namespace tov::testing
