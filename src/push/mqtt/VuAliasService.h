// The device's alias: set by a publish to ",alias", read by a publish to
// ",aliasget" whose answer comes back as a message on that topic. Answers
// carry no id, so one query is outstanding at a time: an answer ends the
// oldest pending request, whose query went out, and the next request's query
// goes out when it ended. Each request ends once: by its answer, a failure
// of its query, or its 19-second timer.
#pragma once

#include "foundation/Object.h"
#include "push/mqtt/VuResults.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tov::dispatch {
class Timer;
}

namespace tov {

class VuMqttService;
class VuAliasService;

class VuGetAliasRequest : public fd::Object {
public:
    VuGetAliasRequest(VuObjectBlock block, fd::Weak<VuAliasService> owner);
    static fd::Ref<VuGetAliasRequest> initWithStringResultBlock(VuObjectBlock block, fd::Weak<VuAliasService> owner);

    // Publishes the query; a failure of the publish ends the request.
    void sendRequest();

    std::uint32_t sequence() const { return 0; }
    const VuObjectBlock& aliasResultBlock() const { return aliasResultBlock_; }
    fd::Ref<dispatch::Timer> timeoutTimer() const { return timeoutTimer_.lock(); }
    void setTimeoutTimer(const fd::Ref<dispatch::Timer>& timer) { timeoutTimer_ = timer; }
    bool isSent() const { return sent_; }

private:
    VuObjectBlock aliasResultBlock_;
    fd::Weak<dispatch::Timer> timeoutTimer_;
    fd::Weak<VuAliasService> owner_;
    bool sent_ = false;
};

class VuAliasService : public fd::Object {
public:
    static constexpr double kGetAliasTimeout = 19.0;
    // The topic that asks for the alias; the answer comes back on it.
    static constexpr const char* kAliasGetTopic = ",aliasget";

    explicit VuAliasService(fd::Weak<VuMqttService> mqttService);

    void setAlias(const std::string& alias, VuSuccBlock block);
    void getAlias(VuObjectBlock block);
    // Ends `request` (the oldest pending one when null) once.
    void endRequest(const fd::Ref<VuGetAliasRequest>& request, const std::optional<std::vector<std::uint8_t>>& data,
                    const fd::Ref<VuError>& error);
    void onGetAliasRequestTimeout(const fd::Ref<VuGetAliasRequest>& request);

    fd::Ref<VuMqttService> mqttService() const { return mqttService_.lock(); }
    std::size_t pendingRequests() const { return sendingReqArray_.size(); }

private:
    fd::Weak<VuMqttService> mqttService_;
    std::deque<fd::Ref<VuGetAliasRequest>> sendingReqArray_;
};

} // namespace tov
