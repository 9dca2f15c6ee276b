// The network thread has an alternate signal stack, so that a fault handler
// still runs after a stack overflow there and leaves a crash report.
#include "dispatch/Thread.h"
#include "network/NetworkThread.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>

using namespace tov;

namespace {

std::atomic<int> gHasAlternateStack{-1};

// Runs on the thread the signal was sent to (a sanitizer may hold it back
// until a point of its choosing, so where it runs says nothing).
void recordStack(int)
{
    stack_t current{};
    ::sigaltstack(nullptr, &current);
    gHasAlternateStack.store((current.ss_flags & SS_DISABLE) ? 0 : 1);
}

std::set<int> threadsNamed(const std::string& name)
{
    std::set<int> tids;
    DIR* dir = ::opendir("/proc/self/task");
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            tids.insert(std::stoi(entry->d_name));
    }
    if (dir)
        ::closedir(dir);
    return tids;
}

} // namespace

TEST(NetworkThread, HasAnAlternateSignalStack)
{
    // Once a block has run there, the thread has named itself.
    net::networkThread()->perform([] {}, dispatch::Wait::Yes);
    const std::set<int> named = threadsNamed("tov.network");
    ASSERT_EQ(named.size(), 1u);
    const int tid = *named.begin();

    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = recordStack;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR2), 0);
    while (gHasAlternateStack.load() < 0)
        ::sched_yield();
    ::sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(gHasAlternateStack.load(), 1);
}
