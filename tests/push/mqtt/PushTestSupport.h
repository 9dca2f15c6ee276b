// What the push client's tests share: a client thread with its own run loop
// (as the client runs in the program), waiting for conditions that depend on
// a loopback peer, and byte helpers.
#pragma once

#include "dispatch/Thread.h"
#include "foundation/Object.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::testing {

class ClientThread {
public:
    ClientThread();
    ~ClientThread();
    ClientThread(const ClientThread&) = delete;
    ClientThread& operator=(const ClientThread&) = delete;

    // Runs the block on the client thread and waits for it.
    void run(const std::function<void()>& block);
    // Runs the block on the client thread without waiting (for work that
    // pauses on the program clock, which the caller then moves).
    void post(std::function<void()> block);
    const fd::Ref<dispatch::Thread>& thread() const { return thread_; }

private:
    fd::Ref<dispatch::Thread> thread_;
};

// Checks `done` until it holds or `bound` of real time passed; `between`
// runs before each new check (to move a virtual clock, say). For what waits
// on a loopback peer, whose bytes arrive in real time.
bool eventually(const std::function<bool()>& done, const std::function<void()>& between = {},
                std::chrono::milliseconds bound = std::chrono::seconds(10));

// Sets a setting through its environment variable while it lives.
class ScopedSetting {
public:
    ScopedSetting(std::string key, const std::string& value);
    ~ScopedSetting();
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Raises the push client's log level while it lives, so debug lines show.
class ScopedPushLogLevel {
public:
    explicit ScopedPushLogLevel(unsigned long level);
    ~ScopedPushLogLevel();

private:
    unsigned long previous_;
};

std::vector<std::uint8_t> bytes(std::string_view text);
// The same bytes, in place.
std::span<const std::uint8_t> byteSpan(std::string_view text);
// The 8 big-endian bytes of a vendor message id.
std::string id8(std::uint64_t id);

struct TestCertificates;
// The test authority and server certificate, the authority trusted by the
// process (TrustStore) from the first call on.
const TestCertificates& trustedTestCertificates();
std::string text(std::span<const std::uint8_t> data);

} // namespace tov::testing
