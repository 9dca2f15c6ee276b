// A session delegate that records events, results and messages for tests
// (written on the session's thread, read on the test's).
#pragma once

#include "foundation/Value.h"
#include "push/mqtt/MQTTSession.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tov::testing {

// One reported outcome for a message id, copied from the callback's arguments so that it can be
// read after the callback returns.
struct Result {
    std::uint64_t id;
    int code;
    fd::Value argument;
    std::optional<std::string> desc;
};

// One received message, its payload copied into a string so tests can compare it with text.
struct Delivered {
    std::string data;
    std::string topic;
    std::uint64_t id;
    int qos;
};

// Each callback appends under the mutex, so the vectors keep arrival order. Tests should use the
// accessors, which lock and return copies, rather than the public vectors while the session runs.
class SessionRecorder : public tov::MQTTSessionDelegate {
public:
    void sessionHandleEvent(tov::MQTTSession&, int event) override
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    void sessionHandleMessageId(tov::MQTTSession&, std::uint64_t id, int code, const fd::Value& arg,
                                const std::optional<std::string>& desc) override
    {
        std::lock_guard lock(mutex);
        results.push_back({id, code, arg, desc});
    }
    bool handlesMessages() const override { return true; }
    void sessionNewMessage(tov::MQTTSession& session, const tov::MQTTBytes& data, const std::string& topic, std::uint64_t id,
                           std::uint8_t qos) override
    {
        {
            // The lock ends before the acknowledgement, because the mutex is not recursive: a
            // callback made from within that call would otherwise deadlock.
            std::lock_guard lock(mutex);
            messages.push_back({std::string(data.begin(), data.end()), topic, id, qos});
        }
        // A subscriber that acknowledges at once, as an application would after handling.
        if (autoAck && qos == 1)
            session.pubAckWithMessageId(id);
        // QoS 2 is acknowledged with pubComp rather than pubAck; QoS 0 gets no acknowledgement.
        if (autoAck && qos == 2)
            session.pubCompWithMessageId(id);
    }

    std::vector<int> eventList()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<Result> resultList()
    {
        std::lock_guard lock(mutex);
        return results;
    }
    std::vector<Delivered> messageList()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
    bool hasEvent(int e)
    {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    // Gives the first result recorded for the id, or nothing if none has come; use resultList to
    // see repeats.
    std::optional<Result> result(std::uint64_t id)
    {
        std::lock_guard lock(mutex);
        for (const Result& r : results)
            if (r.id == id)
                return r;
        return std::nullopt;
    }

    // Off by default, so messages are recorded but left for the test to acknowledge.
    bool autoAck = false;
    std::mutex mutex;
    std::vector<int> events;
    std::vector<Result> results;
    std::vector<Delivered> messages;
};

} // namespace tov::testing
