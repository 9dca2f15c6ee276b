// Named pasteboards: lookup without creation, persistence, typed data, and
// sharing between two processes.
#include "Bytes.h"
#include "security/Pasteboard.h"
#include "foundation/FileSaver.h"
#include "support/ForkedChild.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tov::sec;
using namespace tov::sec::test;

namespace {

std::string textOf(const tov::fd::ErrorOr<std::optional<std::vector<std::uint8_t>>>& data)
{
    if (!data || !*data)
        return "<none>";
    return std::string((*data)->begin(), (*data)->end());
}

// Runs `body` in a child process and answers its exit status.
template <class Body> int inChild(Body body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        const int code = body();
        // _exit skips the exit's flush of what the child saved in the background.
        tov::fd::flushFileSaves();
        ::_exit(code);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(Pasteboard, FindNeverCreates)
{
    tov::testing::TestHome home;
    auto missing = Pasteboard::find("org.DeviceUDID.slot.0");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    EXPECT_FALSE(std::filesystem::exists(Pasteboard::directory()));

    auto created = Pasteboard::create("org.DeviceUDID.slot.0");
    ASSERT_TRUE(created);
    auto found = Pasteboard::find("org.DeviceUDID.slot.0");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->name(), "org.DeviceUDID.slot.0");
    EXPECT_EQ(textOf((*found)->data("org.DeviceUDID")), "<none>");

    struct stat st{};
    ASSERT_EQ(::stat(Pasteboard::directory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Pasteboard, TypedDataPersistenceAndChangeCount)
{
    tov::testing::TestHome home;
    auto board = Pasteboard::create("board");
    ASSERT_TRUE(board);
    EXPECT_EQ(*board->persistence(), Persistence::Transient);
    ASSERT_TRUE(board->setPersistence(Persistence::Persistent));
    EXPECT_EQ(*board->persistence(), Persistence::Persistent);

    EXPECT_EQ(*board->changeCount(), 0);
    ASSERT_TRUE(board->setData(bytesOf("first"), "type.a"));
    ASSERT_TRUE(board->setData(bytesOf("second"), "type.b"));
    EXPECT_EQ(*board->changeCount(), 2);
    // One item: the new data replaces what was there under any type.
    EXPECT_EQ(textOf(board->data("type.a")), "<none>");
    EXPECT_EQ(textOf(board->data("type.b")), "second");
    // Persistence survives a data change; a second handle sees the same board.
    auto again = Pasteboard::create("board");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again->persistence(), Persistence::Persistent);
    EXPECT_EQ(textOf(again->data("type.b")), "second");

    ASSERT_TRUE(Pasteboard::remove("board"));
    EXPECT_FALSE(Pasteboard::find("board")->has_value());
    EXPECT_TRUE(Pasteboard::remove("board"));
}

TEST(Pasteboard, NamesWithAnyCharactersStayApart)
{
    tov::testing::TestHome home;
    const std::string names[] = {"a/b", "a%2Fb", "..", ".hidden", "名字", "a b"};
    for (const auto& name : names) {
        auto board = Pasteboard::create(name);
        ASSERT_TRUE(board) << name;
        ASSERT_TRUE(board->setData(bytesOf(name), "t"));
    }
    for (const auto& name : names) {
        auto board = Pasteboard::find(name);
        ASSERT_TRUE(board && board->has_value()) << name;
        EXPECT_EQ(textOf((*board)->data("t")), name);
    }
    for (const auto& entry : std::filesystem::directory_iterator(Pasteboard::directory()))
        EXPECT_EQ(entry.path().parent_path(), Pasteboard::directory());
}

TEST(Pasteboard, SharedBetweenTwoProcesses)
{
    TOV_SKIP_IF_FORKED_CHILD_CANNOT_START_THREADS();
    tov::testing::TestHome home;
    const int written = inChild([] {
        auto board = Pasteboard::create("org.DeviceUDID.slot.3");
        if (!board || !board->setPersistence(Persistence::Persistent))
            return 1;
        return board->setData(bytesOf("from the child"), "org.DeviceUDID") ? 0 : 2;
    });
    ASSERT_EQ(written, 0);
    auto board = Pasteboard::find("org.DeviceUDID.slot.3");
    ASSERT_TRUE(board && board->has_value());
    EXPECT_EQ(textOf((*board)->data("org.DeviceUDID")), "from the child");
    EXPECT_EQ(*(*board)->persistence(), Persistence::Persistent);
}

TEST(Pasteboard, ConcurrentWritersNeverLeaveAMixedBoard)
{
    TOV_SKIP_IF_FORKED_CHILD_CANNOT_START_THREADS();
    tov::testing::TestHome home;
    ASSERT_TRUE(Pasteboard::create("busy"));
    const std::string big(64 * 1024, 'c');
    auto writeMany = [&big](char fill) {
        auto board = Pasteboard::create("busy");
        for (int i = 0; i < 40; ++i) {
            std::string value(big.size(), fill);
            if (!board || !board->setData(bytesOf(value), "t"))
                return false;
            auto read = board->data("t");
            if (!read || !*read || (*read)->size() != big.size())
                return false;
            const auto first = (**read)[0];
            for (auto byte : **read) {
                if (byte != first)
                    return false;
            }
        }
        return true;
    };
    pid_t pid = ::fork();
    if (pid == 0) {
        const bool childOk = writeMany('x');
        tov::fd::flushFileSaves();
        ::_exit(childOk ? 0 : 1);
    }
    const bool parentOk = writeMany('y');
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(parentOk);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Until this process's last change is written it reads its own view;
    // written, the change is applied over the child's.
    tov::fd::flushFileSaves();
    auto board = Pasteboard::find("busy");
    EXPECT_EQ(*(*board)->changeCount(), 80);
}

// Off the main thread a board is made and removed on disk before the call
// returns, with no lock held while the saver takes it.
TEST(Pasteboard, ABoardMadeOffTheMainThreadIsOnDiskWhenMade)
{
    tov::testing::TestHome home;
    std::thread([] {
        auto board = Pasteboard::create("off.main");
        ASSERT_TRUE(board);
        ASSERT_TRUE(board->setData(bytesOf("x"), "t"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Pasteboard::directory()),
                                std::filesystem::directory_iterator()),
                  2) << "the board and the folder's lock";
        ASSERT_TRUE(Pasteboard::remove("off.main"));
        EXPECT_FALSE(Pasteboard::find("off.main")->has_value());
    }).join();
}
