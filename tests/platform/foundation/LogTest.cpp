// The platform log: redaction of secrets, the line format, capture and stderr output.
#include "foundation/Log.h"

#include "foundation/Settings.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace tov::fd;

namespace {

// Collects the records logged while it lives.
class Capture {
public:
    // setLogSink hands back the sink it replaces, which is kept for the destructor. The lambda
    // holds `this`, so the object must stay at one address while its sink is installed.
    Capture()
    {
        // Both texts are copied into strings under one lock, so the same index in lines_ and
        // messages_ belongs to the same record even when several threads log.
        previous_ = setLogSink([this](const LogRecord& r) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(r.line);
            messages_.emplace_back(r.message);
        });
    }
    // Puts the earlier sink back, so nested captures must end in the reverse order of their
    // making; block scope gives that order.
    ~Capture() { setLogSink(previous_); }
    // Answers a copy taken under the lock, so a test can walk the result while other threads still
    // log.
    std::vector<std::string> messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    LogSink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> messages_;
};

} // namespace

TEST(Log, RedactsSecrets)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Some pairs mark the edges of the rules. "appkey" is masked but "filekey" and "monkey" are
    // not, so ending in "key" is not enough. A JSON number such as 123456 becomes the quoted
    // "***", which keeps the reply valid JSON, while null, true and empty values stay as they are.
    // An Authorization header loses the rest of its line, scheme included.
    const Case cases[] = {
        // Request URL with the signature and the password.
        {"_url:http://h/api.ashx?appkey=K1&method=User.Login&pwd=123456&sign=ABCDEF0123&timestamp=17",
         "_url:http://h/api.ashx?appkey=***&method=User.Login&pwd=***&sign=***&timestamp=17"},
        {"loginName=bob&password=p%40ss&remember=1", "loginName=bob&password=***&remember=1"},
        {"newPassword=a1&oldPassword=b2&PWD=c3&Passwd=d4", "newPassword=***&oldPassword=***&PWD=***&Passwd=***"},
        {"access_token=t1 device_token=t2 App_Secret=s1 appsecret=s2 key=k1",
         "access_token=*** device_token=*** App_Secret=*** appsecret=*** key=***"},
        {"--set app.secret=xyz --set push.key=abc --set api.url=http://x",
         "--set app.secret=*** --set push.key=*** --set api.url=http://x"},
        // Reply bodies.
        {R"({"U_Name":"bob","U_Password":"s3cr\"et","U_Id":5})", R"({"U_Name":"bob","U_Password":"***","U_Id":5})"},
        {"{\n  \"token\" : \"abc\",\n  \"n\" : 1\n}", "{\n  \"token\" : \"***\",\n  \"n\" : 1\n}"},
        {R"({"pwd":123456,"n":1})", R"({"pwd":"***","n":1})"},
        {R"({"token":null,"secret":true})", R"({"token":null,"secret":true})"},
        {R"({"data":"{\"U_Password\":\"x1\",\"a\":2}"})", R"({"data":"{\"U_Password\":\"***\",\"a\":2}"})"},
        // Printed dictionaries.
        {"{\n    \"U_Password\" = abc123;\n    name = bob;\n    sign = 99AA;\n}",
         "{\n    \"U_Password\" = ***;\n    name = bob;\n    sign = ***;\n}"},
        // Header lines.
        {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\nHost: x\r\n",
         "GET / HTTP/1.1\r\nAuthorization: ***\r\nHost: x\r\n"},
        {"headers: authorization: Bearer abc.def", "headers: authorization: ***"},
        {"Proxy-Authorization: Basic Zm9v", "Proxy-Authorization: ***"},
        {"token: abc\nnext line", "token: ***\nnext line"},
        // Prose and look-alikes stay.
        {"Press the key to continue; the password is required.",
         "Press the key to continue; the password is required."},
        {"the key: a small lock", "the key: a small lock"},
        {"keyboard=qwerty monkey=1 signmethod=md5 signature=x filekey=f1",
         "keyboard=qwerty monkey=1 signmethod=md5 signature=x filekey=f1"},
        {"token=&pwd=", "token=&pwd="},
        {"a key = value in a sentence", "a key = value in a sentence"},
        {"", ""},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed input tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(redactSecrets(c.text), c.expected) << c.text;
}

// Names match in any case, as a whole word ("sign", "key") or by their ending,
// and dotted names by their last part too.
TEST(Log, SecretNamesMatchInAnyCase)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // For dotted names the last part decides: "PUSH.KEY" and ".key" are masked, but "x.kEy.value"
    // ends in "value" and "key." ends in nothing, so both stay. "sign" must stand as a whole word,
    // so "ASIGN" and "SIGNS" stay. In mid-sentence "Token: q" is left as prose, whereas
    // "AUTHORIZATION:" is masked there too.
    const Case cases[] = {
        {"PUSH.KEY=abc&Push.Sign=9&x.kEy.value=1", "PUSH.KEY=***&Push.Sign=***&x.kEy.value=1"},
        {"ASIGN=1 design=2 Sign=3 SIGNS=4", "ASIGN=1 design=2 Sign=*** SIGNS=4"},
        {"MyApiKEY=z yourAPP_KEY=w appKeys=v", "MyApiKEY=*** yourAPP_KEY=*** appKeys=v"},
        {"Refresh_TOKEN: t1\nx.PASSWD: p2", "Refresh_TOKEN: ***\nx.PASSWD: ***"},
        {"note AUTHORIZATION: Bearer q", "note AUTHORIZATION: ***"},
        {"note Token: q", "note Token: q"},
        {R"({"X.Secret":"s","KEY" : -12.5e3})", R"({"X.Secret":"***","KEY" : "***"})"},
        {"a.=1 .key=2 key.=3", "a.=1 .key=*** key.=3"},
        {"pwd", "pwd"},
        {"password\"=x", "password\"=x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redactSecrets(c.text), c.expected) << c.text;
}

TEST(Log, RecordsCarryTimeProcessAndThread)
{
    Capture capture;
    log("hello %d %s", 5, "there");
    auto lines = capture.lines();
    // ASSERT stops the test here, since the lines below index the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(capture.messages()[0], "hello 5 there");
    // "2015-03-01 12:34:56.789 name[pid:tid] message"; 9 stands for any digit.
    const std::string_view stamp = "9999-99-99 99:99:99.999 ";
    const std::string& line = lines[0];
    // The loop below reads as many characters as the stamp has, so a shorter line must end the
    // test first.
    ASSERT_GT(line.size(), stamp.size());
    // Compares by pattern because the time differs on each run: a '9' accepts a digit, and the
    // dashes, colons, dot and spaces must match exactly.
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        if (stamp[i] == '9')
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
        else
            EXPECT_EQ(line[i], stamp[i]) << line;
    }
    // The search starts after the 24 characters of the stamp. A bracket found right at index 24
    // would mean an empty process name, hence the strict comparison below.
    std::size_t open = line.find('[', stamp.size());
    ASSERT_NE(open, std::string::npos) << line;
    EXPECT_GT(open, stamp.size()) << "process name missing: " << line;
    unsigned pid = 0, tid = 0;
    char close = 0;
    // Three conversions must succeed; the last one takes the character after the thread number,
    // which is then checked to be the closing bracket.
    ASSERT_EQ(std::sscanf(line.c_str() + open, "[%u:%u%c", &pid, &tid, &close), 3) << line;
    EXPECT_EQ(pid, static_cast<unsigned>(::getpid()));
    EXPECT_EQ(close, ']');
    EXPECT_TRUE(line.ends_with("] hello 5 there")) << line;
}

TEST(Log, EveryRecordIsRedacted)
{
    Capture capture;
    // The format itself holds no secret, the argument does, so this passes only if redaction works
    // on the finished text.
    log("_url:%s", "http://h/api.ashx?method=User.Login&pwd=hunter2&sign=abc");
    // The lone percent sign at the end must come through unchanged, which shows that logText does
    // not treat its text as a format.
    logText(R"({"U_Password":"hunter2"} 100%)");
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "_url:http://h/api.ashx?method=User.Login&pwd=***&sign=***");
    EXPECT_EQ(messages[1], R"({"U_Password":"***"} 100%)");
    // The full line is built apart from the bare message, so it is searched for the secret as
    // well.
    for (const std::string& line : capture.lines())
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST(Log, ConcurrentRecordsStayWhole)
{
    Capture capture;
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop changes `t` while earlier threads
    // are still running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                log("thread %d record %d", t, i);
        });
    // All threads are joined before the messages are read, so the count of 4 * 200 = 800 is final.
    for (auto& th : threads)
        th.join();
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kEach));
    // Holds the record number expected next from each thread. Threads may interleave freely: after
    // "thread 0 record 0", "thread 1 record 0", "thread 0 record 1" it starts with 2, 1.
    std::vector<int> next(kThreads, 0);
    for (const std::string& m : messages) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(m.c_str(), "thread %d record %d", &t, &i), 2) << m;
        // Each thread's records arrive in its own order.
        EXPECT_EQ(i, next[t]++);
    }
}

TEST(Log, WritesOneLinePerRecordToStderr)
{
    tov::testing::TestHome home;
    tov::testing::TempDir dir;
    auto file = dir.path() / "stderr.txt";
    // Keeps a second descriptor for the real stderr, so it can be put back once descriptor 2 has
    // been pointed at the file.
    int saved = ::dup(STDERR_FILENO);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    // Both records must be in the file by the time the calls return, as the file is read right
    // after stderr is restored.
    log("first pwd=%s", "p1");
    logText("second");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Two records must give exactly two lines, so a missing or an extra newline fails here.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("] first pwd=***")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("] second")) << lines[1];
}

namespace {

// Drops everything up to the first "] ", which closes the process and thread numbers: "...
// tov[12:34] an error" gives "an error". The lines must therefore carry the log's usual prefix.
std::vector<std::string> fileLines(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

// Runs `body` with stderr in a file; answers the messages written there.
std::vector<std::string> stderrOf(const std::filesystem::path& file, const std::function<void()>& body)
{
    int saved = ::dup(STDERR_FILENO);
    // O_TRUNC empties the file, so the same path can serve several calls without old lines showing
    // up.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    body();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return fileLines(file);
}

// The order matters to the callers: they compare whole lists, and the request is picked out by its
// index. The levels fall from error to debug, with two debug records at the end.
void logOneOfEach()
{
    logError("an error");
    logWarning("a warning");
    log("an info %s", "line");
    logDebug("a request url=%s&sign=%s", "http://host/api", "abc");
    logText("a debug reply", LogLevel::Debug);
}

} // namespace

// The program's terminal takes what matters; the file takes the rest down
// to its level; tracing (URLs, replies) goes nowhere at the defaults.
TEST(Log, EachOutputShowsWhatItsThresholdLetsThrough)
{
    tov::testing::TestHome home;
    tov::testing::TempDir dir;
    tov::testing::ScopedEnvironment env;
    // Clears the three settings, so that values from the surrounding environment cannot stand in
    // for the defaults checked next.
    for (const char* key : {"log.console", "log.level", "log.file"})
        env.set(Settings::environmentName(key), std::nullopt);
    auto outputs = programLogOutputs();
    ASSERT_TRUE(outputs);
    EXPECT_EQ(outputs->console, LogLevel::Warning);
    EXPECT_EQ(outputs->fileLevel, LogLevel::Info);
    ASSERT_TRUE(outputs->file);
    EXPECT_EQ(outputs->file->filename(), "tov.log");

    // Sends the file output to the temporary folder and leaves both default thresholds as they
    // were.
    outputs->file = dir.path() / "tov.log";
    ASSERT_TRUE(setLogOutputs(*outputs));
    // A caller asks before building a costly record: debug goes nowhere here.
    EXPECT_TRUE(logs(LogLevel::Info));
    // Info passes because the file takes it although the console does not; debug is below both
    // thresholds, so the answer is false.
    EXPECT_FALSE(logs(LogLevel::Debug));
    const auto terminal = stderrOf(dir.path() / "stderr.txt", logOneOfEach);
    // Replaces the outputs before the checks, so records logged later do not follow this test's
    // settings.
    ASSERT_TRUE(setLogOutputs(LogOutputs{}));
    EXPECT_EQ(terminal, (std::vector<std::string>{"an error", "a warning"}));
    EXPECT_EQ(fileLines(dir.path() / "tov.log"), (std::vector<std::string>{"an error", "a warning", "an info line"}));
    // The mask leaves the nine read, write and execute bits, which must equal 0600: the log may be
    // read by its owner alone.
    EXPECT_EQ(std::filesystem::status(dir.path() / "tov.log").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Asked for, the tracing reaches the file, redacted.
    env.set(Settings::environmentName("log.level"), std::string("debug"));
    // This time the path comes from the setting, so the outputs can be used just as
    // programLogOutputs answers them.
    env.set(Settings::environmentName("log.file"), (dir.path() / "debug.log").string());
    outputs = programLogOutputs();
    ASSERT_TRUE(outputs);
    ASSERT_TRUE(setLogOutputs(*outputs));
    EXPECT_TRUE(logs(LogLevel::Debug));
    // The terminal's lines are not examined here; the call keeps them out of the test's own
    // stderr.
    stderrOf(dir.path() / "stderr.txt", logOneOfEach);
    ASSERT_TRUE(setLogOutputs(LogOutputs{}));
    const auto debug = fileLines(dir.path() / "debug.log");
    // All five records pass at debug level. Index 3 below is the fourth one, the request, whose
    // sign value must be masked.
    ASSERT_EQ(debug.size(), 5u);
    EXPECT_EQ(debug[3], "a request url=http://host/api&sign=***");
}

TEST(Log, ABadLevelOrAnUnwritableFileIsAnErrorAndAFullFileRolls)
{
    tov::testing::TestHome home;
    tov::testing::TempDir dir;
    tov::testing::ScopedEnvironment env;
    env.set(Settings::environmentName("log.console"), std::string("loud"));
    auto bad = programLogOutputs();
    ASSERT_FALSE(bad);
    // The error must name both the setting and the rejected value, so a user can find what to
    // correct.
    EXPECT_NE(bad.error().localizedDescription().find("log.console is \"loud\""), std::string::npos);
    // Without this the later programLogOutputs call would fail on the same bad level before
    // reaching the file.
    env.set(Settings::environmentName("log.console"), std::nullopt);

    LogOutputs unwritable;
    // The parent folder does not exist, so the log file cannot be opened and setLogOutputs must
    // report failure.
    unwritable.file = dir.path() / "no such folder" / "tov.log";
    EXPECT_FALSE(setLogOutputs(unwritable));

    // A file past 8 MiB moves aside before the next run writes.
    const auto file = dir.path() / "tov.log";
    { std::ofstream(file) << std::string((8u << 20) + 1, 'x'); }
    env.set(Settings::environmentName("log.file"), file.string());
    // This call does the rolling itself, before setLogOutputs is used: the file of 8 * 1048576 + 1
    // = 8388609 bytes is gone afterwards, and the ".1" file has the same size.
    auto outputs = programLogOutputs();
    ASSERT_TRUE(outputs);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file.string() + ".1"), (8u << 20) + 1);
}

namespace {

// Made before the log's own state, so ended after it: its line comes when the
// log's state would already be torn down, as a save that failed logs from the
// saver's thread while the program's statics end.
struct LogsAtExit {
    ~LogsAtExit() { logWarning("logged at exit"); }
};

} // namespace

// The DISABLED_ prefix keeps this out of normal runs; the test below starts it in a child process
// and judges the result from outside.
TEST(DISABLED_LogAtExitChild, LogsOnceTheStaticsEnd)
{
    // Must come before the first log call. Statics end in the reverse order of their construction,
    // so whatever the log builds on its first use is destroyed ahead of this object.
    static LogsAtExit last;
    logWarning("logged before the end");
}

TEST(Log, ALineLoggedAtTheProcessesEndIsWrittenAndTheEndIsClean)
{
    // On Linux this link leads to the running test binary, which is started again as the child.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter names a single test, so the child does not run this one and start children of its
    // own.
    auto child = tov::testing::ChildProcess::start(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_LogAtExitChild.LogsOnceTheStaticsEnd"});
    ASSERT_TRUE(child);
    // A crash while the statics are torn down would give a nonzero status, so 0 shows that the
    // child ended normally.
    EXPECT_EQ(child->wait(), 0) << child->output();
    // The newline is part of the search, so the last record must have been written as a complete
    // line.
    EXPECT_NE(child->output().find("logged at exit\n"), std::string::npos) << child->output();
}
