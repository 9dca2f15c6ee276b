// Helpers of the crash reporter's tests: the real protobuf compiler as an
// oracle (decoding reports, encoding reports that lack required fields), a
// printer of decoded messages in its text form, and capture of the
// crash-time diagnostics on standard error.
#pragma once

#include "support/TestHome.h"

#include <protobuf-c/protobuf-c.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tov::testing {

std::filesystem::path crashlogSchemaPath();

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
