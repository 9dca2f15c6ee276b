// A second process for the storage tests.
//   lock FILE: holds an exclusive lock on the database until its input ends.
//   ids: makes chat-message-like records with running ids and stores them
//        through the shared mapper, printing each id once it is stored, until
//        it is killed.
//   commits FILE: commits rows 0, 1, 2, ... one at a time to the write-ahead
//        log of the database, printing each once its commit returned, until
//        it is killed.
#include "storage/SqlDatabase.h"
#include "storage/VORDBHelper.h"

#include "../TestModels.h"

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace tov;

namespace {

void waitForEndOfInput()
{
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
}

int holdLock(const std::string& file)
{
    auto db = SqlDatabase::databaseWithPath(file);
    if (!db->open() || !db->beginTransaction() || !db->executeUpdate("create table if not exists peer (a)") ||
        !db->executeUpdate("insert into peer values (1)"))
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    waitForEndOfInput();
    return db->commit() ? 0 : 1;
}

[[noreturn]] void writeMessages()
{
    tov::testing::registerTestModelRules();
    fd::Ref<VORDBHelper> mapper = VORDBHelper::shareDBHelper();
    // Only a killed process is under test, not a lost disk: skip the flushes.
    mapper->executeSQL("PRAGMA synchronous=OFF");
    for (;;) {
        auto message = fd::make<tov::testing::ChatMessage>();
        message->content = "message " + std::to_string(message->talkId);
        if (message->talkId == 0 || !mapper->insertToDB(message))
            std::_Exit(1);
        std::printf("%u\n", message->talkId);
        std::fflush(stdout);
    }
}

[[noreturn]] void commitRows(const std::string& file)
{
    auto db = SqlDatabase::databaseWithPath(file);
    db->setJournal(SqlJournal::WriteAhead);
    if (!db->open() || !db->executeUpdate("create table if not exists t (a)"))
        std::_Exit(1);
    for (int row = 0;; ++row) {
        if (!db->executeUpdate("insert into t values (?)", {fd::Value(row)}))
            std::_Exit(1);
        std::printf("%d\n", row);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::string mode = argv[1];
    if (mode == "ids")
        writeMessages();
    if (argc < 3)
        return 2;
    if (mode == "lock")
        return holdLock(argv[2]);
    if (mode == "commits")
        commitRows(argv[2]);
    return 2;
}
