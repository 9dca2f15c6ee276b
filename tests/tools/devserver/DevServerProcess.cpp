// Starting, driving and stopping a tov-devserver process.
#include "tools/devserver/DevServerProcess.h"

#include "tools/devserver/ReplyJson.h"

#include <httplib.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the server as a child process and talks to it over its standard output, its log file and
// HTTP. spawn() builds the object and calls launch(), which forks and execs. start() goes on to
// read the port from the first output line and then tries requests until one is answered. The HTTP
// calls need that port, so they work only after start() has succeeded. stop() signals the child,
// reaps it and clears pid_, which is also how the destructor knows whether anything is left to
// end.
extern char** environ;

namespace tov::testing {

namespace {

constexpr const char* kErrorDomain = "DevServerProcess";
// Bounds both the wait for output before the listening line and the wait in waitForLog().
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 15000;

fd::Error failure(std::string_view message)
{
    return fd::Error::withDescription(kErrorDomain, 1, message);
}

// A file descriptor closed when it goes out of scope.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Builds one record from the JSON object at path `at`. A missing text becomes an empty string, but
// a missing body size, part size or list count makes the whole record unreadable, so a malformed
// reply cannot pass for a call without parameters.
std::optional<DevServerProcess::RecordedRequest> recordFrom(const ReplyJson& json, const std::string& at)
{
    DevServerProcess::RecordedRequest record;
    record.verb = json.text(at + "/verb").value_or("");
    record.target = json.text(at + "/target").value_or("");
    record.contentType = json.text(at + "/contentType").value_or("");
    record.decodeError = json.text(at + "/decodeError").value_or("");
    record.body = json.text(at + "/body").value_or("");
    std::optional<std::int64_t> bodySize = json.number(at + "/bodySize");
    std::optional<std::size_t> params = json.count(at + "/params");
    std::optional<std::size_t> parts = json.count(at + "/parts");
    if (!bodySize || !params || !parts)
        return std::nullopt;
    record.bodySize = static_cast<std::size_t>(*bodySize);
    for (std::size_t i = 0; i < *params; ++i) {
        std::string param = at + "/params/" + std::to_string(i);
        record.params.push_back({json.text(param + "/name").value_or(""), json.text(param + "/value").value_or("")});
    }
    for (std::size_t i = 0; i < *parts; ++i) {
        std::string part = at + "/parts/" + std::to_string(i);
        std::optional<std::int64_t> size = json.number(part + "/size");
        if (!size)
            return std::nullopt;
        // The file name stays optional: nullopt marks a plain form field, which is different from
        // a file sent with an empty name.
        record.parts.push_back({json.text(part + "/name").value_or(""), json.text(part + "/filename"),
                                json.text(part + "/contentType").value_or(""), static_cast<std::size_t>(*size)});
    }
    return record;
}

} // namespace

std::optional<std::string> DevServerProcess::RecordedRequest::param(std::string_view name) const
{
    const std::string* value = devserver::findField(params, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Token is private, so only members can construct the object, while std::make_unique can still
// reach the public constructor. The key and secret are resolved to the defaults here so that
// callers can sign with them; launch() passes them on only when the options set them.
DevServerProcess::DevServerProcess(Token, Options options, std::unique_ptr<TempDir> folder)
    : options_(std::move(options)), folder_(std::move(folder))
{
    dbPath_ = options_.db.empty() ? folder_->path() / "devserver.sqlite" : options_.db;
    logPath_ = folder_->path() / "devserver.log";
    appKey_ = options_.appKey.empty() ? std::string(devserver::kDefaultAppKey) : options_.appKey;
    appSecret_ = options_.appSecret.empty() ? std::string(devserver::kDefaultAppSecret) : options_.appSecret;
}

// On either failure the local `server` is destroyed on return, and its destructor stops the
// process that is already running.
fd::ErrorOr<std::unique_ptr<DevServerProcess>> DevServerProcess::start(Options options)
{
    fd::ErrorOr<std::unique_ptr<DevServerProcess>> server = spawn(std::move(options));
    if (!server)
        return server.error();
    if (fd::ErrorOr<void> listening = (*server)->readListeningLine((*server)->output_); !listening)
        return listening.error();
    if (fd::ErrorOr<void> answering = (*server)->waitUntilAnswering(); !answering)
        return answering.error();
    return server;
}

fd::ErrorOr<std::unique_ptr<DevServerProcess>> DevServerProcess::spawn(Options options)
{
    auto server = std::make_unique<DevServerProcess>(Token{}, std::move(options), std::make_unique<TempDir>());
    if (fd::ErrorOr<void> launched = server->launch(TOV_DEVSERVER_EXE); !launched)
        return launched.error();
    return server;
}

// The process is ended before its output pipe is closed, so it never writes to a pipe without a
// reader. The members, the folder with log and database among them, go after this body, once the
// process is gone.
DevServerProcess::~DevServerProcess()
{
    if (pid_ > 0)
        (void)stop();
    if (output_ >= 0)
        close(output_);
}

std::string DevServerProcess::baseUrl() const
{
    return "http://" + host_ + ":" + std::to_string(port_);
}

std::string DevServerProcess::apiUrl() const
{
    return baseUrl() + "/api.ashx";
}

std::string DevServerProcess::log() const
{
    std::ifstream in(logPath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fd::ErrorOr<void> DevServerProcess::launch(const std::filesystem::path& executable)
{
    // Port 0 lets the system pick a free port; readListeningLine() finds out which one.
    std::vector<std::string> args = {executable.string(), "--port", "0", "--host", host_, "--db", dbPath_.string()};
    if (options_.testMode)
        args.push_back("--test-mode");
    if (!options_.appKey.empty())
        args.insert(args.end(), {"--app-key", options_.appKey});
    if (!options_.appSecret.empty())
        args.insert(args.end(), {"--app-secret", options_.appSecret});
    if (!options_.filesDir.empty())
        args.insert(args.end(), {"--files", options_.filesDir.string()});
    if (options_.clockOffsetSeconds != 0)
        args.insert(args.end(), {"--clock-offset", std::to_string(options_.clockOffsetSeconds)});
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    // The pointers refer into the strings of `args`, so the list must be complete before this
    // loop: a later insertion could move the strings. It is also built before the fork, because
    // the child must not allocate memory.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    for (const std::string& extra : options_.environment) {
        // The name keeps its '=', so "PATH=/x" replaces "PATH=/bin" but leaves "PATHEXT=..."
        // alone. Removing the inherited entry first leaves no duplicate for the server to choose
        // between.
        std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(environment, [&](const std::string& variable) { return variable.starts_with(name); });
        environment.push_back(extra);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return failure("pipe failed");
    OwnedFd readEnd(pipeFds[0]);
    OwnedFd writeEnd(pipeFds[1]);
    // Opened before the fork, so a failure can still be returned as an error; the child then only
    // has to duplicate the descriptor.
    OwnedFd logFd(open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (logFd.get() < 0)
        return failure("cannot create " + logPath_.string());

    // Taken before the fork so that the child has something to compare its parent with.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        return failure("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Catches a parent that died before prctl took effect: the child has then been given
        // another parent and would get no signal.
        if (getppid() != parent)
            _exit(126);
        // The signal mask survives both fork and exec. Cleared here, a SIGTERM blocked in the test
        // process still reaches the server.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The duplicates lack the close-on-exec flag, so they stay open in the server while the
        // original descriptors close at execve.
        dup2(writeEnd.get(), STDOUT_FILENO);
        dup2(logFd.get(), STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise the pipe would stay open after the
    // server died, and readListeningLine() would wait for its timeout instead of seeing the end of
    // output.
    writeEnd.reset();
    output_ = readEnd.release();
    return {};
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe. The timeout
// starts anew for each byte. A timeout and an early end of output give different errors, both with
// the log attached.
fd::ErrorOr<void> DevServerProcess::readListeningLine(int fd)
{
    std::string line;
    char c = 0;
    for (;;) {
        pollfd waitFor{fd, POLLIN, 0};
        if (poll(&waitFor, 1, kStartTimeoutMs) <= 0)
            return failure("no listening line from the server; log:\n" + log());
        ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return failure("the server ended before listening; log:\n" + log());
        if (c == '\n')
            break;
        line += c;
    }
    constexpr std::string_view kPrefix = "listening on ";
    std::size_t colon = line.rfind(':');
    if (line.rfind(kPrefix, 0) != 0 || colon == std::string::npos)
        return failure("unexpected first line: " + line);
    port_ = std::atoi(line.c_str() + colon + 1);
    if (port_ <= 0)
        return failure("unexpected first line: " + line);
    return {};
}

fd::ErrorOr<void> DevServerProcess::waitUntilAnswering()
{
    // The socket listens before the line is printed, so the first try
    // normally answers; a few more cover a slow start of the serving loop.
    // Any answer will do; the root path is not an API call, so nothing is recorded.
    httplib::Client client(host_, port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(10));
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The result is true for a reply of whatever status, so a 404 counts as an answer too.
        if (client.Get("/"))
            return {};
        // With no descriptors to watch, poll is a plain sleep of 100 ms, so 50 tries pause for
        // about 5 seconds in total.
        pollfd none{-1, 0, 0};
        poll(&none, 0, 100);
    }
    return failure("the server does not answer; log:\n" + log());
}

fd::ErrorOr<void> DevServerProcess::queue(std::string_view method, const devserver::Fault& fault)
{
    httplib::Params form{{"method", std::string(method)},
                         {"action", std::string(devserver::faultActionName(fault.action))},
                         {"delay", std::to_string(fault.delayMs)},
                         {"status", std::to_string(fault.status)},
                         {"body", fault.body}};
    if (!fault.contentType.empty())
        form.emplace("contentType", fault.contentType);
    httplib::Client client(host_, port_);
    httplib::Result result = client.Post("/__test/queue", form);
    // A refusal carries the server's own text; without a reply there is only the HTTP library's
    // error to report.
    if (!result || result->status != 200)
        return failure("queue failed: " + (result ? result->body : httplib::to_string(result.error())));
    return {};
}

fd::ErrorOr<std::vector<DevServerProcess::RecordedRequest>> DevServerProcess::requests()
{
    httplib::Client client(host_, port_);
    httplib::Result result = client.Get("/__test/requests");
    if (!result || result->status != 200)
        return failure("reading the records failed");
    ReplyJson json(result->body);
    // The empty path names the whole document, which must be an array; its records are then at
    // "/0", "/1" and so on.
    std::optional<std::size_t> count = json.count("");
    if (!count)
        return failure("records are not a JSON array: " + result->body);
    std::vector<RecordedRequest> records;
    for (std::size_t i = 0; i < *count; ++i) {
        std::optional<RecordedRequest> record = recordFrom(json, "/" + std::to_string(i));
        if (!record)
            return failure("unreadable record in: " + result->body);
        records.push_back(std::move(*record));
    }
    return records;
}

fd::ErrorOr<void> DevServerProcess::control(const std::string& what)
{
    httplib::Client client(host_, port_);
    httplib::Result result = client.Post("/__test/" + what);
    if (!result || result->status != 200)
        return failure(what + " failed");
    return {};
}

fd::ErrorOr<void> DevServerProcess::release()
{
    return control("release");
}

fd::ErrorOr<void> DevServerProcess::reset()
{
    return control("reset");
}

fd::ErrorOr<void> DevServerProcess::waitForLog(std::string_view text)
{
    // The descriptor can be opened until the child is reaped, even if it has already ended. After
    // stop() pid_ is -1, and this fails.
    OwnedFd process(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    if (process.get() < 0)
        return failure("the server is not running");
    // Polled: the log is a file; the wait between looks ends early when the server does.
    for (int waited = 0; waited < kStartTimeoutMs; waited += 10) {
        if (log().find(text) != std::string::npos)
            return {};
        pollfd exited{process.get(), POLLIN, 0};
        if (poll(&exited, 1, 10) > 0)
            break;
    }
    // One last look, for text written between the previous look and the server's end.
    if (log().find(text) != std::string::npos)
        return {};
    return failure("no \"" + std::string(text) + "\" in the log:\n" + log());
}

fd::ErrorOr<int> DevServerProcess::stop()
{
    return stop(SIGTERM);
}

fd::ErrorOr<int> DevServerProcess::stop(int signal)
{
    if (pid_ <= 0)
        return failure("not running");
    kill(pid_, signal);
    fd::ErrorOr<int> status = waitForExit(kStopTimeoutMs);
    if (!status) {
        // SIGKILL cannot be caught, so the wait after it needs no timeout. It reaps the child,
        // while the caller still gets the timeout error.
        kill(pid_, SIGKILL);
        (void)waitForExit(-1);
    }
    // Cleared in either case, so that neither a second stop() nor the destructor signals a process
    // id that may by then belong to another process.
    pid_ = -1;
    return status;
}

// waitpid has no timeout, so the bounded wait is done on a process descriptor, which becomes
// readable when the child ends. A negative timeout, or a descriptor that cannot be opened, goes
// straight to a blocking waitpid. After a timeout the child is not yet reaped.
fd::ErrorOr<int> DevServerProcess::waitForExit(int timeoutMs)
{
    OwnedFd process(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    if (process.get() >= 0 && timeoutMs >= 0) {
        pollfd exited{process.get(), POLLIN, 0};
        if (poll(&exited, 1, timeoutMs) <= 0)
            return failure("the server did not stop in time");
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_)
        return failure("waitpid failed");
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Follows the shell's convention: a server killed by SIGTERM (15) gives 143, which stands
    // apart from a normal exit with 0.
    return 128 + WTERMSIG(status);
}

} // namespace tov::testing
