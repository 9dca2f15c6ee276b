/*
 * Gives tests a client thread driven by a run loop, a bounded wait for conditions, scoped
 * overrides and byte conversions. Blocks handed to the client thread all go through its perform
 * call, either waiting for the result or not. The scoped helpers save the old value when built and
 * put it back when destroyed, so overlapping ones for the same value must end in reverse order.
 * Environment changes are seen by the whole process, not just the calling thread.
 */
#include "PushTestSupport.h"

#include "support/LoopbackServer.h"
#include "dispatch/RunLoop.h"
#include "network/TrustStore.h"
#include "support/TestHome.h"
#include "foundation/Settings.h"
#include "push/mqtt/VuLog.h"

#include <openssl/crypto.h>

#include <cstdlib>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tov::testing {

ClientThread::ClientThread()
    : thread_(dispatch::Thread::make([] { dispatch::RunLoop::current()->run(); }, "push-test-client"))
{
    thread_->start();
}

ClientThread::~ClientThread()
{
    // Waits for the thread to end, so what it keeps per thread (OpenSSL's
    // error state, say) is released before the test ends.
    // OpenSSL's per-thread state goes now, on the thread and seen to be gone,
    // not in the thread's exit handlers after it reports itself finished.
    thread_->perform([] { OPENSSL_thread_stop(); }, dispatch::Wait::Yes);
    thread_->runLoop()->stop();
    // The wait for the loop to end is bounded, so the destructor returns after ten seconds even if
    // the thread has not finished.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!thread_->isFinished() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ClientThread::run(const std::function<void()>& block)
{
    thread_->perform(block, dispatch::Wait::Yes);
}

void ClientThread::post(std::function<void()> block)
{
    thread_->perform(std::move(block));
}

bool eventually(const std::function<bool()>& done, const std::function<void()>& between,
                std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        // The deadline is looked at only after a failed check, so the condition is tested at least
        // once even with a bound of zero.
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (between)
            between();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

ScopedSetting::ScopedSetting(std::string key, const std::string& value)
    : name_(fd::Settings::environmentName(key))
{
    // An unset variable leaves previous_ empty, which differs from one set to an empty string: the
    // destructor then removes the variable.
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedSetting::~ScopedSetting()
{
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedPushLogLevel::ScopedPushLogLevel(unsigned long level) : previous_(VuLogLevel())
{
    VuSetLogLevel(level);
}

ScopedPushLogLevel::~ScopedPushLogLevel()
{
    VuSetLogLevel(previous_);
}

std::vector<std::uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::span<const std::uint8_t> byteSpan(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string id8(std::uint64_t id)
{
    std::string out;
    // The highest byte goes first: 0x0102 gives six zero bytes, then 01 and 02.
    for (int i = 7; i >= 0; --i)
        out += static_cast<char>((id >> (8 * i)) & 0xFF);
    return out;
}

const TestCertificates& trustedTestCertificates()
{
    // Built once, on the first call; if it throws, the next call tries again.
    static const TestCertificates certificates = [] {
        TestCertificates c = makeTestCertificates();
        TempDir dir;
        auto path = dir.path() / "ca.pem";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read below.
        std::ofstream(path) << c.authorityPem;
        if (!net::TrustStore::addCertificates(path).ok())
            throw std::runtime_error("test authority");
        return c;
    }();
    return certificates;
}

std::string text(std::span<const std::uint8_t> data)
{
    return {data.begin(), data.end()};
}

} // namespace tov::testing
