// Publish rate and publish-to-receive latency through mosquitto over TLS on
// loopback, 64 B and 1 KiB payloads, QoS 0 and 1: our MQTT session (standard
// 3.1 profile, since the broker refuses the vendor level) beside libmosquitto
// (protocol 3.1). A rate iteration sends a batch and ends when the subscriber
// has every message (and, at QoS 1, the publisher every acknowledgement).
#include "MosquittoBroker.h"
#include "support/LoopbackServer.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "network/TrustStore.h"
#include "push/mqtt/MQTTSession.h"

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace tov;

namespace {

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pass";
constexpr int kBatch = 500;

// Counts with a wait: the benchmark thread waits for the client threads, and
// is woken only when the count it waits for is reached.
class Counter {
public:
    // Wakes the waiter only on the exact step to the target: with a target of 500, counts 1 to 499
    // notify no one and the 500th does. A count already past the target needs no wake-up, since
    // waitFor tests it before sleeping.
    void add()
    {
        bool reached;
        {
            std::lock_guard lock(mutex_);
            reached = ++count_ == target_;
        }
        if (reached)
            changed_.notify_all();
    }
    // Waits for a running total, because the count is never reset. Only one target is stored, so a
    // Counter serves one waiting thread at a time.
    void waitFor(long target)
    {
        std::unique_lock lock(mutex_);
        // Set under the lock that also covers the test below: an add() either came earlier and is
        // in count_, or comes later and sees this target, so no wake-up is lost.
        target_ = target;
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= target; }))
            throw std::runtime_error("benchmark peer stopped answering");
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
    long target_ = -1;
};

struct Broker {
    Broker()
    {
        auto c = testing::makeTestCertificates();
        broker = std::make_unique<testing::MosquittoBroker>(
            testing::MosquittoBroker::Files{c.authorityPem, c.serverCertificatePem, c.serverKeyPem}, kUser, kPassword);
        // Our session checks the broker's certificate through the trust store, while
        // LibClients::make hands libmosquitto the authority file directly.
        if (!net::TrustStore::addCertificates(broker->authorityFile()).ok())
            throw std::runtime_error("test authority");
    }
    std::unique_ptr<testing::MosquittoBroker> broker;
};

Broker& broker()
{
    static Broker shared;
    return shared;
}

// ---- our session ----

class Delegate : public MQTTSessionDelegate {
public:
    void sessionHandleEvent(MQTTSession&, int event) override
    {
        if (event == 0)
            connected.add();
    }
    void sessionHandleMessageId(MQTTSession&, std::uint64_t, int code, const fd::Value&,
                                const std::optional<std::string>&) override
    {
        // Other codes are not counted, so a refused subscription shows up as a timeout in waitFor.
        if (code == 0)
            results.add();
    }
    bool handlesMessages() const override { return true; }
    void sessionNewMessage(MQTTSession& session, const MQTTBytes&, const std::string&, std::uint64_t id,
                           std::uint8_t qos) override
    {
        // QoS 1 obliges the receiver to acknowledge. A broker that bounds its unacknowledged
        // messages would otherwise stop delivering, and the batch would never be complete.
        if (qos == 1)
            session.pubAckWithMessageId(id);
        received.add();
    }
    Counter connected;
    Counter results;
    Counter received;
};

// One session per thread, as each libmosquitto client has its own loop thread.
class OurClients {
public:
    explicit OurClients(std::uint8_t qos)
    {
        for (Side* side : {&pub_, &sub_}) {
            side->thread = dispatch::Thread::make([] { dispatch::RunLoop::current()->run(); }, side->name);
            side->thread->start();
            // The session is made on the thread whose run loop it joins. Waiting for the block
            // guarantees that side->session is set before the constructor goes on.
            side->thread->perform(
                [side] {
                    side->session = MQTTSession::initWithDelegate(side->delegate, MQTTWireProfile::Standard31);
                    side->session->setupWithRunLoop(dispatch::RunLoop::current(), dispatch::kDefaultMode);
                    side->session->setClientId(side->name, kUser, kPassword, 290, true);
                    side->session->connectToHost("127.0.0.1", broker().broker->port(), true, "localhost");
                },
                dispatch::Wait::Yes);
            side->delegate->connected.waitFor(1);
        }
        sub_.thread->perform([this, qos] { sub_.session->subscribeToTopic("bench/ours", qos, 1); },
                             dispatch::Wait::Yes);
        // A broker delivers to the subscriptions it already holds, so a message published before
        // this result could be lost and the received total never reached.
        sub_.delegate->results.waitFor(1);
    }
    ~OurClients()
    {
        for (Side* side : {&pub_, &sub_}) {
            // The session is released on its own thread, and waited for, before that thread's loop
            // is told to stop.
            side->thread->perform([side] { side->session.reset(); }, dispatch::Wait::Yes);
            side->thread->runLoop()->stop();
        }
    }

    void publish(const std::string& payload, std::uint8_t qos, int count)
    {
        // The block holds its own copy of the payload, so data does not depend on the caller's
        // string. nextId_ is touched only on this thread and needs no lock.
        pub_.thread->perform([this, payload, qos, count] {
            std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
            for (int i = 0; i < count; ++i) {
                // Keeps ids within 1 to 65535, since MQTT does not allow packet identifier 0: the
                // first message gets 1 % 65535 + 1 = 2, and 65535 is followed by 0 + 1 = 1.
                nextId_ = nextId_ % 65535 + 1;
                if (qos == 0)
                    pub_.session->publishDataAtMostOnce(data, "bench/ours", false, nextId_);
                else
                    pub_.session->publishDataAtLeastOnce(data, "bench/ours", false, nextId_);
            }
        });
    }
    Counter& received() { return sub_.delegate->received; }
    Counter& acknowledged() { return pub_.delegate->results; }

private:
    struct Side {
        // Both the thread name and the client id. The two sides need different ones, because a
        // broker drops the older connection when the same id connects again.
        const char* name;
        std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
        fd::Ref<dispatch::Thread> thread{};
        fd::Ref<MQTTSession> session{};
    };

    Side pub_{"ours-pub"};
    Side sub_{"ours-sub"};
    std::uint64_t nextId_ = 1;
};

// ---- libmosquitto ----

class LibClients {
public:
    explicit LibClients(std::uint8_t qos)
    {
        mosquitto_lib_init();
        pub_ = make("lib-pub");
        sub_ = make("lib-sub");
        // Both clients report to this object, so 2 means that each has been accepted.
        connected_.waitFor(2);
        mosquitto_subscribe(sub_, nullptr, "bench/lib", qos);
        subscribed_.waitFor(1);
    }
    ~LibClients()
    {
        // Without force, mosquitto_loop_stop waits for the network thread, which ends because of
        // the disconnect before it. After that no callback can still reach this object's counters.
        for (mosquitto* m : {pub_, sub_}) {
            mosquitto_disconnect(m);
            mosquitto_loop_stop(m, false);
            mosquitto_destroy(m);
        }
    }
    void publish(const std::string& payload, std::uint8_t qos, int count)
    {
        for (int i = 0; i < count; ++i)
            mosquitto_publish(pub_, nullptr, "bench/lib", static_cast<int>(payload.size()), payload.data(), qos, false);
    }
    Counter& received() { return received_; }
    Counter& acknowledged() { return acknowledged_; }

private:
    mosquitto* make(const char* id)
    {
        mosquitto* m = mosquitto_new(id, true, this);
        // Version, login, TLS and callbacks are set before the connect, because they shape the
        // handshake and the loop thread started below uses them at once.
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31);
        mosquitto_username_pw_set(m, kUser, kPassword);
        mosquitto_tls_set(m, broker().broker->authorityFile().c_str(), nullptr, nullptr, nullptr, nullptr);
        // 0 lifts the limit on unacknowledged messages, 20 by default, which would send a QoS 1
        // batch of 500 in small windows.
        mosquitto_max_inflight_messages_set(m, 0);
        mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int rc) {
            if (rc == 0)
                static_cast<LibClients*>(self)->connected_.add();
        });
        mosquitto_subscribe_callback_set(m, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<LibClients*>(self)->subscribed_.add();
        });
        mosquitto_publish_callback_set(m, [](mosquitto*, void* self, int) {
            static_cast<LibClients*>(self)->acknowledged_.add();
        });
        mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message*) {
            static_cast<LibClients*>(self)->received_.add();
        });
        if (mosquitto_connect(m, "localhost", broker().broker->port(), 60) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("libmosquitto connect");
        return m;
    }

    mosquitto* pub_ = nullptr;
    mosquitto* sub_ = nullptr;
    Counter connected_;
    Counter subscribed_;
    Counter acknowledged_;
    Counter received_;
};

template <class Clients> void publishRate(benchmark::State& state)
{
    auto qos = static_cast<std::uint8_t>(state.range(0));
    std::string payload(static_cast<std::size_t>(state.range(1)), 'p');
    // Built before the timed loop, so the handshakes and the subscription are not measured.
    Clients clients(qos);
    long sent = 0;
    for (auto _ : state) {
        // The counters run on across iterations, so the totals waited for are 500, 1000, 1500 and
        // so on.
        sent += kBatch;
        clients.publish(payload, qos, kBatch);
        clients.received().waitFor(sent);
        if (qos > 0)
            clients.acknowledged().waitFor(sent);
    }
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * static_cast<long>(payload.size()));
}

template <class Clients> void latency(benchmark::State& state)
{
    auto qos = static_cast<std::uint8_t>(state.range(0));
    std::string payload(static_cast<std::size_t>(state.range(1)), 'l');
    Clients clients(qos);
    long sent = 0;
    for (auto _ : state) {
        ++sent;
        // With one message per iteration, the iteration time is the latency, thread hand-overs
        // included. At QoS 1 the publisher's acknowledgement is not waited for.
        clients.publish(payload, qos, 1);
        clients.received().waitFor(sent);
    }
    state.SetItemsProcessed(sent);
}

void args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"qos", "bytes"});
    for (int qos : {0, 1})
        for (int bytes : {64, 1024})
            b->Args({qos, bytes});
    // Clients work on their own threads, so the benchmark thread's CPU time would miss most of the
    // work; wall time is used instead.
    b->UseRealTime();
}

} // namespace

BENCHMARK(publishRate<OurClients>)->Name("rate/ours")->Apply(args)->MinTime(1.0);
BENCHMARK(publishRate<LibClients>)->Name("rate/libmosquitto")->Apply(args)->MinTime(1.0);
BENCHMARK(latency<OurClients>)->Name("latency/ours")->Apply(args)->MinTime(1.0);
BENCHMARK(latency<LibClients>)->Name("latency/libmosquitto")->Apply(args)->MinTime(1.0);
