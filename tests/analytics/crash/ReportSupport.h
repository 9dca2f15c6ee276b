// Helpers of the crash reporter's tests: the real protobuf compiler as an
// oracle (decoding reports, encoding reports that lack required fields), a
// printer of decoded messages in its text form, and capture of the
// crash-time diagnostics on standard error.
#pragma once

#include "support/TestHome.h"

#include "crashlog.pb-c.h"

#include <protobuf-c/protobuf-c.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tov::testing {

std::filesystem::path crashlogSchemaPath();

// Code without call-frame information (1 KiB of it), so that a walk from it,
// or through return addresses into it, follows made-up frame records.
std::uint64_t codeWithoutUnwindInfo();

// `protoc --decode=crashlog.CrashReport` of a report body (the file after its
// 8-byte header); nothing when protoc refuses it.
std::optional<std::string> protocDecode(std::string_view body);
// The binary form of a text-format report, encoded with a copy of the schema
// whose fields are all optional, so that it may lack required fields.
std::string protocEncodeRelaxed(std::string_view text);
// A whole report file: the header, then the body.
std::string reportFile(std::string_view body, char version = 1);

// A decoded message in the protobuf compiler's text form.
std::string messageText(const ProtobufCMessage* message);

// The message of a report file, unpacked by protobuf-c (null when it does not decode).
using ReportMessage = std::unique_ptr<Crashlog__CrashReport, void (*)(Crashlog__CrashReport*)>;
ReportMessage unpackReport(std::string_view file);
// The thread marked crashed, or null.
const Crashlog__CrashReport__Thread* crashedThread(const Crashlog__CrashReport& report);

// A thread that waits until the object goes; its kernel id is known once made.
class ParkedThread {
public:
    ParkedThread();
    ~ParkedThread();
    ParkedThread(const ParkedThread&) = delete;
    ParkedThread& operator=(const ParkedThread&) = delete;
    int tid() const { return tid_; }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    int tid_ = 0;
    std::thread thread_;
};

// Everything written to standard error (descriptor 2) while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // What was written so far.
    std::string text();

private:
    TempDir dir_;
    int saved_ = -1;
    int fd_ = -1;
};

} // namespace tov::testing
