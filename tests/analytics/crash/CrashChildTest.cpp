// Real crashes: a child process enables the reporter and fails in one of many
// ways; it must die by the matching signal, and its report must decode, agree
// with the protobuf compiler, name the crashed thread's frames as nm does,
// list the images' build ids as readelf does, and read as the golden text.
#include "ReportSupport.h"
#include "analytics/crash/CrashReport.h"
#include "analytics/crash/CrashReportTextFormatter.h"
#include "analytics/crash/CrashReporter.h"
#include "device/BundleInfo.h"
#include "foundation/FileUtil.h"
#include "support/Command.h"
#include "support/TestHome.h"

#include "crashlog.pb-c.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

// Handed to posix_spawn in runChild, so the child gets the environment as it stands at that
// moment, with whatever this process has set in it before.
extern char** environ;

using namespace tov;
using namespace tov::testing;

namespace {

// Takes lower-case digits only, so an upper-case A to F ends a run, both when masking text and
// when cutting a build id out of readelf's output.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// What one child run leaves behind. An empty `report` means that no pending report could be
// loaded, and the tests take that as a failure.
struct ChildResult {
    // The raw wait status, to be read through WIFSIGNALED, WTERMSIG and their kin. Its default of
    // 0 reads as a normal exit with code 0, which no test here accepts.
    int status = 0;
    std::string errors;
    std::string report;
};

// Spawns the child with the scenario as its one argument, waits for its end, then loads the report
// through a reporter of this process. That works because both sides use the same home, so a
// TestHome must exist before the call. The wait has no time limit: a child that hangs also hangs
// the test.
ChildResult runChild(const std::string& scenario)
{
    ChildResult result;
    TempDir dir;
    // Standard error goes to a file and not to a pipe, so the parent can wait first and read
    // afterwards; a child that prints a lot cannot block on a full pipe.
    const auto errorPath = dir.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = TOV_CRASH_CHILD;
    // posix_spawn wants pointers to non-const characters and a null pointer at the end of the
    // list; it does not change the strings, so casting away const is harmless here.
    char* argv[] = {program.data(), const_cast<char*>(scenario.c_str()), nullptr};
    pid_t pid = 0;
    // No core files: they are slow and nobody reads them.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. After a failure there is no child to wait for,
    // so the result goes back with its defaults.
    if (spawned != 0)
        return result;
    ::waitpid(pid, &result.status, 0);
    // Read after waitpid, when the child has ended and has nothing more to add.
    result.errors = fd::readFile(errorPath).ok() ? *fd::readFile(errorPath) : "";
    // Not the shared reporter: its folder is that of the TOV_HOME it was made under.
    auto reporter = std::make_shared<CrashReporter>(device::bundleInfo().identifier, device::bundleInfo().version);
    // When nothing can be loaded `report` stays empty, and the size check in the main test then
    // fails and prints the child's errors.
    if (auto bytes = reporter->loadPendingCrashReportData())
        result.report = std::move(*bytes);
    return result;
}

// Finds the first listed image whose address range holds `pc`, or null. The pointer belongs to
// `report` and is good only as long as the unpacked message lives.
const Crashlog__CrashReport__BinaryImage* imageFor(const Crashlog__CrashReport& report, std::uint64_t pc)
{
    for (std::size_t i = 0; i < report.n_binary_images; ++i) {
        const auto* image = report.binary_images[i];
        // The range is half open: base 0x1000 with size 0x200 holds 0x11ff but not 0x1200.
        // Comparing first keeps the unsigned subtraction from wrapping, and subtracting instead of
        // adding base and size avoids an overflow near the top of the address space.
        if (image->base_address <= pc && pc - image->base_address < image->size)
            return image;
    }
    return nullptr;
}

// An image's symbols as nm lists them: value -> names.
struct NmTable {
    // A set for each value because aliases share an address; the reporter may pick one name and nm
    // may list several.
    std::map<std::uint64_t, std::set<std::string>> symbols;
    // Mapped base minus the first loadable segment's linked address.
    std::uint64_t firstLoadAddress = 0;
};

// Builds the table by running nm and readelf once for each path and keeps it for the life of the
// process, since many frames fall into the same few images. The returned reference stays good
// while more tables are added, because std::map never moves its elements.
const NmTable& nmTable(const std::string& path)
{
    static std::map<std::string, NmTable> cache;
    auto found = cache.find(path);
    if (found != cache.end())
        return found->second;
    NmTable table;
    // The full symbol table is asked for first. A stripped library has none: nm then lists nothing
    // on standard output, and the dynamic symbols are read instead.
    std::string listing = runCommand("nm --defined-only '" + path + "' 2>/dev/null", "").value_or("");
    if (listing.empty())
        listing = runCommand("nm -D --defined-only '" + path + "' 2>/dev/null", "").value_or("");
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string value;
        std::string type;
        std::string name;
        // Absolute symbols (a, A) have values that are no addresses in the image, and N and n
        // symbols lie outside code and data. Left in, one of them could be the highest value below
        // a frame and give a wrong expected name. Lines without three fields are dropped as well.
        if (!(fields >> value >> type >> name) || type == "a" || type == "A" || type == "N" || type == "n")
            continue;
        // Dynamic symbols can carry a version, so `name@@VERSION` becomes `name`. Without an '@'
        // find returns npos and substr keeps the whole name.
        name = name.substr(0, name.find('@'));
        table.symbols[std::stoull(value, nullptr, 16)].insert(name);
    }
    // The W option keeps each program header on one line, so the third field is the virtual
    // address. LOAD segments are listed by rising address, so the first one is the lowest and the
    // loop can stop there.
    std::istringstream segments(runCommand("readelf -lW '" + path + "'", "").value_or(""));
    while (std::getline(segments, line)) {
        std::istringstream fields(line);
        std::string kind;
        std::string offset;
        std::string address;
        if (fields >> kind >> offset >> address && kind == "LOAD") {
            table.firstLoadAddress = std::stoull(address, nullptr, 16);
            break;
        }
    }
    return cache.emplace(path, std::move(table)).first->second;
}

// Every frame with a symbol names what nm names at the highest value not
// above its address (for a return address, the byte before it). With
// `firstIsContext` the first frame is the faulting instruction itself.
void expectFramesNamedAsNm(const Crashlog__CrashReport& report, Crashlog__CrashReport__Thread__StackFrame** frames,
                           std::size_t count, bool firstIsContext)
{
    // Frames without a symbol are passed over, so this checks that the names given are right, not
    // that each frame has one.
    for (std::size_t i = 0; i < count; ++i) {
        const auto* frame = frames[i];
        if (!frame->symbol)
            continue;
        // A call can be the last instruction of a function, and its return address is then the
        // start of the next one. With a call ending at 0x11f the return address is 0x120; looking
        // up 0x11f finds the function that made the call.
        const std::uint64_t pc = i == 0 && firstIsContext ? frame->pc : frame->pc - 1;
        const auto* image = imageFor(report, pc);
        ASSERT_NE(image, nullptr) << "frame " << i;
        // nm needs a file to read, so frames in an image with no file behind its name go
        // unchecked.
        if (!fd::fileExists(image->name))
            continue;
        const NmTable& table = nmTable(image->name);
        // For an image linked at 0 the bias is the mapped base itself; for one mapped exactly
        // where it was linked it is 0.
        const std::uint64_t bias = image->base_address - table.firstLoadAddress;
        // upper_bound gives the first symbol above the address, so the one before it is the
        // highest not above. With symbols at 0x100 and 0x200, address 0x1ff finds 0x100 and 0x200
        // finds 0x200. If the result is begin(), no symbol lies at or below the address and
        // std::prev would be undefined.
        auto above = table.symbols.upper_bound(pc - bias);
        ASSERT_NE(above, table.symbols.begin()) << "frame " << i << " in " << image->name;
        const auto& [value, names] = *std::prev(above);
        // nm's values are linked addresses while the report holds mapped ones, hence the bias
        // added back.
        EXPECT_EQ(frame->symbol->start_address, value + bias) << "frame " << i << " " << frame->symbol->name;
        EXPECT_TRUE(names.contains(frame->symbol->name))
            << "frame " << i << ": " << frame->symbol->name << " is not among nm's names at " << std::hex << value;
    }
}

void expectBuildIdsAsReadelf(const Crashlog__CrashReport& report)
{
    // Counts the images really compared, so that the check cannot pass by skipping them all.
    int checked = 0;
    for (std::size_t i = 0; i < report.n_binary_images; ++i) {
        const auto* image = report.binary_images[i];
        if (!fd::fileExists(image->name))
            continue;
        const std::string notes = runCommand("readelf -n '" + std::string(image->name) + "'", "").value_or("");
        std::string expected;
        const auto at = notes.find("Build ID: ");
        // The 10 steps over the characters of "Build ID: ". Without a build id the loop starts at
        // the end and `expected` stays empty, which must then meet an image without a uuid.
        for (std::size_t k = at == std::string::npos ? notes.size() : at + 10; k < notes.size() && isHexDigit(notes[k]);
             ++k)
            expected.push_back(notes[k]);
        std::string actual;
        for (std::size_t k = 0; image->has_uuid && k < image->uuid.len; ++k) {
            // Two digits and the terminating null for one byte.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", image->uuid.data[k]);
            actual += hex;
        }
        EXPECT_EQ(actual, expected) << image->name;
        ++checked;
    }
    EXPECT_GT(checked, 1);
}

// Addresses, offsets and build ids differ from build to build: masked as
// "0x?", "+ ?" and "<id>".
std::string masked(const std::string& text)
{
    // Copies the text and replaces the parts that vary: "0x7f12ab main + 42" becomes "0x? main +
    // ?". The loop has no step of its own; each branch must move `i` forward, or it would never
    // end.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "0x") == 0 && i + 2 < text.size() && isHexDigit(text[i + 2])) {
            out += "0x?";
            for (i += 2; i < text.size() && isHexDigit(text[i]); ++i) {
            }
            continue;
        }
        if (text.compare(i, 3, " + ") == 0) {
            std::size_t k = i + 3;
            // A negative offset is masked together with its sign, so " + -16" also gives " + ?". A
            // plus sign with no number after it is copied as text.
            if (k < text.size() && text[k] == '-')
                ++k;
            if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
                out += " + ?";
                for (i = k; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
                }
                continue;
            }
        }
        std::size_t run = i;
        while (run < text.size() && isHexDigit(text[run]))
            ++run;
        // A run must stand alone, with no letter or digit on either side. This also keeps the tail
        // of a rejected run from matching: once its first character is copied, the next position
        // has a letter or digit on its left.
        const bool boundary = (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) &&
                              (run == text.size() || !std::isalnum(static_cast<unsigned char>(text[run])));
        // Sixteen digits is long enough to leave short words such as "dead" and ordinary counts
        // alone, while a 20-byte build id, 40 digits long, becomes "<id>".
        if (run - i >= 16 && boundary) {
            out += "<id>";
            i = run;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

// getline drops the line ends, so a text with a final newline and one without give the same list.
// Empty lines inside the text are kept.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Golden lines match one to one; a golden line "..." stands for any number of lines.
bool matchLines(const std::vector<std::string>& golden, std::size_t g, const std::vector<std::string>& actual,
                std::size_t a)
{
    // Both lists must run out together; report lines left over after the last golden line are a
    // mismatch.
    if (g == golden.size())
        return a == actual.size();
    if (golden[g] == "...") {
        // Tries each possible length for the gap, from no lines up to all that remain. Golden {a,
        // ..., z} against {a, b, c, z} fails with the rest starting at b and at c, then matches at
        // z. Letting `k` reach the size allows "..." as the last golden line.
        for (std::size_t k = a; k <= actual.size(); ++k)
            if (matchLines(golden, g + 1, actual, k))
                return true;
        return false;
    }
    return a < actual.size() && golden[g] == actual[a] && matchLines(golden, g + 1, actual, a + 1);
}

// A golden file that cannot be opened gives an empty string, which has no lines and so matches
// only an empty text.
std::string golden(const std::string& name)
{
    std::ifstream in(std::string(TOV_SOURCE_DIR) + "/tests/analytics/crash/golden/" + name + ".txt");
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// One way to crash and what its report must show. `name` serves three times: as the child's
// argument, as the golden file's name and, with its dashes replaced, as the test's name.
// `faulting` and `caller` default to null but go straight into a string search, so each scenario
// must set them.
struct Scenario {
    const char* name;
    int signal;
    const char* signalName;
    const char* code;
    // Frames of the crashed thread when the walk is cut at the cap (0: not checked).
    std::size_t cappedFrames = 0;
    // The uncaught exception's name and reason, when there is one.
    const char* exceptionName = nullptr;
    // Compared only when `exceptionName` is set, so the two belong together.
    const char* exceptionReason = nullptr;
    // Parts of the mangled names of the function that failed and of its
    // caller, found in that order next to each other in the crashed thread.
    const char* faulting = nullptr;
    const char* caller = nullptr;
    // Whether the crashed thread's outer frames must have been cut to fit.
    bool cut = false;
    // The image the faulting frame lies in, when it is not the child.
    const char* faultingImage = nullptr;
};

// What addr2line names at a frame's address (a return address looks at the
// byte before it).
std::string addr2lineName(const Crashlog__CrashReport& report, std::uint64_t pc, bool returnAddress)
{
    // The image is looked up with the same byte as the name, so a return address just past the end
    // of an image still finds the image of its call.
    const auto* image = imageFor(report, returnAddress ? pc - 1 : pc);
    // No symbol has this name, so the caller's comparison fails and shows why.
    if (!image || !fd::fileExists(image->name))
        return "<no image>";
    const std::uint64_t bias = image->base_address - nmTable(image->name).firstLoadAddress;
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx",
                  static_cast<unsigned long long>((returnAddress ? pc - 1 : pc) - bias));
    // With -f the function's name comes on the first line and the source position on the second,
    // so the first line is kept. Without a demangling option the name stays mangled, as in the
    // report.
    const std::string out =
        runCommand("addr2line -f -e '" + std::string(image->name) + "' " + address, "").value_or("");
    return out.substr(0, out.find('\n'));
}

// The index of the frame whose symbol holds `faulting` and whose next frame's
// symbol holds `caller`; -1 when there is none.
long adjacentFrames(const Crashlog__CrashReport__Thread& thread, const char* faulting, const char* caller)
{
    // A frame without a symbol never matches, so the callers may use the symbols of both frames
    // found without checking them.
    auto holds = [](const Crashlog__CrashReport__Thread__StackFrame* frame, const char* part) {
        return frame->symbol && std::string_view(frame->symbol->name).find(part) != std::string_view::npos;
    };
    // Writing `i + 1 <` instead of subtracting from an unsigned count keeps a thread with no
    // frames out of the loop. The innermost pair wins, which matters for recursion, where
    // `faulting` and `caller` can be the same name.
    for (std::size_t i = 0; i + 1 < thread.n_frames; ++i)
        if (holds(thread.frames[i], faulting) && holds(thread.frames[i + 1], caller))
            return static_cast<long>(i);
    return -1;
}

// Made for failure messages: 24 frames are enough to see where a walk went, where a full thread
// could print 512 lines.
std::string frameList(const Crashlog__CrashReport__Thread& thread)
{
    std::string out;
    for (std::size_t i = 0; i < thread.n_frames && i < 24; ++i)
        out += std::to_string(i) + " " + (thread.frames[i]->symbol ? thread.frames[i]->symbol->name : "?") + "\n";
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario; otherwise the parameter would be printed as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// GoogleTest builds a new fixture for each test, so `home` is in place before runChild is called
// and lasts until the test body has ended.
class CrashChildTest : public ::testing::TestWithParam<Scenario> {
protected:
    TestHome home;
};

struct CrashChildThreadsTest : ::testing::Test {
    TestHome home;
};

} // namespace

// The checks go from the child's death to the decoded message, the threads, the images and finally
// the text. ASSERT is used where later lines would read through a missing value, EXPECT where the
// rest can still be compared.
TEST_P(CrashChildTest, DiesByItsSignalAndLeavesAReportThatReadsAsTheToolsSay)
{
    const Scenario& scenario = GetParam();
    const ChildResult child = runChild(scenario.name);
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit " << WEXITSTATUS(child.status) << "\n" << child.errors;
    EXPECT_EQ(WTERMSIG(child.status), scenario.signal) << child.errors;
    EXPECT_EQ(child.errors.find("called inside the crash handler"), std::string::npos) << child.errors;
    // Eight header bytes stand before the message. The later substr(8) would throw on a shorter
    // string, so the size is checked first.
    ASSERT_GT(child.report.size(), 8u) << child.errors;

    auto report = CrashReport::initWithData(child.report);
    ASSERT_TRUE(report.ok()) << report.error().localizedDescription();
    ReportMessage message = unpackReport(child.report);
    ASSERT_NE(message, nullptr);
    // protoc decodes the same bytes independently, without the header. If it cannot run, the
    // placeholder makes the comparison fail instead of passing unnoticed.
    EXPECT_EQ(protocDecode(std::string_view(child.report).substr(8)).value_or("<protoc failed>"),
              messageText(&message->base));

    EXPECT_EQ((*report)->signalInfo()->name(), scenario.signalName);
    EXPECT_EQ((*report)->signalInfo()->code(), scenario.code);
    EXPECT_EQ((*report)->systemInfo()->operatingSystem(), 3);
    EXPECT_EQ((*report)->systemInfo()->architecture(), 1);
    EXPECT_FALSE(message->report_info->user_requested);

    const auto* crashed = crashedThread(*message);
    ASSERT_NE(crashed, nullptr);
    EXPECT_GE(crashed->n_frames, 1u);
    if (scenario.cappedFrames) {
        EXPECT_EQ(crashed->n_frames, scenario.cappedFrames);
    }
    // Checked in both directions: a crash without an uncaught exception must not carry an
    // exception section.
    EXPECT_EQ((*report)->hasExceptionInfo(), scenario.exceptionName != nullptr);
    if (scenario.exceptionName) {
        EXPECT_EQ((*report)->exceptionInfo()->exceptionName(), scenario.exceptionName);
        EXPECT_EQ((*report)->exceptionInfo()->exceptionReason(), scenario.exceptionReason);
    }
    EXPECT_EQ(crashed->n_registers, 21u);
    // Frames beyond the cap of 512 do not count as omitted: deep-recursion stops at 512 frames and
    // still expects none here. `cut` stands for frames dropped because the report had no room.
    EXPECT_EQ(crashed->has_omitted_frames && crashed->omitted_frames > 0, scenario.cut) << crashed->omitted_frames;

    // The function that failed and its caller, by the report and by addr2line.
    const long at = adjacentFrames(*crashed, scenario.faulting, scenario.caller);
    ASSERT_GE(at, 0) << frameList(*crashed);
    // Frame 0 of the crashed thread is the faulting instruction itself; later frames hold return
    // addresses. After abort, for example, library frames can come first, so `at` need not be 0.
    for (long i = at; i <= at + 1; ++i) {
        const auto* frame = crashed->frames[i];
        EXPECT_EQ(addr2lineName(*message, frame->pc, i > 0), frame->symbol->name) << "frame " << i;
    }
    if (scenario.faultingImage) {
        const auto* image = imageFor(*message, crashed->frames[at]->pc);
        ASSERT_NE(image, nullptr) << "an image loaded after enabling is listed";
        // The report holds a path and the scenario just a file name, so the end is compared.
        EXPECT_TRUE(std::string_view(image->name).ends_with(scenario.faultingImage)) << image->name;
    }

    // The other threads have their frames too, the one that blocks every
    // signal among them; only a crashed thread that alone fills the report
    // leaves them out.
    std::size_t walked = 0;
    bool blockedOneNamed = false;
    std::size_t sleepers = 0;
    for (std::size_t i = 0; i < message->n_threads; ++i) {
        const auto* thread = message->threads[i];
        if (thread->crashed)
            continue;
        walked += thread->n_frames >= 3 ? 1 : 0;
        blockedOneNamed = blockedOneNamed || adjacentFrames(*thread, "waitInARead", "waitWithSignalsBlocked") >= 0;
        // The whole name is compared here, not a part of it, so the symbol must appear unmangled.
        // The count is tested first because a thread may have no frames.
        const bool sleeper = thread->n_frames > 0 && thread->frames[0]->symbol &&
                             std::string_view(thread->frames[0]->symbol->name) == "sleepOnRecords";
        sleepers += sleeper ? 1 : 0;
        if (sleeper) {
            EXPECT_EQ(thread->n_frames, 2u) << "the walk ends at the record without a return address\n"
                                            << frameList(*thread);
        }
        // A walk ends at the first address outside loaded code.
        for (std::size_t k = 0; k < thread->n_frames; ++k) {
            // The first frame comes from the thread's registers and is looked up as it is; the
            // others are return addresses and use the byte before.
            const std::uint64_t pc = thread->frames[k]->pc;
            EXPECT_NE(imageFor(*message, k == 0 ? pc : pc - 1), nullptr)
                << "thread " << thread->thread_number << " frame " << k << " at 0x" << std::hex << pc;
        }
    }
    if (!scenario.cut) {
        EXPECT_GE(walked, 2u);
        EXPECT_TRUE(blockedOneNamed);
        EXPECT_EQ(sleepers, 2u) << "both sleepers, the one that blocks every signal among them";
    }
    for (std::size_t i = 0; i < message->n_threads; ++i)
        EXPECT_LE(message->threads[i]->n_frames, 512u);
    expectFramesNamedAsNm(*message, crashed->frames, crashed->n_frames, true);
    if (message->exception) {
        EXPECT_LE(message->exception->n_frames, 512u);
        // The exception's call stack has no faulting instruction, so its first frame is treated as
        // a return address too.
        expectFramesNamedAsNm(*message, message->exception->frames, message->exception->n_frames, false);
    }
    expectBuildIdsAsReadelf(*message);

    const std::string text = CrashReportTextFormatter::stringValueForCrashReport(**report, 0);
    // On failure the masked text is printed, which is the form the golden files are written in.
    EXPECT_TRUE(matchLines(lines(golden(scenario.name)), 0, lines(masked(text)), 0)) << masked(text);
}

// A new scenario needs a case in the child and a golden file of the same name. A code without a
// name is written as '#' and its number: abort sends its signal with SI_TKILL, which is -6. The
// two stack overflows differ in code because the main stack runs into unmapped memory, while
// another thread's stack runs into a guard page that is mapped without access.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashChildTest,
    ::testing::Values(
        Scenario{.name = "null-write", .signal = SIGSEGV, .signalName = "SIGSEGV", .code = "SEGV_MAPERR",
                 .faulting = "writeThroughNull", .caller = "run"},
        Scenario{.name = "abort", .signal = SIGABRT, .signalName = "SIGABRT", .code = "#-6",
                 .faulting = "callAbort", .caller = "run"},
        Scenario{.name = "truncated-mapping", .signal = SIGBUS, .signalName = "SIGBUS", .code = "BUS_ADRERR",
                 .faulting = "readTruncatedMapping", .caller = "run"},
        Scenario{.name = "illegal-instruction", .signal = SIGILL, .signalName = "SIGILL", .code = "ILL_ILLOPN",
                 .faulting = "executeIllegalInstruction", .caller = "run"},
        Scenario{.name = "divide-by-zero", .signal = SIGFPE, .signalName = "SIGFPE", .code = "FPE_INTDIV",
                 .faulting = "divideByZero", .caller = "run"},
        // int3 arrives with the kernel's own code, which has no name.
        Scenario{.name = "breakpoint", .signal = SIGTRAP, .signalName = "SIGTRAP", .code = "#128",
                 .faulting = "hitBreakpoint", .caller = "run"},
        Scenario{.name = "uncaught-exception", .signal = SIGABRT, .signalName = "SIGABRT", .code = "#-6",
                 .exceptionName = "std::runtime_error", .exceptionReason = "the child gave up",
                 .faulting = "throwRuntimeError", .caller = "run"},
        Scenario{.name = "second-thread", .signal = SIGSEGV, .signalName = "SIGSEGV", .code = "SEGV_MAPERR",
                 .faulting = "writeThroughNull", .caller = "faultOnSecondThread"},
        Scenario{.name = "leaf-fault", .signal = SIGSEGV, .signalName = "SIGSEGV", .code = "SEGV_MAPERR",
                 .faulting = "tovLeafWriteThroughNull", .caller = "callLeaf"},
        Scenario{.name = "deep-recursion", .signal = SIGSEGV, .signalName = "SIGSEGV", .code = "SEGV_MAPERR",
                 .cappedFrames = 512, .faulting = "writeThroughNull", .caller = "recurseThenFault"},
        Scenario{.name = "long-name-recursion", .signal = SIGSEGV, .signalName = "SIGSEGV", .code = "SEGV_MAPERR",
                 .faulting = "writeThroughNull", .caller = "recurseThroughAFunctionWithAVeryLongNameThenFault",
                 .cut = true},
        Scenario{.name = "main-stack-overflow", .signal = SIGSEGV, .signalName = "SIGSEGV", .code = "SEGV_MAPERR",
                 .cappedFrames = 512, .faulting = "overflowStack", .caller = "overflowStack"},
        Scenario{.name = "dispatch-stack-overflow", .signal = SIGSEGV, .signalName = "SIGSEGV",
                 .code = "SEGV_ACCERR", .cappedFrames = 512, .faulting = "overflowStack", .caller = "overflowStack"},
        Scenario{.name = "loaded-library", .signal = SIGSEGV, .signalName = "SIGSEGV", .code = "SEGV_MAPERR",
                 .faulting = "tov_plugin_write_through_null", .caller = "tov_plugin_crash",
                 .faultingImage = "tov_crash_plugin.so"}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        // GoogleTest allows just letters, digits and underscores in these names, so "null-write"
        // becomes "null_write".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(CrashChildThreadsTest, AFaultOnASecondThreadMarksThatThreadAndKeepsTheMainThreadsFrames)
{
    const ChildResult child = runChild("second-thread");
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.errors;
    ReportMessage message = unpackReport(child.report);
    ASSERT_NE(message, nullptr);
    ASSERT_GE(message->n_threads, 2u);
    const Crashlog__CrashReport__Thread* main = nullptr;
    // Threads are found by their number, not by their place in the list; number 0 is the main
    // thread.
    for (std::size_t i = 0; i < message->n_threads; ++i)
        if (message->threads[i]->thread_number == 0)
            main = message->threads[i];
    ASSERT_NE(main, nullptr);
    // The main thread comes first in the kernel's list; the worker crashed.
    EXPECT_FALSE(main->crashed);
    EXPECT_NE(crashedThread(*message)->thread_number, 0u);
    // Its registers came through the capture signal: without them it has no frames.
    EXPECT_GE(main->n_frames, 1u);
    // Registers are written for the crashed thread alone; the main thread's served for walking its
    // stack.
    EXPECT_EQ(main->n_registers, 0u);
}

TEST_F(CrashChildThreadsTest, ThreadsFaultingTogetherLeaveOneReportAndTheProcessDiesByTheSignal)
{
    const ChildResult child = runChild("many-threads");
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit " << WEXITSTATUS(child.status) << "\n" << child.errors;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    auto report = CrashReport::initWithData(child.report);
    ASSERT_TRUE(report.ok()) << child.errors;
    EXPECT_EQ((*report)->signalInfo()->name(), "SIGSEGV");
    ReportMessage message = unpackReport(child.report);
    // Counted over the whole list, because crashedThread hands back a single thread and would not
    // show a second one marked as crashed.
    std::size_t crashed = 0;
    for (std::size_t i = 0; i < message->n_threads; ++i)
        crashed += message->threads[i]->crashed ? 1 : 0;
    EXPECT_EQ(crashed, 1u);
}

// Here the child must end by an exit and not by a signal. If the fault were left to the default
// action, WIFEXITED would be false. A report that decodes shows that it was finished before the
// process ended.
TEST_F(CrashChildThreadsTest, TheHandlerFoundAtEnablingRunsAfterTheReport)
{
    const ChildResult child = runChild("previous-handler");
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errors;
    EXPECT_EQ(WEXITSTATUS(child.status), 42);
    EXPECT_NE(child.errors.find("previous handler ran"), std::string::npos);
    EXPECT_TRUE(CrashReport::initWithData(child.report).ok());
}

// The callback's line is compared as a whole: signal number, context string, presence of the
// ucontext and the size it saw. That size must equal the size of the report loaded here, so
// nothing was added to the file later.
TEST_F(CrashChildThreadsTest, TheUserCallbackRunsAfterTheReportWithTheSignalAndItsContext)
{
    const ChildResult child = runChild("user-callback");
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit " << WEXITSTATUS(child.status) << "\n" << child.errors;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    ASSERT_TRUE(CrashReport::initWithData(child.report).ok()) << child.errors;
    // The file was complete when the callback looked at it.
    const std::string line = "user callback: signal " + std::to_string(SIGSEGV) +
                             ", context 'the child's context', ucontext given, report " +
                             std::to_string(child.report.size()) + "\n";
    EXPECT_NE(child.errors.find(line), std::string::npos) << child.errors;
}

// The second fault happens while the first is still being handled. It must kill the process and
// not start the handling over, and the report from the first fault must survive it.
TEST_F(CrashChildThreadsTest, AFaultInsideTheCallbackEndsTheProcess)
{
    const ChildResult child = runChild("fault-in-callback");
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit " << WEXITSTATUS(child.status) << "\n" << child.errors;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    auto report = CrashReport::initWithData(child.report);
    ASSERT_TRUE(report.ok()) << "written before the callback ran";
}
