// The crash log writer: turns the state of the crashing process into one
// report file, an 8-byte header (the magic and the version byte 1) and one
// crashlog.CrashReport message.
//
// Set-up (crashlog_log_writer_init, crashlog_log_writer_set_exception) runs
// on an ordinary thread and gathers every fact that does not change. The
// write itself runs in the fatal-signal handler: no heap, no locks, no stdio.
// Embedded messages are sized by a dry run of the same code (no buffer, no
// patched lengths).
//
// Order in the file: the required sections (system, application, signal) and
// the exception first, then the crashed thread, the report, machine and
// process facts, the images and the other threads. The crashed thread always
// stays: when it would pass the file's byte limit its outer frames are cut
// and counted. Any other thread or image that would pass the limit is left
// out whole, so a report always decodes. Thread numbers follow the kernel's
// thread list.
//
// Machine and process facts come from uname, sysconf and /proc
// (device/SystemFacts.h, device/ProcessFacts.h), read at set-up: there are
// no sysctl names here, so sysctl_string_by_name and sysctl_int_by_name have
// no counterpart.
#pragma once

#include "device/ThreadContexts.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tov {

struct crashlog_async_file;
struct crashlog_nasync_image_list;

// The file starts with the first 7 bytes of the magic text, then the version.
inline constexpr char kCrashlogMagic[] = "crashlog";
inline constexpr std::size_t kCrashlogMagicLength = 7;
inline constexpr std::uint8_t kCrashlogVersion = 1;

// Frames written per thread and per exception at most.
inline constexpr std::uint32_t kCrashlogMaxFrames = 512;

// What the writer puts into every report here: OS_UNKNOWN and X86_64.
inline constexpr std::uint32_t kCrashlogOperatingSystem = 3;
inline constexpr std::uint32_t kCrashlogArchitecture = 1;

struct crashlog_log_writer {
    bool user_requested;
    std::uint8_t uuid[16];
    char* os_version;
    char* os_build;
    char* model;
    std::int64_t cpu_type;
    std::int64_t cpu_subtype;
    std::uint32_t processor_count;
    std::uint32_t logical_processor_count;
    char* application_identifier;
    char* application_version;
    char* process_name;
    std::uint32_t process_id;
    char* process_path;
    char* parent_process_name;
    std::uint32_t parent_process_id;
    bool native;
    struct {
        bool has_exception;
        char* name;
        char* reason;
        std::uint64_t* callstack;
        std::uint32_t callstack_count;
    } uncaught_exception;
};

struct crashlog_signal_info {
    int signo;
    int code;
    std::uint64_t address;
};

// Clears and fills the record. Not async-signal-safe. Always 0.
int crashlog_log_writer_init(crashlog_log_writer* writer, const std::string& identifier, const std::string& version,
                             bool user_requested);
// Stores the exception (name, reason, return addresses); does nothing when
// one is stored already. Not async-signal-safe.
void crashlog_log_writer_set_exception(crashlog_log_writer* writer, const std::string& name,
                                       const std::string& reason, std::span<const std::uintptr_t> callstack);
// Writes the whole report. `crashed_tid` is the crashed thread; `crash_context`
// its registers, required when it is the calling thread (null otherwise: its
// registers are then asked for like every other thread's). Always 0.
int crashlog_log_writer_write(crashlog_log_writer* writer, int crashed_tid, crashlog_nasync_image_list* images,
                              crashlog_async_file* file, const crashlog_signal_info* signal,
                              const device::CpuContext* crash_context);
// A report of the calling thread as it is at the call, without a crash.
int crashlog_log_writer_write_current_thread(crashlog_log_writer* writer, crashlog_nasync_image_list* images,
                                             crashlog_async_file* file, const crashlog_signal_info* signal);
int crashlog_log_writer_write_captured_context(crashlog_log_writer* writer, crashlog_nasync_image_list* images,
                                               crashlog_async_file* file, const crashlog_signal_info* signal,
                                               const device::CpuContext* context);
int crashlog_log_writer_close(crashlog_log_writer* writer);
void crashlog_log_writer_free(crashlog_log_writer* writer);

// The tables of signal names and codes, keyed by this system's numbers; null
// when a number is not listed.
const char* signal_name_for_number(int signo);
const char* signal_code_name(int signo, int code);

} // namespace tov
