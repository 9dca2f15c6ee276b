// The HTTP server: "/api.ashx" with its checks and methods, the test-mode
// control paths under "/__test/", and uploaded files under "/files/".
#pragma once

#include "devserver/Database.h"
#include "devserver/DevServerOptions.h"
#include "devserver/RequestSigning.h"
#include "devserver/TestControl.h"
#include "foundation/Error.h"

#include <atomic>
#include <memory>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace tov::devserver {

struct ApiCall;
struct Reply;

class DevServer {
    struct Token {};

public:
    // Opens (and on first use seeds) the database.
    static fd::ErrorOr<std::unique_ptr<DevServer>> create(DevServerOptions options);
    DevServer(Token, DevServerOptions options, std::unique_ptr<Database> db);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds the listening socket; the port bound.
    fd::ErrorOr<int> bind();
    // Serves until stop(); false when serving failed.
    bool run();
    // From any thread, also before run() has started listening.
    void stop();

private:
    struct Outcome;

    void installRoutes();
    void handleApi(const httplib::Request& request, httplib::Response& response);
    Outcome answer(const ApiCall& call);
    // True when the fault has answered (or dropped) the call.
    bool applyFault(const Fault& fault, const httplib::Request& request, httplib::Response& response);

    DevServerOptions options_;
    SigningSettings signing_;
    std::unique_ptr<Database> db_;
    TestControl testControl_;
    std::unique_ptr<httplib::Server> http_;
    std::atomic<bool> finished_{false};
};

} // namespace tov::devserver
