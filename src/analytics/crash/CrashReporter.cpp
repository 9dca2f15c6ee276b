// Crash reporter front: paths, enabling, pending and live reports.
#include "analytics/crash/CrashReporter.h"

#include "analytics/crash/AsyncFile.h"
#include "analytics/crash/CrashErrors.h"
#include "analytics/crash/CrashLogWriter.h"
#include "analytics/crash/CrashSignalHandler.h"
#include "analytics/crash/Diagnostics.h"
#include "analytics/crash/FrameCursor.h"
#include "analytics/crash/ImageList.h"
#include "device/BundleInfo.h"
#include "device/LoadedImages.h"
#include "device/ThreadContexts.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace tov {

namespace {

// Sets up crash reporting for the process and gives access to its reports. Enabling prepares the
// directories, path, writer, image list and thread slots in advance, so that crashCallback has
// little left to do inside a signal handler but open the file, write and close. An uncaught
// exception passes through the terminate handler, which puts its details into the same writer
// before it aborts. Live reports use a writer and temporary file of their own but share the global
// image list. Callbacks must be set before a reporter is enabled.
constexpr std::uint64_t kReportByteLimit = 65536;
// Threads whose registers a report can hold.
constexpr int kThreadContextSlots = 512;

// What the signal handler needs: the writer set up at enabling and the path.
struct HandlerContext {
    crashlog_log_writer writer;
    // A heap copy made by strdup while enabling, so the handler has a ready C string and need not
    // build a path.
    char* path;
};

// The context of the enabled reporter; lives for the process.
std::atomic<HandlerContext*> gHandlerContext{nullptr};
// Shared by the crash callback and live reports. Ordinary code updates it through refreshImages,
// which holds a lock; the callback takes no lock and uses a sync call of its own.
crashlog_nasync_image_list gImages;
// Read in the signal handler without a lock. setCrashCallbacks refuses to change it once its
// reporter is enabled.
CrashReporterCallbacks gCallbacks;
// Guards gShared only. It is not recursive, so it must not be held while calling
// initWithApplicationIdentifier, which locks it too.
std::mutex gSharedMutex;
fd::Ref<CrashReporter> gShared;

// The image list has to be initialised before its first sync. Entry points that need the list call
// this first, and call_once makes repeated or concurrent calls harmless.
void initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        crashlog_nasync_image_list_init(&gImages);
        CrashReporter::refreshImages();
    });
}

// Runs inside the signal handler, on the context given at registration. The steps depend on their
// order: the image list is brought up to date before the writer reads it, and the file is closed
// before the user's callback runs.
void crashCallback(int signo, siginfo_t* info, void* ucontext, void* context)
{
    auto* handler = static_cast<HandlerContext*>(context);
    // O_TRUNC drops an older report at this path, so there is at most one pending report and it is
    // the latest.
    const int fd = ::open(handler->path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        CRASHLOG_DIAG("Could not open the crashlog output file: %s", crashlog_async_strerror(errno));
        return;
    }
    crashlog_async_file file;
    crashlog_async_file_init(&file, fd, kReportByteLimit);
    // Libraries loaded or closed since the list was last taken.
    crashlog_async_image_list_sync_loaded(&gImages);
    // The registers come from the interrupted context, so the writer gets the state at the crash
    // and not that of this handler.
    device::CpuContext registers;
    device::cpuContextFromUcontext(ucontext, registers);
    // Only signals the kernel raised for a fault carry an address.
    const crashlog_signal_info signal{signo, info->si_code,
                                      info->si_code > 0 ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0};
    crashlog_log_writer_write(&handler->writer, device::currentThreadId(), &gImages, &file, &signal, &registers);
    crashlog_log_writer_close(&handler->writer);
    crashlog_async_file_close(&file);
    // Called last, when writing is over, so a callback that does not return cannot cut the report
    // short.
    if (gCallbacks.handleSignal)
        gCallbacks.handleSignal(info, ucontext, gCallbacks.context);
}

// Turns a type name such as "St13runtime_error" into "std::runtime_error". If demangling fails the
// raw name is returned. The buffer comes from malloc, hence the free.
std::string demangled(const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !text)
        return name;
    std::string result = text;
    std::free(text);
    return result;
}

// Installed as the terminate handler. It notes the current exception's type, message and frames in
// the enabled reporter's writer, then aborts. If terminate was called with no exception active,
// nothing is recorded.
[[noreturn]] void uncaughtExceptionHandler()
{
    if (std::exception_ptr current = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        const std::string name = type ? demangled(type->name()) : std::string();
        std::string reason;
        try {
            // Rethrowing is the way to reach the object behind an exception_ptr. Only types
            // derived from std::exception offer a message, so after throw 42 the name is "int" and
            // the reason stays empty.
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        void* frames[kCrashlogMaxFrames];
        // The frames are those of the terminating thread, this handler's own included, and stop at
        // kCrashlogMaxFrames, the size of both arrays.
        const int count = ::backtrace(frames, static_cast<int>(kCrashlogMaxFrames));
        std::uintptr_t addresses[kCrashlogMaxFrames];
        for (int i = 0; i < count; ++i)
            addresses[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
        // The acquire load pairs with the release store made while enabling, so the writer's
        // fields are seen fully set up.
        if (HandlerContext* context = gHandlerContext.load(std::memory_order_acquire))
            crashlog_log_writer_set_exception(&context->writer, name, reason,
                                              std::span<const std::uintptr_t>(addresses, count > 0 ? count : 0));
    }
    // abort() raises SIGABRT, so the exception has to be in the writer before this point for a
    // report written on that signal to contain it.
    std::abort();
}

} // namespace

// The lock is released while the reporter is built, because initWithApplicationIdentifier takes
// the same mutex. Two threads may therefore both build one; the second check under the lock keeps
// the first stored, and both get that. Returns null if no identifier can be found.
fd::Ref<CrashReporter> CrashReporter::sharedReporter()
{
    initialize();
    {
        std::lock_guard lock(gSharedMutex);
        if (gShared)
            return gShared;
    }
    auto made = initWithBundle(device::bundleInfo());
    if (!made)
        return nullptr;
    std::lock_guard lock(gSharedMutex);
    if (!gShared)
        gShared = *made;
    return gShared;
}

// An empty bundle identifier falls back to the process name, and only when that is missing too
// does the call fail. An empty version is just logged.
fd::ErrorOr<fd::Ref<CrashReporter>> CrashReporter::initWithBundle(const device::BundleInfo& bundle)
{
    std::string identifier = bundle.identifier;
    if (identifier.empty()) {
        const char* process = program_invocation_short_name;
        if (!process || !*process)
            return crashReporterException("Can not determine process identifier or process name");
        fd::logWarning("[CrashReporter] Warning -- bundle identifier, using process name %s", process);
        identifier = process;
    }
    std::string version = bundle.version;
    if (version.empty())
        fd::logWarning("[CrashReporter] Warning -- bundle version unavailable");
    return initWithApplicationIdentifier(std::move(identifier), std::move(version));
}

// Once a shared reporter exists it is returned and the arguments are ignored. Otherwise the new
// reporter goes to the caller alone; it is not stored as the shared one.
fd::Ref<CrashReporter> CrashReporter::initWithApplicationIdentifier(std::string identifier, std::string version)
{
    initialize();
    {
        std::lock_guard lock(gSharedMutex);
        if (gShared)
            return gShared;
    }
    return std::make_shared<CrashReporter>(std::move(identifier), std::move(version));
}

CrashReporter::CrashReporter(std::string identifier, std::string version)
    : applicationIdentifier_(std::move(identifier)), applicationVersion_(std::move(version))
{
    std::string component = applicationIdentifier_;
    // The identifier becomes a single directory name, and a slash would split it into nested ones:
    // "a/b" turns into "a_b".
    std::replace(component.begin(), component.end(), '/', '_');
    crashReportDirectory_ = fd::cachesDirectory() / "com.trenvalqosity.crashreporter.data" / component;
}

std::filesystem::path CrashReporter::queuedCrashReportDirectory() const
{
    return crashReportDirectory_ / "queued_reports";
}

std::filesystem::path CrashReporter::crashReportPath() const
{
    return crashReportDirectory_ / "live_report.crashlog";
}

// Directories that exist are left as they are, so this can be called again. The first failure ends
// the loop and is returned.
fd::ErrorOr<void> CrashReporter::populateCrashReportDirectoryAndReturnError() const
{
    for (const auto& dir : {crashReportDirectory(), queuedCrashReportDirectory()}) {
        if (fd::directoryExists(dir))
            continue;
        auto made = fd::createDirectories(dir, 0755);
        if (!made)
            return made;
    }
    return {};
}

bool CrashReporter::hasPendingCrashReport() const
{
    return fd::fileExists(crashReportPath());
}

fd::ErrorOr<std::string> CrashReporter::loadPendingCrashReportDataAndReturnError() const
{
    return fd::readFile(crashReportPath());
}

// Drops the reason for a failure; call the variant that returns an error to tell a missing file
// from an unreadable one.
std::optional<std::string> CrashReporter::loadPendingCrashReportData() const
{
    auto data = loadPendingCrashReportDataAndReturnError();
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

// A missing report is an error here too, since unlink fails when there is no file.
fd::ErrorOr<void> CrashReporter::purgePendingCrashReportAndReturnError() const
{
    const std::filesystem::path path = crashReportPath();
    if (::unlink(path.c_str()) != 0)
        return fd::posixError(errno, "Cannot remove", path);
    return {};
}

bool CrashReporter::purgePendingCrashReport() const
{
    return purgePendingCrashReportAndReturnError().ok();
}

// Everything that may allocate or fail comes before the handlers are registered, because a signal
// can arrive right after that. The enabled flag is set last, so a failed attempt leaves it false.
fd::ErrorOr<void> CrashReporter::enableCrashReporterAndReturnError()
{
    if (enabled_)
        return crashReporterException("The crash reporter has alread been enabled");
    auto populated = populateCrashReportDirectoryAndReturnError();
    if (!populated)
        return populated;
    initialize();
    // A context of its own: another reporter's enabled one stays untouched.
    auto context = std::make_unique<HandlerContext>();
    context->path = ::strdup(crashReportPath().c_str());
    crashlog_log_writer_init(&context->writer, applicationIdentifier_, applicationVersion_, false);
    // Frees what the context's members own. The context object itself belongs to the unique_ptr,
    // so release() must run while that still holds it.
    auto release = [&] {
        crashlog_log_writer_free(&context->writer);
        std::free(context->path);
    };
    refreshImages();
    device::prepareThreadContexts(kThreadContextSlots);
    plframe_prepare();
    // The first backtrace() loads the unwinder; do it now, not in the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);
    auto handler = CrashSignalHandler::sharedHandler();
    if (!handler) {
        release();
        return crashReporterError(CrashReporterErrorUnknown, "Could not allocate the alternative signal stack");
    }
    // Handlers get the raw pointer while the unique_ptr still owns the context; the two outcomes
    // below settle who keeps it.
    auto registered = handler->registerHandlerWithCallback(crashCallback, context.get());
    if (!registered) {
        // A refused second registration never took the context; a failure
        // half-way leaves handlers that still point at it.
        if (registered.error().domain() == kCrashReporterException)
            release();
        else
            context.release();
        return registered;
    }
    // Ownership is given up for good here, as the signal handlers keep the pointer. The store
    // comes before set_terminate so that the terminate handler finds a context from its first
    // call.
    gHandlerContext.store(context.release(), std::memory_order_release);
    std::set_terminate(uncaughtExceptionHandler);
    enabled_ = true;
    return {};
}

bool CrashReporter::enableCrashReporter()
{
    return enableCrashReporterAndReturnError().ok();
}

fd::ErrorOr<void> CrashReporter::setCrashCallbacks(const CrashReporterCallbacks& callbacks)
{
    if (enabled_)
        return crashReporterException("The crash reporter has alread been enabled");
    // A wrong version is treated as a programming error and ends the process in every build,
    // unlike assert, which NDEBUG removes.
    if (callbacks.version != 0) {
        fd::logError("Assertion failed: callbacks->version == 0");
        std::abort();
    }
    // The struct is copied, but the context pointer inside it is used at crash time, so what it
    // points to must stay valid for as long as the reporter can catch a crash.
    gCallbacks = callbacks;
    return {};
}

// Static, since the image list is one per process. The lock keeps two threads from updating the
// list at once.
void CrashReporter::refreshImages()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    crashlog_nasync_image_list_sync(&gImages, device::loadedImages());
}

// Writes a report of the running process to a temporary file, reads it back and removes the file.
// The process goes on afterwards, and the pending report's path is not touched.
fd::ErrorOr<std::string> CrashReporter::liveReport(int tid, std::uint64_t address) const
{
    initialize();
    // Images loaded since the list was last taken.
    refreshImages();
    device::prepareThreadContexts(kThreadContextSlots);
    plframe_prepare();
    std::string path = (fd::temporaryDirectory() / "live_crash_report.XXXXXX").string();
    // mkstemp replaces the X characters in place, so path must be writable and holds the real file
    // name afterwards.
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return crashReporterPosixError(errno, "Failed to create temporary path");
    crashlog_log_writer writer;
    crashlog_log_writer_init(&writer, applicationIdentifier_, applicationVersion_, true);
    crashlog_async_file file;
    crashlog_async_file_init(&file, fd, kReportByteLimit);
    // No signal is raised. The writer needs signal data, so a trace trap is described, with the
    // caller's address as its address.
    const crashlog_signal_info signal{SIGTRAP, TRAP_TRACE, address};
    // The calling thread has a writer function of its own. For another thread no registers are at
    // hand here, so null is passed.
    if (tid == device::currentThreadId())
        crashlog_log_writer_write_current_thread(&writer, &gImages, &file, &signal);
    else
        crashlog_log_writer_write(&writer, tid, &gImages, &file, &signal, nullptr);
    crashlog_log_writer_close(&writer);
    if (!crashlog_async_file_close(&file))
        ::close(fd);
    crashlog_log_writer_free(&writer);
    auto bytes = fd::readFile(path);
    if (!bytes)
        return crashReporterError(CrashReporterErrorUnknown, "Unable to open live crash report for reading");
    // The bytes are already in memory, so failing to delete the file only logs a warning and the
    // report is still returned.
    if (::unlink(path.c_str()) != 0)
        fd::logWarning("Failure occured deleting live crash report: %s", std::strerror(errno));
    return bytes;
}

// The return address is taken in this public method so that it points into the caller; taken
// inside liveReport it would point back into this class.
fd::ErrorOr<std::string> CrashReporter::generateLiveReportWithThread(int tid) const
{
    return liveReport(tid, reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
}

fd::ErrorOr<std::string> CrashReporter::generateLiveReportAndReturnError() const
{
    return liveReport(device::currentThreadId(), reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
}

// Calls liveReport directly and not through generateLiveReportAndReturnError, as the return
// address seen there would be in this method and not in the caller.
std::optional<std::string> CrashReporter::generateLiveReport() const
{
    auto report = liveReport(device::currentThreadId(), reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
    if (!report)
        return std::nullopt;
    return std::move(*report);
}

} // namespace tov
