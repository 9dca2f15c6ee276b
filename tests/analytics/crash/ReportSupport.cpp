// Crash test helpers.
#include "ReportSupport.h"

#include "device/ThreadContexts.h"
#include "support/Command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

// Gives the crash tests their inputs and ways to read the results. Report bodies become text
// either through protoc or through printMessage, which walks the descriptors that protobuf-c
// compiles in and recurses through printValue for nested messages. reportFile puts an eight-byte
// header before a body, and unpackReport skips the same eight bytes. The rest provides a live
// thread with a known id, a capture of stderr, and an address in code without unwind information.
extern "C" void tovCodeWithoutUnwindInfo();
// Written in assembly because a compiler would normally describe the function for unwinders. No
// .cfi directives means no such entry, and the 1024 one-byte fillers leave room for many different
// addresses inside it.
asm(R"(
    .text
    .globl tovCodeWithoutUnwindInfo
    .type tovCodeWithoutUnwindInfo, @function
tovCodeWithoutUnwindInfo:
    .fill 1024, 1, 0x90
    ret
    .size tovCodeWithoutUnwindInfo, .-tovCodeWithoutUnwindInfo
)");

namespace tov::testing {

std::uint64_t codeWithoutUnwindInfo()
{
    return reinterpret_cast<std::uintptr_t>(&tovCodeWithoutUnwindInfo);
}

namespace {

std::string quoted(const std::filesystem::path& path)
{
    // For the shell, so that spaces in a path stay part of it. A path must not contain a single
    // quote itself.
    return "'" + path.string() + "'";
}

// Escapes the way protobuf's text format does, so the output can be compared with protoc's.
std::string escaped(const std::uint8_t* data, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = data[i];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char octal[5];
                // Always three digits, so a digit that follows can't be taken as part of the
                // escape: byte 1 and then "2" gives \0012. The buffer holds the backslash, the
                // digits and the terminator.
                std::snprintf(octal, sizeof octal, "\\%03o", c);
                out += octal;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out;
}

// Copies a field out of a message by its descriptor offset. T must be the type stored there,
// because only its size guides the copy.
template <class T> T at(const ProtobufCMessage* message, unsigned offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(message) + offset, sizeof value);
    return value;
}

void printMessage(std::ostringstream& out, const ProtobufCMessage* message, int depth);

// The value points at the field's storage, so for a string it is a pointer to the char pointer.
// Types without a case, such as float and double, print as "?".
std::string scalar(const ProtobufCFieldDescriptor& field, const void* value)
{
    switch (field.type) {
    case PROTOBUF_C_TYPE_INT32:
    case PROTOBUF_C_TYPE_SINT32:
    case PROTOBUF_C_TYPE_SFIXED32: return std::to_string(*static_cast<const std::int32_t*>(value));
    case PROTOBUF_C_TYPE_INT64:
    case PROTOBUF_C_TYPE_SINT64:
    case PROTOBUF_C_TYPE_SFIXED64: return std::to_string(*static_cast<const std::int64_t*>(value));
    case PROTOBUF_C_TYPE_UINT32:
    case PROTOBUF_C_TYPE_FIXED32: return std::to_string(*static_cast<const std::uint32_t*>(value));
    case PROTOBUF_C_TYPE_UINT64:
    case PROTOBUF_C_TYPE_FIXED64: return std::to_string(*static_cast<const std::uint64_t*>(value));
    case PROTOBUF_C_TYPE_BOOL: return *static_cast<const protobuf_c_boolean*>(value) ? "true" : "false";
    case PROTOBUF_C_TYPE_ENUM: {
        const int number = *static_cast<const int*>(value);
        const auto* item = protobuf_c_enum_descriptor_get_value(
            static_cast<const ProtobufCEnumDescriptor*>(field.descriptor), number);
        // A number the schema doesn't name is printed as it is.
        return item ? item->name : std::to_string(number);
    }
    case PROTOBUF_C_TYPE_STRING: {
        const char* text = *static_cast<char* const*>(value);
        return "\"" + escaped(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)) + "\"";
    }
    case PROTOBUF_C_TYPE_BYTES: {
        const auto* bytes = static_cast<const ProtobufCBinaryData*>(value);
        return "\"" + escaped(bytes->data, bytes->len) + "\"";
    }
    default: return "?";
    }
}

// The distance between elements of a repeated field in memory, not on the wire. Strings and
// messages are stored as pointers; the default of 4 covers 32-bit numbers, enums and floats.
std::size_t valueSize(const ProtobufCFieldDescriptor& field)
{
    switch (field.type) {
    case PROTOBUF_C_TYPE_INT64:
    case PROTOBUF_C_TYPE_SINT64:
    case PROTOBUF_C_TYPE_SFIXED64:
    case PROTOBUF_C_TYPE_UINT64:
    case PROTOBUF_C_TYPE_FIXED64:
    case PROTOBUF_C_TYPE_DOUBLE: return 8;
    case PROTOBUF_C_TYPE_STRING:
    case PROTOBUF_C_TYPE_MESSAGE: return sizeof(void*);
    case PROTOBUF_C_TYPE_BYTES: return sizeof(ProtobufCBinaryData);
    case PROTOBUF_C_TYPE_BOOL: return sizeof(protobuf_c_boolean);
    default: return 4;
    }
}

void printValue(std::ostringstream& out, const ProtobufCFieldDescriptor& field, const void* value, int depth)
{
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    if (field.type == PROTOBUF_C_TYPE_MESSAGE) {
        out << indent << field.name << " {\n";
        // Message fields hold a pointer to the submessage, hence the extra dereference.
        printMessage(out, *static_cast<const ProtobufCMessage* const*>(value), depth + 1);
        out << indent << "}\n";
        return;
    }
    out << indent << field.name << ": " << scalar(field, value) << "\n";
}

void printMessage(std::ostringstream& out, const ProtobufCMessage* message, int depth)
{
    const ProtobufCMessageDescriptor* descriptor = message->descriptor;
    std::vector<const ProtobufCFieldDescriptor*> fields;
    for (unsigned i = 0; i < descriptor->n_fields; ++i)
        fields.push_back(&descriptor->fields[i]);
    // Sorts pointers and leaves the shared descriptor table alone, so the text follows field
    // numbers whatever the table's order.
    std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->id < b->id; });
    for (const ProtobufCFieldDescriptor* field : fields) {
        const char* base = reinterpret_cast<const char*>(message);
        // For a repeated field the quantifier is the element count and the field itself is a
        // pointer to the array. A count of 0 prints nothing and the pointer isn't followed.
        if (field->label == PROTOBUF_C_LABEL_REPEATED) {
            const auto count = at<std::size_t>(message, field->quantifier_offset);
            const char* items = at<const char*>(message, field->offset);
            for (std::size_t i = 0; i < count; ++i)
                printValue(out, *field, items + i * valueSize(*field), depth);
            continue;
        }
        const void* value = base + field->offset;
        if (field->label == PROTOBUF_C_LABEL_OPTIONAL) {
            // Absent strings and messages are null pointers; other optional fields, bytes
            // included, have a separate presence flag. Required fields skip this test and are
            // always printed.
            const bool pointer = field->type == PROTOBUF_C_TYPE_STRING || field->type == PROTOBUF_C_TYPE_MESSAGE;
            if (pointer ? at<const void*>(message, field->offset) == nullptr
                        : !at<protobuf_c_boolean>(message, field->quantifier_offset))
                continue;
        }
        printValue(out, *field, value, depth);
    }
}

} // namespace

std::filesystem::path crashlogSchemaPath()
{
    return std::filesystem::path(TOV_SOURCE_DIR) / "src/analytics/crash/crashlog.proto";
}

// Takes the bare protobuf body, without the header reportFile adds. The schema's directory is
// passed with -I because protoc wants its input below an import path.
std::optional<std::string> protocDecode(std::string_view body)
{
    const auto schema = crashlogSchemaPath();
    return runCommand("protoc --decode=crashlog.CrashReport -I " + quoted(schema.parent_path()) + " " +
                          quoted(schema),
                      body);
}

// Encodes against a copy of the schema in which nothing is required, so tests can make reports
// with fields left out that protoc would otherwise refuse.
std::string protocEncodeRelaxed(std::string_view text)
{
    TempDir dir;
    std::ifstream in(crashlogSchemaPath());
    std::stringstream schema;
    schema << in.rdbuf();
    std::string relaxed = schema.str();
    // Both words are nine characters with the space, so the position stays valid, and the replaced
    // text no longer matches, so the search moves on.
    for (std::size_t at = 0; (at = relaxed.find("required ", at)) != std::string::npos;)
        relaxed.replace(at, 9, "optional ");
    std::ofstream(dir.path() / "crashlog.proto") << relaxed;
    auto encoded = runCommand("protoc --encode=crashlog.CrashReport -I " + quoted(dir.path()) + " " +
                                  quoted(dir.path() / "crashlog.proto"),
                              text);
    // A failure becomes readable text, which then shows up in the comparison of the calling test.
    return encoded.value_or("<protoc failed>");
}

std::string reportFile(std::string_view body, char version)
{
    // Seven characters and the version byte make up the eight-byte header.
    std::string file = "crashlo";
    file.push_back(version);
    file.append(body);
    return file;
}

std::string messageText(const ProtobufCMessage* message)
{
    std::ostringstream out;
    printMessage(out, message, 0);
    return out.str();
}

ReportMessage unpackReport(std::string_view file)
{
    // Anything of eight bytes or fewer gives a null message; for shorter input the subtraction
    // would wrap around to a huge length. The header's contents aren't looked at.
    auto* message = file.size() > 8 ? crashlog__crash_report__unpack(
                                          nullptr, file.size() - 8, reinterpret_cast<const std::uint8_t*>(file.data() + 8))
                                    : nullptr;
    // Frees with the same default allocator the message was unpacked with.
    return ReportMessage(message, [](Crashlog__CrashReport* m) {
        if (m)
            crashlog__crash_report__free_unpacked(m, nullptr);
    });
}

// Gives the first thread marked as crashed, or null. The thread still belongs to the report and
// goes with it.
const Crashlog__CrashReport__Thread* crashedThread(const Crashlog__CrashReport& report)
{
    for (std::size_t i = 0; i < report.n_threads; ++i)
        if (report.threads[i]->crashed)
            return report.threads[i];
    return nullptr;
}

// Returns only once the new thread has stored its id, so a test can use the id at once. The thread
// then sleeps until the destructor. Both sides share one condition variable, and their predicates
// tell the wake-ups apart. The thread uses the other members as soon as it starts, so they must be
// initialised before it.
ParkedThread::ParkedThread()
    : thread_([this] {
          std::unique_lock lock(mutex_);
          tid_ = device::currentThreadId();
          wake_.notify_all();
          wake_.wait(lock, [this] { return done_; });
      })
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return tid_ != 0; });
}

ParkedThread::~ParkedThread()
{
    {
        // Setting the flag under the mutex keeps the thread from testing it and then missing the
        // wake-up. The lock is released before the join, since the thread needs it to leave its
        // wait.
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

StderrCapture::StderrCapture()
{
    // Text buffered earlier belongs to the real stderr and must leave before the switch.
    std::fflush(stderr);
    fd_ = ::open((dir_.path() / "stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Keeps the real stderr for the destructor. Replacing descriptor 2 itself also catches direct
    // writes that bypass stdio.
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
}

StderrCapture::~StderrCapture()
{
    // Must come before the descriptor is restored, or text still buffered would land in the real
    // stderr.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fd_);
}

std::string StderrCapture::text()
{
    std::fflush(stderr);
    // Reads through a stream of its own, so the write position is untouched and each call gives
    // everything captured so far.
    std::ifstream in(dir_.path() / "stderr", std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace tov::testing
