// Routing and the API endpoint's road: decode, record, fault, check, method.
#include "devserver/DevServer.h"

#include "devserver/ApiCall.h"
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/DemoData.h"
#include "devserver/Envelope.h"
#include "devserver/PushMethods.h"
#include "devserver/PushStats.h"
#include "devserver/RequestLog.h"
#include "devserver/VersionDocument.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tov::devserver {

namespace {

// Where the pre-routing step keeps a request's own Content-Type (see installRoutes).
constexpr const char* kOriginalContentType = "X-Tov-Original-Content-Type";
// This is 32 MiB, or 33,554,432 bytes. The HTTP library refuses a larger body with status 413, and
// messageForStatus supplies the text for that reply.
constexpr std::size_t kMaxPayloadBytes = 32 * 1024 * 1024;
// The library matches routes as regular expressions, so the dot is escaped; a bare one would let
// any character stand in its place.
constexpr const char* kApiPath = R"(/api\.ashx)";

constexpr std::string_view kHtmlErrorPage =
    "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
    "<body><h1>Server Error</h1><p>Runtime error in '/' application.</p></body></html>\n";

// The wall clock moved by the test mode's offset (the log keeps wall times).
fd::Date serverClockNow(const DevServerOptions& options)
{
    // An offset of 3600 puts the server an hour ahead of the wall clock, and -60 a minute behind
    // it.
    return fd::Date::now().addingSeconds(static_cast<double>(options.clockOffsetSeconds));
}

// Ports are stored in network byte order, so ntohs turns them into the plain numbers the request
// carries. Any other address family, such as a Unix socket, gives -1, which no real port can
// equal.
int portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// Shuts down the connection that carries `request`, so that its client gets
// no reply at all. The request does not name its socket, so the process's
// sockets are searched for the one with the request's two ports.
bool shutDownConnection(const httplib::Request& request)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // Descriptors that are not sockets fail the first call, and the listening socket, having
        // no peer, fails the second; both are passed over.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        // The local port must match as the server's side and the peer's as the client's. A client
        // socket inside the same process has the two swapped and is not taken by mistake. The
        // socket is shut down rather than closed because the library still owns the descriptor and
        // closes it itself.
        if (portOf(local) == request.local_port && portOf(peer) == request.remote_port)
            return shutdown(fd, SHUT_RDWR) == 0;
    }
    return false;
}

void setReply(httplib::Response& response, const Reply& reply)
{
    response.status = reply.status;
    response.set_content(reply.body, reply.contentType);
}

// Builds the test-mode record of an API call. A call that could not be decoded keeps its method,
// target, type and body size, with the decoding error in place of parameters. Uploaded parts are
// recorded by size, without their bytes.
RecordedRequest recordOf(const httplib::Request& request, const std::string& contentType,
                         const fd::ErrorOr<ApiCall>& call)
{
    RecordedRequest record{request.method, request.target, contentType, request.body.size(), {}, {}, {}, {}};
    if (!call) {
        record.decodeError = call.error().localizedDescription();
        return record;
    }
    record.params = call->params;
    for (const FormPart& part : call->parts)
        record.parts.push_back({part.name, part.filename, part.contentType, part.data.size()});
    return record;
}

// Texts for the statuses that reach the error handler without a body. A status not listed gets the
// general text of the last case.
std::string messageForStatus(int status)
{
    switch (status) {
    case 400: return "请求格式错误";
    case 404: return "地址不存在";
    case 413: return "请求内容过大";
    case 414: return "请求地址过长";
    default: return "请求错误";
    }
}

} // namespace

// What answer() hands back to handleApi: the reply to send and, for a refused or failed call, the
// error behind it, which handleApi needs for the codes in its log line.
struct DevServer::Outcome {
    Reply reply;
    std::optional<fd::Error> error;
};

// Makes everything the server depends on before the object exists, so a failure at any step comes
// back as an error and no half-built server is left. The seeding uses the shifted clock, so the
// demo content is dated relative to the time the server will report, not the wall time.
fd::ErrorOr<std::unique_ptr<DevServer>> DevServer::create(DevServerOptions options)
{
    std::unique_ptr<Database> db = TOV_TRY(Database::open(options.db));
    if (fd::ErrorOr<void> prepared = prepareDemoDatabase(*db, serverClockNow(options)); !prepared)
        return prepared.error();
    if (fd::ErrorOr<void> prepared = preparePushChannelTables(*db); !prepared)
        return prepared.error();
    if (options.filesDir) {
        std::error_code ec;
        std::filesystem::create_directories(*options.filesDir, ec);
        if (ec)
            return apiError(ApiErrorCode::Internal, "cannot create " + options.filesDir->string());
        if (fd::ErrorOr<void> written = writeDemoPictures(FileStore(*options.filesDir)); !written)
            return written.error();
    }
    // make_unique needs a public constructor; the private Token type keeps other code from naming
    // that argument, which leads it through create().
    return std::make_unique<DevServer>(Token{}, std::move(options), std::move(db));
}

// Members are initialised in the order the header declares them, not the order written here.
// signing_ reads options_, so options_ must stay declared before it; the parameter itself has been
// moved from by then.
DevServer::DevServer(Token, DevServerOptions options, std::unique_ptr<Database> db)
    : options_(std::move(options)),
      signing_{options_.appKey, options_.appSecret, options_.timestampWindowSeconds},
      db_(std::move(db)),
      http_(std::make_unique<httplib::Server>())
{
    // This has to come before installRoutes(), which adds the "/files/" route only if files_ is
    // set.
    if (options_.filesDir)
        files_.emplace(*options_.filesDir);
    installRoutes();
}

// Defined here because the header only declares httplib::Server, and unique_ptr needs the complete
// type to destroy it.
DevServer::~DevServer() = default;

// Sets the library's limits and hooks, then the routes. The handlers capture `this`, so the object
// must stay where it is; the deleted copy operations see to that.
void DevServer::installRoutes()
{
    http_->set_payload_max_length(kMaxPayloadBytes);
    // A reply's head and body go out in two writes: without this the body
    // waits for the client's delayed acknowledgement (about 40 ms a reply).
    http_->set_tcp_nodelay(true);
    // A client pages through a list on one connection, as it would with a
    // school's server, instead of a new one every five requests.
    http_->set_keep_alive_max_count(1000);
    // The HTTP library reads multipart bodies itself and refuses the client's
    // (which ends with an empty part), so every body is handed over raw: its
    // type moves to a header of our own before routing and is read from there.
    http_->set_pre_routing_handler([](const httplib::Request& constRequest, httplib::Response&) {
        // The library routes the same request object after this hook, so a change made through the
        // cast is what the handlers see.
        auto& request = const_cast<httplib::Request&>(constRequest);
        // The headers form a multimap, where emplace adds beside an existing entry. Dropping a
        // header of this name that the client sent leaves the handlers just the value copied from
        // Content-Type, or an empty string if there was none.
        request.headers.erase(kOriginalContentType);
        auto type = request.headers.find("Content-Type");
        if (type != request.headers.end()) {
            request.headers.emplace(kOriginalContentType, type->second);
            type->second = "application/octet-stream";
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http_->set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& request, httplib::Response& response) {
            // A reply that a handler has already filled keeps its content, such as the plain text
            // serveFile sends with its 404. set_content also sets Content-Type, so even a
            // deliberately empty body counts as filled.
            if (!response.body.empty() || response.has_header("Content-Type"))
                return httplib::Server::HandlerResponse::Unhandled;
            logLine(request.method + " " + request.path + " -> " + std::to_string(response.status));
            Reply reply = errorReply("", apiError(ApiErrorCode::BadBody, messageForStatus(response.status)));
            // The library's status stays: it tells what was wrong.
            response.set_content(reply.body, reply.contentType);
            return httplib::Server::HandlerResponse::Handled;
        }));
    http_->set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
        logLine(request.method + " " + request.path + " -> exception");
        // The exception may come from any route, so no method name is given to errorReply.
        setReply(response, errorReply("", apiError(ApiErrorCode::Internal, "exception")));
    });

    auto api = [this](const httplib::Request& request, httplib::Response& response) { handleApi(request, response); };
    http_->Get(kApiPath, api);
    http_->Post(kApiPath, api);
    http_->Post(R"(/rest/channel/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        handlePush(request, response, PushRoute::Channel);
    });
    http_->Post("/pushlog", [this](const httplib::Request& request, httplib::Response& response) {
        handlePush(request, response, PushRoute::Log);
    });
    // serveFile uses files_ without a check and relies on this condition. With no files folder the
    // path has no route and ends in the error handler as a 404.
    if (files_) {
        http_->Get(R"(/files/.*)",
                   [this](const httplib::Request& request, httplib::Response& response) { serveFile(request, response); });
    }
    http_->Post(kAnalyticsPath, [this](const httplib::Request& request, httplib::Response& response) {
        handleAnalyticsUpload(request, response);
    });
    http_->Get(R"(/version\.xml)", [this](const httplib::Request& request, httplib::Response& response) {
        // In test mode a fault queued under "version.xml" answers in the document's place.
        if (options_.testMode) {
            std::optional<Fault> fault = testControl_.take(std::string(kVersionFaultKey));
            if (fault && applyFault(*fault, request, response)) {
                logLine("GET /version.xml -> injected fault");
                return;
            }
        }
        std::string host = baseUrlOf(request).substr(std::string_view("http://").size());
        fd::ErrorOr<std::string> document = versionDocument(options_.versionXml, host);
        if (!document) {
            logLine("version document: " + document.error().localizedDescription());
            // Only the status is set; with no body and no Content-Type, the error handler above
            // fills in the reply.
            response.status = 500;
            return;
        }
        response.set_content(*document, "text/xml; charset=utf-8");
    });
    // The control paths below exist only in test mode. Otherwise they are unknown addresses like
    // any other.
    if (!options_.testMode)
        return;

    http_->Post("/__test/queue", [this](const httplib::Request& request, httplib::Response& response) {
        fd::ErrorOr<std::vector<FormField>> form = parseUrlEncoded(request.body, PlusSign::Space);
        // A form that cannot be parsed passes its error on as the entry's, so the single check
        // below reports both kinds of failure.
        fd::ErrorOr<QueuedFault> entry = form ? faultFromForm(*form) : fd::ErrorOr<QueuedFault>(form.error());
        fd::DictionaryBuilder reply;
        reply.set("ok", entry.ok());
        if (!entry) {
            reply.set("error", entry.error().localizedDescription());
            response.status = 400;
        } else {
            testControl_.queue(std::move(*entry));
        }
        response.set_content(jsonText(reply.build()), kJsonContentType);
    });
    http_->Get("/__test/requests", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(testControl_.recordsJson(), kJsonContentType);
    });
    http_->Get("/__test/app.gif", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(analyticsUploads_.json(), kJsonContentType);
    });
    http_->Post("/__test/release", [this](const httplib::Request&, httplib::Response& response) {
        testControl_.release();
        response.set_content(R"({"ok":true})", kJsonContentType);
    });
    http_->Post("/__test/reset", [this](const httplib::Request&, httplib::Response& response) {
        testControl_.reset();
        analyticsUploads_.reset();
        response.set_content(R"({"ok":true})", kJsonContentType);
    });
}

// Takes one API call from raw body to log line. A call that fails to decode is still recorded in
// test mode and answered with an error reply, but it never reaches the signature check.
void DevServer::handleApi(const httplib::Request& request, httplib::Response& response)
{
    auto started = std::chrono::steady_clock::now();
    std::string contentType = request.get_header_value(kOriginalContentType);
    fd::ErrorOr<ApiCall> call = decodeApiCall(request.method, request.target, contentType, request.body);
    std::string summary = request.method + " " + request.path;
    if (call)
        summary += " " + describeParameters(call->params);

    if (options_.testMode) {
        // Taken before the call is on record: a test that saw the record and
        // releases a hold releases this one.
        std::optional<Fault> fault = call ? testControl_.take(std::string(call->method())) : std::nullopt;
        testControl_.record(recordOf(request, contentType, call));
        if (fault && applyFault(*fault, request, response)) {
            logLine(summary + " -> injected fault");
            return;
        }
    }

    Outcome outcome = call ? answer(*call, baseUrlOf(request)) : Outcome{errorReply("", call.error()), call.error()};
    setReply(response, outcome.reply);
    // The steady clock does not jump when the wall clock is set. The time includes any delay or
    // hold a fault caused before the call went on to its normal answer.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::string result = " -> " + std::to_string(outcome.reply.status);
    if (outcome.error) {
        EnvelopeCodes codes = envelopeCodesFor(*outcome.error);
        result += " ErrCode=" + std::to_string(codes.errCode) + " SubCode=" + std::to_string(codes.subCode) + " " +
                  outcome.error->localizedDescription();
    }
    logLine(summary + result + " (" + std::to_string(elapsed.count()) + " ms)");
}

// Serves both push routes. The form is parsed for the log, the record and the fault key; the
// channel reply also uses it, while the log reply works from the raw body.
void DevServer::handlePush(const httplib::Request& request, httplib::Response& response, PushRoute route)
{
    std::string contentType = request.get_header_value(kOriginalContentType);
    fd::ErrorOr<std::vector<FormField>> form = parseUrlEncoded(request.body, PlusSign::Space);
    std::string summary = request.method + " " + request.path;
    if (form)
        summary += " " + describeParameters(*form);

    if (options_.testMode) {
        RecordedRequest record{request.method, request.target, contentType, request.body.size(), {}, {}, {}, request.body};
        if (form)
            record.params = *form;
        else
            record.decodeError = form.error().localizedDescription();
        testControl_.record(std::move(record));
        // Faults queue under the REST method's name, or "pushlog".
        const std::string* method = form ? findField(*form, "method") : nullptr;
        // A channel call without a "method" field has an empty key and takes no fault.
        std::string key = route == PushRoute::Log ? "pushlog" : method ? *method : "";
        std::optional<Fault> fault = key.empty() ? std::nullopt : testControl_.take(key);
        if (fault && applyFault(*fault, request, response)) {
            logLine(summary + " -> injected fault");
            return;
        }
    }

    Reply reply;
    if (route == PushRoute::Log) {
        reply = pushLogReply(request.body);
    } else {
        // This is the lock answer() holds while a method runs, since both use the same database
        // connection. The log reply does not touch the database and needs no lock.
        std::lock_guard lock(methodMutex_);
        reply = pushChannelReply(*db_, request.matches[1].str(), form, now());
    }
    setReply(response, reply);
    logLine(summary + " -> " + std::to_string(reply.status) + " " + reply.body.substr(0, 160));
}

// The checks run in a fixed order: signature, method present, method known. A wrongly signed call
// to an unknown method is therefore refused for its signature.
DevServer::Outcome DevServer::answer(const ApiCall& call, const std::string& baseUrl)
{
    // The clock is read once, so the signature check and the method work with the same instant.
    const fd::Date now = this->now();
    // Braced initialisers are evaluated from left to right, so errorReply reads the error before
    // it is moved into the outcome.
    auto fail = [&](fd::Error error) { return Outcome{errorReply(call.method(), error), std::move(error)}; };
    if (fd::ErrorOr<void> signedOk = checkSignature(call.params, signing_, static_cast<std::int64_t>(now.secondsSince1970));
        !signedOk)
        return fail(signedOk.error());
    if (call.method().empty())
        return fail(apiError(ApiErrorCode::BadRequest, "缺少参数：method"));
    MethodHandler handler = findMethod(call.method());
    if (!handler)
        return fail(apiError(ApiErrorCode::BadRequest, "未知的方法：" + std::string(call.method())));
    // Held until the method returns; the checks above run without it.
    std::lock_guard lock(methodMutex_);
    fd::ErrorOr<Reply> reply = handler(MethodContext{*db_, call, now, baseUrl, files_ ? &*files_ : nullptr});
    if (!reply)
        return fail(reply.error());
    return Outcome{std::move(*reply), std::nullopt};
}

fd::Date DevServer::now() const
{
    return serverClockNow(options_);
}

std::string DevServer::baseUrlOf(const httplib::Request& request) const
{
    // The Host header names the address the client used; anything odd in it
    // falls back to the listening address, so it cannot inject into addresses.
    std::string host = request.get_header_value("Host");
    // Letters, digits, dots, hyphens and colons cover names and ports, and the brackets allow an
    // IPv6 address such as "[::1]:8080". A slash or a space anywhere rejects the whole value. The
    // cast is needed because isalnum is undefined for negative char values.
    bool plain = !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
    if (!plain)
        host = options_.host + ":" + std::to_string(port_);
    return "http://" + host;
}

// Reads the whole file into memory and replies with it. A path that locate() does not resolve and
// a file that cannot be opened get the same 404.
void DevServer::serveFile(const httplib::Request& request, httplib::Response& response) const
{
    std::string_view relative = std::string_view(request.path).substr(kFilesPath.size());
    std::optional<std::filesystem::path> path = files_->locate(relative);
    std::ifstream in;
    if (path)
        in.open(*path, std::ios::binary);
    if (!path || !in.is_open()) {
        response.status = 404;
        response.set_content("not found\n", "text/plain; charset=utf-8");
        return;
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    response.set_content(std::move(body), std::string(FileStore::contentTypeFor(path->filename().string())));
}

bool DevServer::applyFault(const Fault& fault, const httplib::Request& request, httplib::Response& response)
{
    // A hold waits here and then returns false, so the caller goes on to give the real answer. Its
    // delayMs is not used.
    if (fault.action == FaultAction::Hold) {
        testControl_.hold(fault);
        return false;
    }
    // The delay comes before the action, so a Normal fault with 2000 gives the real answer two
    // seconds late.
    if (fault.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    switch (fault.action) {
    case FaultAction::Normal:
    case FaultAction::Hold:
        return false;
    case FaultAction::EmptyBody:
        response.status = 200;
        return true;
    case FaultAction::HtmlError:
        response.status = 500;
        response.set_content(std::string(kHtmlErrorPage), "text/html; charset=utf-8");
        return true;
    case FaultAction::JsonError: {
        Reply reply = errorReply("", apiError(ApiErrorCode::Internal, "injected"));
        response.status = 500;
        response.set_content(fault.body.empty() ? reply.body : fault.body, kJsonContentType);
        return true;
    }
    case FaultAction::CloseConnection:
        if (!shutDownConnection(request))
            logLine("could not find the connection to close");
        // What the library then writes goes nowhere.
        response.status = 200;
        return true;
    case FaultAction::Body:
        response.status = fault.status;
        response.set_content(fault.body, fault.contentType.empty() ? kJsonContentType : fault.contentType);
        return true;
    }
    return false;
}

// Must succeed before run(), which listens on the socket bound here. Both library calls are
// brought to one form, a port number or a negative value for failure, so a single check covers
// them.
fd::ErrorOr<int> DevServer::bind()
{
    int port = options_.port == 0 ? http_->bind_to_any_port(options_.host)
                                  : (http_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port < 0)
        return apiError(ApiErrorCode::Internal,
                        "cannot listen on " + options_.host + ":" + std::to_string(options_.port));
    // Kept because option port 0 lets the system choose; baseUrlOf needs the actual number when it
    // falls back to the listening address.
    port_ = port;
    return port;
}

bool DevServer::run()
{
    {
        // The check and the mark happen under one lock. Either run() sees the stop request, or
        // stop() sees listening_ and knows it has a loop to end.
        std::lock_guard lock(runMutex_);
        if (stopRequested_)
            return true;
        listening_ = true;
    }
    // Blocks until the server stops, so runMutex_ must already be released; stop() would otherwise
    // wait for it forever.
    bool ok = http_->listen_after_bind();
    // Set after a failed listen too, because stop() may be waiting for a loop that will never
    // start. It is atomic since stop() reads it without the lock.
    finished_ = true;
    return ok;
}

void DevServer::stop()
{
    {
        // Before run() has begun, the request is all it takes: run() sees it.
        std::lock_guard lock(runMutex_);
        stopRequested_ = true;
        if (!listening_)
            return;
    }
    // The HTTP library ignores a stop before its loop has started: run() is
    // on its way there, so wait for the loop (or for run() to have ended).
    while (!http_->is_running() && !finished_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A held call would keep its thread, and with it the stop, waiting.
    testControl_.release();
    http_->stop();
}

} // namespace tov::devserver
