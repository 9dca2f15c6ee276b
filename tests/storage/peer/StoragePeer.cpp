// A second process for the storage tests.
//   lock FILE: holds an exclusive lock on the database until its input ends.
#include "storage/SqlDatabase.h"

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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string mode = argv[1];
    if (mode == "lock")
        return holdLock(argv[2]);
    return 2;
}
