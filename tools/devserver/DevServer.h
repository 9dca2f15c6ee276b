// The HTTP server: "/api.ashx" with its checks and methods, the test-mode
// control paths under "/__test/", uploaded files under "/files/", the
// version document "/version.xml", the push-channel service's
// "/rest/channel/<id>" and "/pushlog", and the analytics endpoint "/app.gif".
#pragma once

#include "devserver/AnalyticsCollector.h"
#include "devserver/Database.h"
#include "devserver/DevServerOptions.h"
#include "devserver/FileStore.h"
#include "devserver/RequestSigning.h"
#include "devserver/TestControl.h"
#include "foundation/Error.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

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
    // Serves until stop(); false when serving failed. After a stop it
    // returns at once, without serving.
    bool run();
    // From any thread, at any time: before run() too, which then never serves.
    void stop();

private:
    struct Outcome;

    void installRoutes();
    void handleApi(const httplib::Request& request, httplib::Response& response);
    enum class PushRoute { Channel, Log };
    void handlePush(const httplib::Request& request, httplib::Response& response, PushRoute route);
    Outcome answer(const ApiCall& call, const std::string& baseUrl);
    // The server's clock: every time it stores or answers is read here.
    fd::Date now() const;
    void serveFile(const httplib::Request& request, httplib::Response& response) const;
    void handleAnalyticsUpload(const httplib::Request& request, httplib::Response& response);
    // "http://host:port" as the request reached the server.
    std::string baseUrlOf(const httplib::Request& request) const;
    // True when the fault has answered (or dropped) the call.
    bool applyFault(const Fault& fault, const httplib::Request& request, httplib::Response& response);

    DevServerOptions options_;
    SigningSettings signing_;
    std::unique_ptr<Database> db_;
    // The methods run one at a time: they share one connection and its transactions.
    std::mutex methodMutex_;
    std::optional<FileStore> files_;
    int port_ = 0;
    TestControl testControl_;
    AnalyticsUploads analyticsUploads_;
    std::unique_ptr<httplib::Server> http_;
    // Whether stop() was called, and whether run() has begun to listen.
    std::mutex runMutex_;
    bool stopRequested_ = false;
    bool listening_ = false;
    std::atomic<bool> finished_{false};
};

} // namespace tov::devserver
