// The network thread: a fault handler on it runs on an alternate stack, so
// that a stack overflow there still leaves a crash report.
#include "network/TransferLoop.h"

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

std::atomic<int> gOnAlternateStack{-1};

void recordStack(int)
{
    stack_t current{};
    ::sigaltstack(nullptr, &current);
    gOnAlternateStack.store((current.ss_flags & SS_ONSTACK) ? 1 : 0);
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

TEST(TransferLoopTest, TheNetworkThreadTakesSignalsOnAnAlternateStack)
{
    const std::set<int> before = threadsNamed("tov.network");
    auto* loop = new net::detail::TransferLoop;
    // Returns once the thread runs its loop.
    loop->closeIdleConnections();
    int tid = 0;
    for (int candidate : threadsNamed("tov.network"))
        if (!before.contains(candidate))
            tid = candidate;
    ASSERT_NE(tid, 0);

    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = recordStack;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR2), 0);
    while (gOnAlternateStack.load() < 0)
        ::sched_yield();
    ::sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(gOnAlternateStack.load(), 1);
    // The loop has no way to end; like the shared one it lives for the process.
}
