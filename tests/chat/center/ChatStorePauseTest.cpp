// The real tov, signed in as the demo parent, with a store that refuses
// writes in each way a person's machine can: its folder alone read-only (a
// read-only bind mount), a folder in the store file's place, a damaged data
// page of the messages' table, a full disk (a small tmpfs home), an
// immutable store file, a whole home read-only, and a store another process
// holds in exclusive locking mode. A teacher writes five messages meanwhile.
// The messages tab says why the chat is paused; once the store takes writes
// again (mended while the program runs, or at the next start for damage)
// the notice goes, a sixth message comes, and each message is in the store
// once and its sender has its receipt: none is lost. The program runs in a mount namespace of its own, driven step by
// step from its standard input.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "chat/VORTalkIntake.h"
#include "storage/SqlDatabase.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kPauseParent = "13900000001";
constexpr const char* kPauseTeacher = "13800000002";
constexpr const char* kPausePassword = "123456";
constexpr int kPauseMessages = 5;
// Written once the store is mended: shown only when the chat is back.
constexpr int kPauseLast = kPauseMessages + 1;

// Runs in the namespace: `prepare` from case.sh, then one step a line of its
// input: "start NAME [ARGS]" (the program with NAME.scenario), "stop",
// "break", "mend", "finish" (the store and caches copied to out/).
constexpr const char* kPauseScript = R"(home=$1; dir=$2; shift 2
prog=("$@")
source "$dir/case.sh"
prepare || { echo "step prepare failed"; exit 3; }
echo "step prepared"
while read -r step name rest; do
  case $step in
  start) "${prog[@]}" $rest --headless --script "$dir/$name.scenario" </dev/null & run=$!; echo "step started $name";;
  stop) kill -TERM $run; wait $run; echo "step stopped $name $?";;
  break) break_store; echo "step broken $?";;
  mend) mend_store; echo "step mended $?";;
  finish) mkdir -p "$dir/out"; cp -a "$home/Documents/db" "$home/Caches" "$dir/out/"; echo "step finished"; exit 0;;
  esac
done
)";

// One way the store refuses, and how it comes back.
struct StoreTrouble {
    // Shell functions prepare, break_store and mend_store, run in the
    // namespace with $home; break_store runs before the second start, or
    // while it runs when `breaksWhileRunning`.
    std::string shell;
    bool breaksWhileRunning = false;
    // Done here instead, where SQLite is needed (nothing when empty).
    std::function<void(const std::filesystem::path& home)> breakHere = {};
    std::function<void()> mendHere = {};
    // The notice the messages tab shows while paused.
    const char* notice = nullptr;
    // Damage comes back only with the next start.
    bool mendedByRestart = false;
};

std::filesystem::path storeOf(const std::filesystem::path& home)
{
    return home / "Documents" / "db" / "Orm.db";
}

// A label showing a notice's first line, as the view tree prints it; a
// scenario step that fails quotes the text too, but not after a frame.
std::string shownLabel(const char* notice)
{
    const std::string text = notice;
    return ") \"" + text.substr(0, text.find('\n'));
}

// A scenario's text for a notice: its line break escaped.
std::string quoted(const char* notice)
{
    std::string text = notice;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\\n");
    return "\"" + text + "\"";
}

class ChatStorePause : public ChatCenterSuite {
protected:
    void SetUp() override { expectServersWith({kPauseParent, kPauseTeacher}, kPausePassword); }

    // The teacher writes message N ("第N条", id "pN") to the parent, asking for a receipt.
    static void write(ChatStreamPeer& teacher, int n)
    {
        teacher.send("<message type='chat' to='" + std::string(kPauseParent) + "@localhost' id='p" + std::to_string(n) +
                     "'><body>第" + std::to_string(n) +
                     "条</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name>"
                     "<value>李静</value></property></properties><subject>text</subject>"
                     "<request xmlns='urn:xmpp:receipts'/></message>");
    }

    static std::map<int, int> receipts(const ChatStreamPeer& teacher)
    {
        std::map<int, int> counts;
        for (const auto& m : teacher.messages())
            if (auto received = m->elementForNameXmlns("received", "urn:xmpp:receipts"))
                if (auto id = received->attributeStringValueForName("id"); id && id->starts_with("p"))
                    ++counts[std::stoi(id->substr(1))];
        return counts;
    }

    bool step(const std::string& line, const std::string& said, std::chrono::seconds bound = std::chrono::seconds(120))
    {
        program_->write(line + "\n");
        return program_->waitForOutput("step " + said, bound);
    }

    void run(const StoreTrouble& trouble)
    {
        std::filesystem::create_directories(home());
        std::ofstream(dir_.path() / "case.sh") << trouble.shell;
        // The first run signs in; then a wait only the stop ends.
        std::ofstream(dir_.path() / "first.scenario") << "wait-for \"nowhere\" 900\n";
        // Paused, said, then the messages shown once it takes them again.
        const std::string notice = quoted(trouble.notice);
        std::ofstream(dir_.path() / "paused.scenario")
            << "wait-for " << notice << " 300\ntree\n"
            << (trouble.mendedByRestart ? "" : "wait-for \"第6条\" 300\nexpect-missing " + notice + "\n")
            << "wait-for \"nowhere\" 900\n";
        // Damage: the next start keeps the store aside, takes the messages,
        // and the tab says where the history went.
        std::ofstream(dir_.path() / "again.scenario")
            << "wait-for \"第6条\" 300\nwait-for " << quoted(kChatStoreSetAsideNotice) << " 60\n"
            << "expect-missing " << notice << "\nwait-for \"nowhere\" 900\n";

        const bool root = ::geteuid() == 0;
        std::vector<std::string> command = {"unshare"};
        if (!root)
            command.insert(command.end(), {"--user", "--map-root-user"});
        command.insert(command.end(), {"--mount", "--propagation", "private", "bash", "-c", kPauseScript, "bash",
                                       home().string(), dir_.path().string()});
        for (std::string& part : programCommand(home()))
            command.push_back(std::move(part));
        program_ = ChildProcess::start(command);
        ASSERT_TRUE(program_);
        if (!program_->waitForOutput("step prepare", std::chrono::seconds(30))) {
            if (program_->output().find("unshare:") != std::string::npos)
                GTEST_SKIP() << "this machine makes no mount namespaces: " << program_->output();
            FAIL() << program_->output();
        }
        if (program_->output().find("step prepare failed") != std::string::npos)
            GTEST_SKIP() << "this machine cannot make the trouble: " << program_->output();

        ChatStreamPeer teacher;
        ASSERT_TRUE(teacher.login(std::string(kPauseTeacher) + "@localhost/phone", Prosody::shared().port()))
            << Prosody::shared().output();
        // A first run makes the store with a message in it, and the session.
        ASSERT_TRUE(
            step("start first --demo-sign-in " + std::string(kPauseParent) + " " + kPausePassword, "started first"));
        write(teacher, 0);
        ASSERT_TRUE(waitUntil([&] { return receipts(teacher).contains(0); }, std::chrono::seconds(180)))
            << program_->output();
        ASSERT_TRUE(step("stop first", "stopped first 0")) << program_->output();

        if (!trouble.breaksWhileRunning) {
            if (trouble.breakHere)
                trouble.breakHere(home());
            ASSERT_TRUE(step("break", "broken 0")) << program_->output();
        }
        ASSERT_TRUE(step("start paused", "started paused"));
        if (trouble.breaksWhileRunning) {
            ASSERT_TRUE(waitUntil([&] { return !prosodySessionsEnded(kPauseParent); }, std::chrono::seconds(180)))
                << program_->output();
            ASSERT_TRUE(step("break", "broken 0")) << program_->output();
        }
        for (int n = 1; n <= kPauseMessages; ++n)
            write(teacher, n);
        ASSERT_TRUE(teacher.caughtUp());
        const bool said = program_->waitForOutput(shownLabel(trouble.notice), std::chrono::seconds(300));
        noticeShown_ = said;
        EXPECT_TRUE(said) << "the messages tab does not say why\n" << program_->output();

        if (trouble.mendHere)
            trouble.mendHere();
        ASSERT_TRUE(step("mend", "mended 0")) << program_->output();
        if (trouble.mendedByRestart) {
            ASSERT_TRUE(step("stop paused", "stopped paused 0")) << program_->output();
            ASSERT_TRUE(step("start again", "started again"));
        }
        write(teacher, kPauseLast);
        const bool all =
            waitUntil([&] { return receipts(teacher).size() == kPauseLast + 1; }, std::chrono::seconds(300));
        EXPECT_TRUE(all) << receipts(teacher).size() - 1 << " receipted\n" << program_->output();
        const char* last = trouble.mendedByRestart ? "again" : "paused";
        ASSERT_TRUE(step(std::string("stop ") + last, std::string("stopped ") + last + " 0")) << program_->output();
        ASSERT_TRUE(step("finish", "finished")) << program_->output();
        EXPECT_EQ(program_->wait(), 0) << program_->output();

        // Each message in the store once, and receipted once: none lost.
        auto store = SqlDatabase::databaseWithPath((dir_.path() / "out" / "db" / "Orm.db").string());
        ASSERT_TRUE(store->open());
        std::map<int, int> stored;
        for (int n = 1; n <= kPauseLast; ++n)
            stored[n] = store->intForQuery(
                "select count(*) from VORTalkData where friendId=? and loginId=? and content=?",
                {fd::Value(kPauseTeacher), fd::Value(kPauseParent), fd::Value("第" + std::to_string(n) + "条")});
        const std::map<int, int> receipted = receipts(teacher);
        int lost = 0;
        for (int n = 1; n <= kPauseLast; ++n) {
            EXPECT_EQ(stored[n], 1) << "message " << n;
            EXPECT_EQ(receipted.contains(n) ? receipted.at(n) : 0, 1) << "message " << n;
            lost += n <= kPauseMessages && stored[n] == 0 ? 1 : 0;
        }
        std::printf("%s: of %d, %d lost; the notice %s\n",
                    ::testing::UnitTest::GetInstance()->current_test_suite()->name(), kPauseMessages, lost,
                    noticeShown_ ? "shown" : "not shown");
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out" / "Caches" / "chat-unstored.plist"))
            << "messages left outside the store";
    }

    std::filesystem::path home() const { return dir_.path() / "home"; }

    TempDir dir_;
    std::unique_ptr<ChildProcess> program_;
    bool noticeShown_ = false;
};

constexpr const char* kNoShell = "prepare() { true; }\n";
constexpr const char* kNoMend = "mend_store() { true; }\n";

// Random bytes over the messages' table's root page, past the schema's.
void damageMessagesPage(const std::filesystem::path& home)
{
    int root = 0;
    int pageSize = 0;
    {
        auto db = SqlDatabase::databaseWithPath(storeOf(home).string());
        ASSERT_TRUE(db->open());
        db->executeUpdate("pragma wal_checkpoint(TRUNCATE)");
        root = db->intForQuery("select rootpage from sqlite_master where name='VORTalkData'");
        pageSize = db->intForQuery("pragma page_size");
    }
    ASSERT_GT(root, 1);
    std::string noise(static_cast<std::size_t>(pageSize), '\0');
    std::uint32_t state = 2463534242u;
    for (char& c : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    std::fstream file(storeOf(home), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(root - 1) * pageSize);
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

// Another process's connection in exclusive locking mode, holding the store while it lives.
fd::Ref<SqlDatabase>& exclusiveHolder()
{
    static fd::Ref<SqlDatabase> holder;
    return holder;
}

void holdExclusively(const std::filesystem::path& home)
{
    exclusiveHolder() = SqlDatabase::databaseWithPath(storeOf(home).string());
    ASSERT_TRUE(exclusiveHolder()->open());
    ASSERT_EQ(exclusiveHolder()->stringForQuery("pragma locking_mode=exclusive"), "exclusive");
    ASSERT_TRUE(exclusiveHolder()->executeUpdate("begin exclusive"));
    ASSERT_TRUE(exclusiveHolder()->executeUpdate("create table if not exists held (a)"));
    ASSERT_TRUE(exclusiveHolder()->executeUpdate("commit"));
}

const std::map<std::string, StoreTrouble>& storeTroubles()
{
    static const std::map<std::string, StoreTrouble> troubles = {
        // A read-only bind mount over the store's folder alone, remounted
        // read-write while the program runs.
        {"folder read-only",
         {.shell = std::string(kNoShell) +
                   "break_store() { mount --bind \"$home/Documents/db\" \"$home/Documents/db\" && "
                   "mount -o remount,bind,ro \"$home/Documents/db\"; }\n"
                   "mend_store() { mount -o remount,bind,rw \"$home/Documents/db\"; }\n",
          .notice = kChatPausedNotWritableNotice}},
        {"folder in its place",
         {.shell = std::string(kNoShell) +
                   "break_store() { mv \"$home/Documents/db/Orm.db\" \"$home/Documents/db/Orm.kept\" && "
                   "mkdir \"$home/Documents/db/Orm.db\"; }\n"
                   "mend_store() { rmdir \"$home/Documents/db/Orm.db\" && "
                   "mv \"$home/Documents/db/Orm.kept\" \"$home/Documents/db/Orm.db\"; }\n",
          .notice = kChatPausedNotWritableNotice}},
        // The schema reads, the table does not; the next start keeps the store aside.
        {"data page damaged",
         {.shell = std::string(kNoShell) + kNoMend + "break_store() { true; }\n",
          .breakHere = damageMessagesPage,
          .notice = kChatPausedDamagedNotice,
          .mendedByRestart = true}},
        // A small disk that fills while the program runs.
        {"disk full",
         {.shell = "prepare() { mount -t tmpfs -o size=48m tov \"$home\"; }\n"
                   "break_store() { dd if=/dev/zero of=\"$home/filler\" bs=64k 2>/dev/null; true; }\n"
                   "mend_store() { rm -f \"$home/filler\"; }\n",
          .breaksWhileRunning = true,
          .notice = kChatPausedNoSpaceNotice}},
        // SQLite opens an immutable file for reading only.
        {"immutable",
         {.shell = "prepare() { touch \"$home/probe\" && chattr +i \"$home/probe\" 2>/dev/null && "
                   "chattr -i \"$home/probe\" && rm \"$home/probe\"; }\n"
                   "break_store() { chattr +i \"$home/Documents/db/Orm.db\"; }\n"
                   "mend_store() { chattr -i \"$home/Documents/db/Orm.db\"; }\n",
          .notice = kChatPausedNotWritableNotice}},
        // Nothing can be written anywhere in the home.
        {"home read-only",
         {.shell = std::string(kNoShell) +
                   "break_store() { mount --bind \"$home\" \"$home\" && mount -o remount,bind,ro \"$home\"; }\n"
                   "mend_store() { mount -o remount,bind,rw \"$home\"; }\n",
          .notice = kChatPausedNotWritableNotice}},
        {"held exclusively",
         {.shell = std::string(kNoShell) + kNoMend + "break_store() { true; }\n",
          .breakHere = holdExclusively,
          .mendHere = [] { exclusiveHolder().reset(); },
          .notice = kChatPausedNotWritableNotice}},
    };
    return troubles;
}

// One suite a case: each drives the program for a minute or two.
class ChatStoreFolderReadOnly : public ChatStorePause {};
TEST_F(ChatStoreFolderReadOnly, TheChatPausesAndTakesEveryMessageOnceTheFolderIsWritable)
{
    run(storeTroubles().at("folder read-only"));
}

class ChatStoreFolderInItsPlace : public ChatStorePause {};
TEST_F(ChatStoreFolderInItsPlace, TheChatPausesAndTakesEveryMessageOnceTheFileIsBack)
{
    run(storeTroubles().at("folder in its place"));
}

class ChatStoreDataPageDamaged : public ChatStorePause {};
TEST_F(ChatStoreDataPageDamaged, TheChatPausesAndTheNextStartTakesEveryMessageIntoANewStore)
{
    run(storeTroubles().at("data page damaged"));
}

class ChatStoreDiskFull : public ChatStorePause {};
TEST_F(ChatStoreDiskFull, TheChatPausesAndTakesEveryMessageOnceThereIsRoom)
{
    run(storeTroubles().at("disk full"));
}

class ChatStoreImmutable : public ChatStorePause {};
TEST_F(ChatStoreImmutable, TheChatPausesAndTakesEveryMessageOnceTheFileIsWritable)
{
    run(storeTroubles().at("immutable"));
}

class ChatStoreHomeReadOnly : public ChatStorePause {};
TEST_F(ChatStoreHomeReadOnly, TheChatPausesAndTakesEveryMessageOnceTheHomeIsWritable)
{
    run(storeTroubles().at("home read-only"));
}

class ChatStoreHeldExclusively : public ChatStorePause {};
TEST_F(ChatStoreHeldExclusively, TheChatPausesAndTakesEveryMessageOnceTheLockGoes)
{
    run(storeTroubles().at("held exclusively"));
}

} // namespace
