// The crash reporter's front: the report paths, enabling crash catching
// (fatal signals and uncaught C++ exceptions), the report the previous run
// left behind, and reports of a running thread.
//
// At a crash the report is written to "live_report.crashlog" in the report
// directory from inside the signal handler, and the signal then ends the
// process. Usage errors come back as "CrashReporterException" errors.
//
// Here the dynamic loader reports no image loads, so the image list that
// reports carry is taken from the loader at first use, at enabling and at
// refreshImages().
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tov {

namespace device {
struct BundleInfo;
}

struct CrashReporterCallbacks {
    // Must be 0.
    std::uint16_t version = 0;
    void* context = nullptr;
    // Called on the crashing thread after the report is written; only
    // async-signal-safe work.
    void (*handleSignal)(siginfo_t* info, void* ucontext, void* context) = nullptr;
};

class CrashReporter : public fd::Object {
public:
    // Made on first use from the application's bundle; nullptr only when
    // neither the bundle nor the process has a name.
    static fd::Ref<CrashReporter> sharedReporter();
    // Identifier from the bundle, else the process name (with a warning);
    // version from the bundle, else "" (with a warning).
    static fd::ErrorOr<fd::Ref<CrashReporter>> initWithBundle(const device::BundleInfo& bundle);
    // The shared reporter once it exists, else a new one.
    static fd::Ref<CrashReporter> initWithApplicationIdentifier(std::string identifier, std::string version);

    // Use the factories above.
    CrashReporter(std::string identifier, std::string version);

    const std::string& applicationIdentifier() const { return applicationIdentifier_; }
    const std::string& applicationVersion() const { return applicationVersion_; }
    bool isEnabled() const { return enabled_; }

    // Caches folder + "com.trenvalqosity.crashreporter.data" + the identifier
    // with each "/" replaced by "_".
    std::filesystem::path crashReportDirectory() const { return crashReportDirectory_; }
    std::filesystem::path queuedCrashReportDirectory() const;
    std::filesystem::path crashReportPath() const;
    // Creates both folders (mode 0755) when missing.
    fd::ErrorOr<void> populateCrashReportDirectoryAndReturnError() const;

    bool hasPendingCrashReport() const;
    fd::ErrorOr<std::string> loadPendingCrashReportDataAndReturnError() const;
    std::optional<std::string> loadPendingCrashReportData() const;
    fd::ErrorOr<void> purgePendingCrashReportAndReturnError() const;
    bool purgePendingCrashReport() const;

    // Installs the handlers for the life of the process. A second call is a
    // "CrashReporterException" misuse.
    fd::ErrorOr<void> enableCrashReporterAndReturnError();
    bool enableCrashReporter();

    // A report of a running thread (a kernel thread id), without a crash: the
    // report file's bytes. This one function serves both the form with an
    // error and the form without: the two would take the same thread and
    // differ only in the error, which is this result's (a caller that wants
    // no error tests ok()).
    fd::ErrorOr<std::string> generateLiveReportWithThread(int tid) const;
    // The calling thread's report.
    fd::ErrorOr<std::string> generateLiveReportAndReturnError() const;
    std::optional<std::string> generateLiveReport() const;

    // Before enabling only; `version` must be 0 (else the process ends).
    fd::ErrorOr<void> setCrashCallbacks(const CrashReporterCallbacks& callbacks);

    // Takes the loader's image list again: new images are added, unloaded
    // ones removed.
    static void refreshImages();

private:
    fd::ErrorOr<std::string> liveReport(int tid, std::uint64_t address) const;

    bool enabled_ = false;
    std::string applicationIdentifier_;
    std::string applicationVersion_;
    std::filesystem::path crashReportDirectory_;
};

} // namespace tov
