// The crash log writer over made-up contexts and image lists: the report it
// writes must decode, agree with the protobuf compiler, and carry what the
// writer was given.
#include "ReportSupport.h"
#include "analytics/crash/AsyncFile.h"
#include "analytics/crash/CrashLogWriter.h"
#include "analytics/crash/ImageList.h"
#include "device/LoadedImages.h"
#include "device/ThreadContexts.h"
#include "foundation/FileUtil.h"

#include "crashlog.pb-c.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

using namespace tov;
using namespace tov::testing;

namespace {

// Kept out of line so that it has code and a symbol of its own; the exception test takes its
// address and expects its mangled name in the report.
__attribute__((noinline)) int pcInsideThisTest(int x)
{
    return x + 1;
}

// Owns an image list from init to free, so that a failing ASSERT, which returns early, still
// releases it.
struct Images {
    Images() { crashlog_nasync_image_list_init(&list); }
    ~Images() { crashlog_nasync_image_list_free(&list); }
    // The images the loader reports, as the reporter feeds them.
    void addLoaded()
    {
        // Entries go in by the loader's order; the first test relies on that when it compares the
        // report's first image with the first loaded one.
        for (const auto& image : device::loadedImages())
            crashlog_nasync_image_list_append(&list, image.base, image.slide, image.size, image.path.c_str(),
                                              image.buildId);
    }

    // Open to the tests, which append made-up images to it directly.
    crashlog_nasync_image_list list;
};

// Owns a log writer set up for a crash: the last argument of init is what the report later shows
// as `user_requested`. One object can write several reports in a row, as the signal table test
// does.
struct Writer {
    Writer() { crashlog_log_writer_init(&writer, "org.tov/client", "2.5", false); }
    ~Writer() { crashlog_log_writer_free(&writer); }

    // A report for the calling thread with the given registers.
    std::string write(crashlog_nasync_image_list* images, crashlog_signal_info signal,
                      const device::CpuContext* context, std::uint64_t limit = 65536)
    {
        // The folder lives just as long as this call, so the report is returned as a string and
        // not as a path.
        TempDir dir;
        const auto path = dir.path() / "report";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        crashlog_async_file file;
        crashlog_async_file_init(&file, fd, limit);
        // The calling thread is named as the crashed one, and its registers come from `context`
        // instead of from the real thread.
        crashlog_log_writer_write(&writer, device::currentThreadId(), images, &file, &signal, context);
        crashlog_log_writer_close(&writer);
        // Closed before the file is read back, so that the read sees it in its final state.
        crashlog_async_file_close(&file);
        // The local variable `fd` does not hide the namespace here, since a name before `::` is
        // looked up among namespaces and types only.
        return fd::readFile(path).value();
    }

    // Open to the tests because an exception has to be set on it before write is called.
    crashlog_log_writer writer;
};

// A chain of `frames` records whose return addresses are `pc + 1 + i`
// (a return address follows a call, so it never starts a function).
struct MadeUpStack {
    // Each record takes two words, the link to the next record and a return address, as
    // frame-pointer code leaves them on a stack. The report shows as many frames as there are
    // records: the context's pc comes first, and the record whose link is 0 adds none. Copying the
    // object would leave the links pointing into the original's words.
    MadeUpStack(std::size_t frames, std::uint64_t pc) : words(frames * 2 + 2, 0)
    {
        for (std::size_t i = 0; i < frames; ++i) {
            // Links go to rising addresses, as on a real stack that grows downwards; the last one
            // is 0 and ends the chain.
            words[i * 2] = i + 1 < frames ? reinterpret_cast<std::uintptr_t>(&words[(i + 1) * 2]) : 0;
            words[i * 2 + 1] = pc + 1 + i;
        }
        // Each register gets a value of its own, 0x100 for the first, so that a mixed-up order
        // would show. This must come before rbp and rip are set, or it would overwrite them.
        for (int i = 0; i < device::kCpuRegisterCount; ++i)
            context.registers[i] = 0x100 + i;
        context.registers[device::kRegRbp] = reinterpret_cast<std::uintptr_t>(words.data());
        context.registers[device::kRegRip] = pc;
    }

    std::vector<std::uint64_t> words;
    device::CpuContext context;
};

} // namespace

TEST(CrashLogWriterTest, AReportDecodesAndAgreesWithTheProtobufCompiler)
{
    Images images;
    images.addLoaded();
    Writer writer;
    const auto pc = codeWithoutUnwindInfo();
    MadeUpStack stack(3, pc);
    // Must exist before the write, since the writer's diagnostics go to standard error while it
    // runs.
    StderrCapture errors;
    const std::string file = writer.write(&images.list, {SIGSEGV, SEGV_MAPERR, 0x10}, &stack.context);
    // The header is seven letters and a byte of 1, eight bytes in all. It is no part of the
    // protobuf message, so protoc gets the file from the ninth byte on.
    ASSERT_EQ(file.substr(0, 8), std::string("crashlo") + '\x01');
    ReportMessage message = unpackReport(file);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(protocDecode(std::string_view(file).substr(8)).value_or("<protoc failed>"), messageText(&message->base));

    EXPECT_STREQ(message->application_info->identifier, "org.tov/client");
    EXPECT_STREQ(message->application_info->version, "2.5");
    EXPECT_EQ(message->system_info->operating_system, CRASHLOG__CRASH_REPORT__SYSTEM_INFO__OPERATING_SYSTEM__OS_UNKNOWN);
    EXPECT_EQ(message->system_info->architecture, CRASHLOG__ARCHITECTURE__X86_64);
    EXPECT_STREQ(message->system_info->os_version, "8.0");
    // Just a lower bound, as the time of the run is not known; it catches a time that was left at
    // 0.
    EXPECT_GT(message->system_info->timestamp, 1600000000);
    EXPECT_EQ(message->machine_info->processor->type, 0x01000007u);
    EXPECT_EQ(message->machine_info->processor->subtype, 3u);
    // Both counts depend on the machine, so only their relation is tested.
    EXPECT_GE(message->machine_info->logical_processor_count, message->machine_info->processor_count);
    EXPECT_EQ(message->process_info->process_id, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(message->process_info->parent_process_id, static_cast<std::uint32_t>(::getppid()));
    EXPECT_TRUE(message->process_info->native);
    ASSERT_NE(message->report_info, nullptr);
    EXPECT_FALSE(message->report_info->user_requested);
    EXPECT_EQ(message->report_info->uuid.len, 16u);
    EXPECT_EQ(message->exception, nullptr) << "no uncaught exception, no exception section";
    EXPECT_STREQ(message->signal->name, "SIGSEGV");
    EXPECT_STREQ(message->signal->code, "SEGV_MAPERR");
    EXPECT_EQ(message->signal->address, 0x10u);

    const auto* crashed = crashedThread(*message);
    ASSERT_NE(crashed, nullptr);
    ASSERT_EQ(crashed->n_frames, 3u) << "the context, then two records";
    EXPECT_EQ(crashed->frames[0]->pc, pc);
    ASSERT_NE(crashed->frames[0]->symbol, nullptr);
    EXPECT_STREQ(crashed->frames[0]->symbol->name, "tovCodeWithoutUnwindInfo");
    EXPECT_EQ(crashed->frames[0]->symbol->start_address, pc);
    ASSERT_EQ(crashed->n_registers, 21u);
    EXPECT_STREQ(crashed->registers[16]->name, "rip");
    EXPECT_EQ(crashed->registers[16]->value, pc);
    EXPECT_STREQ(crashed->registers[0]->name, "rax");
    EXPECT_EQ(crashed->registers[0]->value, 0x100u);
    // A chain that ends with 0 is a complete walk and prints nothing; the next two tests show the
    // walks that do print this message.
    EXPECT_EQ(errors.text().find("Terminated stack walking early"), std::string::npos) << "the chain ended with 0";

    ASSERT_GE(message->n_binary_images, 2u);
    const auto loaded = device::loadedImages();
    EXPECT_STREQ(message->binary_images[0]->name, loaded.front().path.c_str());
    EXPECT_EQ(message->binary_images[0]->base_address, loaded.front().base);
    EXPECT_EQ(message->binary_images[0]->code_type->encoding,
              CRASHLOG__CRASH_REPORT__PROCESSOR__TYPE_ENCODING__TYPE_ENCODING_MACH);
}

// The chain of 600 records is intact, so the walk ends because of the cap alone. The diagnostic
// then says "No error", which tells this case from a damaged chain.
TEST(CrashLogWriterTest, AStackOfMoreThan512FramesIsCutAt512)
{
    Images images;
    Writer writer;
    MadeUpStack stack(600, codeWithoutUnwindInfo());
    StderrCapture errors;
    ReportMessage message = unpackReport(writer.write(&images.list, {SIGSEGV, SEGV_MAPERR, 0}, &stack.context));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(crashedThread(*message)->n_frames, 512u);
    EXPECT_NE(errors.text().find("Terminated stack walking early: No error\n"), std::string::npos);
}

TEST(CrashLogWriterTest, ADownwardChainStopsTheWalkWithItsDiagnostic)
{
    Images images;
    Writer writer;
    MadeUpStack stack(4, codeWithoutUnwindInfo());
    // Word 4 is the link of record 2, turned back to record 0. A caller's record must lie higher,
    // so the walk stops there: the context, record 0 and record 1 give three frames. Without that
    // check the loop would run round until the cap.
    stack.words[2 * 2] = reinterpret_cast<std::uintptr_t>(&stack.words[0]);
    StderrCapture errors;
    ReportMessage message = unpackReport(writer.write(&images.list, {SIGSEGV, SEGV_MAPERR, 0}, &stack.context));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(crashedThread(*message)->n_frames, 3u);
    EXPECT_NE(errors.text().find("Terminated stack walking early: Corrupted frame\n"), std::string::npos);
}

TEST(CrashLogWriterTest, SignalNamesAndCodesComeFromTheTablesOrTheirNumbers)
{
    // One signal and code with the texts expected in the report. A null `warning` means that no
    // warning at all may be printed.
    struct Case {
        int signo;
        int code;
        const char* name;
        const char* codeName;
        const char* warning;
    };
    // Names missing from the tables are written as '#' and the number. Not each of these also
    // warns: codes 0 and SI_TKILL of SIGABRT pass quietly, while code 3 of SIGSEGV and code 128 of
    // SIGTRAP are reported.
    const Case cases[] = {
        {SIGABRT, 0, "SIGABRT", "#0", nullptr},
        {SIGABRT, SI_TKILL, "SIGABRT", "#-6", nullptr},
        {SIGSEGV, SEGV_ACCERR, "SIGSEGV", "SEGV_ACCERR", nullptr},
        {SIGSEGV, 3, "SIGSEGV", "#3", "Warning -- unhandled signal sicode (signo=11, code=3). This is a bug.\n"},
        {SIGBUS, BUS_ADRERR, "SIGBUS", "BUS_ADRERR", nullptr},
        {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV", nullptr},
        {SIGILL, ILL_ILLOPN, "SIGILL", "ILL_ILLOPN", nullptr},
        {SIGTRAP, TRAP_BRKPT, "SIGTRAP", "TRAP_BRKPT", nullptr},
        {SIGTRAP, 128, "SIGTRAP", "#128", "Warning -- unhandled signal sicode (signo=5, code=128). This is a bug.\n"},
        {64, 1, "#64", "#1", "Warning -- unhandled signal number (signo=64). This is a bug.\n"},
    };
    Images images;
    Writer writer;
    // The image list is empty, so the pc belongs to no image; just the signal section matters
    // here.
    MadeUpStack stack(1, 0x5000);
    for (const Case& c : cases) {
        // A new capture for each case, so that a warning from an earlier row cannot satisfy or
        // spoil a later one.
        StderrCapture errors;
        ReportMessage message = unpackReport(writer.write(&images.list, {c.signo, c.code, 0}, &stack.context));
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message->signal->name, c.name);
        EXPECT_STREQ(message->signal->code, c.codeName);
        if (c.warning)
            EXPECT_NE(errors.text().find(c.warning), std::string::npos) << errors.text();
        else
            EXPECT_EQ(errors.text().find("Warning --"), std::string::npos) << errors.text();
    }
    // SIGIOT and SIGABRT are the same number, so the order of the table's rows decides which name
    // comes out.
    EXPECT_STREQ(signal_name_for_number(SIGIOT), "SIGABRT") << "the first row wins";
    EXPECT_STREQ(signal_name_for_number(SIGBUS), "SIGBUS");
    EXPECT_EQ(SIGBUS, 7);
    // The lookup itself gives null for an unknown code; the '#' form appears in the written
    // report.
    EXPECT_EQ(signal_code_name(SIGTRAP, 0), nullptr);
}

TEST(CrashLogWriterTest, AnUncaughtExceptionIsWrittenWithAtMost512Frames)
{
    Images images;
    images.addLoaded();
    Writer writer;
    // Two bytes into the function, so that even the byte before the address, used for return
    // addresses, still lies inside it. The 600 entries are more than the 512 that may be written.
    std::vector<std::uintptr_t> callstack(600, reinterpret_cast<std::uintptr_t>(&pcInsideThisTest) + 2);
    crashlog_log_writer_set_exception(&writer.writer, "std::runtime_error", "it broke", callstack);
    // The first exception set stays; this second call must change neither name, reason nor frames.
    crashlog_log_writer_set_exception(&writer.writer, "second", "ignored", {});
    MadeUpStack stack(1, 0x5000);
    const std::string file = writer.write(&images.list, {SIGABRT, SI_TKILL, 0}, &stack.context);
    ReportMessage message = unpackReport(file);
    ASSERT_NE(message, nullptr);
    ASSERT_NE(message->exception, nullptr);
    EXPECT_STREQ(message->exception->name, "std::runtime_error");
    EXPECT_STREQ(message->exception->reason, "it broke");
    ASSERT_EQ(message->exception->n_frames, 512u);
    ASSERT_NE(message->exception->frames[0]->symbol, nullptr);
    EXPECT_STREQ(message->exception->frames[0]->symbol->name, "_ZN12_GLOBAL__N_116pcInsideThisTestEi");
    EXPECT_EQ(protocDecode(std::string_view(file).substr(8)).value_or("<protoc failed>"), messageText(&message->base));
}

TEST(CrashLogWriterTest, ImagesCarryTheirBuildIdOnlyWhenTheyHaveOne)
{
    Images images;
    const std::uint8_t id[] = {1, 2, 3, 4};
    crashlog_nasync_image_list_append(&images.list, 0x10000, 0, 0x1000, "/lib/with-id.so", id);
    crashlog_nasync_image_list_append(&images.list, 0x20000, 0x20000, 0x1000, "/lib/without-id.so", {});
    Writer writer;
    // 0x10010 lies 0x10 bytes into the first image, which spans 0x10000 up to 0x11000.
    MadeUpStack stack(1, 0x10010);
    StderrCapture errors;
    ReportMessage message = unpackReport(writer.write(&images.list, {SIGSEGV, SEGV_MAPERR, 0}, &stack.context));
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(message->n_binary_images, 2u);
    EXPECT_TRUE(message->binary_images[0]->has_uuid);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(message->binary_images[0]->uuid.data), 4), "\x01\x02\x03\x04");
    // The field must be absent, which is not the same as present and empty.
    EXPECT_FALSE(message->binary_images[1]->has_uuid);
    EXPECT_EQ(message->binary_images[1]->size, 0x1000u);
    // The first image holds the pc but its file does not exist: no symbol.
    EXPECT_EQ(crashedThread(*message)->frames[0]->symbol, nullptr);
}

TEST(CrashLogWriterTest, EntriesThatWouldPassTheLimitAreLeftOutWholeSoTheReportDecodes)
{
    Images images;
    // Each path is 9 + 240 + 3 = 252 characters, so 600 of them need 151,200 bytes for the names
    // alone, far more than the limit of 65,536. Some entries must therefore be left out.
    const std::string longName = "/usr/lib/" + std::string(240, 'n') + ".so";
    for (int i = 0; i < 600; ++i)
        crashlog_nasync_image_list_append(&images.list, 0x100000 + i * 0x1000, 0, 0x1000, longName.c_str(), {});
    Writer writer;
    MadeUpStack stack(5, codeWithoutUnwindInfo());
    const std::string file = writer.write(&images.list, {SIGSEGV, SEGV_MAPERR, 0}, &stack.context);
    // The 8 allows for the header on top of the limit. The lower bound on the next line shows that
    // the writer fills the space instead of giving up early.
    EXPECT_LE(file.size(), 65536u + 8);
    EXPECT_GT(file.size(), 60000u);
    ReportMessage message = unpackReport(file);
    ASSERT_NE(message, nullptr);
    // Loose bounds on purpose: the exact count depends on how much room the sections before the
    // images take.
    EXPECT_GT(message->n_binary_images, 100u);
    EXPECT_LT(message->n_binary_images, 600u);
    ASSERT_NE(crashedThread(*message), nullptr) << "the crashed thread goes before the images";
    EXPECT_EQ(crashedThread(*message)->n_frames, 5u);
}

TEST(CrashLogWriterTest, WithoutAContextTheCallingThreadIsLeftOutAndOthersAnswerTheCaptureSignal)
{
    // The capture signal has to be set up before another thread can be asked for its registers.
    ASSERT_TRUE(device::prepareThreadContexts(64));
    ParkedThread worker;
    int tids[256];
    // Taken after the worker has started, so that it is counted. The later comparison holds as
    // long as no thread starts or ends in between.
    const int listed = device::listThreads(tids, 256);

    Images images;
    images.addLoaded();
    // Written out step by step because the Writer helper names the calling thread as the crashed
    // one and sets the report up as not requested by the user.
    crashlog_log_writer writer;
    crashlog_log_writer_init(&writer, "org.tov.client", "1.0", true);
    TempDir dir;
    const auto path = dir.path() / "report";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    crashlog_async_file file;
    crashlog_async_file_init(&file, fd, 65536);
    const crashlog_signal_info signal{SIGTRAP, TRAP_TRACE, 0};
    // The worker is named as the crashed thread while this thread does the writing. With a null
    // context there are no registers for the caller, so it is missing from the report and the
    // count is one below the listed threads.
    crashlog_log_writer_write(&writer, worker.tid(), &images.list, &file, &signal, nullptr);
    crashlog_async_file_close(&file);
    crashlog_log_writer_free(&writer);

    ReportMessage message = unpackReport(fd::readFile(path).value());
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->report_info->user_requested);
    EXPECT_EQ(message->n_threads, static_cast<std::size_t>(listed - 1));
    const auto* crashed = crashedThread(*message);
    ASSERT_NE(crashed, nullptr);
    EXPECT_GE(crashed->n_frames, 1u) << "the worker's registers came by the capture signal";
    // Registers fetched by the signal are written as fully as those from a given context.
    EXPECT_EQ(crashed->n_registers, 21u);
}
