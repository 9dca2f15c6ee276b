// Get-alias requests wait in order; only the oldest has its query out.
#include "push/mqtt/VuAliasService.h"

#include "dispatch/Timer.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuMqttService.h"

#include <algorithm>

namespace tov {

namespace {
constexpr const char* kAliasTopic = ",alias";
} // namespace

VuGetAliasRequest::VuGetAliasRequest(VuObjectBlock block, fd::Weak<VuAliasService> owner)
    : aliasResultBlock_(std::move(block)), owner_(std::move(owner))
{
}

fd::Ref<VuGetAliasRequest> VuGetAliasRequest::initWithStringResultBlock(VuObjectBlock block,
                                                                        fd::Weak<VuAliasService> owner)
{
    return fd::make<VuGetAliasRequest>(std::move(block), std::move(owner));
}

void VuGetAliasRequest::sendRequest()
{
    auto owner = owner_.lock();
    auto service = owner ? owner->mqttService() : nullptr;
    if (!service || sent_)
        return;
    sent_ = true;
    fd::Weak<fd::Object> weakSelf = weak_from_this();
    fd::Weak<VuAliasService> weakOwner = owner_;
    service->publishData({}, VuAliasService::kAliasGetTopic, 1, false, [weakSelf, weakOwner](bool succ, const fd::Ref<VuError>& error) {
        if (succ)
            return; // the answer comes as a message on ",aliasget"
        auto self = std::static_pointer_cast<VuGetAliasRequest>(weakSelf.lock());
        auto owner = weakOwner.lock();
        if (self && owner)
            owner->endRequest(self, std::nullopt, error);
    });
}

VuAliasService::VuAliasService(fd::Weak<VuMqttService> mqttService) : mqttService_(std::move(mqttService)) {}

void VuAliasService::setAlias(const std::string& alias, VuSuccBlock block)
{
    if (auto service = mqttService())
        service->publishData(std::vector<std::uint8_t>(alias.begin(), alias.end()), kAliasTopic, 1, false,
                             std::move(block));
}

void VuAliasService::getAlias(VuObjectBlock block)
{
    auto request = VuGetAliasRequest::initWithStringResultBlock(
        std::move(block), std::static_pointer_cast<VuAliasService>(shared_from_this()));
    sendingReqArray_.push_back(request);
    fd::Weak<fd::Object> weakSelf = weak_from_this();
    fd::Weak<fd::Object> weakRequest = request;
    auto timer = dispatch::Timer::scheduled(kGetAliasTimeout, dispatch::Repeats::No,
                                            [weakSelf, weakRequest](dispatch::Timer&) {
                                                auto self = std::static_pointer_cast<VuAliasService>(weakSelf.lock());
                                                auto r = std::static_pointer_cast<VuGetAliasRequest>(weakRequest.lock());
                                                if (self && r)
                                                    self->onGetAliasRequestTimeout(r);
                                            });
    request->setTimeoutTimer(timer);
    if (sendingReqArray_.front() == request)
        request->sendRequest();
}

void VuAliasService::onGetAliasRequestTimeout(const fd::Ref<VuGetAliasRequest>& request)
{
    endRequest(request, std::nullopt,
               VuError::errorWithDomain(VU_DEFAULT_ERROR_DOMAIN, VuErrorTimeout, fd::Value(), std::nullopt));
}

void VuAliasService::endRequest(const fd::Ref<VuGetAliasRequest>& given,
                                const std::optional<std::vector<std::uint8_t>>& data, const fd::Ref<VuError>& error)
{
    fd::Ref<VuGetAliasRequest> request = given;
    if (!request) {
        if (sendingReqArray_.empty() || !sendingReqArray_.front()->isSent())
            return;
        request = sendingReqArray_.front();
    }
    auto it = std::find(sendingReqArray_.begin(), sendingReqArray_.end(), request);
    if (it == sendingReqArray_.end())
        return; // ended already
    sendingReqArray_.erase(it);
    std::optional<std::string> alias;
    if (data && !data->empty())
        alias = std::string(data->begin(), data->end());
    fd::Ref<VuError> result =
        error ? error : VuError::errorWithDomain(VU_DEFAULT_ERROR_DOMAIN, VuErrorSucc, fd::Value(), std::nullopt);
    VuLog(3, "end get alias [%s] request sequence: %lu error: %s", alias ? alias->c_str() : "(null)",
          static_cast<unsigned long>(request->sequence()), result->description().c_str());
    if (auto timer = request->timeoutTimer(); timer && timer->isValid())
        timer->invalidate();
    if (const VuObjectBlock& block = request->aliasResultBlock())
        block(alias ? fd::Value(*alias) : fd::Value(), result);
    if (!sendingReqArray_.empty())
        sendingReqArray_.front()->sendRequest();
}

} // namespace tov
